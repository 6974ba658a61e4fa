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

    // Only the home screen is compiled with the root: it is what the first frame shows.
    // Every other screen is compiled when it is first opened, or earlier on the loader thread
    // once the first frame is out (see screenWarmer), so a start does not pay for the viewer's
    // video player, the date pickers or the QR code of screens nobody has opened yet.
    readonly property var screenFiles: ({
        "AccountPage": "../ui/account/AccountPage.qml",
        "JoinPage": "../ui/join/JoinPage.qml",
        "InvitePage": "../ui/join/InvitePage.qml",
        "GroupPage": "../ui/group/GroupPage.qml",
        "InviteQrPage": "../ui/group/InviteQrPage.qml",
        "NewRequestPage": "../ui/request/NewRequestPage.qml",
        "RequestPage": "../ui/request/RequestPage.qml",
        "DesktopPickerPage": "../ui/picker/DesktopPickerPage.qml",
        "PhotoViewerPage": "../ui/shared/PhotoViewerPage.qml",
        "ErrorPage": "../ui/shared/ErrorPage.qml",
        "PlaceholderPage": "../ui/shared/PlaceholderPage.qml"
    })
    // The screens most likely to be opened next come first.
    readonly property var warmOrder: ["GroupPage", "RequestPage", "PhotoViewerPage", "DesktopPickerPage",
        "NewRequestPage", "AccountPage", "InviteQrPage", "JoinPage", "InvitePage", "ErrorPage"]
    property var compiledScreens: ({})

    function screenComponent(name, asynchronous) {
        let component = compiledScreens[name]
        if (!component) {
            component = Qt.createComponent(Qt.resolvedUrl(screenFiles[name]),
                                           asynchronous ? Component.Asynchronous : Component.PreferSynchronous)
            compiledScreens[name] = component
        }
        if (!asynchronous && component.status === Component.Loading) {
            // Opened before its compilation on the loader thread finished: compile it here
            // instead of waiting for that.
            component = Qt.createComponent(Qt.resolvedUrl(screenFiles[name]))
            compiledScreens[name] = component
        }
        if (component.status === Component.Error)
            console.warn(component.errorString())
        return component
    }

    function componentFor(entry) {
        const name = entry.screenName
        if (name === "HomePage")
            return homePage
        return screenComponent(name in screenFiles ? name : "PlaceholderPage", false)
    }

    function pageFor(entry) {
        return { item: componentFor(entry), properties: { entry: entry } }
    }

    Component { id: homePage; HomePage {} }

    // Compiles the other screens one at a time on the loader thread after the first frame,
    // so the first tap on a group or a photo finds its screen ready.
    Timer {
        id: screenWarmer
        property int next: 0
        interval: 50
        onTriggered: {
            if (next >= window.warmOrder.length)
                return
            const component = window.screenComponent(window.warmOrder[next++], true)
            if (component.status === Component.Loading)
                component.statusChanged.connect(() => screenWarmer.restart())
            else
                restart()
        }
    }
    Connections {
        target: window
        enabled: screenWarmer.next === 0 && !screenWarmer.running
        function onFrameSwapped() { screenWarmer.start() }
    }

    StackView {
        id: stack
        anchors.fill: parent
        // The shown screen holds the keyboard focus, so the first Tab reaches its first
        // control, and focus never stays behind on a screen that was left. A screen that
        // focuses a field of its own keeps it: the page is a focus scope.
        focus: true
        onCurrentItemChanged: if (currentItem) currentItem.forceActiveFocus()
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

    // StandardKey.Back is Alt+Left on Windows and Linux (and Cmd+[ on macOS); naming Alt+Left
    // again would bind the key twice, and Qt fires neither of two bindings of one key.
    Shortcut {
        sequences: [StandardKey.Back]
        enabled: Router.depth > 1
        onActivated: Router.pop()
    }

    FocusRing { window: window }

    // A quiet hint once other members' changes have stopped arriving for a while; the app
    // works as before meanwhile, and F5 refreshes.
    Label {
        objectName: "offlineHint"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 8
        z: 10
        visible: AppState.outdated || AppState.liveOffline
        // Rows that were never confirmed by the server (the last session's, or none for a new
        // identity) are not current, however they look.
        text: AppState.outdated ? "Kunne ikke hente det nyeste – F5 prøver igjen"
                                : "Ikke oppdatert automatisk nå – F5 henter det nyeste"
        font.pixelSize: 12
        color: Theme.colors.outline
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    QuestionDialog {}

    // Pages lift their floating button above the snack bar while it shows.
    Binding {
        target: Messenger
        property: "coveredHeight"
        value: snackBar.visible ? snackBar.height + 24 : 0
    }

    // The snack bar: one message at a time, the newest replacing the one on screen. It is a
    // popup of its own in the overlay, stacked above every sheet, dialog and drawer and their
    // scrims (also those opened after it), so a message about a sheet's input shows over it.
    // It never takes focus or input from what is open underneath. A message may carry an
    // action button; a persistent one stays until it is used or closed.
    Popup {
        id: snackBar

        property string text
        property string actionLabel: ""
        property bool persist: false

        objectName: "snackBar"
        parent: Overlay.overlay
        z: 1000
        modal: false
        dim: false
        focus: false
        closePolicy: Popup.NoAutoClose
        x: Math.round((parent.width - width) / 2)
        y: parent.height - height - 24
        width: Math.min(implicitContentWidth + leftPadding + rightPadding, window.width - 32)
        padding: 0
        topPadding: 8
        bottomPadding: 8
        leftPadding: 16
        // The same room at the end, unless a button there brings its own.
        rightPadding: snackBar.actionLabel !== "" || snackBar.persist ? 8 : 16

        enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 } }
        exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 } }

        background: Rectangle {
            radius: 4
            color: Theme.colors.inverseSurface
        }

        contentItem: Row {
            spacing: 8
            Text {
                id: snackText
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, window.width - 64 - snackAction.width - snackClose.width)
                topPadding: 6
                bottomPadding: 6
                text: snackBar.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.colors.inverseOnSurface
                font.pixelSize: 14
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Button {
                id: snackAction
                anchors.verticalCenter: parent.verticalCenter
                visible: snackBar.actionLabel !== ""
                width: visible ? implicitWidth : 0
                flat: true
                text: snackBar.actionLabel
                contentItem: Text {
                    text: snackAction.text
                    textFormat: Text.PlainText
                    font: snackAction.font
                    color: Theme.colors.inversePrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: {
                    snackBar.close()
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
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: snackBar.close()
            }
        }

        Timer {
            id: snackTimer
            onTriggered: if (!snackBar.persist) snackBar.close()
        }

        function present(text, actionLabel, durationMs, persist) {
            const replacing = snackBar.visible
            snackBar.text = text
            snackBar.actionLabel = actionLabel
            snackBar.persist = persist
            snackTimer.interval = durationMs
            snackTimer.restart()
            snackBar.open()
            // Screen readers speak an alert when it appears, not when its text changes, so a
            // message that replaces the one on screen appears anew.
            if (replacing) {
                snackText.visible = false
                snackText.visible = true
            }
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
