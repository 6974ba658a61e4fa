import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// One group in the home list: picture, name, counts (or the invitation line) and a
// chevron (or the "Ny" badge).
AbstractButton {
    id: card

    required property var row

    implicitHeight: 84
    hoverEnabled: true
    Accessible.name: row.name
    Accessible.onPressAction: if (enabled) clicked()
    // Enter opens the card, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Card {
        control: card
        selected: card.row.selected
    }

    contentItem: RowLayout {
        spacing: 0

        Item {
            Layout.preferredWidth: 84
            Layout.fillHeight: true
            clip: true

            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: Theme.cardRadius - 1
                color: Theme.colors.surfaceContainerHighest
                visible: picture.status !== Image.Ready
                PrintStackIcon {
                    anchors.centerIn: parent
                    invite: card.row.invited
                }
            }
            Image {
                id: picture
                anchors.fill: parent
                anchors.margins: 1
                source: card.row.invited ? "" : card.row.iconUrl
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                sourceSize.width: 168
                visible: status === Image.Ready
                Accessible.role: Accessible.Graphic
                Accessible.name: card.row.name
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 8
            spacing: 4
            DataLabel {
                Layout.fillWidth: true
                text: card.row.name
                font.pixelSize: 16
                font.weight: 500
                color: Theme.colors.onSurface
                elide: Text.ElideRight
            }
            DataLabel {
                Layout.fillWidth: true
                text: card.row.subtitle
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        Rectangle {
            visible: card.row.invited
            Layout.rightMargin: 16
            implicitWidth: badgeText.implicitWidth + 16
            implicitHeight: 24
            radius: 12
            color: Theme.colors.primary
            Label {
                id: badgeText
                anchors.centerIn: parent
                text: "Ny"
                font.pixelSize: 12
                font.weight: 600
                color: Theme.colors.onPrimary
            }
        }
        MaterialIcon {
            visible: !card.row.invited
            Layout.rightMargin: 12
            name: "chevron_right"
            color: Theme.colors.onSurfaceVariant
        }
    }
}
