import QtQuick
import QtQuick.Controls

// A label for text that comes from data: names, titles, e-mail addresses, places and every
// message that embeds them. Shown exactly as typed: markup someone put in a group or slot
// name is never interpreted, and never fetches an image or follows a link.
Label {
    textFormat: Text.PlainText
}
