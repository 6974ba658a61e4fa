import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Pictally

// The main action button: brand gradient with a soft shadow when enabled, a flat grey
// surface when not. `expand` stretches it across the width its layout offers.
AbstractButton {
    id: control

    property string iconName
    property string label
    property bool expand: false

    Layout.fillWidth: expand
    implicitWidth: contentRow.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentRow.implicitHeight + topPadding + bottomPadding
    leftPadding: 20
    rightPadding: 20
    topPadding: 14
    bottomPadding: 14
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.name: label
    Accessible.onPressAction: if (enabled) clicked()

    background: Item {
        DropShadow {
            anchors.fill: fill
            source: fill
            visible: control.enabled
            verticalOffset: 6
            radius: 18
            samples: 37
            color: Qt.alpha(Theme.brand.gradientEnd, 0.35)
        }
        Rectangle {
            id: fill
            anchors.fill: parent
            radius: 16
            color: Theme.colors.surfaceContainerHighest
            gradient: control.enabled ? brandGradient : null

            Gradient {
                id: brandGradient
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.brand.gradientStart }
                GradientStop { position: 1; color: Theme.brand.gradientEnd }
            }
        }
        Ripple {
            anchors.fill: parent
            clipRadius: 16
            anchor: control
            pressed: control.pressed
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: Qt.rgba(1, 1, 1, 0.2)
        }
    }

    contentItem: Item {
        implicitWidth: contentRow.implicitWidth
        implicitHeight: contentRow.implicitHeight
        Row {
            id: contentRow
            anchors.centerIn: parent
            spacing: 8
            MaterialIcon {
                name: control.iconName
                size: 20
                // Disabled, the icon fades with the label rather than stay white on grey.
                color: control.enabled ? "white" : Qt.alpha(Theme.colors.onSurface, 0.5)
                visible: control.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: control.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                font.letterSpacing: 0.1
                color: control.enabled ? "white" : Qt.alpha(Theme.colors.onSurface, 0.5)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
