import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Pictally

// The app's dialog: centred over the window on the one scrim, in the raised container colour
// with corner radius 28, its title in the title size as plain text. Buttons go in an
// AppDialogButtons footer.
Dialog {
    id: dialog

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 400)
    modal: true
    focus: true
    padding: 24
    topPadding: 16
    bottomPadding: 8
    Material.background: Theme.colors.surfaceContainerHigh
    // The app's brightness, also over the viewer's always-dark page.
    Material.theme: Theme.dark ? Material.Dark : Material.Light

    // Gone the moment it closes: while a modal popup (or one that closes on Esc) is in the
    // overlay, also fading out, Qt holds back every shortcut of the window, so a key pressed
    // right after the one that closed it would be lost instead of reaching the page in front.
    exit: null

    background: Rectangle {
        radius: Theme.dialogRadius
        color: Theme.colors.surfaceContainerHigh
    }

    Overlay.modal: Rectangle { color: Theme.scrim }
    Overlay.modeless: Rectangle { color: Theme.scrim }

    header: DataLabel {
        visible: dialog.title !== ""
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        font.pixelSize: Theme.titleSize
        color: Theme.colors.onSurface
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
    }
}
