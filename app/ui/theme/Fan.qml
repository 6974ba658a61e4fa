import QtQuick
import Qt5Compat.GraphicalEffects

// Three photo prints fanned out in a size × size square; spread 0 stacks them, 1 fans them.
Item {
    id: fan

    property real size: 90
    property real spread: 1
    readonly property real printWidth: 0.62 * size

    width: size
    height: size

    Repeater {
        model: [
            { top: "#D94F86", bottom: "#FFAB63" },
            { top: "#6B3FC9", bottom: "#FF9A5C" },
            { top: "#4D8DE8", bottom: "#9CC4F5" }
        ]
        delegate: Item {
            id: print
            required property int index
            required property var modelData
            readonly property real offset: index - 1

            z: index
            width: fan.printWidth
            height: 1.22 * fan.printWidth
            x: (fan.size - width) / 2 + offset * fan.size * 0.18 * fan.spread
            y: (fan.size - height) / 2 + (index === 1 ? -2 : 2)
            rotation: offset * 0.16 * fan.spread * 180 / Math.PI

            DropShadow {
                anchors.fill: paper
                source: paper
                verticalOffset: 3
                radius: 6
                samples: 13
                color: Qt.rgba(0, 0, 0, 0.3)
            }
            Rectangle {
                id: paper
                anchors.fill: parent
                radius: 0.10 * fan.printWidth
                color: "#FDFDFB"
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 0.07 * fan.printWidth
                    radius: 0.06 * fan.printWidth
                    gradient: Gradient {
                        GradientStop { position: 0; color: print.modelData.top }
                        GradientStop { position: 1; color: print.modelData.bottom }
                    }
                }
            }
        }
    }
}
