import QtQuick

// One glyph of the bundled Material Icons font, by its ligature name ("schedule").
Text {
    property string name
    property real size: 24

    text: name
    textFormat: Text.PlainText
    font.family: "Material Icons"
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    // The ligature name means nothing read aloud; controls name themselves.
    Accessible.ignored: true
}
