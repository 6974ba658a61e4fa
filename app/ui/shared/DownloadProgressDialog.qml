import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Pictally

// The dialogs of a DownloadFlow: the progress dialog of a download of many items ("Laster
// ned", a bar, files done of total, bytes and the time left, "Avbryt"), and the native folder
// and save dialogs the flow asks for. Put one beside each flow.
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

    AppDialog {
        id: progress

        width: Math.min(parent ? parent.width - 48 : 360, 360)
        // Only "Avbryt" ends it: a tap beside it or Esc must not hide a running download.
        closePolicy: Popup.NoAutoClose
        visible: dialogs.flow.dialogOpen
        title: "Laster ned"

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            ProgressBar {
                Layout.fillWidth: true
                // A bar that stands still at nought looks stuck: it moves until the first file is in.
                indeterminate: dialogs.flow.total === 0 || dialogs.flow.done === 0
                value: dialogs.flow.total > 0 ? dialogs.flow.done / dialogs.flow.total : 0
                Accessible.name: "Fremdrift"
            }
            RowLayout {
                Layout.fillWidth: true
                DataLabel {
                    text: dialogs.flow.countText
                    color: Theme.colors.onSurface
                    Layout.fillWidth: true
                }
                DataLabel {
                    text: dialogs.flow.bytesText
                    color: Theme.colors.onSurfaceVariant
                }
            }
            DataLabel {
                text: dialogs.flow.timeLeftText
                visible: text.length > 0
                color: Theme.colors.onSurfaceVariant
                Layout.fillWidth: true
            }
        }

        footer: AppDialogButtons {
            TextButton {
                text: "Avbryt"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                onClicked: dialogs.flow.cancel()
            }
        }
    }
}
