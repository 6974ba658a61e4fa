import QtQuick
import QtQuick.Controls

// The button row at the foot of an AppDialog: text buttons, right-aligned, on the dialog's
// own colour, 24 px from the dialog's edges (the dialog's content keeps 8 px of its own
// above the row). The Material style gives the row a vertical padding of 2, which outranks
// a plain `padding`: the sides are set one by one.
DialogButtonBox {
    alignment: Qt.AlignRight
    spacing: 8
    topPadding: 16
    bottomPadding: 24
    leftPadding: 24
    rightPadding: 24
    background: null
}
