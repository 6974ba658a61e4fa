import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// The group's general join link as a large QR code for anyone nearby to scan, and the link
// itself to copy.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }

    InviteQrController {
        id: invite
        groupId: page.entry ? page.entry.params.gid : ""
    }

    header: AppBar { title: invite.title }

    // A group that is not in the snapshot: removed meanwhile, or one the user cannot see.
    StateView {
        anchors.fill: parent
        visible: !invite.exists
        iconName: "group_off"
        title: "Fant ikke gruppen"
        text: "Den kan være slettet, eller du har ikke tilgang til den."
        actionText: "Til forsiden"
        actionIcon: "home"
        onAction: Router.go("/")
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: invite.exists && invite.link === ""
        visible: running
    }

    PageBody {
        anchors.fill: parent
        visible: invite.exists && invite.link !== ""

        Flickable {
            anchors.fill: parent
            contentHeight: column.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 24

                QrCode {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 240
                    Layout.preferredHeight: 240
                    text: invite.link
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "QR-kode med lenken " + invite.link
                }
                CenteredText {
                    Layout.fillWidth: true
                    text: "La de andre skanne koden – eller del lenken. De velger navnet sitt fra deltakerlisten og er med."
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }
                ItemDelegate {
                    id: linkCard
                    Layout.fillWidth: true
                    Layout.preferredHeight: 56
                    leftPadding: 16
                    rightPadding: 8
                    Accessible.name: "Kopier lenke " + invite.link
                    Accessible.role: Accessible.Button
                    Accessible.onPressAction: if (enabled) clicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    ToolTip.visible: hovered
                    ToolTip.text: "Kopier lenke"
                    background: Card { control: linkCard }
                    contentItem: RowLayout {
                        spacing: 8
                        DataLabel {
                            Layout.fillWidth: true
                            text: invite.link
                            font.pixelSize: 14
                            color: Theme.colors.onSurface
                            elide: Text.ElideMiddle
                        }
                        MaterialIcon {
                            name: "content_copy"
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    onClicked: invite.copyLink()
                }
            }
        }
    }
}
