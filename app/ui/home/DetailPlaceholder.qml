import QtQuick
import QtQuick.Controls
import Pictally

// The right pane before a group is chosen.
Item {
    Column {
        anchors.centerIn: parent
        spacing: 16
        PrintStack {
            size: 120
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Label {
            text: "Velg en gruppe til venstre"
            font.pixelSize: 16
            font.weight: 500
            color: Theme.colors.onSurfaceVariant
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
