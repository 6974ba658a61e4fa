import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// The one template of error and empty states: an icon, a title, a short text and one primary
// way onward, centred in the area it fills. A page puts it under its app bar.
Item {
    id: view

    property string iconName
    property string title
    property string text
    property string actionText
    property string actionIcon
    property bool busy: false
    // The text colours; a view over the viewer's black page gives its own.
    property color titleColor: Theme.colors.onSurface
    property color textColor: Theme.colors.onSurfaceVariant

    signal action()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12

        MaterialIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 4
            visible: view.iconName !== ""
            name: view.iconName
            size: 56
            color: view.textColor
        }
        CenteredText {
            Layout.fillWidth: true
            visible: view.title !== ""
            text: view.title
            font.pixelSize: Theme.titleSize
            color: view.titleColor
            Accessible.role: Accessible.Heading
        }
        CenteredText {
            Layout.fillWidth: true
            visible: view.text !== ""
            text: view.text
            font.pixelSize: 14
            color: view.textColor
        }
        FilledButton {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            visible: view.actionText !== ""
            text: view.actionText
            iconName: view.actionIcon
            busy: view.busy
            enabled: !view.busy
            onClicked: view.action()
        }
    }
}
