import QtQuick
import QtQuick.Controls
import Pictally

// The keyboard focus ring: a 2 px ring in the secondary colour around the control that has
// the keyboard focus. One ring serves the whole window; it lives in the overlay so it is
// drawn above pages, sheets, dialogs and menus alike. It shows only when focus arrived from
// the keyboard (Tab, Shift+Tab, a shortcut), never after a click or when a screen places the
// focus itself, and it follows its control while lists scroll and sheets slide in.
Item {
    id: ring

    // The window whose focus it follows.
    required property Window window

    readonly property Item target: window.activeFocusItem
    readonly property bool keyboardFocus: target !== null && (target.visualFocus === true
        || target.focusReason === Qt.TabFocusReason || target.focusReason === Qt.BacktabFocusReason
        || target.focusReason === Qt.ShortcutFocusReason)
    // What is drawn of the control: its background where that is a shape of its own (buttons
    // of the Material style draw a smaller shape than their touch area), else the control
    // itself (a text field's background is only its underline; an icon button's is a press
    // effect smaller than the button).
    readonly property Item shape: target && target.background && target.background.visible
        && target.background.radius !== undefined
        && target.background.width > 0 && target.background.height >= target.height / 2
        ? target.background : target
    // A square control without a shape of its own (an icon button) gets a round ring.
    readonly property bool round: shape !== null && shape.radius === undefined && shape.width > 0
        && Math.abs(shape.width - shape.height) < 2
    readonly property real gap: 2
    // A round icon button is drawn as a 40 px circle inside its 48 px touch area: the ring
    // hugs that circle, which also keeps it inside the window at the app bar's end.
    readonly property real inset: round ? Math.max(0, (shape.width - 40) / 2) : 0

    parent: Overlay.overlay
    z: 1000000
    // Controls that draw their own focus state (the outlined field) go without.
    visible: keyboardFocus && shape !== null && shape.visible && target.ownFocusIndicator !== true
    enabled: false
    Accessible.ignored: true

    function place() {
        if (!visible || !parent)
            return
        const p = shape.mapToItem(parent, inset, inset)
        x = Math.round(p.x) - gap - outline.border.width
        y = Math.round(p.y) - gap - outline.border.width
        width = Math.round(shape.width - 2 * inset) + 2 * (gap + outline.border.width)
        height = Math.round(shape.height - 2 * inset) + 2 * (gap + outline.border.width)
    }

    onVisibleChanged: place()
    onShapeChanged: place()

    // Scrolling, resizing and sheet animations all end in a new frame; following the
    // control frame by frame keeps the ring on it without binding to every ancestor.
    Connections {
        target: ring.window
        enabled: ring.visible
        function onAfterAnimating() { ring.place() }
    }

    Rectangle {
        id: outline
        anchors.fill: parent
        color: "transparent"
        radius: ring.round ? width / 2
              : ring.shape && ring.shape.radius !== undefined ? ring.shape.radius + ring.gap + 2 : 4
        border.width: 2
        border.color: Theme.colors.secondary
    }
}
