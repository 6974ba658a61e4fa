import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// "Ny gruppe": the group's name, the user's own name and the other participants. Opens
// fresh each time; Esc closes it, Enter in the last field submits.
Popup {
    id: sheet

    signal submitted(string name, string myName, var others)

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent.width, 640)
    height: Math.min(implicitHeight, parent.height)
    x: (parent.width - width) / 2
    y: parent.height - height
    padding: 24
    background: Rectangle {
        color: Theme.colors.surfaceContainerLow
        radius: 28
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 28
            color: parent.color
        }
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent.height; duration: 200; easing.type: Easing.OutCubic } }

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
            spacing: 12

            NewGroupSheet {
                id: input
                onSubmitted: (name, myName, others) => {
                    sheet.close()
                    sheet.submitted(name, myName, others)
                }
            }

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Ny gruppe"
                font.pixelSize: 22
                color: Theme.colors.onSurface
            }
            Label {
                text: "Gruppenavn"
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
            }
            TextField {
                id: groupName
                Layout.fillWidth: true
                maximumLength: input.maxNameLength
                placeholderText: "F.eks. Hyttetur Hemsedal"
                Accessible.name: "Gruppenavn"
                focus: true
                text: input.groupName
                onTextEdited: input.groupName = text
                Component.onCompleted: forceActiveFocus()
                Keys.onReturnPressed: myName.forceActiveFocus()
            }
            Label {
                text: "Ditt navn"
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
            }
            TextField {
                id: myName
                Layout.fillWidth: true
                maximumLength: input.maxNameLength
                Accessible.name: "Ditt navn"
                text: input.myName
                onTextEdited: input.myName = text
                Keys.onReturnPressed: input.submit()
            }
            Label {
                Layout.topMargin: 8
                text: "Andre deltakere"
                font.pixelSize: 14
                font.weight: 500
                color: Theme.colors.onSurface
            }
            Repeater {
                model: input.rows
                delegate: RowLayout {
                    required property int index
                    required property string modelData
                    Layout.fillWidth: true
                    TextField {
                        Layout.fillWidth: true
                        maximumLength: input.maxNameLength
                        placeholderText: "Navn"
                        Accessible.name: "Navn"
                        text: modelData
                        onTextEdited: input.setRow(index, text)
                        Keys.onReturnPressed: input.submit()
                    }
                    ToolButton {
                        contentItem: MaterialIcon { name: "close"; size: 20; color: Theme.colors.onSurfaceVariant }
                        ToolTip.visible: hovered
                        ToolTip.text: "Fjern"
                        Accessible.name: "Fjern"
                        Accessible.onPressAction: if (enabled) clicked()
                        onClicked: input.removeRow(index)
                    }
                }
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                flat: true
                text: "Legg til deltaker"
                icon.source: ""
                leftPadding: 8
                contentItem: Row {
                    spacing: 8
                    MaterialIcon { name: "add"; size: 20; color: Theme.colors.primary; anchors.verticalCenter: parent.verticalCenter }
                    DataLabel { text: "Legg til deltaker"; color: Theme.colors.primary; anchors.verticalCenter: parent.verticalCenter }
                }
                onClicked: input.addRow()
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Opprett gruppe"
                highlighted: true
                onClicked: input.submit()
            }
        }
    }
}
