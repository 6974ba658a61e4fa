import QtQuick
import Pictally

// The group's join link as a QR code. Stands in until the screen is built.
PlaceholderPage {}
