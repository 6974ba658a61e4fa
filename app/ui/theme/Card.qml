import QtQuick
import QtQuick.Controls.Material.impl
import Pictally

// The card surface: the container colour, corner radius 14 and a 1-px outline. As the
// background of a control (`control`), it shows that control's hover and press.
Rectangle {
    id: card

    property Item control: null
    property bool selected: false

    radius: Theme.cardRadius
    color: selected ? Theme.colors.secondaryContainer : Theme.colors.surfaceContainer
    border.width: 1
    border.color: Theme.colors.cardOutline

    Ripple {
        anchors.fill: parent
        clipRadius: card.radius
        anchor: card.control ? card.control : card
        pressed: card.control ? card.control.pressed : false
        active: card.control !== null && card.control.enabled && (card.control.down || card.control.hovered)
        color: Qt.alpha(Theme.colors.onSurface, 0.08)
        visible: card.control !== null
    }
}
