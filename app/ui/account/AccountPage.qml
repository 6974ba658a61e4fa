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
    component ConfirmDialog: AppDialog {
        id: dialog

        property string body
        property string confirmLabel
        property bool destructive: false

        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        contentItem: DataLabel {
            text: dialog.body
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: Theme.colors.onSurfaceVariant
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        footer: AppDialogButtons {
            TextButton {
                id: cancelButton
                text: "Avbryt"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Keys.onReturnPressed: dialog.reject()
                Keys.onEnterPressed: dialog.reject()
            }
            FilledButton {
                id: confirmButton
                text: dialog.confirmLabel
                destructive: dialog.destructive
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Keys.onReturnPressed: dialog.accept()
                Keys.onEnterPressed: dialog.accept()
            }
        }

        // Enter answers the focused button: yes for a plain question, no for a destructive one.
        onOpened: (destructive ? cancelButton : confirmButton).forceActiveFocus()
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

    PageShortcut {
        sequence: StandardKey.Cancel
        when: Router.depth > 1 && !logOutDialog.visible && !deleteDialog.visible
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
        // The body has no implicit height of its own: without this the page would not scroll.
        contentHeight: column.implicitHeight + 48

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
                DataLabel {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: account.titleText
                    font.pixelSize: 22
                    color: Theme.colors.onSurface
                }
                DataLabel {
                    Layout.fillWidth: true
                    visible: account.emailLine !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: account.emailLine
                    font.pixelSize: 14
                    color: Theme.colors.onSurfaceVariant
                }
                DataLabel {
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
                    AppSwitch {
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

                OutlinedButton {
                    id: logOutButton
                    Layout.fillWidth: true
                    enabled: !account.busy
                    iconName: "logout"
                    text: "Logg ut"
                    onClicked: logOutDialog.open()
                }
                TextButton {
                    id: deleteButton
                    Layout.fillWidth: true
                    enabled: !account.busy
                    destructive: true
                    iconName: "delete_outline"
                    text: "Slett konto"
                    onClicked: deleteDialog.open()
                }
                // Which server this window is connected to, and the others: below the account's
                // own actions, which stay where they were.
                ServersSection {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                }
                DataLabel {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    text: account.versionText
                    font.pixelSize: 11
                    font.weight: 500
                    color: Theme.colors.onSurfaceVariant
                }
                // The place service's licence asks to be named.
                DataLabel {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: account.placeCredit
                    font.pixelSize: 11
                    color: Theme.colors.onSurfaceVariant
                }
            }
        }
    }

    Component {
        id: overviewForm

        ColumnLayout {
            spacing: 12

            OutlinedField {
                id: nameField
                Layout.fillWidth: true
                label: "Fornavn"
                text: account.name
                inputMethodHints: Qt.ImhPreferUppercase | Qt.ImhNoPredictiveText
                onTextEdited: account.name = text
                Keys.onReturnPressed: emailField.forceActiveFocus()
                Keys.onEnterPressed: emailField.forceActiveFocus()
            }
            OutlinedField {
                id: emailField
                Layout.fillWidth: true
                label: "E-postadresse"
                text: account.email
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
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
            TextButton {
                Layout.alignment: Qt.AlignHCenter
                text: "Har du konto fra før? Logg inn med kode"
                enabled: !account.busy
                onClicked: account.showCodeSignIn()
            }
        }
    }

    Component {
        id: codeEmailForm

        ColumnLayout {
            spacing: 12

            CenteredText {
                Layout.fillWidth: true
                text: "Skriv inn e-postadressen kontoen din er koblet til, så sender vi en innloggingskode."
                font.pixelSize: 14
                color: Theme.colors.onSurface
            }
            OutlinedField {
                Layout.fillWidth: true
                label: "E-postadresse"
                text: account.email
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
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
            TextButton {
                Layout.alignment: Qt.AlignHCenter
                text: "Tilbake"
                enabled: !account.busy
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
            DataLabel {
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

            DataLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: account.codeSentText
                font.pixelSize: 14
                color: Theme.colors.onSurface
            }
            OutlinedField {
                id: codeField
                Layout.fillWidth: true
                label: "Kode"
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 22
                font.letterSpacing: 4
                // No length limit here: a pasted "123 456" must arrive whole to be cleaned.
                inputMethodHints: Qt.ImhDigitsOnly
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
