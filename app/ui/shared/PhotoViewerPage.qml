import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// "/foto": one photo or video of a group, full window on black. Photos zoom with the wheel
// or a pinch and pan by dragging (double-click fits again); videos play at once. The bar
// holds "Bildeinfo", "Last ned original" and the menu with "Bruk som gruppeikon" and, for
// the user's own items, the deletion. Left and Right step through the group's items in the
// photos tab's order; Esc closes.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.mediaBackground }
    Material.theme: Material.Dark
    focus: true

    PhotoViewerController {
        id: viewer
        extra: page.entry ? page.entry.extra : undefined
        downloadFlow: downloads
    }

    DownloadFlow { id: downloads }
    DownloadProgressDialog { flow: downloads }

    PageShortcut {
        sequence: "Left"
        when: viewer.hasPrevious && !page.overlayOpen
        onActivated: viewer.previous()
    }
    PageShortcut {
        sequence: "Right"
        when: viewer.hasNext && !page.overlayOpen
        onActivated: viewer.next()
    }
    // The page's one Esc: it leaves the video's full screen first, then the viewer, whatever
    // inside the page has the keyboard.
    PageShortcut {
        sequence: "Esc"
        when: !page.overlayOpen
        onActivated: {
            if (videoLoader.item && videoLoader.item.fullScreen)
                videoLoader.item.setFullScreen(false)
            else
                Router.pop()
        }
    }

    readonly property bool overlayOpen: infoSheet.visible || menu.visible || deleteDialog.visible

    header: ToolBar {
        visible: !(videoLoader.item && videoLoader.item.fullScreen)
        Material.background: Theme.mediaBackground
        Material.foreground: Theme.onMedia
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: 4
            spacing: 0
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.onMedia }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                onClicked: Router.pop()
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                text: "Bildeinfo"
                contentItem: MaterialIcon { name: "info_outline"; color: Theme.onMedia }
                enabled: viewer.exists
                ToolTip.visible: hovered
                ToolTip.text: "Bildeinfo"
                Accessible.name: "Bildeinfo"
                onClicked: infoSheet.open()
            }
            Item {
                implicitWidth: 48
                implicitHeight: 48
                ToolButton {
                    Accessible.onPressAction: if (enabled) clicked()
                    anchors.fill: parent
                    visible: !viewer.downloading
                    enabled: viewer.exists
                    text: "Last ned original"
                    contentItem: MaterialIcon { name: "download"; color: Theme.onMedia }
                    ToolTip.visible: hovered
                    ToolTip.text: "Last ned original"
                    Accessible.name: "Last ned original"
                    onClicked: viewer.download()
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 20
                    height: 20
                    padding: 0
                    running: viewer.downloading
                    visible: running
                    Material.accent: Theme.onMedia
                    Accessible.name: "Laster ned"
                }
            }
            ToolButton {
                Accessible.onPressAction: if (enabled) clicked()
                id: menuButton
                text: "Flere valg"
                contentItem: MaterialIcon { name: "more_vert"; color: Theme.onMedia }
                enabled: viewer.exists && !viewer.acting
                ToolTip.visible: hovered && !menu.visible
                ToolTip.text: "Flere valg"
                Accessible.name: "Flere valg"
                onClicked: menu.open()

                AppMenu {
                    id: menu
                    x: menuButton.width - width
                    y: menuButton.height
                    Repeater {
                        model: viewer.menuItems
                        delegate: AppMenuItem {
                            Accessible.onPressAction: if (enabled) clicked()
                            required property var modelData
                            text: modelData.text
                            onTriggered: {
                                if (modelData.value === "icon")
                                    viewer.useAsGroupIcon()
                                else if (modelData.value === "delete")
                                    deleteDialog.open()
                            }
                        }
                    }
                }
            }
        }
    }

    // A photo: fitted, zoomable and pannable.
    Item {
        id: zoomArea

        property real zoom: 1
        property real panX: 0
        property real panY: 0
        readonly property real maxZoom: 5

        function clampPan() {
            panX = Math.min(0, Math.max(width - width * zoom, panX))
            panY = Math.min(0, Math.max(height - height * zoom, panY))
        }
        // Zooms to `next` keeping the point (px, py) of the view where it is.
        function zoomAt(next, px, py) {
            next = Math.max(1, Math.min(maxZoom, next))
            panX = px - (px - panX) * next / zoom
            panY = py - (py - panY) * next / zoom
            zoom = next
            clampPan()
        }
        function fit() {
            zoom = 1
            panX = 0
            panY = 0
        }

        anchors.fill: parent
        visible: viewer.exists && !viewer.isVideo
        clip: true

        // Every item starts fitted.
        property string shownPath: viewer.storagePath
        onShownPathChanged: fit()

        Image {
            id: full
            x: zoomArea.panX
            y: zoomArea.panY
            width: zoomArea.width * zoomArea.zoom
            height: zoomArea.height * zoomArea.zoom
            source: zoomArea.visible ? viewer.url : ""
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            autoTransform: true
            smooth: true
            mipmap: true
            opacity: status === Image.Ready ? 1 : 0
            scale: status === Image.Ready ? 1 : 0.92
            // The loaded picture's own size, for a screen reader and the end-to-end check.
            Accessible.role: Accessible.Graphic
            Accessible.name: "Bilde"
            Accessible.description: status === Image.Ready ? implicitWidth + "×" + implicitHeight : ""
            Behavior on opacity { enabled: !Theme.reducedMotion; NumberAnimation { duration: 180 } }
            Behavior on scale { enabled: !Theme.reducedMotion; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
        }
        BusyIndicator {
            anchors.centerIn: parent
            running: full.status === Image.Loading
            visible: running
            Material.accent: Theme.onMedia
        }
        // A format this machine cannot decode (a HEIC that libheif refuses) still downloads whole.
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 360)
            visible: full.status === Image.Error
            spacing: 16
            Label {
                Layout.fillWidth: true
                text: "Kan ikke vise dette bildet her"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 16
                color: Theme.onMedia
            }
            TonalButton {
                Layout.alignment: Qt.AlignHCenter
                iconName: "download"
                text: "Last ned original"
                enabled: viewer.exists && !viewer.downloading
                onClicked: viewer.download()
            }
        }

        WheelHandler {
            acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
            onWheel: (event) => zoomArea.zoomAt(zoomArea.zoom * Math.pow(1.0015, event.angleDelta.y),
                                                 point.position.x, point.position.y)
        }
        PinchHandler {
            id: pinch
            target: null
            property real startZoom: 1
            onActiveChanged: if (active) startZoom = zoomArea.zoom
            onActiveScaleChanged: zoomArea.zoomAt(startZoom * activeScale, centroid.position.x, centroid.position.y)
        }
        DragHandler {
            id: drag
            target: null
            enabled: zoomArea.zoom > 1
            property real startX: 0
            property real startY: 0
            onActiveChanged: if (active) { startX = zoomArea.panX; startY = zoomArea.panY }
            onTranslationChanged: {
                zoomArea.panX = startX + translation.x
                zoomArea.panY = startY + translation.y
                zoomArea.clampPan()
            }
        }
        TapHandler {
            onDoubleTapped: (point) => {
                if (zoomArea.zoom > 1)
                    zoomArea.fit()
                else
                    zoomArea.zoomAt(2.5, point.position.x, point.position.y)
            }
        }
    }

    // A video: the player, made afresh for every item and let go with it.
    Loader {
        id: videoLoader
        anchors.fill: parent
        // Space reaches the player.
        focus: true
        active: viewer.exists && viewer.isVideo
        sourceComponent: VideoPlayerView {
            url: viewer.url
            posterSource: viewer.posterSource
            focus: true
            onDownloadRequested: viewer.download()
            onPlaybackFailed: (error, codec) => viewer.reportPlaybackFailure(error, codec)
        }
    }

    // The arrows to the neighbours: round, translucent buttons over the picture.
    component ViewerArrow: RoundButton {
        id: arrow
        // The Material style leaves a margin around its round button; this one is 40 across.
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        property string iconName
        property string toolTip
        width: 40
        height: 40
        padding: 0
        Material.elevation: 0
        focusPolicy: Qt.StrongFocus
        ToolTip.visible: hovered
        ToolTip.text: toolTip
        Accessible.name: toolTip
        Accessible.onPressAction: if (enabled) clicked()
        background: Rectangle {
            radius: width / 2
            color: arrow.hovered ? Qt.alpha(Theme.mediaBackground, 0.75) : Theme.mediaScrim
            // A faint rim, so the button shows on the black page as well as on a photo.
            border.width: 1
            border.color: Qt.alpha(Theme.onMedia, 0.3)
        }
        contentItem: MaterialIcon { name: arrow.iconName; color: Theme.onMedia }
    }
    ViewerArrow {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: viewer.hasPrevious
        iconName: "chevron_left"
        toolTip: "Forrige"
        onClicked: viewer.previous()
    }
    ViewerArrow {
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: viewer.hasNext
        iconName: "chevron_right"
        toolTip: "Neste"
        onClicked: viewer.next()
    }

    // "Bildeinfo": who shared it, when it was taken and where.
    component MetaRow: RowLayout {
        property string icon
        property string label
        property string value
        spacing: 14
        Accessible.name: label + ": " + value
        MaterialIcon {
            name: parent.icon
            size: 20
            color: Theme.colors.onSurfaceVariant
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            DataLabel {
                text: parent.parent.label
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Theme.colors.onSurfaceVariant
            }
            DataLabel {
                text: parent.parent.value
                font.pixelSize: 16
                color: Theme.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    component MetadataSheet: AppSheet {
        topPadding: 12

        contentItem: ColumnLayout {
            spacing: 16
            // The drag handle.
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: 32
                height: 4
                radius: 2
                color: Theme.colors.onSurfaceVariant
                opacity: 0.4
            }
            Label {
                text: "Bildeinfo"
                font.pixelSize: Theme.titleSize
                color: Theme.colors.onSurface
                Accessible.role: Accessible.Heading
            }
            Repeater {
                model: viewer.metaRows
                delegate: MetaRow {
                    required property var modelData
                    Layout.fillWidth: true
                    icon: modelData.icon
                    label: modelData.label
                    value: modelData.value
                }
            }
        }
    }

    MetadataSheet { id: infoSheet }

    AppDialog {
        id: deleteDialog
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        title: viewer.deleteTitle

        DataLabel {
            width: parent.width
            text: viewer.deleteText
            wrapMode: Text.Wrap
            color: Theme.colors.onSurfaceVariant
        }

        footer: AppDialogButtons {
            TextButton {
                text: "Avbryt"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            FilledButton {
                id: confirmDelete
                text: "Slett"
                destructive: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: viewer.deletePhoto()
    }
}
