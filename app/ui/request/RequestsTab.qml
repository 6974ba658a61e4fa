import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// The group's requests, newest first: a card each, and above them the request a link
// pointed at when the viewer still has to answer it. A tab of the group screen.
Item {
    id: tab

    property string groupId
    // The request a link pointed at ("?r="), or "".
    property string highlightRequestId
    // "Del bilder og video": the group screen shares without a request.
    signal shareRequested(string groupId)


    RequestsTabController {
        id: requests
        groupId: tab.groupId
        highlightRequestId: tab.highlightRequestId
    }

    // F5 on the group screen.
    function refresh() { requests.refresh() }

    // One request: title, "creator · time", and how many of the asked have answered.
    component RequestCard: ItemDelegate {
        id: card
        required property var modelData
        width: ListView.view ? ListView.view.width : implicitWidth
        padding: 16
        Accessible.name: modelData.title + ", " + modelData.subtitle + ", "
                         + modelData.answered + " av " + modelData.asked + " svart"
        Accessible.onPressAction: if (enabled) clicked()
        background: Card { control: card }
        contentItem: RowLayout {
            spacing: 16
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                DataLabel {
                    Layout.fillWidth: true
                    text: card.modelData.title
                    font.pixelSize: 16
                    color: Theme.colors.onSurface
                    elide: Text.ElideRight
                }
                DataLabel {
                    Layout.fillWidth: true
                    text: card.modelData.subtitle
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                    elide: Text.ElideRight
                }
            }
            ColumnLayout {
                spacing: 0
                DataLabel {
                    Layout.alignment: Qt.AlignHCenter
                    text: card.modelData.answered + "/" + card.modelData.asked
                    font.pixelSize: 16
                    font.weight: 500
                    color: Theme.colors.onSurface
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "svart"
                    font.pixelSize: 11
                    font.weight: 500
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }
        onClicked: requests.openRequest(modelData.id)
    }

    PageBody {
        anchors.fill: parent

        ListView {
            id: list
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 8
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            model: requests.cards
            ScrollBar.vertical: ScrollBar {}

            // Dragging the list down past its top and letting go refreshes.
            onDragEnded: if (contentY < originY - 72) requests.refresh()

            header: ColumnLayout {
                width: list.width
                spacing: 8

                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: requests.refreshing
                    visible: running
                }
                Item { implicitHeight: 8 }

                // The request a link pointed at, while the viewer still has to answer it.
                Rectangle {
                    Layout.fillWidth: true
                    visible: requests.highlightTitle !== ""
                    implicitHeight: highlightColumn.implicitHeight + 32
                    radius: Theme.cardRadius
                    color: Theme.colors.primaryContainer
                    ColumnLayout {
                        id: highlightColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 12
                        DataLabel {
                            Layout.fillWidth: true
                            text: requests.highlightTitle
                            wrapMode: Text.Wrap
                            font.pixelSize: 16
                            font.weight: 500
                            color: Theme.colors.onPrimaryContainer
                        }
                        GradientCta {
                            iconName: "add_a_photo"
                            label: "Svar på forespørselen"
                            expand: true
                            onClicked: requests.answerHighlighted()
                        }
                    }
                }

                TextButton {
                    id: shareButton
                    Layout.alignment: Qt.AlignRight
                    visible: requests.canShare && list.count > 0
                    iconName: "add_photo_alternate"
                    text: "Del bilder og video"
                    onClicked: tab.shareRequested(tab.groupId)
                }
            }

            delegate: RequestCard {}

            // Room for the group screen's floating button below the last card.
            footer: Item { width: list.width; height: 96 }
        }

        // No requests yet: the empty state, pointing to the floating "Be om bilder".
        StateView {
            anchors.fill: parent
            visible: list.count === 0 && requests.highlightTitle === "" && !requests.refreshing
            iconName: "checklist"
            // A new group's first step is asking for photos: the screen's main action, the
            // floating "Be om bilder" beside this view, is the one way on (a second button
            // for it here would draw one action twice).
            title: requests.canShare ? "Be de andre om bilder" : ""
            text: "Ingen bildeforespørsler ennå."
        }
    }
}
