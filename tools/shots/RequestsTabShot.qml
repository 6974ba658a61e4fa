import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The group screen's requests tab on its own, for the screenshots: the fixture group "g1"
// with a link pointing at a request the user still has to answer.
ApplicationWindow {
    width: 1280
    height: 720
    color: Theme.colors.surface

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.colors.primary
    Material.accent: Theme.colors.primary
    Material.background: Theme.colors.surface
    Material.foreground: Theme.colors.onSurface
    font.capitalization: Font.MixedCase

    RequestsTab {
        anchors.fill: parent
        groupId: "g1"
        highlightRequestId: "r2"
    }
}
