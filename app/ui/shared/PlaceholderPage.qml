import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// Stands in for a screen that is not built yet: shows its name and what it was given.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }
    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        ToolButton {
            Accessible.onPressAction: if (enabled) clicked()
            visible: Router.depth > 1
            text: "\u2190"
            onClicked: Router.pop()
        }
    }

    Column {
        anchors.centerIn: parent
        spacing: 8
        DataLabel {
            text: page.entry ? page.entry.screenName : ""
            font.pixelSize: 20
            color: Theme.colors.onSurface
        }
        DataLabel {
            text: page.entry ? JSON.stringify(page.entry.params) : ""
            color: Theme.colors.onSurfaceVariant
        }
    }
}
