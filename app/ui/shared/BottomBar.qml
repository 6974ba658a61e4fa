import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The bar at the foot of a screen, on the container colour. Its content is as wide as the
// screen's column (PageBody's 640 less the column's 16 px margins) and centred under it, so
// the buttons line up with the cards above; give the children `width: parent.width`.
Pane {
    id: bar

    default property alias content: holder.data

    Material.background: Theme.colors.surfaceContainer
    Material.elevation: 0
    topPadding: 12
    bottomPadding: 12
    leftPadding: 16
    rightPadding: 16

    contentItem: Item {
        implicitHeight: holder.childrenRect.height
        Item {
            id: holder
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 640 - 32)
            height: parent.height
        }
    }
}
