import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Pictally

// One request: its criteria, every asked member's status, the photos answered so far and
// the actions of the viewer's role (answer, withdraw, remind; close and reopen for its
// creator).
Page {
    id: page

    property var entry
    property string requestId: entry ? entry.params.rid : ""

    // "Last ned": the shared download flow asks for a folder, shows the progress with a
    // cancel button, and ends with the summary.
    function downloadRequestFiles() {
        if (!downloads.running)
            downloads.downloadRequest(page.requestId)
    }

    DownloadFlow { id: downloads }
    DownloadProgressDialog { flow: downloads }

    background: Rectangle { color: Theme.colors.surface }

    RequestController {
        id: request
        requestId: page.requestId
    }

    PageShortcut {
        sequence: StandardKey.Refresh
        when: request.exists
        onActivated: request.refresh()
    }
    PageShortcut {
        sequence: "Esc"
        when: Router.depth > 1 && !downloads.dialogOpen && !creatorMenu.visible
        onActivated: Router.pop()
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                visible: Router.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                onClicked: Router.pop()
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: Router.depth > 1 ? 0 : 16
                text: "Bildeforespørsel"
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
            }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                id: menuButton
                visible: request.isCreator
                contentItem: MaterialIcon { name: "more_vert"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered && !creatorMenu.visible
                ToolTip.text: "Flere valg"
                Accessible.name: "Flere valg"
                onClicked: creatorMenu.open()

                AppMenu {
                    id: creatorMenu
                    x: menuButton.width - width
                    y: menuButton.height
                    width: 260
                    AppMenuItem {
                        Accessible.onPressAction: if (enabled) clicked()
                        text: request.closeMenuLabel
                        onTriggered: request.toggleClosed()
                    }
                }
            }
        }
    }

    // The request is not (or no longer) in what the app knows: say so and offer a way back.
    StateView {
        anchors.fill: parent
        visible: !request.exists
        iconName: "search_off"
        title: Format.goneRequestTitle
        text: Format.goneRequestText
        actionText: Router.depth > 1 ? "Tilbake" : "Til forsiden"
        actionIcon: Router.depth > 1 ? "arrow_back" : "home"
        onAction: Router.depth > 1 ? Router.pop() : Router.go("/")
    }

    Flickable {
        id: flick
        anchors.fill: parent
        visible: request.exists
        contentWidth: width
        contentHeight: body.height
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // Dragging the page down past its top and letting go refreshes.
        onDragEnded: if (contentY < -72) request.refresh()

        PageBody {
            id: body
            width: flick.width
            height: column.implicitHeight + 48

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 16
                anchors.bottomMargin: 32
                spacing: 12

                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: request.refreshing
                    visible: running
                }

                DataLabel {
                    Layout.fillWidth: true
                    text: request.title
                    wrapMode: Text.Wrap
                    font.pixelSize: 24
                    color: Theme.colors.onSurface
                }

                CriteriaChips {
                    Layout.fillWidth: true
                    visible: request.chips.length > 0
                    chips: request.chips
                }

                Rectangle {
                    Layout.fillWidth: true
                    visible: request.closed
                    implicitHeight: closedRow.implicitHeight + 24
                    radius: Theme.cardRadius
                    color: Theme.colors.secondaryContainer
                    RowLayout {
                        id: closedRow
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        MaterialIcon { name: "lock"; size: 20; color: Theme.colors.onSecondaryContainer }
                        Label {
                            Layout.fillWidth: true
                            text: "Forespørselen er lukket"
                            color: Theme.colors.onSecondaryContainer
                        }
                    }
                }

                // Nothing to do here for this viewer: say why rather than leave them looking.
                RowLayout {
                    Layout.fillWidth: true
                    visible: request.readOnlyText !== ""
                    spacing: 12
                    MaterialIcon { name: "info_outline"; size: 20; color: Theme.colors.onSurfaceVariant }
                    DataLabel {
                        Layout.fillWidth: true
                        text: request.readOnlyText
                        wrapMode: Text.Wrap
                        font.pixelSize: 14
                        color: Theme.colors.onSurfaceVariant
                    }
                }

                Label {
                    Layout.topMargin: 8
                    text: "Status"
                    font.pixelSize: 16
                    font.weight: 500
                    color: Theme.colors.onSurface
                }

                Repeater {
                    model: request.statusRows
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 16
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.name + ", " + modelData.subtitle
                        MemberAvatar {
                            name: modelData.initialsName
                            claimed: modelData.claimed
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            DataLabel {
                                Layout.fillWidth: true
                                text: modelData.name
                                font.pixelSize: 16
                                color: Theme.colors.onSurface
                                elide: Text.ElideRight
                            }
                            DataLabel {
                                text: modelData.subtitle
                                font.pixelSize: 14
                                color: Theme.colors.onSurfaceVariant
                            }
                        }
                        StatusIcon { status: modelData.status }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: request.photos.length > 0
                    Label {
                        Layout.fillWidth: true
                        text: "Bilder"
                        font.pixelSize: 16
                        font.weight: 500
                        color: Theme.colors.onSurface
                    }
                    TextButton {
                        text: downloads.running && downloads.total > 0
                              ? "Laster ned " + downloads.done + "/" + downloads.total : "Last ned"
                        iconName: "download"
                        busy: downloads.running
                        enabled: !downloads.running
                        onClicked: page.downloadRequestFiles()
                    }
                }

                // Square tiles, as many to a row as fit at most 120 pixels wide each.
                Flow {
                    id: grid
                    readonly property int columns: Math.max(1, Math.ceil((width + spacing) / (120 + spacing)))
                    readonly property real tile: (width - (columns - 1) * spacing) / columns
                    Layout.fillWidth: true
                    visible: request.photos.length > 0
                    spacing: 4
                    Repeater {
                        model: request.photos
                        delegate: Item {
                            id: tile
                            required property int index
                            required property var modelData
                            width: grid.tile
                            height: grid.tile
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: "Bilde " + (index + 1)
                            Accessible.onPressAction: request.openPhoto(index)
                            Keys.onReturnPressed: request.openPhoto(index)
                            Keys.onSpacePressed: request.openPhoto(index)

                            Rectangle {
                                id: placeholder
                                anchors.fill: parent
                                radius: 8
                                color: Theme.colors.surfaceContainerHighest
                            }
                            Image {
                                id: thumb
                                anchors.fill: parent
                                source: tile.modelData.thumbSource
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                sourceSize.width: 240
                                sourceSize.height: 240
                                visible: false
                            }
                            OpacityMask {
                                anchors.fill: parent
                                source: thumb
                                maskSource: placeholder
                                visible: thumb.status === Image.Ready
                            }
                            MaterialIcon {
                                anchors.centerIn: parent
                                visible: thumb.status === Image.Error
                                name: "broken_image"
                                color: Theme.colors.onSurfaceVariant
                            }
                            Rectangle {
                                anchors.fill: parent
                                radius: 8
                                color: "transparent"
                                border.width: tile.activeFocus ? 2 : 0
                                border.color: Theme.colors.primary
                            }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: request.openPhoto(tile.index)
                            }
                        }
                    }
                }

                OutlinedButton {
                    id: remindButton
                    Layout.topMargin: 8
                    visible: request.showRemind
                    enabled: !request.reminding
                    busy: request.reminding
                    iconName: "notifications_active"
                    text: "Minn på de som mangler"
                    onClicked: request.remind()
                }

                TextButton {
                    visible: request.showWithdraw
                    text: "Trekk tilbake svaret mitt"
                    iconName: "undo"
                    onClicked: request.withdraw()
                }
            }
        }
    }

    footer: BottomBar {
        visible: request.exists && request.showAnswer
        // The screen's main action, drawn as the same action is everywhere else.
        GradientCta {
            id: answerButton
            width: parent.width
            iconName: "add_a_photo"
            label: request.answerLabel
            onClicked: request.answer()
        }
    }
}
