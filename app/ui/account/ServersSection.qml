import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The account screen's servers: which server this window is connected to, the other servers
// the user joined (each in a window of its own) and "Legg til server" for an address typed
// by hand. Names and hosts come from the servers themselves: plain text.
ColumnLayout {
    id: section

    // For tests and the screenshots; the window's own servers otherwise.
    property ServersController controller: ServersController {}

    spacing: 8

    Label {
        Layout.fillWidth: true
        text: "Server"
        font.pixelSize: 16
        color: Theme.colors.onSurface
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        MaterialIcon { name: "dns"; color: Theme.colors.onSurfaceVariant }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            DataLabel {
                objectName: "currentServerName"
                Layout.fillWidth: true
                text: section.controller.currentName
                elide: Text.ElideRight
                font.pixelSize: 14
                color: Theme.colors.onSurface
            }
            DataLabel {
                objectName: "currentServerHost"
                Layout.fillWidth: true
                text: section.controller.currentHost
                elide: Text.ElideMiddle
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
            }
        }
    }

    Repeater {
        model: section.controller.others
        delegate: RowLayout {
            id: other
            required property var modelData
            Layout.fillWidth: true
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 36
                spacing: 0
                DataLabel {
                    Layout.fillWidth: true
                    text: other.modelData.name
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    color: Theme.colors.onSurface
                }
                DataLabel {
                    Layout.fillWidth: true
                    text: other.modelData.host
                    elide: Text.ElideMiddle
                    font.pixelSize: 12
                    color: Theme.colors.onSurfaceVariant
                }
            }
            TextButton {
                text: "Åpne"
                Accessible.name: "Åpne " + other.modelData.name
                onClicked: section.controller.openServer(other.modelData.profile)
            }
        }
    }

    TextButton {
        objectName: "addServerButton"
        visible: !section.controller.adding
        iconName: "add"
        text: "Legg til server"
        onClicked: {
            section.controller.adding = true
            addressField.forceActiveFocus()
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        visible: section.controller.adding
        spacing: 8
        OutlinedField {
            id: addressField
            objectName: "serverAddressField"
            Layout.fillWidth: true
            label: "Serverens nettadresse"
            text: section.controller.address
            enabled: !section.controller.busy
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            onTextEdited: section.controller.address = text
            Keys.onReturnPressed: section.controller.add()
            Keys.onEnterPressed: section.controller.add()
            Keys.onEscapePressed: section.controller.adding = false
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            BusyIndicator {
                visible: section.controller.busy
                running: visible
                implicitWidth: 32
                implicitHeight: 32
                Accessible.name: "Kobler til serveren"
            }
            TextButton {
                text: "Avbryt"
                enabled: !section.controller.busy
                onClicked: section.controller.adding = false
            }
            FilledButton {
                objectName: "connectServerButton"
                text: "Koble til"
                enabled: !section.controller.busy && section.controller.address.trim() !== ""
                onClicked: section.controller.add()
            }
        }
    }
}
