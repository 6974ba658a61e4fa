import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Pictally

// The response picker: files dropped on the window or chosen in the file dialog, each
// with a thumbnail, name and size, then uploaded as the answer — or "Ingenting å dele".
Page {
    id: page

    property var entry
    property string requestId: entry ? entry.params.rid : ""

    background: Rectangle { color: Theme.colors.surface }

    PickerController {
        id: picker
        requestId: page.requestId
    }

    function chooseFiles() {
        if (!picker.uploading)
            fileDialog.open()
    }

    FileDialog {
        id: fileDialog
        title: "Velg bilder"
        fileMode: FileDialog.OpenFiles
        nameFilters: picker.nameFilters
        onAccepted: picker.addChosen(selectedFiles)
    }

    // Where to look for suggestions: asked once, then remembered on this device. Each time a
    // fresh dialog, made with its start folder: a dialog shown before keeps the folder it was
    // left in whatever it is told later, and one given a folder that does not exist (no
    // Pictures folder yet) opens in the program's working folder.
    Component {
        id: folderDialogComponent
        FolderDialog {
            objectName: "suggestionFolderDialog"
            title: "Velg mappen med bildene dine"
            onAccepted: {
                picker.findSuggestions(selectedFolder)
                destroy()
            }
            onRejected: destroy()
        }
    }

    function chooseSuggestionFolder() {
        const dialog = folderDialogComponent.createObject(page, { currentFolder: picker.suggestionStartFolder })
        dialog.open()
    }

    function findSuggestions() {
        if (picker.suggestionFolder === "")
            chooseSuggestionFolder()
        else
            picker.findSuggestions()
    }

    PageShortcut {
        sequences: [StandardKey.Open]
        when: picker.exists && !picker.uploading
        onActivated: page.chooseFiles()
    }
    PageShortcut {
        sequence: "Esc"
        when: Router.depth > 1 && !picker.uploading
        onActivated: Router.pop()
    }

    header: ToolBar {
        Material.background: Theme.colors.surface
        Material.foreground: Theme.colors.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                visible: Router.depth > 1
                enabled: !picker.uploading
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: Router.pop()
            }
            Label {
                Layout.fillWidth: true
                leftPadding: Router.depth > 1 ? 0 : 16
                text: "Velg bilder"
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
                Accessible.role: Accessible.Heading
            }
        }
    }

    // A request that is gone (removed meanwhile, or never visible).
    StateView {
        anchors.fill: parent
        visible: !picker.exists && AppState.loaded
        iconName: "search_off"
        title: Format.goneRequestTitle
        text: Format.goneRequestText
        actionText: "Tilbake"
        actionIcon: "arrow_back"
        onAction: Router.depth > 1 ? Router.pop() : Router.go("/")
    }

    // Uploading: progress over the files of this upload, then each file's own state.
    ColumnLayout {
        id: uploadView
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 420)
        height: Math.min(implicitHeight, parent.height - 48)
        visible: picker.exists && picker.uploading
        spacing: 16
        ProgressBar {
            Layout.fillWidth: true
            from: 0
            to: 1
            value: Math.max(0, picker.uploadShare)
            // The bar moves on its own until the bytes tell how far the upload is.
            indeterminate: picker.uploadShare < 0
            Accessible.name: picker.progressText
        }
        DataLabel {
            text: picker.progressText
            color: Theme.colors.onSurface
            font.pixelSize: 14
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        DataLabel {
            // "12.4 MB av 80.0 MB · Ca. 2 min igjen"
            text: [picker.bytesText, picker.timeLeftText].filter(t => t.length > 0).join(" · ")
            visible: text.length > 0
            color: Theme.colors.onSurfaceVariant
            font.pixelSize: 12
            Layout.alignment: Qt.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ListView {
            id: uploadList
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            implicitHeight: contentHeight
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            model: picker.uploadFiles
            ScrollBar.vertical: ScrollBar {}
            delegate: RowLayout {
                id: fileRow
                required property var modelData
                width: uploadList.width
                height: 40
                spacing: 12
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.name + ": " + modelData.text
                Item {
                    Layout.preferredWidth: 20
                    Layout.preferredHeight: 20
                    MaterialIcon {
                        anchors.centerIn: parent
                        visible: fileRow.modelData.state !== "sending"
                        size: 20
                        name: fileRow.modelData.state === "done" ? "check_circle"
                            : fileRow.modelData.state === "failed" ? "error" : "schedule"
                        color: fileRow.modelData.state === "done" ? Theme.brand.successColor
                             : fileRow.modelData.state === "failed" ? Theme.colors.error
                             : Theme.colors.onSurfaceVariant
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        padding: 2
                        running: fileRow.modelData.state === "sending"
                        visible: running
                    }
                }
                DataLabel {
                    Layout.fillWidth: true
                    text: fileRow.modelData.name
                    elide: Text.ElideMiddle
                    font.pixelSize: 14
                    color: Theme.colors.onSurface
                }
                DataLabel {
                    text: fileRow.modelData.text
                    font.pixelSize: 12
                    color: fileRow.modelData.state === "failed" ? Theme.colors.error : Theme.colors.onSurfaceVariant
                }
            }
        }
    }

    // The selection: the whole body takes drops.
    DropArea {
        id: dropArea
        anchors.fill: parent
        visible: picker.exists && !picker.uploading
        keys: ["text/uri-list"]
        onEntered: (drag) => {
            drag.accept(Qt.CopyAction)
            picker.dragging = true
        }
        onExited: picker.dragging = false
        onDropped: (drop) => {
            if (drop.hasUrls) {
                drop.accept(Qt.CopyAction)
                picker.addDropped(drop.urls)
            } else {
                picker.dragging = false
            }
        }

        ScrollView {
            id: scroll
            anchors.fill: parent
            contentWidth: availableWidth
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

            PageBody {
                width: scroll.availableWidth
                height: column.implicitHeight + 32

                ColumnLayout {
                    id: column
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 16

                    CriteriaChips {
                        Layout.fillWidth: true
                        chips: picker.chips
                        visible: picker.chips.length > 0
                    }

                    // The hint for requests with a time window or a place.
                    Rectangle {
                        Layout.fillWidth: true
                        visible: picker.hasCriteria
                        implicitHeight: hintRow.implicitHeight + 24
                        radius: Theme.cardRadius
                        color: Theme.colors.surfaceContainerLow
                        border.width: 1
                        border.color: Theme.colors.cardOutline
                        RowLayout {
                            id: hintRow
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 12
                            MaterialIcon {
                                name: "phone_iphone"
                                size: 24
                                color: Theme.colors.primary
                                Accessible.ignored: true
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                Label {
                                    Layout.fillWidth: true
                                    text: "Velg filer fra maskinen. Appen foreslår automatisk bilder på telefonen."
                                    wrapMode: Text.Wrap
                                    color: Theme.colors.onSurfaceVariant
                                    font.pixelSize: 14
                                }
                                Flow {
                                    Layout.fillWidth: true
                                    spacing: 8
                                    visible: !picker.scanning
                                    TonalButton {
                                        text: picker.suggestLabel
                                        ToolTip.visible: hovered && picker.suggestionFolder !== ""
                                        ToolTip.text: "Ser i " + picker.suggestionFolder
                                        onClicked: page.findSuggestions()
                                    }
                                    TextButton {
                                        visible: picker.suggestionFolder !== ""
                                        text: "Bytt mappe"
                                        onClicked: page.chooseSuggestionFolder()
                                    }
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    visible: picker.scanning
                                    spacing: 8
                                    BusyIndicator {
                                        running: picker.scanning
                                        implicitWidth: 28
                                        implicitHeight: 28
                                    }
                                    DataLabel {
                                        Layout.fillWidth: true
                                        text: picker.scanText
                                        color: Theme.colors.onSurfaceVariant
                                        elide: Text.ElideRight
                                    }
                                    TextButton {
                                        text: "Avbryt"
                                        onClicked: picker.cancelScan()
                                    }
                                }
                                DataLabel {
                                    Layout.fillWidth: true
                                    visible: !picker.scanning && picker.scanText !== ""
                                    text: picker.scanText
                                    wrapMode: Text.Wrap
                                    color: Theme.colors.onSurfaceVariant
                                }
                            }
                        }
                    }

                    // Photos from the chosen folder that fit the request, oldest first.
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: picker.suggestionCount > 0
                        spacing: 8
                        RowLayout {
                            Layout.fillWidth: true
                            DataLabel {
                                Layout.fillWidth: true
                                text: "Forslag (" + picker.suggestionCount + ")"
                                font.pixelSize: 16
                                font.weight: Font.Medium
                                color: Theme.colors.onSurface
                                Accessible.role: Accessible.Heading
                            }
                            TextButton {
                                text: "Legg til alle"
                                onClicked: picker.addAllSuggestions()
                            }
                        }
                        // The strip scrolls sideways: its edges fade where more tiles lie beyond
                        // them, and round arrow buttons page through it.
                        Item {
                            Layout.fillWidth: true
                            Layout.preferredHeight: 148
                            ListView {
                                id: suggestionList
                                anchors.fill: parent
                                orientation: ListView.Horizontal
                                spacing: 8
                                clip: true
                                model: picker.suggestions
                                boundsBehavior: Flickable.StopAtBounds
                                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
                                delegate: SuggestionTile {
                                    onToggled: picker.addSuggestion(index)
                                }
                                Behavior on contentX {
                                    enabled: !Theme.reducedMotion && !suggestionList.moving
                                    NumberAnimation { duration: 200; easing.type: Easing.OutCubic }
                                }
                                function page(direction) {
                                    const step = Math.max(128, width - 128) * direction
                                    contentX = Math.max(originX, Math.min(contentX + step, originX + contentWidth - width))
                                }
                            }
                            EdgeFade {
                                anchors.left: parent.left
                                visible: !suggestionList.atXBeginning
                                leftToRight: true
                            }
                            EdgeFade {
                                anchors.right: parent.right
                                visible: !suggestionList.atXEnd
                                leftToRight: false
                            }
                            StripArrow {
                                anchors.left: parent.left
                                anchors.leftMargin: 4
                                visible: !suggestionList.atXBeginning
                                iconName: "chevron_left"
                                toolTip: "Forrige"
                                onClicked: suggestionList.page(-1)
                            }
                            StripArrow {
                                anchors.right: parent.right
                                anchors.rightMargin: 4
                                visible: !suggestionList.atXEnd
                                iconName: "chevron_right"
                                toolTip: "Neste"
                                onClicked: suggestionList.page(1)
                            }
                        }
                    }

                    DropZone {
                        Layout.fillWidth: true
                        dragging: picker.dragging
                        empty: picker.fileCount === 0
                        onChooseRequested: page.chooseFiles()
                    }

                    // The chosen files.
                    Grid {
                        id: grid
                        Layout.fillWidth: true
                        visible: picker.fileCount > 0
                        readonly property int gap: 12
                        columns: Math.max(1, Math.ceil((width + gap) / (160 + gap)))
                        readonly property real tileWidth: (width - (columns - 1) * gap) / columns
                        columnSpacing: gap
                        rowSpacing: gap

                        Repeater {
                            model: picker.files
                            delegate: FileTile {
                                width: grid.tileWidth
                                onRemoveRequested: picker.removeAt(index)
                            }
                        }
                    }

                    TextButton {
                        visible: picker.fileCount > 0
                        iconName: "add"
                        text: "Legg til flere"
                        Layout.alignment: Qt.AlignLeft
                        onClicked: page.chooseFiles()
                    }
                }
            }
        }
    }

    // The bar of the two answers, as wide as the column above it.
    footer: BottomBar {
        visible: picker.exists && !picker.uploading
        RowLayout {
            id: footerRow
            width: parent.width
            spacing: 12
            OutlinedButton {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                text: "Ingenting å dele"
                busy: picker.answeringNothing
                enabled: !picker.answeringNothing
                onClicked: picker.answerNothing()
            }
            GradientCta {
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                iconName: "cloud_upload"
                label: picker.uploadLabel
                enabled: picker.fileCount > 0 && !picker.answeringNothing
                onClicked: picker.upload()
            }
        }
    }

    // The faded edge of the suggestions strip, toward the side where more tiles lie.
    component EdgeFade: Rectangle {
        property bool leftToRight
        width: 48
        height: 120
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: leftToRightStop(true) }
            GradientStop { position: 1; color: leftToRightStop(false) }
        }
        function leftToRightStop(start) {
            return start === leftToRight ? Theme.colors.surface : Qt.alpha(Theme.colors.surface, 0)
        }
    }

    // A round 40-pixel button that pages the suggestions strip.
    component StripArrow: RoundButton {
        id: arrow
        // The Material style leaves a margin around its round button; this one is 40 across.
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        property string iconName
        property string toolTip
        y: 60 - height / 2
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
            color: arrow.hovered ? Theme.colors.surfaceContainerHighest : Theme.colors.surfaceContainerHigh
            border.width: 1
            border.color: Theme.colors.cardOutline
        }
        contentItem: MaterialIcon { name: arrow.iconName; color: Theme.colors.onSurface }
    }

    // The drop zone: its look follows a drag over the window.
    component DropZone: Rectangle {
        id: zone

        property bool dragging
        property bool empty
        signal chooseRequested()

        implicitHeight: zoneColumn.implicitHeight + (empty ? 64 : 40)
        radius: Theme.cardRadius
        color: dragging ? Qt.alpha(Theme.colors.primaryContainer, 0.4)
                        : Qt.alpha(Theme.colors.surfaceContainerHighest, 0.4)
        border.width: dragging ? 2 : 1
        border.color: dragging ? Theme.colors.primary : Theme.colors.cardOutline

        Behavior on color { ColorAnimation { duration: 120 } }
        Behavior on border.color { ColorAnimation { duration: 120 } }
        Behavior on implicitHeight { NumberAnimation { duration: 120 } }

        ColumnLayout {
            id: zoneColumn
            anchors.centerIn: parent
            spacing: 12
            PrintStack {
                visible: zone.empty
                size: 90
                Layout.alignment: Qt.AlignHCenter
            }
            MaterialIcon {
                name: "upload_file"
                size: 32
                color: zone.dragging ? Theme.colors.primary : Theme.colors.onSurfaceVariant
                Layout.alignment: Qt.AlignHCenter
            }
            DataLabel {
                text: zone.dragging ? "Slipp bildene her" : "Dra bilder hit, eller"
                color: Theme.colors.onSurface
                font.pixelSize: 16
                Layout.alignment: Qt.AlignHCenter
            }
            TonalButton {
                id: chooseButton
                Layout.alignment: Qt.AlignHCenter
                iconName: "folder_open"
                text: "Velg bilder"
                onClicked: zone.chooseRequested()
            }
        }
    }

    // One suggested photo: a preview, when it was taken, and a check that adds it.
    component SuggestionTile: Item {
        id: suggestion

        required property int index
        required property string name
        required property url url
        required property string taken
        required property bool added
        signal toggled()

        width: 120
        height: 140

        Rectangle {
            id: preview
            width: 120
            height: 120
            radius: 10
            color: Theme.colors.surfaceContainerHigh
            MaterialIcon {
                anchors.centerIn: parent
                visible: previewImage.status !== Image.Ready
                name: "image"
                size: 32
                color: Theme.colors.outline
            }
            Image {
                id: previewImage
                anchors.fill: parent
                source: suggestion.url
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                sourceSize.width: 240
                sourceSize.height: 240
                visible: status === Image.Ready
            }
            layer.enabled: previewImage.visible
            layer.effect: OpacityMask {
                maskSource: Rectangle { width: preview.width; height: preview.height; radius: preview.radius }
            }
        }
        RoundButton {
            id: check
            anchors.top: preview.top
            anchors.right: preview.right
            anchors.margins: 4
            width: 30
            height: 30
            padding: 0
            enabled: !suggestion.added
            Material.elevation: 0
            ToolTip.visible: hovered
            ToolTip.text: suggestion.added ? "Lagt til" : "Legg til"
            Accessible.name: (suggestion.added ? "Lagt til: " : "Legg til ") + suggestion.name
            Accessible.onPressAction: if (enabled) clicked()
            background: Rectangle {
                radius: width / 2
                color: suggestion.added ? Theme.colors.primary : Qt.alpha(Theme.mediaBackground, check.hovered ? 0.7 : 0.55)
                border.width: check.visualFocus ? 2 : 0
                border.color: Theme.colors.secondary
            }
            contentItem: MaterialIcon {
                name: suggestion.added ? "check" : "add"
                size: 18
                color: suggestion.added ? Theme.colors.onPrimary : Theme.onMedia
            }
            onClicked: suggestion.toggled()
        }
        DataLabel {
            anchors.top: preview.bottom
            anchors.topMargin: 4
            width: parent.width
            text: suggestion.taken
            font.pixelSize: 12
            elide: Text.ElideRight
            color: Theme.colors.onSurfaceVariant
        }
    }

    // One chosen file: thumbnail (or a placeholder), remove button, name and size.
    component FileTile: Item {
        id: tile

        required property int index
        required property string name
        required property string sizeText
        required property string thumbnail
        required property bool pending
        required property string formatName
        signal removeRequested()

        // Width to height 0.85.
        height: width / 0.85

        // The square gives way to the name and size below it.
        Rectangle {
            id: square
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(tile.width, tile.height - caption.implicitHeight - caption.anchors.topMargin)
            height: width
            radius: 12
            clip: true
            color: Theme.colors.surfaceContainerHigh

            // A file that gives no picture still goes up whole; its tile names its format.
            Column {
                anchors.centerIn: parent
                visible: image.status !== Image.Ready
                spacing: 2
                MaterialIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "image"
                    size: 40
                    color: Theme.colors.outline
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text !== ""
                    text: tile.formatName
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: Theme.colors.onSurfaceVariant
                }
            }
            Image {
                id: image
                anchors.fill: parent
                source: tile.thumbnail
                visible: status === Image.Ready
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                sourceSize.width: 320
                sourceSize.height: 320
                Accessible.ignored: true
            }
            // Rounded corners for the picture too.
            layer.enabled: image.visible
            layer.effect: OpacityMask {
                maskSource: Rectangle { width: square.width; height: square.height; radius: square.radius }
            }
        }

        RoundButton {
            id: removeButton
            anchors.top: square.top
            anchors.right: square.right
            anchors.margins: 4
            width: 28
            height: 28
            padding: 0
            Material.elevation: 0
            focusPolicy: Qt.StrongFocus
            ToolTip.visible: hovered
            ToolTip.text: "Fjern"
            Accessible.name: "Fjern " + tile.name
            Accessible.onPressAction: if (enabled) clicked()
            background: Rectangle {
                radius: width / 2
                color: Qt.alpha(Theme.mediaBackground, removeButton.hovered ? 0.7 : 0.55)
                border.width: removeButton.visualFocus ? 2 : 0
                border.color: Theme.colors.secondary
            }
            contentItem: MaterialIcon { name: "close"; size: 16; color: Theme.onMedia }
            onClicked: tile.removeRequested()
        }

        // Name and size start where the picture starts.
        Column {
            id: caption
            anchors.top: square.bottom
            anchors.topMargin: 6
            anchors.left: square.left
            width: square.width
            spacing: 2
            DataLabel {
                width: parent.width
                text: tile.name
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: 13
                color: Theme.colors.onSurface
            }
            DataLabel {
                text: tile.sizeText
                font.pixelSize: 12
                color: Theme.colors.onSurfaceVariant
            }
        }
    }
}
