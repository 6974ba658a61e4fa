import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Pictally

// The app's one button, in the four emphases the screens use: "filled" (the main action of a
// view that has no brand button), "tonal" (a strong second action), "outlined" (a plain
// second action) and "text" (the lowest: dialog buttons, ways onward, "Legg til …"). Pill
// shaped, without shadow; the label is plain text and takes the on-colour of its fill.
// `busy` shows a spinner in place of the icon; callers disable the button meanwhile.
Button {
    id: control

    property string kind: "filled"
    property string iconName
    property bool busy: false
    // A text button that sits in a row of icons leaves out its side padding.
    property bool dense: false
    // A destructive action: the error colour takes the primary colour's place.
    property bool destructive: false

    readonly property bool filledKind: kind === "filled"
    readonly property bool tonalKind: kind === "tonal"
    readonly property bool outlinedKind: kind === "outlined"
    readonly property color containerColor: !enabled ? (filledKind || tonalKind ? Qt.alpha(Theme.colors.onSurface, 0.12) : "transparent")
                                          : filledKind ? (destructive ? Theme.colors.error : Theme.colors.primary)
                                          : tonalKind ? Theme.colors.secondaryContainer : "transparent"
    readonly property color contentColor: !enabled ? Qt.alpha(Theme.colors.onSurface, 0.38)
                                        : filledKind ? (destructive ? Theme.colors.onError : Theme.colors.onPrimary)
                                        : tonalKind ? Theme.colors.onSecondaryContainer
                                        : destructive ? Theme.colors.error : Theme.colors.primary

    implicitWidth: Math.max(kind === "text" ? 48 : 64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 40
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    topPadding: 0
    bottomPadding: 0
    leftPadding: dense ? 12 : (iconName !== "" || busy ? 16 : 24)
    rightPadding: dense ? 12 : 24
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        implicitHeight: 40
        radius: height / 2
        color: control.containerColor
        border.width: control.outlinedKind ? 1 : 0
        border.color: control.enabled ? Theme.colors.outline : Qt.alpha(Theme.colors.onSurface, 0.12)
        Ripple {
            anchors.fill: parent
            clipRadius: height / 2
            anchor: control
            pressed: control.pressed
            active: control.enabled && (control.down || control.hovered)
            color: Qt.alpha(control.contentColor, 0.12)
        }
    }

    contentItem: Item {
        implicitWidth: contentRow.implicitWidth
        implicitHeight: contentRow.implicitHeight
        Row {
            id: contentRow
            anchors.centerIn: parent
            spacing: 8
            Item {
                width: 18
                height: 18
                visible: control.iconName !== "" || control.busy
                anchors.verticalCenter: parent.verticalCenter
                MaterialIcon {
                    anchors.centerIn: parent
                    name: control.iconName
                    size: 18
                    color: control.contentColor
                    visible: !control.busy
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    padding: 2
                    running: control.busy
                    visible: running
                    Material.accent: control.contentColor
                }
            }
            Text {
                text: control.text
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: 500
                font.letterSpacing: 0.1
                color: control.contentColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
