import QtQuick
import Pictally

// The account screen. Stands in until the screen is built.
PlaceholderPage {}
