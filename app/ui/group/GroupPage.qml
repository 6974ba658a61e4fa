import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The group screen. For now its name; members, requests and photos follow.
Page {
    id: page

    property var entry
    property string groupId: entry ? entry.params.gid : ""
    // Shown in the home screen's right pane rather than as a screen of its own.
    property bool embedded: false

    background: Rectangle { color: Theme.colors.surface }

    GroupController {
        id: group
        groupId: page.groupId
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        Row {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                visible: !page.embedded && Router.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                onClicked: Router.pop()
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: page.embedded ? 16 : 0
                text: group.name
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
            }
        }
    }
}
