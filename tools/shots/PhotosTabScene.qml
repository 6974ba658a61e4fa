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
    Material.primary: Theme.colors.primary
    Material.accent: Theme.colors.primary
    Material.background: Theme.colors.surface
    Material.foreground: Theme.colors.onSurface
    font.capitalization: Font.MixedCase

    PhotosTab {
        id: tab
        anchors.fill: parent
    }
}
