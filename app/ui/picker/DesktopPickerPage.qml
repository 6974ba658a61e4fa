import QtQuick
import Pictally

// The response picker. Stands in until the screen is built.
PlaceholderPage {}
