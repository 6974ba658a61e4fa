import QtQuick
import Pictally

// Centred text that wraps into lines of even length, so no word is left alone on the last
// line. Give it a width (or Layout.fillWidth); the text is drawn no wider than its lines.
DataLabel {
    id: label

    // The width one line of the text needs, and the lines it takes in the width given.
    readonly property real singleLine: metrics.advanceWidth
    readonly property int lines: width > 0 ? Math.max(1, Math.ceil(singleLine / width)) : 1

    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    // Each line a little wider than an even share, for the words that do not divide evenly.
    rightPadding: lines > 1 ? Math.max(0, (width - singleLine / lines) / 2 - 16) : 0
    leftPadding: rightPadding

    TextMetrics {
        id: metrics
        font: label.font
        text: label.text
    }
}
