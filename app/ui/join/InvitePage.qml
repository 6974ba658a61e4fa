import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The invitation screen for the link of an invitation e-mail: the one slot it is for,
// joined with one button. A member goes straight into the group.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }

    InviteController {
        id: invite
        token: page.entry ? page.entry.params.token : ""
        tokenHash: page.entry && page.entry.params.otp !== undefined ? page.entry.params.otp : ""
        requestId: page.entry && page.entry.params.r !== undefined ? page.entry.params.r : ""
    }

    // Esc leaves the link screen for the one below it, when there is one.
    PageShortcut {
        sequence: StandardKey.Cancel
        when: Router.depth > 1
        onActivated: Router.pop()
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: Router.depth > 1 ? 4 : 16
            spacing: 4
            ToolButton {
                visible: Router.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: Router.pop()
            }
            Wordmark { Layout.alignment: Qt.AlignVCenter }
            Item { Layout.fillWidth: true }
        }
    }

    // The join runs.
    ProgressBar {
        anchors.left: parent.left
        anchors.right: parent.right
        indeterminate: true
        visible: invite.claiming
        Accessible.name: "Blir med …"
    }

    // The link is looked up: say what the wait is for.
    Column {
        anchors.centerIn: parent
        spacing: 12
        visible: invite.loading
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Henter invitasjonen …"
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
        }
    }

    // The lookup failed for want of the server.
    StateView {
        anchors.fill: parent
        visible: invite.failed
        iconName: "cloud_off"
        title: "Ingen forbindelse"
        text: "Fikk ikke kontakt med serveren."
        actionText: "Prøv igjen"
        actionIcon: "refresh"
        onAction: invite.retry()
    }

    // A link that leads nowhere.
    StateView {
        anchors.fill: parent
        visible: !invite.loading && !invite.failed && !invite.found
        iconName: "link_off"
        title: "Ugyldig lenke"
        text: "Fant ingen invitasjon for denne lenken. Be om en ny invitasjon."
        actionText: "Til forsiden"
        actionIcon: "home"
        onAction: Router.go("/")
    }

    // The invitation: the slot and the join button.
    PageBody {
        anchors.fill: parent
        visible: !invite.loading && !invite.failed && invite.found

        Flickable {
            anchors.fill: parent
            contentHeight: column.implicitHeight + 48
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: column
                x: 16
                y: 24
                width: parent.width - 32
                spacing: 12

                PrintStack {
                    size: 110
                    Layout.alignment: Qt.AlignHCenter
                    visible: invite.targetFree
                }
                // A taken place is bad news: no celebration above it.
                MaterialIcon {
                    Layout.alignment: Qt.AlignHCenter
                    visible: !invite.targetFree
                    name: "person_off"
                    size: 56
                    color: Theme.colors.onSurfaceVariant
                }
                CenteredText {
                    Layout.fillWidth: true
                    text: "Du er invitert til «" + invite.groupName + "»"
                    font.pixelSize: 24
                    color: Theme.colors.onSurface
                }

                // Claimed meanwhile, or no longer in the group.
                CenteredText {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    visible: !invite.targetFree
                    text: "Denne plassen er allerede tatt. Be den som inviterte deg om en ny invitasjon."
                    font.pixelSize: 16
                    color: Theme.colors.onSurface
                }
                FilledButton {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    visible: !invite.targetFree
                    iconName: "home"
                    text: "Til forsiden"
                    onClicked: Router.go("/")
                }

                Label {
                    Layout.fillWidth: true
                    visible: invite.targetFree
                    text: "Bli med som"
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 16
                    color: Theme.colors.onSurfaceVariant
                }
                Card {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 72
                    visible: invite.targetFree
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 16
                        // Shown as it will look once joined.
                        MemberAvatar {
                            name: invite.targetName
                            claimed: true
                        }
                        DataLabel {
                            Layout.fillWidth: true
                            text: invite.targetName
                            elide: Text.ElideRight
                            font.pixelSize: 16
                            color: Theme.colors.onSurface
                        }
                    }
                }
                GradientCta {
                    id: joinButton
                    Layout.topMargin: 8
                    visible: invite.targetFree
                    expand: true
                    iconName: "check"
                    label: "Bli med i gruppa"
                    enabled: !invite.claiming
                    busy: invite.claiming
                    Accessible.role: Accessible.Button
                    onClicked: invite.join()
                }
            }
        }
    }

    PageShortcut {
        sequences: ["Return", "Enter"]
        when: invite.found && invite.targetFree && !invite.claiming
        onActivated: invite.join()
    }
}
