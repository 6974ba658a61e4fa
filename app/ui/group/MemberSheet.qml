import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pictally

// The sheet of one member slot. Its state starts fresh at every opening and ends with the
// sheet (MemberSheetController). Esc or a click outside closes it.
AppSheet {
    id: sheet

    property string groupId
    property string memberId

    function openFor(memberId) {
        sheet.memberId = memberId
        sheet.open()
    }

    topPadding: 12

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
            sourceComponent: content
        }
    }

    Component {
        id: content

        // The popups stay outside the column: a layout must not see them as its items.
        Item {
            implicitHeight: column.implicitHeight

            MemberSheetController {
                id: slot
                groupId: sheet.groupId
                memberId: sheet.memberId
                onCloseRequested: sheet.close()
                onRequestChoiceRequested: requestChoice.open()
                onEmailPromptRequested: (name) => emailDialog.ask(name)
                // The group left the snapshot while the sheet was open.
                onGroupExistsChanged: if (!groupExists) sheet.close()
            }

            ColumnLayout {
                id: column
                width: parent.width
                spacing: 12

                // The drag handle.
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    width: 32
                    height: 4
                    radius: 2
                    color: Theme.colors.outline
                    opacity: 0.4
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    visible: slot.found
                    spacing: 12

                    MemberAvatar {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 56
                        Layout.preferredHeight: 56
                        radius: 28
                        name: slot.name
                        claimed: slot.claimed
                    }
                    DataLabel {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: slot.name
                        font.pixelSize: Theme.titleSize
                        color: Theme.colors.onSurface
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                    }
                    DataLabel {
                        Layout.fillWidth: true
                        Layout.topMargin: -8
                        horizontalAlignment: Text.AlignHCenter
                        text: slot.emailLine
                        font.pixelSize: 14
                        color: Theme.colors.onSurfaceVariant
                        wrapMode: Text.Wrap
                    }

                    // A claimed slot: only the chip.
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 8
                        visible: slot.claimed
                        implicitWidth: chipRow.implicitWidth + 24
                        implicitHeight: 32
                        // Chips are pills, as every chip of the app is.
                        radius: height / 2
                        color: "transparent"
                        border.width: 1
                        border.color: Theme.colors.cardOutline
                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 8
                            MaterialIcon {
                                name: "check_circle"
                                size: 18
                                color: Theme.colors.primary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Label {
                                text: "Med i gruppa"
                                font.pixelSize: 14
                                font.weight: 500
                                color: Theme.colors.onSurfaceVariant
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }

                    // A free slot: its link as a QR code, what it invites to, and the two buttons.
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        visible: !slot.claimed
                        spacing: 12

                        Item {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: 200
                            Layout.preferredHeight: 200
                            BusyIndicator {
                                anchors.centerIn: parent
                                running: slot.link === ""
                                visible: running
                            }
                            QrCode {
                                anchors.fill: parent
                                visible: slot.link !== ""
                                text: slot.link
                                Accessible.role: Accessible.Graphic
                                Accessible.name: "QR-kode med lenken " + slot.link
                            }
                        }
                        DataLabel {
                            Layout.fillWidth: true
                            visible: slot.link !== ""
                            horizontalAlignment: Text.AlignHCenter
                            text: slot.caption
                            font.pixelSize: 14
                            color: Theme.colors.onSurfaceVariant
                            wrapMode: Text.Wrap
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: slot.link !== ""
                            spacing: 12
                            OutlinedButton {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                iconName: "content_copy"
                                text: "Kopier lenke"
                                onClicked: slot.copyLink()
                            }
                            OutlinedButton {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                iconName: "post_add"
                                text: slot.requestButtonText
                                enabled: !slot.sending
                                onClicked: slot.requestAction()
                            }
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            Layout.preferredHeight: 1
                            color: Theme.colors.outlineVariant
                        }

                        TonalButton {
                            Layout.fillWidth: true
                            iconName: "mail"
                            text: slot.emailButtonText
                            busy: slot.sending
                            enabled: !slot.sending
                            onClicked: slot.sendEmail()
                        }
                    }
                }

            }

            // The request the link is tied to.
            AppSheet {
                id: requestChoice

                leftPadding: 0
                rightPadding: 0
                topPadding: 16
                bottomPadding: 16 + Messenger.coveredHeight

                function choose(value) {
                    requestChoice.close()
                    slot.chooseRequest(value)
                }

                contentItem: Column {
                    Repeater {
                        model: slot.openRequests
                        delegate: ChoiceRow {
                            required property var modelData
                            label: modelData.title
                            checkedMark: modelData.chosen
                            onClicked: requestChoice.choose(modelData.id)
                        }
                    }
                    ChoiceRow {
                        iconName: "block"
                        label: "Ingen forespørsel"
                        onClicked: requestChoice.choose("__none__")
                    }
                }
            }

            InviteEmailDialog {
                id: emailDialog
                onAnswered: (text) => slot.emailPromptClosed(text)
            }
        }
    }

    component ChoiceRow: ItemDelegate {
        id: row
        property string iconName
        property string label
        property bool checkedMark: false
        width: parent ? parent.width : 0
        height: 56
        leftPadding: 24
        rightPadding: 24
        Accessible.name: label
        Accessible.role: Accessible.Button
        Accessible.onPressAction: if (enabled) clicked()
        Keys.onReturnPressed: clicked()
        contentItem: RowLayout {
            spacing: 16
            MaterialIcon { visible: row.iconName !== ""; name: row.iconName; color: Theme.colors.onSurfaceVariant }
            DataLabel {
                Layout.fillWidth: true
                text: row.label
                font.pixelSize: 16
                color: Theme.colors.onSurface
                elide: Text.ElideRight
            }
            MaterialIcon { visible: row.checkedMark; name: "check"; color: Theme.colors.primary }
        }
    }
}
