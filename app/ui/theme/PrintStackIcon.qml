import QtQuick
import Qt5Compat.GraphicalEffects
import Pictally

// A small two-print placeholder for a group without a picture; `invite` puts an envelope
// on the front print.
Item {
    id: icon

    property bool invite: false

    width: 44
    height: 44

    Rectangle {
        width: 26
        height: 32
        anchors.centerIn: parent
        radius: 4
        color: Theme.colors.surfaceContainerHighest
        rotation: -0.18 * 180 / Math.PI
    }

    Item {
        width: 26
        height: 32
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: 4
        anchors.verticalCenterOffset: 2
        rotation: 0.12 * 180 / Math.PI

        DropShadow {
            anchors.fill: front
            source: front
            verticalOffset: 2
            radius: 3
            samples: 7
            color: Qt.rgba(0, 0, 0, 0.25)
        }
        Rectangle {
            id: front
            anchors.fill: parent
            radius: 4
            color: "#FDFDFB"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: 2
                color: Theme.colors.surfaceContainerHigh
                gradient: icon.invite ? null : pictureGradient

                Gradient {
                    id: pictureGradient
                    GradientStop { position: 0; color: "#6B3FC9" }
                    GradientStop { position: 1; color: "#FF9A5C" }
                }
                MaterialIcon {
                    anchors.centerIn: parent
                    visible: icon.invite
                    name: "mail_outline"
                    size: 14
                    color: Theme.colors.primary
                }
            }
        }
    }
}
