import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "Ny gruppe": the group's name, the user's own name and the other participants. Opens
// fresh each time; Esc closes it. Enter in the last participant's row adds the next row while
// that one has a name, and submits otherwise. A refused submission marks the empty required
// fields.
AppSheet {
    id: sheet

    signal submitted(string name, string myName, var others)

    onAboutToShow: loader.active = true
    onClosed: loader.active = false

    contentItem: Flickable {
        implicitHeight: loader.implicitHeight
        contentHeight: loader.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Loader {
            id: loader
            width: parent.width
            active: false
            sourceComponent: form
        }
    }

    Component {
        id: form

        ColumnLayout {
            id: formColumn
            spacing: 12

            // A new row takes the keyboard, so that a list of names is typed without the mouse.
            function addParticipant() {
                input.addRow()
                const row = participantRows.itemAt(participantRows.count - 1)
                if (row)
                    row.field.forceActiveFocus()
            }

            NewGroupSheet {
                id: input
                onSubmitted: (name, myName, others) => {
                    sheet.close()
                    sheet.submitted(name, myName, others)
                }
            }

            DataLabel {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                horizontalAlignment: Text.AlignHCenter
                text: "Ny gruppe"
                font.pixelSize: Theme.titleSize
                color: Theme.colors.onSurface
                Accessible.role: Accessible.Heading
            }
            OutlinedField {
                id: groupName
                Layout.fillWidth: true
                containerColor: Theme.colors.surfaceContainerLow
                label: "Gruppenavn"
                errorText: input.showMissing && input.groupName.trim() === "" ? "Må fylles ut" : ""
                maximumLength: input.maxNameLength
                placeholderText: "F.eks. Hyttetur Hemsedal"
                focus: true
                text: input.groupName
                onTextEdited: input.groupName = text
                Component.onCompleted: forceActiveFocus()
                Keys.onReturnPressed: myName.forceActiveFocus()
            }
            OutlinedField {
                id: myName
                Layout.fillWidth: true
                containerColor: Theme.colors.surfaceContainerLow
                label: "Ditt navn"
                errorText: input.showMissing && input.myName.trim() === "" ? "Må fylles ut" : ""
                maximumLength: input.maxNameLength
                text: input.myName
                onTextEdited: input.myName = text
                Keys.onReturnPressed: input.submit()
            }
            DataLabel {
                Layout.topMargin: 8
                text: "Andre deltakere"
                font.pixelSize: 14
                font.weight: 500
                color: Theme.colors.onSurface
            }
            Repeater {
                id: participantRows
                model: input.rows
                delegate: RowLayout {
                    required property int index
                    required property string modelData
                    readonly property alias field: nameField
                    Layout.fillWidth: true
                    OutlinedField {
                        id: nameField
                        objectName: "participantField"
                        Layout.fillWidth: true
                        containerColor: Theme.colors.surfaceContainerLow
                        dense: true
                        label: "Navn"
                        maximumLength: input.maxNameLength
                        text: modelData
                        onTextEdited: input.setRow(index, text)
                        // Enter in the last, filled row asks for the next name; elsewhere it submits.
                        Keys.onReturnPressed: {
                            if (index === participantRows.count - 1 && text.trim() !== "")
                                formColumn.addParticipant()
                            else
                                input.submit()
                        }
                    }
                    ToolButton {
                        Layout.topMargin: 8
                        contentItem: MaterialIcon { name: "close"; size: 20; color: Theme.colors.onSurfaceVariant }
                        ToolTip.visible: hovered
                        ToolTip.text: "Fjern"
                        Accessible.name: "Fjern"
                        Accessible.onPressAction: if (enabled) clicked()
                        onClicked: input.removeRow(index)
                    }
                }
            }
            TextButton {
                iconName: "add"
                text: "Legg til deltaker"
                onClicked: formColumn.addParticipant()
            }
            FilledButton {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Opprett gruppe"
                onClicked: input.submit()
            }
        }
    }
}
