import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "E-post til <navn>": asks for the address an invitation goes to. Closes with answered()
// carrying the trimmed text ("Lagre", Enter) or null (Avbryt, Esc, a click outside).
AppDialog {
    id: dialog

    property string name
    property bool saved: false

    signal answered(var text)

    function ask(forName) {
        dialog.name = forName
        dialog.open()
    }

    function save() {
        dialog.saved = true
        dialog.close()
    }

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "E-post til " + name

    onAboutToShow: {
        saved = false
        field.text = ""
    }
    onOpened: field.forceActiveFocus()
    onClosed: answered(saved ? field.text.trim() : null)

    contentItem: ColumnLayout {
        spacing: 4
        OutlinedField {
            id: field
            Layout.fillWidth: true
            containerColor: Theme.colors.surfaceContainerHigh
            label: "E-postadresse"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Keys.onReturnPressed: dialog.save()
            Keys.onEnterPressed: dialog.save()
        }
    }

    footer: AppDialogButtons {
        TextButton {
            text: "Avbryt"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        TextButton {
            text: "Lagre"
            onClicked: dialog.save()
        }
    }
}
