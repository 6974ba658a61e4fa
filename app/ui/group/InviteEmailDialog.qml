import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "E-post til <navn>": asks for the address an invitation goes to. Closes with answered()
// carrying the trimmed text ("Lagre", Enter) or null (Avbryt, Esc, a click outside).
Dialog {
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

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent.width - 48, 400)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "E-post til " + name

    header: DataLabel {
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        font.pixelSize: 20
        color: Theme.colors.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }

    onAboutToShow: {
        saved = false
        field.text = ""
    }
    onOpened: field.forceActiveFocus()
    onClosed: answered(saved ? field.text.trim() : null)

    contentItem: ColumnLayout {
        spacing: 4
        Label {
            text: "E-postadresse"
            font.pixelSize: 12
            color: Theme.colors.onSurfaceVariant
        }
        TextField {
            id: field
            Layout.fillWidth: true
            Accessible.name: "E-postadresse"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Keys.onReturnPressed: dialog.save()
            Keys.onEnterPressed: dialog.save()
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
            text: "Lagre"
            flat: true
            onClicked: dialog.save()
        }
    }
}
