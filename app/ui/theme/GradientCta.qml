import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Pictally

// The main action button: brand gradient with a soft shadow when enabled, a flat grey
// surface when not. `expand` stretches it across the width its layout offers. Pill shaped,
// as every button of the app is. `busy` shows a spinner in place of the icon and keeps the
// gradient, so the action that runs stays in view; callers disable the button meanwhile.
AbstractButton {
    id: control

    property string iconName
    property string label
    property bool expand: false
    property bool busy: false
    // Drawn as an active button: enabled, or disabled only because its own action runs.
    readonly property bool lit: enabled || busy

    Layout.fillWidth: expand
    implicitWidth: contentRow.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentRow.implicitHeight + topPadding + bottomPadding
    leftPadding: 20
    rightPadding: 20
    topPadding: 14
    bottomPadding: 14
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    // The label is also the button's text, where tests and tools look for a button's words.
    text: label
    Accessible.name: label
    Accessible.onPressAction: if (enabled) clicked()

    background: Item {
        DropShadow {
            anchors.fill: fill
            source: fill
            visible: control.lit
            verticalOffset: 6
            radius: 18
            samples: 37
            color: Qt.alpha(Theme.brand.gradientEnd, 0.35)
        }
        Rectangle {
            id: fill
            anchors.fill: parent
            radius: height / 2
            color: Theme.colors.surfaceContainerHighest
            gradient: control.lit ? brandGradient : null

            Gradient {
                id: brandGradient
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Theme.brand.gradientStart }
                GradientStop { position: 1; color: Theme.brand.gradientEnd }
            }
        }
        Ripple {
            anchors.fill: parent
            clipRadius: height / 2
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
            Item {
                width: 20
                height: 20
                visible: control.iconName !== "" || control.busy
                anchors.verticalCenter: parent.verticalCenter
                MaterialIcon {
                    anchors.centerIn: parent
                    name: control.iconName
                    size: 20
                    // Disabled, the icon fades with the label rather than stay white on grey.
                    color: control.lit ? "white" : Qt.alpha(Theme.colors.onSurface, 0.5)
                    visible: !control.busy
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 26
                    height: 26
                    padding: 2
                    running: control.busy
                    visible: running
                    Material.accent: "white"
                }
            }
            Text {
                text: control.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 600
                font.letterSpacing: 0.1
                color: control.lit ? "white" : Qt.alpha(Theme.colors.onSurface, 0.5)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
