import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Pictally

// The dialogs of a DownloadFlow: the progress dialog of a download of many items ("Laster
// ned", a bar, files done of total and bytes, "Avbryt"), and the native folder and save
// dialogs the flow asks for. Put one beside each flow.
Item {
    id: dialogs

    required property DownloadFlow flow

    Connections {
        target: dialogs.flow
        function onFolderRequested(title, folder) {
            folderDialog.title = title
            folderDialog.currentFolder = folder
            folderDialog.open()
        }
        function onSaveRequested(title, suggestedName, folder) {
            saveDialog.title = title
            saveDialog.currentFolder = folder
            saveDialog.selectedFile = folder + "/" + encodeURIComponent(suggestedName)
            saveDialog.open()
        }
    }

    FolderDialog {
        id: folderDialog
        onAccepted: dialogs.flow.folderChosen(selectedFolder)
        onRejected: dialogs.flow.folderChosen("")
    }

    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        onAccepted: dialogs.flow.saveChosen(selectedFile)
        onRejected: dialogs.flow.saveChosen("")
    }

    Dialog {
        id: progress

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 48 : 360, 360)
        modal: true
        // Only "Avbryt" ends it: a tap beside it or Esc must not hide a running download.
        closePolicy: Popup.NoAutoClose
        visible: dialogs.flow.dialogOpen
        title: "Laster ned"
        Material.background: Theme.colors.surfaceContainerHigh

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            ProgressBar {
                Layout.fillWidth: true
                indeterminate: dialogs.flow.total === 0
                value: dialogs.flow.total > 0 ? dialogs.flow.done / dialogs.flow.total : 0
                Accessible.name: "Fremdrift"
            }
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: dialogs.flow.countText
                    color: Theme.colors.onSurface
                    Layout.fillWidth: true
                }
                Label {
                    text: dialogs.flow.bytesText
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }

        footer: DialogButtonBox {
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                text: "Avbryt"
                flat: true
                Accessible.name: text
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: dialogs.flow.cancel()
            }
        }
    }
}
