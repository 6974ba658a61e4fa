import QtQuick
import Pictally

// The photo viewer. Stands in until the screen is built.
PlaceholderPage {}
