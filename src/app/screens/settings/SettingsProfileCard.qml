// The Profile card: first and last name, "Save profile" and its status line.
import QtQuick
import QtQuick.Layouts
import Corvane

AppCard {
    id: card
    objectName: "profileCard"
    required property SettingsScreenState settings

    ColumnLayout {
        width: parent.width
        spacing: 12
        AppText {
            text: "Profile"
            font.family: CorvaneApp.theme.fonts.titleMedium.family
            font.pixelSize: CorvaneApp.theme.fonts.titleMedium.pixelSize
            font.weight: Font.Bold
            color: CorvaneApp.theme.colors.onSurface
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 12
            AppTextField {
                objectName: "profileFirstName"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: "First name"
                labelBackground: card.color
                text: card.settings.firstName
                enabled: !card.settings.savingProfile
                onTextEdited: card.settings.firstName = text
                onAccepted: card.settings.submitProfile()
            }
            AppTextField {
                objectName: "profileLastName"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                label: "Last name"
                labelBackground: card.color
                text: card.settings.lastName
                enabled: !card.settings.savingProfile
                onTextEdited: card.settings.lastName = text
                onAccepted: card.settings.submitProfile()
            }
        }
        FilledButton {
            objectName: "saveProfileButton"
            Layout.fillWidth: true
            text: "Save profile"
            busy: card.settings.savingProfile
            onClicked: card.settings.submitProfile()
        }
        AppText {
            objectName: "profileMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.settings.profileMsg
            wrapMode: Text.Wrap
            font: CorvaneApp.theme.fonts.bodySmall
            color: CorvaneApp.theme.colors.onSurfaceVariant
        }
    }
}
