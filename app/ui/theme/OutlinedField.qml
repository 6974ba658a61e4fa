import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The outlined text field: a 1-px outline (2 px in the primary colour while it has focus, in
// the error colour while it has an error), a label inside it that floats onto the outline
// once the field has focus or text, and below it a supporting or error line when there is
// one. The hint (placeholderText) shows only while the label floats over an empty field.
TextField {
    id: control

    property string label
    property string errorText
    property string supportingText
    // What lies behind the field, so that the floating label cuts the outline cleanly.
    property color containerColor: Theme.colors.surface
    property bool dense: false
    // The field draws its own focus state; the window's focus ring leaves it alone.
    readonly property bool ownFocusIndicator: true

    readonly property bool floated: activeFocus || length > 0 || preeditText !== ""
    readonly property bool hasError: errorText !== ""
    readonly property real fieldHeight: dense ? 48 : 56
    // Room above the outline for the floating label.
    readonly property real labelRoom: label !== "" ? 8 : 0
    readonly property real supportHeight: hasError || supportingText !== "" ? 22 : 0

    implicitWidth: 200
    implicitHeight: labelRoom + fieldHeight + supportHeight
    topPadding: labelRoom
    bottomPadding: supportHeight
    leftPadding: 16
    rightPadding: 16
    verticalAlignment: TextInput.AlignVCenter
    font.pixelSize: 16
    color: enabled ? Theme.colors.onSurface : Qt.alpha(Theme.colors.onSurface, 0.38)
    selectionColor: Theme.colors.primary
    selectedTextColor: Theme.colors.onPrimary
    placeholderTextColor: floated || label === "" ? Theme.colors.onSurfaceVariant : "transparent"
    hoverEnabled: true
    Accessible.name: label
    Accessible.description: hasError ? errorText : supportingText

    background: Item {
        Rectangle {
            id: outline
            y: control.labelRoom
            width: parent.width
            height: control.fieldHeight
            radius: Theme.fieldRadius
            color: "transparent"
            border.width: control.activeFocus || control.hasError ? 2 : 1
            border.color: !control.enabled ? Qt.alpha(Theme.colors.onSurface, 0.12)
                        : control.hasError ? Theme.colors.error
                        : control.activeFocus ? Theme.colors.primary
                        : control.hovered ? Theme.colors.onSurface : Theme.colors.outline
        }
        // The gap in the outline behind the floated label.
        Rectangle {
            x: floatingLabel.x - 4
            y: control.labelRoom - 2
            width: floatingLabel.implicitWidth + 8
            height: 4
            color: control.containerColor
            visible: control.floated && control.label !== ""
        }
        Text {
            id: floatingLabel
            x: 16
            y: control.floated ? control.labelRoom - height / 2 : control.labelRoom + (control.fieldHeight - height) / 2
            width: Math.min(implicitWidth, parent.width - 32)
            text: control.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: control.floated ? 12 : 16
            color: !control.enabled ? Qt.alpha(Theme.colors.onSurface, 0.38)
                 : control.hasError ? Theme.colors.error
                 : control.activeFocus ? Theme.colors.primary : Theme.colors.onSurfaceVariant
            visible: text !== ""
            Behavior on y { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
            Behavior on font.pixelSize { enabled: !Theme.reducedMotion; NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
        Text {
            x: 16
            y: control.labelRoom + control.fieldHeight + 4
            width: parent.width - 32
            text: control.hasError ? control.errorText : control.supportingText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: 12
            color: control.hasError ? Theme.colors.error : Theme.colors.onSurfaceVariant
            visible: text !== ""
        }
    }
}
