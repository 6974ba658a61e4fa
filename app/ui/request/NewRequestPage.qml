import QtQuick
import Pictally

// The new-request screen. Stands in until the screen is built.
PlaceholderPage {}
