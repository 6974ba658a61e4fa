import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The app-wide question of Questions: a title, a body, "Avbryt" and a confirm button (in the
// error colour for a question whose yes cannot be undone). Esc, a click outside and "Avbryt"
// answer no; Enter answers yes. The body names accounts, so it is plain text.
Dialog {
    id: dialog

    property bool destructive: false
    property string body
    property string confirmLabel
    // Set once an answer went back, so closing the dialog does not answer twice.
    property bool answered: false

    objectName: "questionDialog"
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 440, 440)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.background: Theme.colors.surfaceContainerHigh
    Accessible.name: title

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
            confirm.forceActiveFocus()
        }
    }

    Label {
        width: parent.width
        text: dialog.body
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.colors.onSurfaceVariant
    }

    footer: DialogButtonBox {
        Button {
            text: "Avbryt"
            flat: true
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            id: confirm
            text: dialog.confirmLabel
            highlighted: true
            Material.accent: dialog.destructive ? Theme.colors.error : Theme.colors.primary
            Accessible.name: text
            Accessible.onPressAction: if (enabled) clicked()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            contentItem: Label {
                text: confirm.text
                textFormat: Text.PlainText
                color: dialog.destructive ? Theme.colors.onError : Theme.colors.onPrimary
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: reply(true)
    onRejected: reply(false)
    onClosed: reply(false)
}
