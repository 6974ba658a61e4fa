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

    Shortcut {
        sequence: StandardKey.Refresh
        enabled: request.exists
        onActivated: request.refresh()
    }
    Shortcut {
        sequence: "Esc"
        enabled: Router.depth > 1 && !downloads.dialogOpen && !creatorMenu.visible
        onActivated: Router.pop()
    }

    component TextIconButton: Button {
        id: control
        property string iconName
        property color tint: Theme.colors.primary
        property bool busy: false
        flat: true
        Accessible.name: text
        contentItem: Row {
            spacing: 8
            Item {
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                MaterialIcon {
                    anchors.fill: parent
                    visible: !control.busy
                    name: control.iconName
                    size: 20
                    color: control.enabled ? control.tint : Theme.colors.outline
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    running: control.busy
                    visible: running
                }
            }
            Label {
                text: control.text
                font.pixelSize: 14
                font.weight: 500
                color: control.enabled ? control.tint : Theme.colors.outline
                anchors.verticalCenter: parent.verticalCenter
            }
        }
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

                Menu {
                    id: creatorMenu
                    x: menuButton.width - width
                    y: menuButton.height
                    width: 260
                    Material.background: Theme.colors.surfaceContainer
                    MenuItem {
                        Accessible.onPressAction: if (enabled) clicked()
                        text: request.closeMenuLabel
                        onTriggered: request.toggleClosed()
                    }
                }
            }
        }
    }

    // The request is not (or no longer) in what the app knows: say so and offer a way back.
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        spacing: 16
        visible: !request.exists
        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "search_off"
            size: 48
            color: Theme.colors.outline
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Fant ikke forespørselen. Den kan være slettet."
            font.pixelSize: 16
            color: Theme.colors.onSurface
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            Layout.alignment: Qt.AlignHCenter
            text: Router.depth > 1 ? "Tilbake" : "Til forsiden"
            flat: true
            onClicked: Router.depth > 1 ? Router.pop() : Router.go("/")
        }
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

                Label {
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
                    radius: 12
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
                            Label {
                                Layout.fillWidth: true
                                text: modelData.name
                                font.pixelSize: 16
                                color: Theme.colors.onSurface
                                elide: Text.ElideRight
                            }
                            Label {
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
                    TextIconButton {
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
                                color: Theme.colors.outline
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

                Button {
                    Accessible.onPressAction: if (enabled) clicked()
                    id: remindButton
                    Layout.topMargin: 8
                    visible: request.showRemind
                    enabled: !request.reminding
                    flat: true
                    leftPadding: 16
                    rightPadding: 20
                    text: "Minn på de som mangler"
                    Accessible.name: text
                    onClicked: request.remind()
                    contentItem: Row {
                        spacing: 8
                        Item {
                            width: 20
                            height: 20
                            anchors.verticalCenter: parent.verticalCenter
                            MaterialIcon {
                                anchors.fill: parent
                                visible: !request.reminding
                                name: "notifications_active"
                                size: 20
                                color: Theme.colors.primary
                            }
                            BusyIndicator {
                                anchors.centerIn: parent
                                width: 28
                                height: 28
                                running: request.reminding
                                visible: running
                            }
                        }
                        Label {
                            text: remindButton.text
                            font.pixelSize: 14
                            font.weight: 500
                            color: remindButton.enabled ? Theme.colors.primary : Theme.colors.outline
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    background: Rectangle {
                        implicitHeight: 40
                        radius: 20
                        color: remindButton.hovered ? Qt.alpha(Theme.colors.primary, 0.08) : "transparent"
                        border.width: remindButton.visualFocus ? 2 : 1
                        border.color: remindButton.visualFocus ? Theme.colors.primary : Theme.colors.outline
                    }
                }

                TextIconButton {
                    visible: request.showWithdraw
                    text: "Trekk tilbake svaret mitt"
                    iconName: "undo"
                    onClicked: request.withdraw()
                }
            }
        }
    }

    footer: Pane {
        visible: request.exists && request.showAnswer
        padding: 16
        Material.background: Theme.colors.surfaceContainer
        Material.elevation: 0
        PageBody {
            anchors.fill: parent
            implicitHeight: answerButton.implicitHeight
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                id: answerButton
                width: parent.width
                highlighted: true
                text: request.answerLabel
                Accessible.name: text
                onClicked: request.answer()
                contentItem: Item {
                    implicitWidth: answerRow.implicitWidth
                    implicitHeight: answerRow.implicitHeight
                    Row {
                        id: answerRow
                        anchors.centerIn: parent
                        spacing: 8
                        MaterialIcon {
                            name: "auto_awesome"
                            size: 20
                            color: Theme.colors.onPrimary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Label {
                            text: answerButton.text
                            font.pixelSize: 14
                            font.weight: 500
                            color: Theme.colors.onPrimary
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
        }
    }
}
