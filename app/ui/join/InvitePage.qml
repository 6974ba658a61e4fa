import QtQuick
import Pictally

// The invitation screen (a slot's invitation token). Stands in until the screen is built.
PlaceholderPage {}
