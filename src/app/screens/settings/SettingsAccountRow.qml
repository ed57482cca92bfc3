// The account row: who is signed in, and "Sign in" or "Log out".
import QtQuick
import QtQuick.Layouts
import Corvane

Item {
    id: row
    objectName: "accountRow"
    required property SettingsScreenState settings
    implicitHeight: layout.implicitHeight + 16

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 16
        Icon {
            objectName: "accountIcon"
            name: row.settings.accountIcon
            color: CorvaneApp.theme.colors.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            AppText {
                objectName: "accountTitle"
                Layout.fillWidth: true
                text: row.settings.accountTitle
                font: CorvaneApp.theme.fonts.bodyLarge
                color: CorvaneApp.theme.colors.onSurface
                elide: Text.ElideRight
            }
            AppText {
                objectName: "accountSubtitle"
                Layout.fillWidth: true
                text: row.settings.accountSubtitle
                font: CorvaneApp.theme.fonts.bodyMedium
                color: CorvaneApp.theme.colors.onSurfaceVariant
                wrapMode: Text.Wrap
            }
            AppText {
                objectName: "accountServer"
                Layout.fillWidth: true
                visible: text !== ""
                text: CorvaneApp.place.serverLine
                font: CorvaneApp.theme.fonts.bodySmall
                color: CorvaneApp.theme.colors.onSurfaceVariant
                elide: Text.ElideMiddle
            }
        }
        TextButton {
            objectName: "accountButton"
            text: row.settings.accountButton
            onClicked: row.settings.accountAction()
        }
    }
}
