// The body of "Church Settings": without a church the join and create cards;
// with one the current church, the role, "Switch church" / "Leave church",
// then (admins) "Team roles", and the two sheet panels.
import QtQuick
import QtQuick.Layouts
import Corvane

Column {
    id: section
    required property SettingsScreenState settings
    readonly property ChurchMembership church: settings.church
    readonly property var colors: CorvaneApp.theme.colors

    spacing: 12
    leftPadding: 16
    rightPadding: 16
    readonly property real innerWidth: width - leftPadding - rightPadding

    AppText {
        objectName: "churchError"
        width: section.innerWidth
        visible: text !== ""
        text: section.church.error
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodyMedium
        color: section.colors.error
    }

    // ----- without a church: join and create -----
    AppCard {
        id: joinCard
        objectName: "joinCard"
        visible: !section.settings.hasChurch
        width: section.innerWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            SectionHeader { text: "Join an existing church" }
            AppTextField {
                id: joinField
                objectName: "joinChurchIdField"
                Layout.fillWidth: true
                label: "Church ID"
                labelBackground: joinCard.color
                text: section.church.joinChurchId
                enabled: !section.church.busy
                onTextEdited: section.church.joinChurchId = text
                onAccepted: CorvaneApp.place.isTeamServer ? joinCodeField.forceActiveFocus() : section.church.join()
            }
            // On a team server a church is joined with the code of its invitation.
            AppTextField {
                id: joinCodeField
                objectName: "joinCodeField"
                visible: CorvaneApp.place.isTeamServer
                Layout.fillWidth: true
                label: "Invitation code"
                labelBackground: joinCard.color
                placeholderText: "XXXX-XXXX-XXXX"
                supportingText: "From your invitation mail, or from an admin of the church."
                inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhPreferUppercase
                text: section.church.joinCode
                enabled: !section.church.busy
                onTextEdited: section.church.joinCode = text
                onAccepted: section.church.join()
            }
            FilledButton {
                objectName: "joinButton"
                Layout.fillWidth: true
                text: "Join"
                busy: section.church.busy
                onClicked: section.church.join()
            }
        }
    }

    AppCard {
        id: createCard
        objectName: "createCard"
        visible: !section.settings.hasChurch
        width: section.innerWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            SectionHeader { text: "Create a new church profile" }
            AppTextField {
                objectName: "churchNameField"
                Layout.fillWidth: true
                label: "Church name"
                labelBackground: createCard.color
                text: section.church.churchName
                enabled: !section.church.busy
                onTextEdited: section.church.churchName = text
            }
            AppTextField {
                objectName: "churchIdField"
                Layout.fillWidth: true
                label: "Church ID (optional)"
                labelBackground: createCard.color
                supportingText: "Lowercase letters, numbers, and underscores only. If empty, we will generate one from the name.\nExample: your_church_and_city"
                text: section.church.wantedChurchId
                enabled: !section.church.busy
                onTextEdited: section.church.wantedChurchId = text
                onAccepted: section.church.create()
            }
            FilledButton {
                objectName: "createButton"
                Layout.fillWidth: true
                text: "Create"
                busy: section.church.busy
                onClicked: section.church.create()
            }
        }
    }

    // ----- with a church -----
    Column {
        visible: section.settings.hasChurch
        width: section.innerWidth
        spacing: 8
        AppText {
            objectName: "currentChurchLine"
            width: parent.width
            text: section.church.currentChurchLine
            wrapMode: Text.Wrap
            font: CorvaneApp.theme.fonts.labelLarge
            color: section.colors.onSurface
        }
        AppText {
            objectName: "roleLine"
            text: section.church.roleLine
            font: CorvaneApp.theme.fonts.bodyMedium
            color: section.colors.onSurfaceVariant
        }
        RowLayout {
            width: parent.width
            spacing: 12
            OutlinedButton {
                objectName: "switchChurchButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Switch church"
                enabled: !section.church.busy
                onClicked: section.church.switchChurch()
            }
            FilledButton {
                objectName: "leaveChurchButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "Leave church"
                enabled: !section.church.busy
                onClicked: section.church.leave()
            }
        }
    }

    SettingsTeamRoles {
        visible: section.settings.hasChurch && section.church.isChurchAdmin
        width: section.innerWidth
        settings: section.settings
    }

    SettingsInvites {
        visible: section.settings.hasChurch && section.church.isChurchAdmin && CorvaneApp.place.isTeamServer
        width: section.innerWidth
        settings: section.settings
    }

    Rectangle {
        visible: section.settings.hasChurch
        width: section.innerWidth
        height: 1
        color: section.colors.outlineVariant
    }
    SettingsSheetPanel {
        objectName: "peopleSheetPanel"
        visible: section.settings.hasChurch
        width: section.innerWidth
        panel: section.settings.peopleSheet
        prefix: "peopleSheet"
    }
    Rectangle {
        visible: section.settings.hasChurch
        width: section.innerWidth
        height: 1
        color: section.colors.outlineVariant
    }
    SettingsSheetPanel {
        objectName: "sermonSheetPanel"
        visible: section.settings.hasChurch
        width: section.innerWidth
        panel: section.settings.sermonSheet
        prefix: "sermonSheet"
    }
}
