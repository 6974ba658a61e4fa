import QtQuick
import Qt5Compat.GraphicalEffects
import Pictally

// The product name: "pic" in the text colour, "tally" painted in the brand gradient.
Row {
    // Read as one word, not as its two painted halves.
    Accessible.role: Accessible.StaticText
    Accessible.name: "pictally"

    Text {
        id: pic
        Accessible.ignored: true
        text: "pic"
        font.pixelSize: 22
        font.weight: 800
        font.letterSpacing: -0.5
        color: Theme.colors.onSurface
    }
    Item {
        width: tally.implicitWidth
        height: tally.implicitHeight
        // Without a GPU the gradient cannot be drawn; the name then ends in the brand's
        // last colour rather than losing its second half.
        readonly property bool shadersAvailable: GraphicsInfo.api !== GraphicsInfo.Software
        Text {
            id: tally
            Accessible.ignored: true
            text: "tally"
            font: pic.font
            color: parent.shadersAvailable ? "white" : Theme.brand.gradientEnd
            visible: !parent.shadersAvailable
        }
        LinearGradient {
            visible: parent.shadersAvailable
            anchors.fill: tally
            source: tally
            start: Qt.point(0, 0)
            end: Qt.point(width, 0)
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.brand.gradientStart }
                GradientStop { position: 1; color: Theme.brand.gradientEnd }
            }
        }
    }
}
