import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A menu entry whose text is shown as plain text, as every text that may come from data is.
MenuItem {
    id: control

    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Text {
        leftPadding: control.checkable && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.checkable && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? control.Material.foreground : control.Material.hintTextColor
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
