import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Pictally

// The group's photos and videos: "Last ned alle …", a grid of square tiles that open the
// viewer, and room at the end for the group screen's floating button. Without items, the
// empty state with the share button for those who hold a slot.
Item {
    id: tab

    property string groupId
    // The user asked to share photos and videos without a request; the group screen runs it.
    signal shareRequested()

    PhotosTabController {
        id: photos
        groupId: tab.groupId
    }

    DownloadFlow { id: downloads }
    DownloadProgressDialog { flow: downloads }

    // F5 on the group screen.
    function refresh() { photos.refresh() }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        spacing: 16
        visible: photos.count === 0

        PrintStack {
            size: 120
            Layout.alignment: Qt.AlignHCenter
        }
        CenteredText {
            text: "Ingen bilder eller video delt ennå."
            color: Theme.colors.onSurfaceVariant
            font.pixelSize: 16
            Layout.fillWidth: true
        }
        TonalButton {
            visible: photos.canShare
            Layout.alignment: Qt.AlignHCenter
            iconName: "add_photo_alternate"
            text: "Del bilder og video"
            onClicked: tab.shareRequested()
        }
    }

    GridView {
        id: grid

        // As many columns as fit tiles of at most 140, 4 apart, inside a margin of 8.
        readonly property real inner: width - 16
        readonly property int columns: Math.max(1, Math.ceil((inner + 4) / (140 + 4)))
        readonly property real tileSide: (inner - 4 * (columns - 1)) / columns

        anchors.fill: parent
        visible: photos.count > 0
        model: photos.model
        leftMargin: 6
        rightMargin: 6
        cellWidth: tileSide + 4
        cellHeight: tileSide + 4
        // The pull of pull-to-refresh works however short the grid is.
        boundsBehavior: Flickable.DragOverBounds
        // Tiles a screen beyond the view are made ahead, so a fling never shows them late.
        cacheBuffer: Math.max(0, height)
        reuseItems: true
        keyNavigationEnabled: true
        focus: true
        activeFocusOnTab: true
        currentIndex: -1
        ScrollBar.vertical: ScrollBar {}

        onDragEnded: if (contentY < originY - 72) photos.refresh()

        header: Item {
            width: grid.width - 12
            height: downloadAll.height + 8 + (photos.refreshing ? 48 : 0)
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: parent.top
                running: photos.refreshing
                visible: running
            }
            TextButton {
                id: downloadAll
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 2
                enabled: !downloads.running
                iconName: "download"
                text: photos.downloadAllLabel
                onClicked: downloads.downloadGroup(tab.groupId)
            }
        }

        footer: Item { width: grid.width; height: 80 }

        delegate: Item {
            id: cell

            required property int index
            required property string thumbSource
            required property bool isVideo
            required property string formatName

            width: grid.cellWidth
            height: grid.cellHeight

            Rectangle {
                id: tile
                anchors.fill: parent
                anchors.margins: 2
                radius: 6
                color: Theme.colors.surfaceContainerHighest
                border.width: cell.GridView.isCurrentItem && grid.activeFocus ? 2 : 0
                border.color: Theme.colors.primary

                Image {
                    id: thumb
                    anchors.fill: parent
                    source: cell.thumbSource
                    sourceSize: Qt.size(280, 280)
                    asynchronous: true
                    fillMode: Image.PreserveAspectCrop
                    smooth: true
                }
                // Made only for the tiles that need it: text is costly to lay out, and a
                // fling creates many tiles.
                Loader {
                    anchors.centerIn: parent
                    active: thumb.status === Image.Error
                    sourceComponent: Column {
                        spacing: 2
                        MaterialIcon {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "broken_image"
                            color: Theme.colors.outline
                        }
                        // A photo that this machine cannot show names its format.
                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: text !== ""
                            text: cell.formatName
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                }
                Loader {
                    anchors.centerIn: parent
                    active: cell.isVideo
                    sourceComponent: Item {
                        width: 32
                        height: 32
                        MaterialIcon {
                            id: play
                            name: "play_circle_outline"
                            size: 32
                            color: Theme.onMedia
                            visible: false
                        }
                        DropShadow {
                            anchors.fill: play
                            source: play
                            radius: 6
                            samples: 13
                            color: Theme.mediaScrim
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: photos.open(cell.index)
                }
            }
            Accessible.role: Accessible.Button
            Accessible.name: cell.isVideo ? "Video " + (cell.index + 1) : "Bilde " + (cell.index + 1)
            Accessible.onPressAction: photos.open(cell.index)
        }

        Keys.onReturnPressed: if (currentIndex >= 0) photos.open(currentIndex)
        Keys.onEnterPressed: if (currentIndex >= 0) photos.open(currentIndex)
    }
}
