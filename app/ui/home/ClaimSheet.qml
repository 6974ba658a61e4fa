import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "Hvem er du?": the free slots of a group the user is invited to; choosing one emits chosen().
AppSheet {
    id: sheet

    property string groupId
    property string groupName
    property var freeSlots: []

    signal chosen(string groupId, string memberId)

    contentItem: ColumnLayout {
        spacing: 8
        DataLabel {
            text: "Hvem er du?"
            font.pixelSize: Theme.titleSize
            color: Theme.colors.onSurface
            Accessible.role: Accessible.Heading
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
                MemberAvatar {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 36
                    height: 36
                    radius: 18
                    name: modelData.name
                    claimed: true
                }
                onClicked: {
                    sheet.close()
                    sheet.chosen(sheet.groupId, modelData.id)
                }
            }
        }
    }
}
