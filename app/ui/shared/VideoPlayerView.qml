import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Pictally

// Plays the video at `url` as soon as it is shown, fitted inside the view on black, with
// desktop controls: play/pause, a seek bar with times, volume and full screen. Space plays
// and pauses. Until the first frame shows, the poster (a still of the video) stands in with
// a spinner; a video that cannot play says so and offers the original instead. The player
// is stopped and let go when the view goes away.
Item {
    id: view

    property string url
    // The still shown until the first frame; "" for none.
    property string posterSource
    // The player gave up: the view shows the error and the way on instead of the player.
    readonly property bool failed: player.error !== MediaPlayer.NoError
    // "Last ned original" in the error view.
    signal downloadRequested()
    // The player's failure, with the codec when the player learned it.
    signal playbackFailed(string error, string codec)
    // The view fills the window's screen; the page hides its own bars meanwhile.
    property bool fullScreen: false
    // How many frames reached the output (for tests and diagnostics).
    property int framesShown: 0
    readonly property alias duration: player.duration
    readonly property alias position: player.position
    readonly property bool isPlaying: player.playbackState === MediaPlayer.PlayingState
    readonly property alias errorString: player.errorString

    function togglePlay() {
        if (isPlaying)
            player.pause()
        else
            player.play()
    }

    function formatTime(ms) {
        const seconds = Math.floor(Math.max(0, ms) / 1000)
        const h = Math.floor(seconds / 3600)
        const m = Math.floor(seconds / 60) % 60
        const s = seconds % 60
        const mm = h > 0 && m < 10 ? "0" + m : "" + m
        return (h > 0 ? h + ":" : "") + mm + ":" + (s < 10 ? "0" + s : s)
    }

    function setFullScreen(on) {
        const window = view.Window.window
        if (window)
            window.visibility = on ? Window.FullScreen : Window.AutomaticVisibility
        fullScreen = on
    }

    focus: true
    Keys.onSpacePressed: togglePlay()

    Rectangle { anchors.fill: parent; color: Theme.mediaBackground }

    MediaPlayer {
        id: player
        source: view.url
        audioOutput: AudioOutput { id: audio }
        videoOutput: output
        onSourceChanged: if (player.source.toString() !== "") play()
        // At the end the player rewinds, so the handle and the time agree and play starts over.
        onMediaStatusChanged: if (mediaStatus === MediaPlayer.EndOfMedia) position = 0
        onErrorOccurred: (error, errorString) => view.playbackFailed(errorString,
            player.metaData.stringValue(MediaMetaData.VideoCodec))
    }

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
        onFrameUpdated: view.framesShown++
        // The frame size once a frame has shown, for a screen reader and the end-to-end check.
        Accessible.role: Accessible.Animation
        Accessible.name: "Video"
        Accessible.description: view.framesShown > 0 ? sourceRect.width + "×" + sourceRect.height : ""
    }

    // Before the first frame: the poster, and a spinner while the player opens the video.
    Image {
        anchors.fill: parent
        visible: view.framesShown === 0 && !view.failed && status === Image.Ready
        source: view.posterSource
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        opacity: 0.7
        Accessible.ignored: true
    }
    BusyIndicator {
        anchors.centerIn: parent
        running: view.framesShown === 0 && !view.failed
        visible: running
        Material.accent: Theme.onMedia
        Accessible.name: "Laster video"
    }

    StateView {
        anchors.fill: parent
        visible: view.failed
        iconName: "videocam_off"
        title: "Kan ikke spille av videoen"
        text: "Last ned originalen og åpne den i et annet program."
        actionText: "Last ned original"
        actionIcon: "download"
        titleColor: Theme.onMedia
        textColor: Qt.alpha(Theme.onMedia, 0.75)
        onAction: view.downloadRequested()
    }

    TapHandler {
        onTapped: view.togglePlay()
        onDoubleTapped: view.setFullScreen(!view.fullScreen)
    }
    HoverHandler { id: hover }

    Component.onCompleted: if (url !== "") player.play()
    Component.onDestruction: {
        player.stop()
        player.source = ""
        if (fullScreen)
            setFullScreen(false)
    }

    // The controls show while the pointer is over the video or it is paused.
    Rectangle {
        id: controls
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: bar.implicitHeight + 16
        visible: !view.failed
        color: Theme.mediaScrim
        opacity: hover.hovered || !view.isPlaying || controls.activeFocus ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150 } }

        RowLayout {
            id: bar
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 4

            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                contentItem: MaterialIcon { name: view.isPlaying ? "pause" : "play_arrow"; color: Theme.onMedia }
                ToolTip.visible: hovered
                ToolTip.text: view.isPlaying ? "Pause" : "Spill av"
                Accessible.name: view.isPlaying ? "Pause" : "Spill av"
                focusPolicy: Qt.TabFocus
                onClicked: view.togglePlay()
            }
            DataLabel {
                text: view.formatTime(player.position)
                color: Theme.onMedia
            }
            Slider {
                id: seek
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, player.duration)
                enabled: player.seekable
                value: pressed ? value : (player.duration > 0 ? player.position : 0)
                Material.accent: Theme.onMedia
                Accessible.name: "Posisjon"
                onMoved: player.position = value
            }
            DataLabel {
                text: view.formatTime(player.duration)
                color: Theme.onMedia
            }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                contentItem: MaterialIcon { name: audio.muted || audio.volume === 0 ? "volume_off" : "volume_up"; color: Theme.onMedia }
                ToolTip.visible: hovered
                ToolTip.text: audio.muted ? "Slå på lyd" : "Demp"
                Accessible.name: audio.muted ? "Slå på lyd" : "Demp"
                focusPolicy: Qt.TabFocus
                onClicked: audio.muted = !audio.muted
            }
            Slider {
                Layout.preferredWidth: 96
                from: 0
                to: 1
                value: audio.volume
                Material.accent: Theme.onMedia
                Accessible.name: "Volum"
                onMoved: {
                    audio.volume = value
                    audio.muted = false
                }
            }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                contentItem: MaterialIcon { name: view.fullScreen ? "fullscreen_exit" : "fullscreen"; color: Theme.onMedia }
                ToolTip.visible: hovered
                ToolTip.text: view.fullScreen ? "Avslutt fullskjerm" : "Fullskjerm"
                Accessible.name: view.fullScreen ? "Avslutt fullskjerm" : "Fullskjerm"
                focusPolicy: Qt.TabFocus
                onClicked: view.setFullScreen(!view.fullScreen)
            }
        }
    }
}
