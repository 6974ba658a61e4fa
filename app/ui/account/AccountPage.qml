import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Pictally

// "Konto": who the user is, the forms that link an e-mail address or sign in with a mailed
// code, sign-out and deletion. The controller holds the fields, the form and the flows.
Page {
    id: page

    property var entry

    background: Rectangle { color: Theme.colors.surface }

    AccountController {
        id: account
        initialEmail: page.entry && typeof page.entry.extra === "string" ? page.entry.extra : ""
        startWithCode: page.entry && page.entry.params ? page.entry.params.startWithCode === true : false
    }

    // A question with "Avbryt" and a filled confirm button; Esc or a click outside is no.
    component ConfirmDialog: Dialog {
        id: dialog

        property string body
        property string confirmLabel
        property bool destructive: false

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 400)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.32) }

        contentItem: Label {
            text: dialog.body
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            background: null
            Button {
                id: cancelButton
                Accessible.onPressAction: if (enabled) clicked()
                flat: true
                text: "Avbryt"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Keys.onReturnPressed: dialog.reject()
                Keys.onEnterPressed: dialog.reject()
            }
            Button {
                id: confirmButton
                Accessible.onPressAction: if (enabled) clicked()
                text: dialog.confirmLabel
                highlighted: true
                Material.accent: dialog.destructive ? Theme.colors.error : Theme.colors.primary
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Keys.onReturnPressed: dialog.accept()
                Keys.onEnterPressed: dialog.accept()
                contentItem: Label {
                    text: confirmButton.text
                    font.pixelSize: 14
                    font.weight: 500
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: dialog.destructive ? Theme.colors.onError : Theme.colors.onPrimary
                }
            }
        }

        // Enter answers the focused button: yes for a plain question, no for a destructive one.
        onOpened: (destructive ? cancelButton : confirmButton).forceActiveFocus()
    }

    // The name of the text field under it.
    component FieldLabel: Label {
        Layout.topMargin: 4
        Layout.bottomMargin: -8
        font.pixelSize: 12
        color: Theme.colors.onSurfaceVariant
        Accessible.ignored: true
    }

    // A button's icon and text, centred.
    component IconLabel: Item {
        id: iconLabel

        property string iconName
        property string text
        property color color

        implicitWidth: iconRow.implicitWidth
        implicitHeight: iconRow.implicitHeight
        Row {
            id: iconRow
            anchors.centerIn: parent
            spacing: 8
            MaterialIcon {
                name: iconLabel.iconName
                size: 18
                color: iconLabel.color
                anchors.verticalCenter: parent.verticalCenter
            }
            Label {
                text: iconLabel.text
                font.pixelSize: 14
                font.weight: 500
                color: iconLabel.color
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    ConfirmDialog {
        id: logOutDialog
        objectName: "logOutDialog"
        title: "Logg ut?"
        body: account.logOutQuestion
        confirmLabel: "Logg ut"
        onAccepted: account.logOut()
    }

    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: "Slette kontoen?"
        body: "Dette sletter kontoen din, gruppene du eier og alle bildene dine – permanent. Handlingen kan ikke angres."
        confirmLabel: "Slett konto"
        destructive: true
        onAccepted: account.deleteAccount()
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: Router.depth > 1 && !logOutDialog.visible && !deleteDialog.visible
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
                contentItem: MaterialIcon { name: "arrow_back"; color: Theme.colors.onSurface }
                ToolTip.visible: hovered
                ToolTip.text: "Tilbake"
                Accessible.name: "Tilbake"
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: Router.pop()
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: Router.depth > 1 ? 0 : 16
                text: "Konto"
                font.pixelSize: 22
                color: Theme.colors.onSurface
                elide: Text.ElideRight
            }
        }
        // An account operation runs.
        ProgressBar {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            indeterminate: true
            visible: account.busy || account.signingOut
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        PageBody {
            width: scroll.availableWidth
            height: column.implicitHeight + 48
            maxWidth: 480

            ColumnLayout {
                id: column
                x: 24
                y: 24
                width: parent.width - 48
                spacing: 12

                // Who the user is.
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    width: 72
                    height: 72
                    radius: 36
                    color: Theme.colors.primaryContainer
                    MaterialIcon {
                        anchors.centerIn: parent
                        name: account.hasEmail ? "verified_user" : "person_outline"
                        size: 36
                        color: Theme.colors.onPrimaryContainer
                    }
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: account.titleText
                    font.pixelSize: 22
                    color: Theme.colors.onSurface
                }
                Label {
                    Layout.fillWidth: true
                    visible: account.emailLine !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: account.emailLine
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: account.explanation
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }

                // The form of the current mode, only while the account has no e-mail.
                Loader {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    active: !account.hasEmail
                    visible: active
                    sourceComponent: {
                        switch (account.mode) {
                        case AccountController.Mode.codeEmail: return codeEmailForm
                        case AccountController.Mode.linkSent: return linkSentForm
                        case AccountController.Mode.codeEntry: return codeEntryForm
                        default: return overviewForm
                        }
                    }
                }

                // Notices about what other members do; kept per profile.
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: "Varsler på skrivebordet"
                            wrapMode: Text.Wrap
                            font.pixelSize: 16
                            color: Theme.colors.onSurface
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "Når noen ber deg om bilder, svarer på forespørslene dine eller blir med i gruppene dine"
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: Theme.colors.onSurfaceVariant
                        }
                    }
                    Switch {
                        id: noticesSwitch
                        objectName: "desktopNotificationsSwitch"
                        checked: ProfileController.desktopNotifications
                        onToggled: ProfileController.desktopNotifications = checked
                        Accessible.name: "Varsler på skrivebordet"
                        Accessible.checkable: true
                        Accessible.checked: checked
                        Accessible.onPressAction: ProfileController.desktopNotifications = !checked
                        Accessible.onToggleAction: ProfileController.desktopNotifications = !checked
                    }
                }

                InstallAppLink {
                    Layout.fillWidth: true
                    dismissible: false
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                    implicitHeight: 1
                    color: Theme.colors.outlineVariant
                }

                Button {
                    id: logOutButton
                    Accessible.onPressAction: if (enabled) clicked()
                    Layout.fillWidth: true
                    enabled: !account.busy
                    text: "Logg ut"
                    flat: true
                    background: Rectangle {
                        implicitHeight: 40
                        radius: height / 2
                        color: logOutButton.down ? Qt.alpha(Theme.colors.primary, 0.12)
                             : logOutButton.hovered ? Qt.alpha(Theme.colors.primary, 0.08) : "transparent"
                        border.width: logOutButton.visualFocus ? 2 : 1
                        border.color: logOutButton.visualFocus ? Theme.colors.primary
                                    : logOutButton.enabled ? Theme.colors.outline
                                    : Qt.alpha(Theme.colors.onSurface, 0.12)
                    }
                    contentItem: IconLabel {
                        iconName: "logout"
                        text: logOutButton.text
                        color: logOutButton.enabled ? Theme.colors.primary : Qt.alpha(Theme.colors.onSurface, 0.38)
                    }
                    onClicked: logOutDialog.open()
                }
                Button {
                    id: deleteButton
                    Accessible.onPressAction: if (enabled) clicked()
                    Layout.fillWidth: true
                    enabled: !account.busy
                    text: "Slett konto"
                    flat: true
                    Material.foreground: Theme.colors.error
                    contentItem: IconLabel {
                        iconName: "delete_outline"
                        text: deleteButton.text
                        color: deleteButton.enabled ? Theme.colors.error : Qt.alpha(Theme.colors.onSurface, 0.38)
                    }
                    onClicked: deleteDialog.open()
                }
                Label {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: account.versionText
                    font.pixelSize: 11
                    font.weight: 500
                    color: Theme.colors.outline
                }
                // The place names come from GeoNames, whose licence asks to be named.
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Stedsnavn: GeoNames (CC BY 4.0)"
                    font.pixelSize: 11
                    color: Theme.colors.outline
                }
            }
        }
    }

    Component {
        id: overviewForm

        ColumnLayout {
            spacing: 12

            FieldLabel { text: "Fornavn" }
            TextField {
                id: nameField
                Layout.fillWidth: true
                text: account.name
                inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                Accessible.name: "Fornavn"
                onTextEdited: account.name = text
                Keys.onReturnPressed: emailField.forceActiveFocus()
                Keys.onEnterPressed: emailField.forceActiveFocus()
            }
            FieldLabel { text: "E-postadresse" }
            TextField {
                id: emailField
                Layout.fillWidth: true
                text: account.email
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: "E-postadresse"
                onTextEdited: account.email = text
                Keys.onReturnPressed: account.link()
                Keys.onEnterPressed: account.link()
            }
            GradientCta {
                iconName: "link"
                label: "Koble til e-post"
                expand: true
                enabled: !account.busy
                onClicked: account.link()
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: "Har du konto fra før? Logg inn med kode"
                enabled: !account.busy
                Material.foreground: Theme.colors.primary
                onClicked: account.showCodeSignIn()
            }
        }
    }

    Component {
        id: codeEmailForm

        ColumnLayout {
            spacing: 12

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Skriv inn e-postadressen kontoen din er koblet til, så sender vi en innloggingskode."
                font.pixelSize: 14
                color: Theme.colors.onSurface
            }
            FieldLabel { text: "E-postadresse" }
            TextField {
                Layout.fillWidth: true
                text: account.email
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                Accessible.name: "E-postadresse"
                onTextEdited: account.email = text
                Keys.onReturnPressed: account.requestCode()
                Keys.onEnterPressed: account.requestCode()
                Component.onCompleted: forceActiveFocus()
            }
            GradientCta {
                iconName: "send"
                label: "Send innloggingskode"
                expand: true
                enabled: !account.busy
                onClicked: account.requestCode()
            }
            Button {
                Accessible.onPressAction: if (enabled) clicked()
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: "Tilbake"
                enabled: !account.busy
                Material.foreground: Theme.colors.primary
                onClicked: account.showOverview()
            }
        }
    }

    Component {
        id: linkSentForm

        ColumnLayout {
            spacing: 12

            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "mark_email_read"
                size: 48
                color: Theme.colors.primary
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: account.linkSentText
                font.pixelSize: 14
                color: Theme.colors.onSurface
            }
        }
    }

    Component {
        id: codeEntryForm

        ColumnLayout {
            spacing: 12

            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: account.codeSentText
                font.pixelSize: 14
                color: Theme.colors.onSurface
            }
            FieldLabel {
                Layout.alignment: Qt.AlignHCenter
                text: "Kode"
            }
            TextField {
                id: codeField
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 22
                font.letterSpacing: 4
                // No length limit here: a pasted "123 456" must arrive whole to be cleaned.
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: "Kode"
                text: account.code
                onTextEdited: {
                    account.code = text
                    if (text !== account.code)
                        text = account.code
                }
                Keys.onReturnPressed: account.verifyCode()
                Keys.onEnterPressed: account.verifyCode()
                Component.onCompleted: forceActiveFocus()
            }
            GradientCta {
                iconName: "login"
                label: "Logg inn"
                expand: true
                enabled: !account.busy
                onClicked: account.verifyCode()
            }
        }
    }
}
