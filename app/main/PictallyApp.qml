import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The root of the interface: the window, the theme, the navigation stack that mirrors the
// router, and the app-wide snack bar.
ApplicationWindow {
    id: window

    title: "pictally"
    // Shown by the program once the interface exists, so no empty window is ever seen.
    visible: false
    color: Theme.colors.surface

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.colors.primary
    Material.accent: Theme.colors.primary
    Material.background: Theme.colors.surface
    Material.foreground: Theme.colors.onSurface
    // Buttons read as written ("Opprett gruppe"), not in capitals.
    font.capitalization: Font.MixedCase

    readonly property var screens: ({
        "HomePage": homePage,
        "AccountPage": accountPage,
        "JoinPage": joinPage,
        "InvitePage": invitePage,
        "GroupPage": groupPage,
        "InviteQrPage": inviteQrPage,
        "NewRequestPage": newRequestPage,
        "RequestPage": requestPage,
        "DesktopPickerPage": desktopPickerPage,
        "PhotoViewerPage": photoViewerPage,
        "ErrorPage": errorPage
    })

    function componentFor(entry) {
        return screens[entry.screenName] || placeholderPage
    }

    function pageFor(entry) {
        return { item: componentFor(entry), properties: { entry: entry } }
    }

    Component { id: homePage; HomePage {} }
    Component { id: accountPage; AccountPage {} }
    Component { id: joinPage; JoinPage {} }
    Component { id: invitePage; InvitePage {} }
    Component { id: groupPage; GroupPage {} }
    Component { id: inviteQrPage; InviteQrPage {} }
    Component { id: newRequestPage; NewRequestPage {} }
    Component { id: requestPage; RequestPage {} }
    Component { id: desktopPickerPage; DesktopPickerPage {} }
    Component { id: photoViewerPage; PhotoViewerPage {} }
    Component { id: errorPage; ErrorPage {} }
    Component { id: placeholderPage; PlaceholderPage {} }

    StackView {
        id: stack
        anchors.fill: parent
        Component.onCompleted: {
            for (const entry of Router.entries())
                push(componentFor(entry), { entry: entry }, StackView.Immediate)
        }
    }

    Connections {
        target: Router
        function onReset(entries) {
            stack.clear(StackView.Immediate)
            for (const entry of entries)
                stack.push(componentFor(entry), { entry: entry }, StackView.Immediate)
        }
        function onPushed(entry) { stack.push(componentFor(entry), { entry: entry }) }
        function onReplacedTop(entry) { stack.replace(componentFor(entry), { entry: entry }) }
        function onPopped() { stack.pop() }
    }

    Shortcut {
        sequences: [StandardKey.Back, "Alt+Left"]
        enabled: Router.depth > 1
        onActivated: Router.pop()
    }

    // The snack bar: one message at a time, the newest replacing the one on screen.
    Rectangle {
        id: snackBar

        property alias text: snackText.text

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(snackText.implicitWidth + 32, window.width - 32)
        height: snackText.implicitHeight + 28
        radius: 4
        color: Theme.colors.inverseSurface
        opacity: snackTimer.running ? 1 : 0
        visible: opacity > 0
        z: 100

        Behavior on opacity { NumberAnimation { duration: 150 } }

        Text {
            id: snackText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, window.width - 64)
            wrapMode: Text.Wrap
            color: Theme.colors.inverseOnSurface
            font.pixelSize: 14
        }

        Timer { id: snackTimer }

        Connections {
            target: Messenger
            function onMessageRequested(text, durationMs) {
                snackBar.text = text
                snackTimer.interval = durationMs
                snackTimer.restart()
            }
        }
    }
}
