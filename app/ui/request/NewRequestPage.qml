import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// "Be om bilder": a title, an optional time window and place, and the members asked.
// Sending looks the place up, creates the request and shows it in place of this screen.
Page {
    id: page

    property var entry
    property string groupId: entry ? entry.params.gid : ""

    background: Rectangle { color: Theme.colors.surface }

    NewRequestController {
        id: form
        groupId: page.groupId
    }

    // A button with a leading icon and a thin outline.
    component OutlinedIconButton: Button {
        id: control
        property string iconName
        flat: true
        leftPadding: 16
        rightPadding: 20
        Accessible.name: text
        Accessible.onPressAction: if (enabled) clicked()
        contentItem: Row {
            spacing: 8
            MaterialIcon {
                name: control.iconName
                size: 18
                color: Theme.colors.primary
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: control.text
                color: Theme.colors.primary
                font.pixelSize: 14
                font.weight: 500
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        background: Rectangle {
            implicitHeight: 40
            radius: 20
            color: control.down ? Qt.alpha(Theme.colors.primary, 0.12)
                 : control.hovered ? Qt.alpha(Theme.colors.primary, 0.08) : "transparent"
            border.width: control.visualFocus ? 2 : 1
            border.color: control.visualFocus ? Theme.colors.primary : Theme.colors.outline
        }
    }

    component SectionHeading: Label {
        Layout.topMargin: 12
        font.pixelSize: 14
        font.weight: 500
        color: Theme.colors.onSurface
    }

    component FieldLabel: Label {
        font.pixelSize: 12
        color: Theme.colors.onSurfaceVariant
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                visible: Router.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                onClicked: Router.pop()
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: Router.depth > 1 ? 0 : 16
                text: "Be om bilder"
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: Router.depth > 1 && !datePicker.visible && !timePicker.visible
        onActivated: Router.pop()
    }

    // The group is gone (or the link was wrong): say so and offer the way back.
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 16
        visible: !form.groupExists
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Fant ikke gruppen. Den kan være slettet."
            font.pixelSize: 16
            color: Theme.colors.onSurface
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            Layout.alignment: Qt.AlignHCenter
            text: Router.depth > 1 ? "Tilbake" : "Til forsiden"
            flat: true
            onClicked: Router.depth > 1 ? Router.pop() : Router.go("/")
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        visible: form.groupExists
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        PageBody {
            width: scroller.availableWidth
            height: column.implicitHeight + 48

            ColumnLayout {
                id: column
                anchors.fill: parent
                anchors.margins: 16
                anchors.bottomMargin: 32
                spacing: 8

                FieldLabel { text: "Hva ber du om?" }
                TextField {
                    id: titleField
                    Layout.fillWidth: true
                    placeholderText: "F.eks. Del bildene fra lørdag i Lærdal"
                    text: form.title
                    focus: true
                    Accessible.name: "Hva ber du om?"
                    onTextEdited: form.title = text
                    Keys.onReturnPressed: form.send()
                    Keys.onEnterPressed: form.send()
                    Component.onCompleted: forceActiveFocus()
                }

                SectionHeading { text: "Tidsrom (valgfritt)" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    OutlinedIconButton {
                        iconName: "calendar_today"
                        text: form.dateLabel
                        onClicked: datePicker.open()
                    }
                    OutlinedIconButton {
                        visible: form.hasRange
                        iconName: "schedule"
                        text: form.fromLabel
                        onClicked: timePicker.openFor("from", form.fromPreset)
                    }
                    OutlinedIconButton {
                        visible: form.hasRange
                        iconName: "schedule"
                        text: form.toLabel
                        onClicked: timePicker.openFor("to", form.toPreset)
                    }
                    ToolButton {
                        Accessible.onPressAction: if (enabled) clicked()
                        visible: form.hasRange
                        contentItem: MaterialIcon { name: "clear"; color: Theme.colors.onSurfaceVariant }
                        ToolTip.visible: hovered || visualFocus
                        ToolTip.text: "Fjern tidsrom"
                        Accessible.name: "Fjern tidsrom"
                        onClicked: form.clearRange()
                    }
                }

                SectionHeading { text: "Sted (valgfritt)" }
                FieldLabel { text: "Stedsnavn" }
                TextField {
                    Layout.fillWidth: true
                    placeholderText: "F.eks. Lærdal, Barcelona, Oslo sentrum"
                    text: form.placeText
                    Accessible.name: "Stedsnavn"
                    onTextEdited: form.placeText = text
                    Keys.onReturnPressed: form.send()
                    Keys.onEnterPressed: form.send()
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: form.showRadius
                    spacing: 12
                    Label {
                        text: form.radiusLabel
                        color: Theme.colors.onSurface
                        Layout.preferredWidth: 110
                    }
                    Slider {
                        Layout.fillWidth: true
                        from: 2
                        to: 50
                        stepSize: 2
                        snapMode: Slider.SnapAlways
                        value: form.radiusKm
                        Accessible.name: "Radius"
                        onMoved: form.radiusKm = value
                    }
                }

                SectionHeading { text: "Hvem gjelder den?" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: form.members
                        delegate: Button {
                            Accessible.onPressAction: if (enabled) clicked()
                            id: chip
                            required property var modelData
                            readonly property bool selected: form.selectedIds.indexOf(modelData.id) >= 0
                            flat: true
                            leftPadding: selected ? 8 : 16
                            rightPadding: 16
                            text: modelData.name
                            Accessible.role: Accessible.CheckBox
                            Accessible.name: modelData.name
                            Accessible.checkable: true
                            Accessible.checked: chip.selected
                            onClicked: form.toggleTarget(modelData.id)
                            contentItem: Row {
                                spacing: 6
                                MaterialIcon {
                                    visible: chip.selected
                                    name: "check"
                                    size: 18
                                    color: Theme.colors.onSecondaryContainer
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Label {
                                    text: chip.modelData.name
                                    font.pixelSize: 14
                                    font.weight: 500
                                    color: chip.selected ? Theme.colors.onSecondaryContainer
                                                                   : Theme.colors.onSurfaceVariant
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                            }
                            background: Rectangle {
                                implicitHeight: 32
                                radius: 8
                                color: chip.selected ? Theme.colors.secondaryContainer : "transparent"
                                border.width: chip.visualFocus ? 2 : (chip.selected ? 0 : 1)
                                border.color: chip.visualFocus ? Theme.colors.primary : Theme.colors.outline
                            }
                        }
                    }
                }

                Button {
                    Accessible.onPressAction: if (enabled) clicked()
                    id: sendButton
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    highlighted: true
                    enabled: !form.sending
                    text: "Send bildeforespørsel"
                    Accessible.name: text
                    onClicked: form.send()
                    contentItem: Item {
                        implicitWidth: sendRow.implicitWidth
                        implicitHeight: sendRow.implicitHeight
                        Row {
                            id: sendRow
                            anchors.centerIn: parent
                            spacing: 8
                            Item {
                                width: 20
                                height: 20
                                anchors.verticalCenter: parent.verticalCenter
                                MaterialIcon {
                                    anchors.fill: parent
                                    visible: !form.sending
                                    name: "send"
                                    size: 20
                                    color: sendButton.enabled ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
                                }
                                BusyIndicator {
                                    anchors.centerIn: parent
                                    width: 28
                                    height: 28
                                    running: form.sending
                                    visible: running
                                }
                            }
                            Label {
                                text: sendButton.text
                                font.pixelSize: 14
                                font.weight: 500
                                color: sendButton.enabled ? Theme.colors.onPrimary : Theme.colors.onSurfaceVariant
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }
    }

    DateRangePickerDialog {
        id: datePicker
        firstDate: form.firstSelectableDate
        lastDate: form.lastSelectableDate
        initialStart: form.rangeStart
        initialEnd: form.rangeEnd
        onRangeChosen: (start, end) => form.chooseRange(start, end)
    }

    TimePickerDialog {
        id: timePicker
        property string target: "from"
        function openFor(which, preset) {
            target = which
            hour = Math.floor(preset / 60)
            minute = preset % 60
            open()
        }
        onTimeChosen: (h, m) => target === "from" ? form.setFromTime(h, m) : form.setToTime(h, m)
    }
}
