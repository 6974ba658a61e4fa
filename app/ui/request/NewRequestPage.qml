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

    component SectionHeading: Label {
        Layout.topMargin: 12
        font.pixelSize: 14
        font.weight: 500
        color: Theme.colors.onSurface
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

    PageShortcut {
        sequence: "Esc"
        when: Router.depth > 1 && !datePicker.visible && !timePicker.visible
        onActivated: Router.pop()
    }

    // The group is gone (or the link was wrong): say so and offer the way back.
    StateView {
        anchors.fill: parent
        visible: !form.groupExists
        iconName: "group_off"
        title: "Fant ikke gruppen"
        text: "Den kan være slettet."
        actionText: Router.depth > 1 ? "Tilbake" : "Til forsiden"
        actionIcon: Router.depth > 1 ? "arrow_back" : "home"
        onAction: Router.depth > 1 ? Router.pop() : Router.go("/")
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

                OutlinedField {
                    id: titleField
                    Layout.fillWidth: true
                    label: "Hva ber du om?"
                    placeholderText: "F.eks. Del bildene fra lørdag i Lærdal"
                    text: form.title
                    focus: true
                    onTextEdited: form.title = text
                    Keys.onReturnPressed: form.send()
                    Keys.onEnterPressed: form.send()
                    Component.onCompleted: forceActiveFocus()
                }

                SectionHeading { text: "Tidsrom (valgfritt)" }
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    OutlinedButton {
                        iconName: "calendar_today"
                        text: form.dateLabel
                        onClicked: datePicker.open()
                    }
                    OutlinedButton {
                        visible: form.hasRange
                        iconName: "schedule"
                        text: form.fromLabel
                        onClicked: timePicker.openFor("from", form.fromPreset)
                    }
                    OutlinedButton {
                        visible: form.hasRange
                        iconName: "schedule"
                        text: form.toLabel
                        onClicked: timePicker.openFor("to", form.toPreset)
                    }
                    ToolButton {
                        Accessible.onPressAction: if (enabled) clicked()
                        visible: form.hasRange
                        // As high as the pills beside it, so the × sits on their centre line.
                        implicitWidth: 40
                        implicitHeight: 40
                        padding: 0
                        topInset: 0
                        bottomInset: 0
                        contentItem: MaterialIcon { name: "clear"; color: Theme.colors.onSurfaceVariant }
                        ToolTip.visible: hovered || visualFocus
                        ToolTip.text: "Fjern tidsrom"
                        Accessible.name: "Fjern tidsrom"
                        onClicked: form.clearRange()
                    }
                }

                SectionHeading { text: "Sted (valgfritt)" }
                OutlinedField {
                    Layout.fillWidth: true
                    label: "Stedsnavn"
                    placeholderText: "F.eks. Lærdal, Barcelona, Oslo sentrum"
                    text: form.placeText
                    onTextEdited: form.placeText = text
                    Keys.onReturnPressed: form.send()
                    Keys.onEnterPressed: form.send()
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: form.showRadius
                    spacing: 12
                    DataLabel {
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
                                DataLabel {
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
                                radius: height / 2
                                color: chip.selected ? Theme.colors.secondaryContainer : "transparent"
                                border.width: chip.selected ? 0 : 1
                                border.color: Theme.colors.outline
                            }
                        }
                    }
                }

                FilledButton {
                    id: sendButton
                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    enabled: !form.sending
                    busy: form.sending
                    iconName: "send"
                    text: "Send bildeforespørsel"
                    onClicked: form.send()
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
