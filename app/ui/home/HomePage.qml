import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The first screen. For now: the load states and the groups by name.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }

    HomeController { id: home }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            Wordmark { Layout.alignment: Qt.AlignVCenter }
            Item { Layout.fillWidth: true }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: home.status === HomeController.Status.loading
        visible: running
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        visible: home.status === HomeController.Status.failed
        MaterialIcon {
            name: "cloud_off"
            size: 48
            color: Theme.colors.outline
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Fikk ikke kontakt med serveren."
            font.pixelSize: 16
            color: Theme.colors.onSurface
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            text: home.retrying ? "" : "Prøv igjen"
            enabled: !home.retrying
            BusyIndicator {
                anchors.centerIn: parent
                width: 24
                height: 24
                running: home.retrying
                visible: running
            }
            Material.background: Theme.colors.primary
            Material.foreground: Theme.colors.onPrimary
            Layout.alignment: Qt.AlignHCenter
            onClicked: home.retry()
        }
    }

    PageBody {
        anchors.fill: parent
        anchors.margins: 16
        visible: home.status === HomeController.Status.loaded
        Column {
            width: parent.width
            spacing: 24
            PrintStack {
                size: 110
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Label {
                text: "Ingen grupper ennå."
                color: Theme.colors.onSurfaceVariant
                anchors.horizontalCenter: parent.horizontalCenter
            }
        }
    }
}
