import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// Picks a time of day on the 24-hour clock: two wheels, or typed into the two fields
// above them. Keys: Up/Down turn the focused wheel or field, Tab moves between them,
// Enter confirms, Esc cancels.
AppDialog {
    id: picker

    // The time shown when the dialog opens.
    property int hour: 8
    property int minute: 0

    signal timeChosen(int hour, int minute)

    property int _hour: 0
    property int _minute: 0

    function _two(n) { return (n < 10 ? "0" : "") + n }
    function _confirm() {
        accept()
    }

    padding: 24
    topPadding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(320, parent ? parent.width - 32 : 320)


    onAboutToShow: {
        _hour = hour
        _minute = minute
        hourWheel.currentIndex = hour
        minuteWheel.currentIndex = minute
        hourField.text = _two(hour)
        minuteField.text = _two(minute)
        hourField.forceActiveFocus()
        hourField.selectAll()
    }

    header: Label {
        topPadding: 20
        leftPadding: 24
        text: "Velg tidspunkt"
        font.pixelSize: 12
        font.weight: 500
        color: Theme.colors.onSurfaceVariant
    }

    component TimeField: TextField {
        id: field
        required property int maximum
        property int value: 0
        // A number typed, or one step up or down with the arrow keys.
        signal typed(int value)
        signal stepped(int value)

        Layout.preferredWidth: 96
        Layout.preferredHeight: 72
        horizontalAlignment: TextInput.AlignHCenter
        font.pixelSize: 44
        inputMethodHints: Qt.ImhDigitsOnly
        maximumLength: 2
        validator: IntValidator { bottom: 0; top: field.maximum }
        selectByMouse: true
        color: activeFocus ? Theme.colors.onPrimaryContainer : Theme.colors.onSurface
        // The focused field is already filled: its selected digits need no block of their own.
        selectionColor: Theme.colors.primaryContainer
        selectedTextColor: Theme.colors.onPrimaryContainer
        background: Rectangle {
            radius: 8
            color: field.activeFocus ? Theme.colors.primaryContainer : Theme.colors.surfaceContainerHighest
            border.width: field.activeFocus ? 2 : 0
            border.color: Theme.colors.primary
        }
        onTextEdited: if (acceptableInput) typed(parseInt(text))
        onActiveFocusChanged: if (!activeFocus) text = picker._two(value)
        onStepped: value => { text = picker._two(value); selectAll() }
        Keys.onUpPressed: stepped((value + 1) % (maximum + 1))
        Keys.onDownPressed: stepped((value + maximum) % (maximum + 1))
        Keys.onReturnPressed: picker._confirm()
        Keys.onEnterPressed: picker._confirm()
    }

    component Wheel: Tumbler {
        id: wheel
        Layout.preferredWidth: 96
        Layout.preferredHeight: 150
        visibleItemCount: 5
        wrap: true
        focusPolicy: Qt.NoFocus
        delegate: DataLabel {
            required property int index
            text: picker._two(index)
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 20
            opacity: 1.0 - Math.abs(Tumbler.displacement) / (wheel.visibleItemCount / 2)
            color: Math.abs(Tumbler.displacement) < 0.5 ? Theme.colors.primary : Theme.colors.onSurfaceVariant
        }
    }

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            TimeField {
                id: hourField
                maximum: 23
                value: picker._hour
                Accessible.name: "Time"
                onTyped: value => {
                    picker._hour = value
                    hourWheel.currentIndex = value
                    // Two digits, or one that no second digit could follow, complete the hour.
                    if (text.length === 2 || value > 2) {
                        minuteField.forceActiveFocus()
                        minuteField.selectAll()
                    }
                }
                onStepped: value => {
                    picker._hour = value
                    hourWheel.currentIndex = value
                }
            }
            Label {
                // The colon sits low in the font's box: lifted to the digits' middle.
                Layout.alignment: Qt.AlignVCenter
                bottomPadding: 10
                text: ":"
                font.pixelSize: 44
                color: Theme.colors.onSurface
            }
            TimeField {
                id: minuteField
                maximum: 59
                value: picker._minute
                Accessible.name: "Minutt"
                onTyped: value => {
                    picker._minute = value
                    minuteWheel.currentIndex = value
                }
                onStepped: value => {
                    picker._minute = value
                    minuteWheel.currentIndex = value
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 28
            Wheel {
                id: hourWheel
                model: 24
                // Turned by hand: the field follows. (Set from the field, the values already agree.)
                onCurrentIndexChanged: if (picker._hour !== currentIndex) {
                    picker._hour = currentIndex
                    hourField.text = picker._two(currentIndex)
                }
            }
            Wheel {
                id: minuteWheel
                model: 60
                onCurrentIndexChanged: if (picker._minute !== currentIndex) {
                    picker._minute = currentIndex
                    minuteField.text = picker._two(currentIndex)
                }
            }
        }
    }

    footer: AppDialogButtons {
        TextButton {
            text: "Avbryt"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        TextButton {
            text: "OK"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: timeChosen(_hour, _minute)
}
