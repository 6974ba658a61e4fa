import QtQuick
import QtQuick.Controls
import Pictally

// The group's requests. A tab of the group screen; stands in until it is built.
Item {
    property string groupId

    Label {
        anchors.centerIn: parent
        text: "The group's requests."
        color: Theme.colors.onSurfaceVariant
    }
}
