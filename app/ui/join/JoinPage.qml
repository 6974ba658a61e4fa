import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The join screen for a group's general link: the group and its slots; the newcomer picks
// who they are. A member, or a link that names a free slot, goes straight into the group.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }

    JoinController {
        id: join
        code: page.entry ? page.entry.params.code : ""
        memberId: page.entry && page.entry.params.m !== undefined ? page.entry.params.m : ""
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

    // A claim runs: the slots are disabled below it.
    ProgressBar {
        anchors.left: parent.left
        anchors.right: parent.right
        indeterminate: true
        visible: join.claiming && !join.loading
        Accessible.name: "Blir med …"
    }

    // The link is looked up: say what the wait is for.
    Column {
        anchors.centerIn: parent
        spacing: 12
        visible: join.loading
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: parent.visible
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Henter gruppen …"
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
        }
    }

    // The lookup failed for want of the server.
    StateView {
        anchors.fill: parent
        visible: join.failed
        iconName: "cloud_off"
        title: "Ingen forbindelse"
        text: "Fikk ikke kontakt med serveren."
        actionText: "Prøv igjen"
        actionIcon: "refresh"
        onAction: join.retry()
    }

    // No group has this code.
    StateView {
        anchors.fill: parent
        visible: !join.loading && !join.failed && !join.found
        iconName: "link_off"
        title: "Ugyldig lenke"
        text: "Fant ingen gruppe for denne lenken. Be om en ny invitasjon."
        actionText: "Til forsiden"
        actionIcon: "home"
        onAction: Router.go("/")
    }

    // The group: who are you?
    PageBody {
        anchors.fill: parent
        visible: !join.loading && !join.failed && join.found

        ListView {
            id: list
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            clip: true
            spacing: 8
            model: join.memberSlots
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            header: ColumnLayout {
                width: list.width
                spacing: 12
                Item { Layout.preferredHeight: 12 }
                PrintStack {
                    size: 110
                    Layout.alignment: Qt.AlignHCenter
                }
                CenteredText {
                    Layout.fillWidth: true
                    text: "Du er invitert til «" + join.groupName + "»"
                    font.pixelSize: 24
                    color: Theme.colors.onSurface
                }
                Label {
                    Layout.fillWidth: true
                    text: "Hvem er du?"
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 16
                    color: Theme.colors.onSurfaceVariant
                }
                Item { Layout.preferredHeight: 4 }
            }

            footer: Item { width: list.width; height: 24 }

            delegate: ItemDelegate {
                id: slotRow
                required property var modelData
                // This row's slot is being claimed: it stays lit and shows the wait.
                readonly property bool claimingThis: join.claimingMemberId === modelData.id

                width: list.width
                enabled: !join.claiming
                opacity: enabled || claimingThis ? 1 : 0.6
                padding: 16
                Accessible.role: Accessible.Button
                Accessible.name: modelData.claimed ? modelData.name + ", allerede med – er dette deg? Logg inn"
                                                   : modelData.name
                Accessible.onPressAction: if (enabled) slotRow.clicked()
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: slotRow.clicked()
                Keys.onEnterPressed: slotRow.clicked()

                background: Card { control: slotRow; selected: slotRow.claimingThis }

                contentItem: RowLayout {
                    spacing: 16
                    MemberAvatar {
                        name: slotRow.modelData.name
                        claimed: slotRow.modelData.claimed
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        DataLabel {
                            Layout.fillWidth: true
                            text: slotRow.modelData.name
                            elide: Text.ElideRight
                            font.pixelSize: 16
                            color: Theme.colors.onSurface
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: slotRow.modelData.claimed
                            text: "Allerede med – er dette deg? Logg inn"
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    MaterialIcon {
                        visible: !slotRow.claimingThis
                        name: slotRow.modelData.claimed ? "login" : "chevron_right"
                        color: Theme.colors.onSurfaceVariant
                    }
                    BusyIndicator {
                        visible: slotRow.claimingThis
                        running: visible
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        padding: 0
                        Accessible.name: "Blir med …"
                    }
                }

                onClicked: {
                    if (modelData.claimed)
                        join.signInForSlot()
                    else
                        join.chooseSlot(modelData.id)
                }
            }
        }
    }
}
