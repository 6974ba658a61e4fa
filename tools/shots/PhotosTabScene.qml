import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The group screen's photos tab on its own, for the screenshots.
ApplicationWindow {
    property alias groupId: tab.groupId

    width: 1280
    height: 720
    color: Theme.colors.surface
    Material.theme: Theme.dark ? Material.Dark : Material.Light

    PhotosTab {
        id: tab
        anchors.fill: parent
    }
}
