import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The app bar of a page: a back arrow when there is a screen to go back to, then the title
// (plain text) or, without one, the wordmark. Actions given as children follow at the end.
ToolBar {
    id: bar

    property string title
    property bool showBack: Router.depth > 1
    default property alias actions: trailing.data

    Material.background: Theme.colors.surface
    Material.foreground: Theme.colors.onSurface
    Material.elevation: 0

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: bar.showBack ? 4 : 16
        anchors.rightMargin: 4
        spacing: 4
        ToolButton {
            visible: bar.showBack
            contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
            ToolTip.visible: hovered
            ToolTip.text: "Tilbake"
            Accessible.name: "Tilbake"
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: Router.pop()
        }
        DataLabel {
            Layout.fillWidth: true
            visible: bar.title !== ""
            text: bar.title
            font.pixelSize: 22
            color: Theme.colors.onSurface
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
        }
        Wordmark {
            Layout.alignment: Qt.AlignVCenter
            visible: bar.title === ""
        }
        Item {
            Layout.fillWidth: true
            visible: bar.title === ""
        }
        Row {
            id: trailing
            spacing: 4
        }
    }
}
