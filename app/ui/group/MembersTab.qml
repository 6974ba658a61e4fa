import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// The group's slots as cards with their status lines. Members open a slot's sheet by tapping
// it and add slots below the list; other viewers only read. Pull down to refresh.
Item {
    id: tab

    required property GroupController group

    // F5 on the group screen.
    function refresh() { tab.group.refresh() }

    PageBody {
        anchors.fill: parent
        maxWidth: 640

        ListView {
            id: list
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            topMargin: 16
            bottomMargin: 24
            spacing: 8
            clip: true
            model: tab.group.memberModel
            boundsBehavior: Flickable.DragOverBounds
            onDragEnded: if (contentY < -originY - topMargin - 64) tab.group.refresh()

            header: Column {
                width: ListView.view.width
                Item {
                    width: parent.width
                    height: tab.group.refreshing ? 48 : 0
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 32
                        height: 32
                        running: tab.group.refreshing
                        visible: running
                    }
                }
                // A reader sees the slots but cannot change them: say why nothing reacts.
                Label {
                    width: parent.width
                    visible: !tab.group.member
                    bottomPadding: 12
                    text: "Du har ingen plass i denne gruppa, så du kan se hvem som er med, men ikke invitere."
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }
            }

            delegate: ItemDelegate {
                id: card
                // The row by its role name: unlike modelData it follows the row when its content changes.
                required property var row
                width: ListView.view.width
                height: 72
                leftPadding: 16
                rightPadding: 16
                enabled: tab.group.member
                hoverEnabled: tab.group.member
                Accessible.name: row.name + ", " + row.status
                Accessible.role: Accessible.Button
                Accessible.onPressAction: if (enabled) clicked()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()

                background: Card { control: card }

                contentItem: RowLayout {
                    spacing: 16
                    MemberAvatar {
                        name: card.row.name
                        claimed: card.row.claimed
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 20
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        DataLabel {
                            Layout.fillWidth: true
                            text: card.row.name
                            font.pixelSize: 16
                            color: Theme.colors.onSurface
                            elide: Text.ElideRight
                        }
                        DataLabel {
                            Layout.fillWidth: true
                            text: card.row.status
                            font.pixelSize: 14
                            color: Theme.colors.onSurfaceVariant
                            elide: Text.ElideRight
                        }
                    }
                    MaterialIcon {
                        visible: card.row.icon !== ""
                        name: card.row.icon
                        color: Theme.colors.onSurfaceVariant
                    }
                }

                onClicked: memberSheet.openFor(row.id)
            }

            footer: Item {
                width: ListView.view.width
                height: tab.group.member ? addButton.height + 16 : 0
                OutlinedButton {
                    id: addButton
                    y: 16
                    visible: tab.group.member
                    iconName: "person_add"
                    text: "Legg til deltaker"
                    busy: tab.group.adding
                    enabled: !tab.group.adding
                    onClicked: addDialog.open()
                }
            }
        }
    }

    MemberSheet {
        id: memberSheet
        groupId: tab.group.groupId
    }

    AddMemberDialog {
        id: addDialog
        onSubmitted: (name, email) => {
            if (tab.group.submitNewMember(name, email))
                addDialog.close()
            else
                addDialog.refuse()
        }
    }
}
