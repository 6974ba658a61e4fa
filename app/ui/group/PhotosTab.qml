import QtQuick
import QtQuick.Controls
import Pictally

// The group's photos. A tab of the group screen; stands in until it is built.
Item {
    property string groupId

    Label {
        anchors.centerIn: parent
        text: "The group's photos."
        color: Theme.colors.onSurfaceVariant
    }
}
