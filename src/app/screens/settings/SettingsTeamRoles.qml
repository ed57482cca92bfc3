// "Team roles" (admins only): every member of the church with their admin and
// pastoral access, and a Remove button on every row but the user's own.
import QtQuick
import QtQuick.Layouts
import Corvane

Column {
    id: panel
    objectName: "teamRolesPanel"
    required property SettingsScreenState settings
    readonly property ChurchRoles roles: settings.roles
    readonly property var colors: CorvaneApp.theme.colors
    spacing: 8
    topPadding: 8

    Rectangle {
        width: parent.width
        height: 1
        color: panel.colors.outlineVariant
    }
    SettingsPanelHeader {
        objectName: "teamRolesHeader"
        width: parent.width
        title: "Team roles"
        open: panel.roles.expanded
        onClicked: panel.roles.toggle()
    }
    AppText {
        width: parent.width
        text: panel.roles.expanded ? "Admins can manage who has church administration and pastoral access."
                                   : "Tap to manage church roles."
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodySmall
        color: panel.colors.onSurfaceVariant
    }
    ProgressRing {
        objectName: "membersProgress"
        visible: panel.roles.expanded && panel.roles.loading
        anchors.horizontalCenter: parent.horizontalCenter
        size: 32
    }
    AppText {
        objectName: "noMembers"
        visible: panel.roles.expanded && !panel.roles.loading && panel.roles.members.count === 0
        text: "No church members loaded yet."
        font: CorvaneApp.theme.fonts.bodyMedium
        color: panel.colors.onSurfaceVariant
    }
    Repeater {
        model: panel.roles.members
        AppCard {
            id: memberCard
            required property string uid
            required property string name
            required property bool isAdmin
            required property bool isPastor
            required property bool isSelf
            objectName: "memberCard_" + uid
            visible: panel.roles.expanded && !panel.roles.loading
            width: panel.width
            outlined: true
            padding: 12
            ColumnLayout {
                width: parent.width
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    AppText {
                        objectName: "memberName"
                        Layout.fillWidth: true
                        text: memberCard.name
                        font: CorvaneApp.theme.fonts.titleMedium
                        color: panel.colors.onSurface
                        elide: Text.ElideRight
                    }
                    TextButton {
                        objectName: "removeMember_" + memberCard.uid
                        visible: !memberCard.isSelf
                        text: "Remove"
                        iconName: "person_remove"
                        onClicked: panel.roles.remove(memberCard.uid)
                    }
                }
                AppSwitch {
                    objectName: "adminSwitch_" + memberCard.uid
                    Layout.fillWidth: true
                    leftPadding: 4
                    text: "Admin access"
                    checked: memberCard.isAdmin
                    onToggled: {
                        panel.roles.setAdminAccess(memberCard.uid, checked)
                        checked = Qt.binding(() => memberCard.isAdmin)
                    }
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    text: "Can manage church settings and team roles."
                    wrapMode: Text.Wrap
                    font: CorvaneApp.theme.fonts.bodySmall
                    color: panel.colors.onSurfaceVariant
                }
                AppSwitch {
                    objectName: "pastorSwitch_" + memberCard.uid
                    Layout.fillWidth: true
                    leftPadding: 4
                    text: "Pastoral access"
                    checked: memberCard.isPastor
                    enabled: !memberCard.isAdmin
                    onToggled: {
                        panel.roles.setPastoralAccess(memberCard.uid, checked)
                        checked = Qt.binding(() => memberCard.isPastor)
                    }
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    text: "Can view team prayer requests and pastoral tools."
                    wrapMode: Text.Wrap
                    font: CorvaneApp.theme.fonts.bodySmall
                    color: panel.colors.onSurfaceVariant
                }
            }
        }
    }
}
