import QtQuick
import QtQuick.Controls
import Pictally

// The home screen's sections as one scrolling list, with pull-to-refresh.
ListView {
    id: list

    required property HomeController home

    spacing: 8
    boundsBehavior: Flickable.DragOverBounds
    model: home.rowModel
    // Cards just outside the view exist already, so Tab can move on to them (and scroll).
    cacheBuffer: 400

    // Dragging the list down past its top and letting go refreshes.
    onDragEnded: if (contentY < originY - 72) home.refresh()

    header: Item {
        width: list.width
        height: list.home.refreshing ? 48 : 0
        BusyIndicator {
            anchors.centerIn: parent
            running: list.home.refreshing
            visible: running
        }
    }

    delegate: Loader {
        id: line
        required property var row
        required property int index
        width: ListView.view.width
        // Tabbing to a card scrolls it into view, also past the end of what is shown.
        onActiveFocusChanged: if (activeFocus) ListView.view.positionViewAtIndex(index, ListView.Contain)
        sourceComponent: line.row.kind === "header" ? sectionHeader
                       : line.row.kind === "card" ? groupCard
                       : line.row.kind === "emptyHint" ? emptyHint
                       : gap

        Component {
            id: sectionHeader
            DataLabel {
                text: line.row.title
                topPadding: 8
                bottomPadding: 4
                font.pixelSize: 16
                font.weight: 500
                color: Theme.colors.onSurface
            }
        }
        Component {
            id: groupCard
            GroupCard {
                row: line.row
                onClicked: list.home.openCard(line.row.groupId, line.row.invited)
            }
        }
        Component {
            id: emptyHint
            Label {
                text: "Ingen grupper ennå."
                color: Theme.colors.onSurfaceVariant
                topPadding: 4
                bottomPadding: 4
            }
        }
        Component {
            id: gap
            Item { height: 8 }
        }
    }
}
