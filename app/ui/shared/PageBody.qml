import QtQuick

// Centres its content and caps its width (480 on the account screen, 640 elsewhere).
Item {
    id: body

    default property alias content: holder.data
    property real maxWidth: 640

    Item {
        id: holder
        width: Math.min(body.width, body.maxWidth)
        height: body.height
        anchors.horizontalCenter: parent.horizontalCenter
    }
}
