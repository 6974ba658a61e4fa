import QtQuick
import QtQuick.Controls
import Pictally

// Shown for a location that leads nowhere.
Page {
    property var entry

    background: Rectangle { color: Theme.colors.surface }
    header: AppBar {}

    StateView {
        anchors.fill: parent
        iconName: "explore_off"
        title: "Ukjent adresse"
        text: "Denne siden finnes ikke."
        actionText: "Til forsiden"
        actionIcon: "home"
        onAction: Router.go("/")
    }
}
