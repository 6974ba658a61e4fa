import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The group screen: photos, members and requests on three tabs, with the actions of a member
// of the group. Also the right pane of the home screen's two-pane layout.
Page {
    id: page

    property var entry
    property string groupId: entry ? entry.params.gid : ""
    // The request the screen was opened for ("?r="), or "".
    property string requestId: entry && entry.params.r ? entry.params.r : ""
    // Shown in the home screen's right pane rather than as a screen of its own.
    property bool embedded: false

    background: Rectangle { color: Theme.colors.surface }

    GroupController {
        id: group
        groupId: page.groupId
        requestId: page.requestId
    }

    // In the home screen's pane, the home screen's own F5 refreshes the same store.
    // Otherwise the tab in front refreshes, so that its own progress shows.
    PageShortcut {
        sequence: StandardKey.Refresh
        when: group.exists && !page.embedded
        onActivated: [photosTab, membersTab, requestsTab][group.currentTab].refresh()
    }

    header: AppBar {
        title: group.name
        showBack: !page.embedded && Router.depth > 1
        ToolButton {
            visible: group.member
            contentItem: MaterialIcon { name: "qr_code_2"; color: Theme.colors.onSurface }
            ToolTip.visible: hovered
            ToolTip.text: "Inviter"
            Accessible.name: "Inviter"
            Accessible.onPressAction: if (enabled) clicked()
            onClicked: group.openInviteQr()
        }
    }

    // A group that is not in the snapshot: removed meanwhile, or one the user cannot see.
    StateView {
        anchors.fill: parent
        visible: !group.exists
        iconName: "group_off"
        title: "Fant ikke gruppen"
        text: "Den kan være slettet, eller du har ikke tilgang til den."
        actionText: page.embedded ? "" : "Til forsiden"
        actionIcon: "home"
        onAction: Router.go("/")
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: group.exists

        TabBar {
            id: tabs
            Layout.fillWidth: true
            Material.background: Theme.colors.surface
            Material.accent: Theme.colors.primary
            currentIndex: group.currentTab
            onCurrentIndexChanged: group.currentTab = currentIndex

            Repeater {
                model: [
                    { label: "Bilder", icon: "photo_library" },
                    { label: "Deltakere", icon: "people" },
                    { label: "Forespørsler", icon: "checklist" }
                ]
                delegate: TabButton {
                    id: tabButton
                    required property var modelData
                    required property int index
                    text: modelData.label
                    Accessible.name: modelData.label
                    Accessible.onPressAction: if (enabled) TabBar.tabBar.setCurrentIndex(TabBar.index)
                    contentItem: Item {
                        implicitWidth: tabRow.implicitWidth
                        implicitHeight: tabRow.implicitHeight
                        readonly property color tint: tabButton.checked ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                        Row {
                            id: tabRow
                            anchors.centerIn: parent
                            spacing: 8
                            MaterialIcon {
                                name: tabButton.modelData.icon
                                size: 20
                                color: tabRow.parent.tint
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            DataLabel {
                                text: tabButton.modelData.label
                                font.pixelSize: 14
                                font.weight: 500
                                color: tabRow.parent.tint
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.colors.outlineVariant
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: group.currentTab

            PhotosTab {
                id: photosTab
                groupId: page.groupId
                onShareRequested: group.share()
            }
            MembersTab {
                id: membersTab
                group: group
            }
            RequestsTab {
                id: requestsTab
                groupId: page.groupId
                highlightRequestId: page.requestId
                onShareRequested: group.share()
            }
        }
    }

    Connections {
        target: group
        function onTabChanged() { tabs.currentIndex = group.currentTab }
    }

    // The action of the current tab, for members only.
    GradientCta {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        // Above a message at the bottom of the window rather than under it.
        anchors.bottomMargin: Math.max(16, Messenger.coveredHeight + 8)
        visible: group.exists && group.member && group.fabLabel !== ""
        iconName: group.fabIcon
        label: group.fabLabel
        enabled: !group.sharing
        onClicked: group.fabClicked()
    }
}
