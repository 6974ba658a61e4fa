import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "Legg til deltaker": a name and an optional e-mail address. Opens empty each time; Esc
// closes it, Enter submits. submitted() leaves closing to whoever checks the input.
Dialog {
    id: dialog

    signal submitted(string name, string email)

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 400)
    modal: true
    focus: true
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
        spacing: 4
        Label {
            text: "Navn"
            font.pixelSize: 12
            color: Theme.colors.onSurfaceVariant
        }
        TextField {
            id: nameField
            Layout.fillWidth: true
            Accessible.name: "Navn"
            Keys.onReturnPressed: dialog.submit()
            Keys.onEnterPressed: dialog.submit()
        }
        Label {
            Layout.topMargin: 12
            text: "E-post (valgfritt)"
            font.pixelSize: 12
            color: Theme.colors.onSurfaceVariant
        }
        TextField {
            id: emailField
            Layout.fillWidth: true
            Accessible.name: "E-post (valgfritt)"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Keys.onReturnPressed: dialog.submit()
            Keys.onEnterPressed: dialog.submit()
        }
    }

    footer: DialogButtonBox {
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            text: "Avbryt"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            text: "Legg til"
            flat: true
            onClicked: dialog.submit()
        }
    }
}
