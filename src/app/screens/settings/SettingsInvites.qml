// "Invitations" (admins, on a team server): the addresses that may join the
// church with their one-time code, a field to invite one, "New code" and
// "Remove" on each, and the code just made when the admin passes it on by
// hand (with a copy button).
import QtQuick
import QtQuick.Layouts
import Corvane

Column {
    id: panel
    objectName: "invitesPanel"
    required property SettingsScreenState settings
    readonly property ChurchInvites invites: settings.invites
    readonly property var colors: CorvaneApp.theme.colors
    spacing: 8
    topPadding: 8

    Rectangle {
        width: parent.width
        height: 1
        color: panel.colors.outlineVariant
    }
    SettingsPanelHeader {
        objectName: "invitesHeader"
        width: parent.width
        title: "Invitations"
        open: panel.invites.expanded
        onClicked: panel.invites.toggle()
    }
    AppText {
        width: parent.width
        text: panel.invites.helpText
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodySmall
        color: panel.colors.onSurfaceVariant
    }
    RowLayout {
        visible: panel.invites.expanded
        width: parent.width
        spacing: 8
        AppTextField {
            id: inviteField
            objectName: "inviteEmailField"
            Layout.fillWidth: true
            label: "Email to invite"
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            text: panel.invites.newEmail
            enabled: !panel.invites.busy
            onTextChanged: panel.invites.newEmail = text
            onAccepted: panel.invites.add()
        }
        TonalButton {
            objectName: "inviteButton"
            text: "Invite"
            busy: panel.invites.busy
            onClicked: panel.invites.add()
        }
    }
    AppText {
        objectName: "invitesError"
        visible: panel.invites.expanded && panel.invites.error !== ""
        width: parent.width
        text: panel.invites.error
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodyMedium
        color: panel.colors.error
    }

    // The code just made, to pass on by hand.
    AppCard {
        objectName: "issuedCodeCard"
        visible: panel.invites.expanded && panel.invites.issuedCode !== ""
        width: parent.width
        color: panel.colors.secondaryContainer
        ColumnLayout {
            width: parent.width
            spacing: 8
            AppText {
                objectName: "issuedCode"
                Layout.fillWidth: true
                text: panel.invites.issuedCode
                font: CorvaneApp.theme.fonts.headlineSmall
                color: panel.colors.onSecondaryContainer
            }
            AppText {
                objectName: "issuedCodeText"
                Layout.fillWidth: true
                text: panel.invites.issuedText
                wrapMode: Text.Wrap
                font: CorvaneApp.theme.fonts.bodyMedium
                color: panel.colors.onSecondaryContainer
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                FilledButton {
                    objectName: "copyCodeButton"
                    text: "Copy code"
                    iconName: "content_copy"
                    onClicked: panel.invites.copyCode()
                }
                TextButton {
                    objectName: "dismissCodeButton"
                    text: "Done"
                    onClicked: panel.invites.dismissCode()
                }
            }
        }
    }

    ProgressRing {
        visible: panel.invites.expanded && panel.invites.loading
        anchors.horizontalCenter: parent.horizontalCenter
        size: 32
    }
    AppText {
        objectName: "noInvites"
        visible: panel.invites.expanded && !panel.invites.loading && panel.invites.invites.count === 0
        text: "Nobody is invited yet."
        font: CorvaneApp.theme.fonts.bodyMedium
        color: panel.colors.onSurfaceVariant
    }
    Repeater {
        model: panel.invites.expanded ? panel.invites.invites : null
        RowLayout {
            id: inviteRow
            required property string email
            required property string status
            required property bool expired
            objectName: "invite_" + email
            width: panel.width
            spacing: 8
            Icon {
                name: inviteRow.expired ? "schedule" : "mail"
                size: 20
                color: inviteRow.expired ? panel.colors.error : panel.colors.onSurfaceVariant
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                AppText {
                    Layout.fillWidth: true
                    text: inviteRow.email
                    font: CorvaneApp.theme.fonts.bodyLarge
                    color: panel.colors.onSurface
                    elide: Text.ElideRight
                }
                AppText {
                    objectName: "inviteStatus_" + inviteRow.email
                    Layout.fillWidth: true
                    text: inviteRow.status
                    font: CorvaneApp.theme.fonts.bodySmall
                    color: inviteRow.expired ? panel.colors.error : panel.colors.onSurfaceVariant
                    elide: Text.ElideRight
                }
            }
            TextButton {
                objectName: "renewInvite_" + inviteRow.email
                text: "New code"
                enabled: !panel.invites.busy
                onClicked: panel.invites.renew(inviteRow.email)
            }
            TextButton {
                objectName: "removeInvite_" + inviteRow.email
                text: "Remove"
                enabled: !panel.invites.busy
                onClicked: panel.invites.remove(inviteRow.email)
            }
        }
    }
}
