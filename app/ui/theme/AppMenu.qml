import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Pictally

// The app's menu: kept 8 px inside the window, on the container colour with rounded corners,
// a raised shadow and a 1-px edge, which is what sets it off from a dark page. Entries are
// AppMenuItems.
Menu {
    id: control

    margins: 8
    topPadding: 8
    bottomPadding: 8
    // The app's brightness, also over the viewer's always-dark page.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.background: Theme.colors.surfaceContainer

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 48
        radius: 8
        color: Theme.colors.surfaceContainer
        border.width: 1
        border.color: Theme.colors.cardOutline
        layer.enabled: true
        layer.effect: ElevationEffect { elevation: 3 }
    }
}
