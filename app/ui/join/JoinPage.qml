import QtQuick
import Pictally

// The join screen (a group's invite code). Stands in until the screen is built.
PlaceholderPage {}
