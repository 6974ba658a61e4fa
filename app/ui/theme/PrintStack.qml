import QtQuick
import Pictally

// The three-print illustration. It fans out once when first shown (450 ms, easing out
// past its resting place and back); with reduced motion it shows the fanned prints at once.
Item {
    id: stack

    property real size: 90

    width: size
    height: size

    Fan {
        id: fan
        size: stack.size
        spread: Theme.reducedMotion ? 1 : 0
    }

    NumberAnimation {
        target: fan
        property: "spread"
        from: 0
        to: 1
        duration: 450
        easing.type: Easing.OutBack
        running: !Theme.reducedMotion
    }
}
