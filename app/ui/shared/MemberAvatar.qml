import QtQuick
import Pictally

// A member slot's initial in a circle; claimed slots are tinted with the primary colour. A
// free slot's letter is onSurfaceVariant: the outline colour reads below 4.5:1 on its fill.
Rectangle {
    property string name
    property bool claimed: false

    width: 32
    height: 32
    radius: 16
    color: claimed ? Theme.colors.primaryContainer : Theme.colors.surfaceContainerHighest

    Text {
        anchors.centerIn: parent
        text: Format.avatarLetter(parent.name)
        textFormat: Text.PlainText
        font.pixelSize: 14
        font.weight: 500
        color: parent.claimed ? Theme.colors.onPrimaryContainer : Theme.colors.onSurfaceVariant
        // Decoration: whatever shows the avatar names the member in full.
        Accessible.ignored: true
    }
}
