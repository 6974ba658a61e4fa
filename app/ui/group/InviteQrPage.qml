import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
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

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                visible: Router.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: Router.pop()
            }
            DataLabel {
                Layout.fillWidth: true
                Layout.leftMargin: Router.depth > 1 ? 0 : 16
                text: invite.title
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }
        }
    }

    // A group that is not in the snapshot: removed meanwhile, or one the user cannot see.
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        spacing: 12
        visible: !invite.exists
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Fant ikke gruppen"
            font.pixelSize: 18
            color: Theme.colors.onSurface
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Den kan være slettet, eller du har ikke tilgang til den."
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            text: "Til forsiden"
            flat: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: Router.go("/")
        }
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
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "La de andre skanne koden – eller del lenken. De velger navnet sitt fra deltakerlisten og er med."
                    wrapMode: Text.Wrap
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }
                ItemDelegate {
                    id: linkCard
                    Layout.fillWidth: true
                    height: 64
                    leftPadding: 16
                    rightPadding: 8
                    Accessible.name: "Kopier lenke " + invite.link
                    Accessible.role: Accessible.Button
                    Accessible.onPressAction: if (enabled) clicked()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    ToolTip.visible: hovered
                    ToolTip.text: "Kopier lenke"
                    background: Rectangle {
                        radius: 12
                        color: linkCard.hovered ? Theme.colors.surfaceContainerHigh : Theme.colors.surfaceContainer
                        border.width: linkCard.visualFocus ? 2 : 0
                        border.color: Theme.colors.primary
                    }
                    contentItem: RowLayout {
                        spacing: 8
                        DataLabel {
                            Layout.fillWidth: true
                            text: invite.link
                            font.pixelSize: 12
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
