import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "Hvem er du?": the free slots of a group the user is invited to; choosing one emits chosen().
Popup {
    id: sheet

    property string groupId
    property string groupName
    property var freeSlots: []

    signal chosen(string groupId, string memberId)

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent.width, 640)
    x: (parent.width - width) / 2
    y: parent.height - height
    padding: 24
    background: Rectangle {
        color: Theme.colors.surfaceContainerLow
        radius: 28
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 28
            color: parent.color
        }
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; duration: 200; easing.type: Easing.OutCubic } }

    contentItem: ColumnLayout {
        spacing: 8
        Label {
            text: "Hvem er du?"
            font.pixelSize: 22
            color: Theme.colors.onSurface
        }
        DataLabel {
            Layout.fillWidth: true
            text: "«" + sheet.groupName + "» venter på disse deltakerne:"
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
        }
        Repeater {
            model: sheet.freeSlots
            delegate: ItemDelegate {
                Accessible.onPressAction: if (enabled) clicked()
                required property var modelData
                Layout.fillWidth: true
                text: modelData.name
                leftPadding: 64
                contentItem: DataLabel {
                    text: modelData.name
                    font.pixelSize: 16
                    color: Theme.colors.onSurface
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter
                }
                Rectangle {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    radius: 18
                    color: Theme.colors.primaryContainer
                    DataLabel {
                        anchors.centerIn: parent
                        text: modelData.letter
                        color: Theme.colors.onPrimaryContainer
                    }
                }
                onClicked: {
                    sheet.close()
                    sheet.chosen(sheet.groupId, modelData.id)
                }
            }
        }
    }
}
