import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtMultimedia
import Pictally

// Plays the video at `url` as soon as it is shown, fitted inside the view on black, with
// desktop controls: play/pause, a seek bar with times, volume and full screen. Space plays
// and pauses. The player is stopped and let go when the view goes away.
Item {
    id: view

    property string url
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
