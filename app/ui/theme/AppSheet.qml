import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The app's bottom sheet: at most 640 wide, rising from the window's bottom edge on the one
// scrim, in the low container colour with its top corners rounded to 28. While a message
// shows at the bottom of the window, the sheet's content moves up above it.
Popup {
    id: sheet

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 640, 640)
    height: Math.min(implicitHeight, parent ? parent.height : implicitHeight)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: 24
    // The app's brightness, also over the viewer's always-dark page.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    bottomPadding: 24 + Messenger.coveredHeight

    background: Rectangle {
        color: Theme.colors.surfaceContainerLow
        radius: Theme.dialogRadius
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: Theme.dialogRadius
            color: parent.color
        }
    }

    Overlay.modal: Rectangle { color: Theme.scrim }

    // Gone the moment it closes: while a modal popup (or one that closes on Esc) is in the
    // overlay, also fading out, Qt holds back every shortcut of the window, so a key pressed
    // right after the one that closed it would be lost instead of reaching the page in front.
    exit: null

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: Theme.reducedMotion ? 0 : 200; easing.type: Easing.OutCubic }
    }
}
