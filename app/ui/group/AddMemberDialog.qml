import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "Legg til deltaker": a name and an optional e-mail address. Opens empty each time; Esc
// closes it, Enter submits. submitted() leaves closing to whoever checks the input.
AppDialog {
    id: dialog

    signal submitted(string name, string email)

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "Legg til deltaker"

    function submit() { dialog.submitted(nameField.text, emailField.text) }
    // The name was refused: back to it.
    function refuse() { nameField.forceActiveFocus() }

    onAboutToShow: {
        nameField.text = ""
        emailField.text = ""
    }
    onOpened: nameField.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 8
        OutlinedField {
            id: nameField
            Layout.fillWidth: true
            containerColor: Theme.colors.surfaceContainerHigh
            label: "Navn"
            Keys.onReturnPressed: dialog.submit()
            Keys.onEnterPressed: dialog.submit()
        }
        OutlinedField {
            id: emailField
            Layout.fillWidth: true
            containerColor: Theme.colors.surfaceContainerHigh
            label: "E-post (valgfritt)"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Keys.onReturnPressed: dialog.submit()
            Keys.onEnterPressed: dialog.submit()
        }
    }

    footer: AppDialogButtons {
        TextButton {
            text: "Avbryt"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        TextButton {
            text: "Legg til"
            onClicked: dialog.submit()
        }
    }
}
