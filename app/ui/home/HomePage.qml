import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// The first screen: the user's groups in three sections, in one pane or, on a wide window,
// beside the chosen group.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }

    HomeController {
        id: home
        windowWidth: page.Window.width
        onClaimRequested: (groupId, groupName, freeSlots) => {
            claimSheet.groupId = groupId
            claimSheet.groupName = groupName
            claimSheet.freeSlots = freeSlots
            claimSheet.open()
        }
    }

    PageShortcut {
        sequence: StandardKey.Refresh
        when: home.status === HomeController.Status.loaded
        onActivated: home.refresh()
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 4
            Wordmark { Layout.alignment: Qt.AlignVCenter }
            Item { Layout.fillWidth: true }
            ToolButton {
                visible: home.status === HomeController.Status.loaded
                contentItem: MaterialIcon { name: "person_outline"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Konto"
                Accessible.name: "Konto"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: Router.push("/konto")
            }
            ToolButton {
                id: themeButton
                visible: home.status === HomeController.Status.loaded
                contentItem: MaterialIcon { name: "brightness_6"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered && !themeMenu.visible
                ToolTip.text: "Tema"
                Accessible.name: "Tema"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: themeMenu.open()

                AppMenu {
                    id: themeMenu
                    y: themeButton.height
                    Repeater {
                        model: [
                            { label: "Følg systemet", mode: ThemeController.system },
                            { label: "Lyst", mode: ThemeController.light },
                            { label: "Mørkt", mode: ThemeController.dark }
                        ]
                        delegate: AppMenuItem {
                            required property var modelData
                            Accessible.onPressAction: if (enabled) clicked()
                            text: modelData.label
                            checkable: true
                            checked: ThemeController.mode === modelData.mode
                            onTriggered: ThemeController.setMode(modelData.mode)
                        }
                    }
                }
            }
        }
    }

    // Loading: a progress circle.
    BusyIndicator {
        anchors.centerIn: parent
        running: home.status === HomeController.Status.loading
        visible: running
    }

    // The first load failed: the retry view.
    StateView {
        anchors.fill: parent
        visible: home.status === HomeController.Status.failed
        iconName: "cloud_off"
        title: "Ingen forbindelse"
        text: "Fikk ikke kontakt med serveren."
        actionText: "Prøv igjen"
        actionIcon: "refresh"
        busy: home.retrying
        onAction: home.retry()
    }

    // Loaded, narrow: the list alone, with the button floating over it.
    Item {
        anchors.fill: parent
        visible: home.status === HomeController.Status.loaded && !home.wide

        PageBody {
            anchors.fill: parent
            GroupList {
                anchors.fill: parent
                anchors.margins: 16
                home: home
            }
        }
        GradientCta {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            // Above a message at the bottom of the window rather than under it.
            anchors.bottomMargin: Math.max(16, Messenger.coveredHeight + 8)
            iconName: "group_add"
            label: "Ny gruppe"
            enabled: !home.busy
            onClicked: newGroupDialog.open()
        }
    }

    // Loaded, wide: the list on the left, the chosen group on the right.
    RowLayout {
        anchors.fill: parent
        spacing: 0
        visible: home.status === HomeController.Status.loaded && home.wide

        ColumnLayout {
            // A stretched child would otherwise stretch the column with it.
            Layout.fillWidth: false
            Layout.preferredWidth: 360 - 32
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 16
            GradientCta {
                iconName: "group_add"
                label: "Ny gruppe"
                expand: true
                enabled: !home.busy
                onClicked: newGroupDialog.open()
            }
            GroupList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                home: home
            }
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.colors.outlineVariant
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            DetailPlaceholder {
                anchors.fill: parent
                visible: home.selectedId === ""
            }
            // Re-created for every choice, so each group starts fresh.
            Repeater {
                model: home.selectedId === "" ? [] : [home.selectedId]
                delegate: GroupPage {
                    required property string modelData
                    width: parent ? parent.width : 0
                    height: parent ? parent.height : 0
                    groupId: modelData
                    embedded: true
                }
            }
        }
    }

    ClaimSheet {
        id: claimSheet
        onChosen: (groupId, memberId) => home.claim(groupId, memberId)
    }

    NewGroupDialog {
        id: newGroupDialog
        onSubmitted: (name, myName, others) => home.createGroup(name, myName, others)
    }
}
