// "Invitations" (admins, on a team server): the e-mail addresses that may join
// the church by its Church ID, with a field to add one and Remove on each.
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
        text: "On the team server only invited addresses can join this church."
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
            enabled: !panel.invites.busy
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
    ProgressRing {
        visible: panel.invites.expanded && panel.invites.loading
        anchors.horizontalCenter: parent.horizontalCenter
        size: 32
    }
    AppText {
        objectName: "noInvites"
        visible: panel.invites.expanded && !panel.invites.loading && panel.invites.emails.length === 0
        text: "Nobody is invited yet."
        font: CorvaneApp.theme.fonts.bodyMedium
        color: panel.colors.onSurfaceVariant
    }
    Repeater {
        model: panel.invites.expanded ? panel.invites.emails : []
        RowLayout {
            id: inviteRow
            required property string modelData
            objectName: "invite_" + modelData
            width: panel.width
            spacing: 8
            Icon {
                name: "mail"
                size: 20
            }
            AppText {
                Layout.fillWidth: true
                text: inviteRow.modelData
                font: CorvaneApp.theme.fonts.bodyLarge
                color: panel.colors.onSurface
                elide: Text.ElideRight
            }
            TextButton {
                objectName: "removeInvite_" + inviteRow.modelData
                text: "Remove"
                enabled: !panel.invites.busy
                onClicked: panel.invites.remove(inviteRow.modelData)
            }
        }
    }
}
