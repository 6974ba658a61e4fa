import QtQuick
import Pictally

// The request screen. Stands in until the screen is built.
PlaceholderPage {}
