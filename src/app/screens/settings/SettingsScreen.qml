// The settings screen: the account row and the church's settings for a user
// without a church; with one, four sections (Account, Home, Display, Church
// Settings) that start closed. It is the gate's root for a user without a
// church, and a page on top of the home screen (then with a back button).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

Item {
    id: screen
    objectName: "settingsScreen"

    readonly property var colors: CorvaneApp.theme.colors
    // Pushed on the navigation stack (from home), not the gate's root.
    readonly property bool pushed: StackView.view !== null
    property alias controller: screenState

    SettingsScreenState { id: screenState }

    Rectangle {
        anchors.fill: parent
        color: screen.colors.surface
    }

    // The top bar.
    RowLayout {
        id: topBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 64
        anchors.leftMargin: screen.pushed ? 8 : 16
        anchors.rightMargin: 16
        spacing: 8
        IconButton {
            objectName: "settingsBack"
            visible: screen.pushed
            iconName: "arrow_back"
            toolTip: "Back"
            iconColor: screen.colors.onSurface
            onClicked: CorvaneApp.pop()
        }
        AppText {
            Layout.fillWidth: true
            text: "Settings"
            font: CorvaneApp.theme.fonts.titleLarge
            color: screen.colors.onSurface
            elide: Text.ElideRight
        }
    }

    Flickable {
        id: scroller
        objectName: "settingsScroll"
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: width
        contentHeight: content.height + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Loader {
            id: content
            objectName: "settingsLayout"
            x: Math.max(16, (scroller.width - width) / 2)
            y: 8
            width: Math.min(scroller.width - 32, 720)
            sourceComponent: screenState.hasChurch ? withChurch : withoutChurch
        }
    }

    Component {
        id: withoutChurch
        Column {
            objectName: "layoutWithoutChurch"
            spacing: 8
            SectionHeader { text: "Account"; leftPadding: 16 }
            SettingsAccountRow { width: parent.width; settings: screenState }
            ExpandableSection {
                objectName: "churchSection"
                width: parent.width
                title: "Church Settings"
                subtitle: screenState.church.titleLine
                expanded: true
                SettingsChurchSection { width: parent.width; settings: screenState }
            }

            // ----- backups of this computer's store -----
            ExpandableSection {
                objectName: "backupSection"
                width: parent.width
                title: "Backups"
                visible: backupBody.panel.available
                SettingsBackupSection { id: backupBody; objectName: "backupBody"; width: parent.width }
            }
        }
    }

    Component {
        id: withChurch
        Column {
            objectName: "layoutWithChurch"
            spacing: 4

            ExpandableSection {
                objectName: "accountSection"
                width: parent.width
                title: "Account"
                Column {
                    width: parent.width
                    spacing: 12
                    SettingsAccountRow { width: parent.width; settings: screenState }
                    SettingsProfileCard { x: 16; width: parent.width - 32; settings: screenState }
                    AppText {
                        x: 16
                        width: parent.width - 32
                        text: "Settings are saved locally. When you are signed in, they also sync to your account so your preferences follow you across devices."
                        wrapMode: Text.Wrap
                        font: CorvaneApp.theme.fonts.bodySmall
                        color: screen.colors.onSurfaceVariant
                    }
                }
            }

            ExpandableSection {
                objectName: "homeSection"
                width: parent.width
                title: "Home"
                Column {
                    width: parent.width
                    Repeater {
                        model: screenState.homeCards
                        AppSwitch {
                            id: cardSwitch
                            required property string title
                            required property bool shown
                            objectName: "homeSwitch_" + title
                            width: parent.width - 8
                            leftPadding: 16
                            text: title
                            checked: shown
                            onToggled: {
                                screenState.setCardVisible(title, checked)
                                checked = Qt.binding(() => cardSwitch.shown)
                            }
                        }
                    }
                }
            }

            ExpandableSection {
                objectName: "notificationsSection"
                width: parent.width
                title: "Notifications"
                Column {
                    width: parent.width
                    spacing: 4
                    AppSwitch {
                        id: remindersSwitch
                        objectName: "followUpRemindersSwitch"
                        width: parent.width - 8
                        leftPadding: 16
                        text: "Follow-up reminders"
                        checked: CorvaneApp.appState.followUpReminders
                        onToggled: {
                            CorvaneApp.appState.setFollowUpReminders(checked)
                            checked = Qt.binding(() => CorvaneApp.appState.followUpReminders)
                        }
                    }
                    AppText {
                        x: 16
                        width: parent.width - 32
                        text: "A desktop notification when the app starts and once a day, naming the follow-ups that are due today or overdue."
                        wrapMode: Text.Wrap
                        font: CorvaneApp.theme.fonts.bodySmall
                        color: screen.colors.onSurfaceVariant
                    }
                }
            }

            ExpandableSection {
                objectName: "displaySection"
                width: parent.width
                title: "Display"
                Column {
                    width: parent.width
                    leftPadding: 16
                    rightPadding: 16
                    spacing: 8
                    SectionHeader { text: "Appearance" }
                    SettingsThemeDropDown {
                        objectName: "themeDropDown"
                        width: Math.min(parent.width - 32, 320)
                        settings: screenState
                    }
                    SectionHeader { text: "Accent color" }
                    Flow {
                        width: parent.width - 32
                        spacing: 8
                        Repeater {
                            model: screenState.accentChips
                            AppChip {
                                required property var modelData
                                required property int index
                                objectName: "accentChip_" + modelData.name
                                text: modelData.name
                                swatch: modelData.color
                                selected: modelData.selected
                                onClicked: screenState.chooseAccent(index)
                            }
                        }
                    }
                }
            }

            ExpandableSection {
                objectName: "churchSection"
                width: parent.width
                title: "Church Settings"
                subtitle: screenState.church.titleLine
                SettingsChurchSection { width: parent.width; settings: screenState }
            }

            // ----- backups of this computer's store -----
            ExpandableSection {
                objectName: "backupSection"
                width: parent.width
                title: "Backups"
                visible: backupBody.panel.available
                SettingsBackupSection { id: backupBody; objectName: "backupBody"; width: parent.width }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "confirmDialog"
        title: screenState.confirmTitle
        text: screenState.confirmText
        actionText: screenState.confirmAction
        cancelText: screenState.confirmCancel
        destructive: screenState.confirmDestructive
        onAccepted: screenState.answerConfirm(true)
        onCanceled: screenState.answerConfirm(false)
    }
    Connections {
        target: screenState
        function onConfirmChanged() {
            if (screenState.confirmOpen)
                confirm.open()
        }
    }
}
