import QtQuick
import QtQuick.Controls
import Pictally

// Shown for a location that leads nowhere.
Page {
    property var entry

    background: Rectangle { color: Theme.colors.surface }

    Column {
        anchors.centerIn: parent
        spacing: 16
        Label {
            text: "Denne siden finnes ikke."
            font.pixelSize: 16
            color: Theme.colors.onSurface
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            text: "Til forsiden"
            flat: true
            anchors.horizontalCenter: parent.horizontalCenter
            onClicked: Router.go("/")
        }
    }
}
