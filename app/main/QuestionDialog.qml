import QtQuick
import QtQuick.Controls
import Pictally

// The app-wide question of Questions: a title, a body, "Avbryt" and a confirm button (in the
// error colour for a question whose yes cannot be undone). Esc, a click outside and "Avbryt"
// answer no; Enter answers the focused button. The body names accounts, so it is plain text.
AppDialog {
    id: dialog

    property bool destructive: false
    property string body
    property string confirmLabel
    // Set once an answer went back, so closing the dialog does not answer twice.
    property bool answered: false

    objectName: "questionDialog"
    width: Math.min(parent ? parent.width - 48 : 440, 440)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    function reply(yes) {
        if (answered)
            return
        answered = true
        Questions.answer(yes)
    }

    Connections {
        target: Questions
        function onQuestionRequested(title, body, confirmLabel, destructive) {
            dialog.title = title
            dialog.body = body
            dialog.confirmLabel = confirmLabel
            dialog.destructive = destructive
            dialog.answered = false
            dialog.open()
        }
    }

    contentItem: DataLabel {
        text: dialog.body
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: Theme.colors.onSurfaceVariant
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: AppDialogButtons {
        TextButton {
            id: cancelButton
            text: "Avbryt"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Keys.onReturnPressed: dialog.reject()
            Keys.onEnterPressed: dialog.reject()
        }
        FilledButton {
            id: confirm
            text: dialog.confirmLabel
            destructive: dialog.destructive
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Keys.onReturnPressed: dialog.accept()
            Keys.onEnterPressed: dialog.accept()
        }
    }

    // Switching away from an identity cannot be undone: its Enter lands on "Avbryt".
    onOpened: (destructive ? cancelButton : confirm).forceActiveFocus()
    onAccepted: reply(true)
    onRejected: reply(false)
    onClosed: reply(false)
}
