import QtQuick
import Pictally

// A request's criteria as a wrapping row of compact chips. `chips` is a list of
// { icon, text } as the screen's controller builds it (time window, place, asked members).
Flow {
    id: flow

    property var chips: []

    Repeater {
        model: flow.chips
        delegate: Item {
            required property var modelData
            // 8 between chips, 4 between rows.
            width: chip.width + 8
            height: chip.height + 4

            Rectangle {
                id: chip
                width: row.implicitWidth + 20
                height: 28
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: Theme.colors.cardOutline

                Row {
                    id: row
                    anchors.centerIn: parent
                    spacing: 6
                    MaterialIcon {
                        name: modelData.icon
                        size: 16
                        color: Theme.colors.onSurfaceVariant
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: modelData.text
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: 500
                        color: Theme.colors.onSurface
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
        }
    }
}
