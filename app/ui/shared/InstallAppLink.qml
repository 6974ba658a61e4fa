import QtQuick

// Where a link to install the app would go. This is the app, so on the desktop it shows
// nothing and takes no space.
Item {
    property bool dismissible: false

    visible: false
    implicitWidth: 0
    implicitHeight: 0
}
