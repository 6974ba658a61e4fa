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
    Shortcut {
        sequence: StandardKey.Refresh
        enabled: group.exists && !page.embedded
        onActivated: group.refresh()
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 4
            spacing: 4
            ToolButton {
                visible: !page.embedded && Router.depth > 1
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: Router.pop()
            }
            DataLabel {
                Layout.fillWidth: true
                Layout.leftMargin: page.embedded || Router.depth <= 1 ? 16 : 0
                text: group.name
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }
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
    }

    // A group that is not in the snapshot: removed meanwhile, or one the user cannot see.
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        spacing: 12
        visible: !group.exists
        MaterialIcon {
            name: "group_off"
            size: 56
            color: Theme.colors.outline
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Fant ikke gruppen"
            font.pixelSize: 18
            color: Theme.colors.onSurface
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Den kan være slettet, eller du har ikke tilgang til den."
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
        }
        Button {
            Accessible.onPressAction: if (enabled) clicked()
            visible: !page.embedded
            text: "Til forsiden"
            flat: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: Router.go("/")
        }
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
                groupId: page.groupId
                onShareRequested: group.share()
            }
            MembersTab {
                group: group
            }
            RequestsTab {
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
