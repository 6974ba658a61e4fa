import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// Picks a range of days in a month calendar (Norwegian names, weeks from Monday). Dates go
// in and out as "yyyy-MM-dd". The first tap starts a range, the second ends it (or starts
// again when it lies before the start); "OK" with only a start picks that one day.
// Keys: arrows move a day or a week, Page Up/Down a month (with Shift a year), Enter or
// Space picks the day, Esc cancels.
AppDialog {
    id: picker

    // The days that can be picked, and the range shown as picked when the dialog opens.
    property string firstDate
    property string lastDate
    property string initialStart
    property string initialEnd

    signal rangeChosen(string start, string end)

    readonly property var nb: Qt.locale("nb")
    property var _first: _parse(firstDate)
    property var _last: _parse(lastDate)
    property var _start: null
    property var _end: null
    property var _focus: new Date()
    property int _year: _focus.getFullYear()
    property int _month: _focus.getMonth()

    function _parse(text) {
        const parts = (text || "").split("-")
        return parts.length === 3 ? new Date(+parts[0], +parts[1] - 1, +parts[2]) : null
    }
    function _iso(d) {
        const pad = n => (n < 10 ? "0" : "") + n
        return d.getFullYear() + "-" + pad(d.getMonth() + 1) + "-" + pad(d.getDate())
    }
    function _key(d) { return d ? d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate() : 0 }
    function _selectable(d) {
        return (!_first || _key(d) >= _key(_first)) && (!_last || _key(d) <= _key(_last))
    }
    function _clamp(d) {
        if (_first && _key(d) < _key(_first)) return new Date(_first)
        if (_last && _key(d) > _key(_last)) return new Date(_last)
        return d
    }
    function _moveFocus(days, months) {
        // A month on from 31 January is the last of February, not a day in March.
        const lastDay = new Date(_focus.getFullYear(), _focus.getMonth() + months + 1, 0).getDate()
        const day = Math.min(_focus.getDate(), lastDay)
        const d = new Date(_focus.getFullYear(), _focus.getMonth() + months, day + days)
        _focus = _clamp(d)
        _year = _focus.getFullYear()
        _month = _focus.getMonth()
    }
    function _showMonth(delta) {
        const d = new Date(_year, _month + delta, 1)
        _year = d.getFullYear()
        _month = d.getMonth()
    }
    function _pick(d) {
        if (!_selectable(d))
            return
        _focus = d
        if (_start === null || _end !== null || _key(d) < _key(_start)) {
            _start = d
            _end = null
        } else {
            _end = d
        }
    }
    function _title(d) {
        return d ? d.toLocaleDateString(nb, "ddd d. MMM") : ""
    }
    function _capitalised(text) { return text.charAt(0).toUpperCase() + text.slice(1) }

    padding: 16
    topPadding: 8
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(360, parent ? parent.width - 32 : 360)


    onAboutToShow: {
        _start = _parse(initialStart)
        _end = _parse(initialEnd)
        _focus = _clamp(_start ? new Date(_start) : (_last ? new Date(_last) : new Date()))
        _year = _focus.getFullYear()
        _month = _focus.getMonth()
        grid.forceActiveFocus()
    }

    header: ColumnLayout {
        spacing: 4
        Label {
            Layout.topMargin: 20
            Layout.leftMargin: 24
            text: "Velg datoer"
            font.pixelSize: 12
            font.weight: 500
            color: Theme.colors.onSurfaceVariant
        }
        DataLabel {
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: picker._start === null ? "Start – slutt"
                : picker._end === null || picker._key(picker._end) === picker._key(picker._start)
                  ? picker._title(picker._start)
                  : picker._title(picker._start) + " – " + picker._title(picker._end)
            font.pixelSize: 24
            color: Theme.colors.onSurface
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            height: 1
            color: Theme.colors.outlineVariant
        }
    }

    contentItem: ColumnLayout {
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            DataLabel {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                text: picker._capitalised(picker.nb.standaloneMonthName(picker._month, Locale.LongFormat))
                      + " " + picker._year
                font.pixelSize: 14
                font.weight: 500
                color: Theme.colors.onSurfaceVariant
            }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                enabled: !picker._first || new Date(picker._year, picker._month, 1) > picker._first
                focusPolicy: Qt.TabFocus
                contentItem: MaterialIcon { name: "chevron_left"; color: parent.enabled ? Theme.colors.onSurfaceVariant : Theme.colors.disabledContent }
                ToolTip.visible: hovered
                ToolTip.text: "Forrige måned"
                Accessible.name: "Forrige måned"
                onClicked: picker._showMonth(-1)
            }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                enabled: !picker._last || new Date(picker._year, picker._month + 1, 1) <= picker._last
                focusPolicy: Qt.TabFocus
                contentItem: MaterialIcon { name: "chevron_right"; color: parent.enabled ? Theme.colors.onSurfaceVariant : Theme.colors.disabledContent }
                ToolTip.visible: hovered
                ToolTip.text: "Neste måned"
                Accessible.name: "Neste måned"
                onClicked: picker._showMonth(1)
            }
        }

        DayOfWeekRow {
            Layout.fillWidth: true
            locale: picker.nb
            delegate: DataLabel {
                required property var model
                text: picker.nb.dayName(model.day, Locale.NarrowFormat).toUpperCase()
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
            }
        }

        MonthGrid {
            id: grid
            Layout.fillWidth: true
            locale: picker.nb
            month: picker._month
            year: picker._year
            focus: true
            activeFocusOnTab: true
            spacing: 0
            // The grid holds the keyboard focus, so it names the day a key would pick.
            Accessible.role: Accessible.Table
            Accessible.name: picker._focus.toLocaleDateString(picker.nb, "dddd d. MMMM yyyy")

            Keys.onLeftPressed: picker._moveFocus(-1, 0)
            Keys.onRightPressed: picker._moveFocus(1, 0)
            Keys.onUpPressed: picker._moveFocus(-7, 0)
            Keys.onDownPressed: picker._moveFocus(7, 0)
            Keys.onPressed: event => {
                const months = event.modifiers & Qt.ShiftModifier ? 12 : 1
                if (event.key === Qt.Key_PageUp) {
                    picker._moveFocus(0, -months)
                    event.accepted = true
                } else if (event.key === Qt.Key_PageDown) {
                    picker._moveFocus(0, months)
                    event.accepted = true
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    picker._pick(picker._focus)
                    event.accepted = true
                }
            }

            delegate: Item {
                id: cell
                required property var model
                readonly property int key: picker._key(model.date)
                readonly property bool inMonth: model.month === picker._month
                readonly property bool selectable: inMonth && picker._selectable(model.date)
                readonly property bool isStart: picker._start !== null && key === picker._key(picker._start)
                readonly property bool isEnd: picker._end !== null && key === picker._key(picker._end)
                readonly property bool between: picker._start !== null && picker._end !== null
                                                && key > picker._key(picker._start) && key < picker._key(picker._end)
                readonly property bool focused: grid.activeFocus && key === picker._key(picker._focus)

                implicitWidth: 40
                implicitHeight: 40

                // The band between the two ends of the range.
                Rectangle {
                    visible: cell.inMonth && (cell.between
                             || (picker._end !== null && cell.isStart && !cell.isEnd)
                             || (cell.isEnd && !cell.isStart))
                    anchors.verticalCenter: parent.verticalCenter
                    height: 36
                    x: cell.isStart ? parent.width / 2 : 0
                    width: cell.isStart || cell.isEnd ? parent.width / 2 : parent.width
                    color: Theme.colors.secondaryContainer
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    radius: 18
                    visible: cell.inMonth
                    color: cell.isStart || cell.isEnd ? Theme.colors.primary : "transparent"
                    border.width: cell.focused ? 2 : (cell.model.today && !cell.isStart && !cell.isEnd ? 1 : 0)
                    border.color: cell.focused ? Theme.colors.onSurface : Theme.colors.primary
                }
                DataLabel {
                    anchors.centerIn: parent
                    visible: cell.inMonth
                    text: cell.model.day
                    font.pixelSize: 14
                    color: cell.isStart || cell.isEnd ? Theme.colors.onPrimary
                         : !cell.selectable ? Theme.colors.disabledContent
                         : cell.between ? Theme.colors.onSecondaryContainer
                         : cell.model.today ? Theme.colors.primary
                         : Theme.colors.onSurface
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: cell.selectable
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: {
                        picker._pick(cell.model.date)
                        grid.forceActiveFocus()
                    }
                }
                Accessible.role: Accessible.Button
                Accessible.name: cell.model.date.toLocaleDateString(picker.nb, "dddd d. MMMM yyyy")
                Accessible.onPressAction: picker._pick(cell.model.date)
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
            enabled: picker._start !== null
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    onAccepted: {
        if (_start === null)
            return
        rangeChosen(_iso(_start), _iso(_end === null ? _start : _end))
    }
}
