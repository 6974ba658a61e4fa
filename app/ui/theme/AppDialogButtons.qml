import QtQuick
import QtQuick.Controls

// The button row at the foot of an AppDialog: text buttons, right-aligned, on the dialog's
// own colour.
DialogButtonBox {
    alignment: Qt.AlignRight
    spacing: 8
    padding: 16
    leftPadding: 24
    rightPadding: 16
    background: null
}
