import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Pictally

// A secondary button with an icon: outlined, or filled with the tonal container colour.
AbstractButton {
    id: control

    property string iconName
    property string label
    property bool tonal: false

    implicitWidth: Math.max(64, contentRow.implicitWidth + leftPadding + rightPadding)
    implicitHeight: 40
    leftPadding: 16
    rightPadding: 20
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    readonly property color foreground: !enabled ? Qt.alpha(Theme.colors.onSurface, 0.38)
                                                : tonal ? Theme.colors.onSecondaryContainer : Theme.colors.primary

    background: Rectangle {
        radius: height / 2
        color: control.tonal ? (control.enabled ? Theme.colors.secondaryContainer : Qt.alpha(Theme.colors.onSurface, 0.12))
                             : "transparent"
        border.width: control.tonal ? 0 : (control.visualFocus ? 2 : 1)
        border.color: control.visualFocus ? Theme.colors.primary
                                          : control.enabled ? Theme.colors.outline : Qt.alpha(Theme.colors.onSurface, 0.12)
        Rectangle {
            // The focus ring of the tonal form, which has no border of its own.
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Theme.colors.primary
            visible: control.tonal && control.visualFocus
        }
        Ripple {
            anchors.fill: parent
            clipRadius: height / 2
            anchor: control
            pressed: control.pressed
            active: control.enabled && (control.down || control.hovered)
            color: Qt.alpha(control.foreground, 0.12)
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
                size: 18
                color: control.foreground
                visible: control.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: control.label
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 500
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
