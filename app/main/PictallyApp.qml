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

    // The snack bar: one message at a time, the newest replacing the one on screen. A
    // message may carry an action button; a persistent one stays until it is used or closed.
    Rectangle {
        id: snackBar

        property alias text: snackText.text
        property string actionLabel: ""
        property bool persist: false
        property bool shown: false

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(snackRow.implicitWidth + 32, window.width - 32)
        height: snackRow.implicitHeight + 16
        radius: 4
        color: Theme.colors.inverseSurface
        opacity: shown ? 1 : 0
        visible: opacity > 0
        z: 100
        Accessible.role: Accessible.AlertMessage
        Accessible.name: snackText.text

        Behavior on opacity { NumberAnimation { duration: 150 } }

        Row {
            id: snackRow
            anchors.centerIn: parent
            spacing: 8
            Text {
                id: snackText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, window.width - 64 - snackAction.width - snackClose.width)
                topPadding: 6
                bottomPadding: 6
                wrapMode: Text.Wrap
                color: Theme.colors.inverseOnSurface
                font.pixelSize: 14
            }
            Button {
                id: snackAction
                anchors.verticalCenter: parent.verticalCenter
                visible: snackBar.actionLabel !== ""
                width: visible ? implicitWidth : 0
                flat: true
                text: snackBar.actionLabel
                Material.foreground: Theme.colors.inversePrimary
                Accessible.name: text
                onClicked: {
                    snackBar.shown = false
                    Messenger.triggerAction()
                }
            }
            ToolButton {
                id: snackClose
                anchors.verticalCenter: parent.verticalCenter
                visible: snackBar.persist
                width: visible ? implicitWidth : 0
                contentItem: MaterialIcon { name: "close"; size: 20; color: Theme.colors.inverseOnSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Lukk"
                Accessible.name: "Lukk"
                onClicked: snackBar.shown = false
            }
        }

        Timer {
            id: snackTimer
            onTriggered: if (!snackBar.persist) snackBar.shown = false
        }

        function present(text, actionLabel, durationMs, persist) {
            snackBar.text = text
            snackBar.actionLabel = actionLabel
            snackBar.persist = persist
            snackBar.shown = true
            snackTimer.interval = durationMs
            snackTimer.restart()
        }

        Connections {
            target: Messenger
            function onMessageRequested(text, durationMs) {
                snackBar.present(text, "", durationMs, false)
            }
            function onActionMessageRequested(text, actionLabel, durationMs, persist) {
                snackBar.present(text, actionLabel, durationMs, persist)
            }
        }
    }
}
