import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The Material 3 switch: a 52 × 32 track with its thumb inside it. Off, the track is the
// highest container with an outline and a small thumb in the outline colour; on, the track
// is the primary colour and the larger thumb carries a check. The thumb grows while pressed.
Switch {
    id: control

    implicitWidth: leftPadding + indicator.width + rightPadding
    implicitHeight: Math.max(48, indicator.height + topPadding + bottomPadding)
    padding: 8
    spacing: 0
    hoverEnabled: true

    indicator: Rectangle {
        id: track
        x: control.leftPadding
        y: (control.height - height) / 2
        width: 52
        height: 32
        radius: height / 2
        color: !control.enabled ? Qt.alpha(Theme.colors.onSurface, control.checked ? 0.12 : 0.04)
             : control.checked ? Theme.colors.primary : Theme.colors.surfaceContainerHighest
        border.width: control.checked ? 0 : 2
        border.color: control.enabled ? Theme.colors.outline : Qt.alpha(Theme.colors.onSurface, 0.12)

        Rectangle {
            id: thumb
            readonly property real side: control.pressed ? 28 : control.checked ? 24 : 16
            width: side
            height: side
            radius: side / 2
            anchors.verticalCenter: parent.verticalCenter
            // The thumb's centre sits 16 px in from the end it rests at.
            x: (control.checked ? track.width - 16 : 16) - side / 2
            color: !control.enabled ? (control.checked ? Theme.colors.surface : Qt.alpha(Theme.colors.onSurface, 0.38))
                 : control.checked ? Theme.colors.onPrimary
                 : control.hovered ? Theme.colors.onSurfaceVariant : Theme.colors.outline
            Behavior on x { enabled: !Theme.reducedMotion; NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

            MaterialIcon {
                anchors.centerIn: parent
                visible: control.checked
                name: "check"
                size: 16
                color: control.enabled ? Theme.colors.onPrimaryContainer : Qt.alpha(Theme.colors.onSurface, 0.38)
            }
        }

        // The state layer around the thumb while hovered or pressed.
        Rectangle {
            width: 40
            height: 40
            radius: 20
            anchors.centerIn: thumb
            visible: control.enabled && (control.hovered || control.pressed)
            color: control.checked ? Theme.colors.primary : Theme.colors.onSurface
            opacity: control.pressed ? 0.1 : 0.08
        }
    }

    contentItem: Item {}
}
