import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    title: "pictally"
    width: 1280
    height: 720
    visible: true
    Material.theme: Material.System
}
