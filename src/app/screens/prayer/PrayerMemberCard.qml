// One member of a household with the person's active prayer requests that
// the user may see: add one, mark one answered or delete it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

AppCard {
    id: card

    property PrayerScreenState screen
    property string memberPersonId
    property string memberName
    property string memberHouseholdId
    property bool memberIsChild
    readonly property alias cardState: memberState
    readonly property var colors: CorvaneApp.theme.colors
    signal addRequested(var card)

    color: colors.surfaceContainer

    PrayerMemberCardState {
        id: memberState
        screen: card.screen
        personId: card.memberPersonId
        name: card.memberName
        householdId: card.memberHouseholdId
        isChild: card.memberIsChild
    }

    ColumnLayout {
        width: parent.width
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                AppLabel {
                    objectName: "memberTitle"
                    text: memberState.title
                    font.pixelSize: 17
                    font.weight: Font.Medium
                    color: card.colors.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Rectangle {
                    visible: memberState.isChild
                    implicitWidth: childLabel.implicitWidth + 12
                    implicitHeight: 20
                    radius: 6
                    color: card.colors.tertiaryContainer
                    AppLabel {
                        id: childLabel
                        anchors.centerIn: parent
                        text: "Child"
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: card.colors.onTertiaryContainer
                    }
                }
            }
            TonalButton {
                objectName: "memberAddButton"
                text: "Add"
                iconName: "add"
                onClicked: if (memberState.canStartAdd()) card.addRequested(card)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: box.implicitHeight + 24
            radius: 10
            color: card.colors.surfaceContainerLow
            border.width: 1
            border.color: card.colors.outlineVariant

            ColumnLayout {
                id: box
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8

                AppLabel {
                    text: "Prayer Requests"
                    font.pixelSize: 13
                    font.weight: Font.Medium
                    color: card.colors.onSurfaceVariant
                }

                RowLayout {
                    visible: memberState.bodyState !== PrayerMemberCardState.List
                    spacing: 8
                    Layout.fillWidth: true
                    ProgressRing {
                        visible: memberState.bodyState === PrayerMemberCardState.Loading
                        running: visible
                        size: 16
                        lineWidth: 2
                    }
                    AppLabel {
                        objectName: "memberBodyText"
                        text: memberState.bodyText
                        font.pixelSize: 14
                        color: memberState.bodyState === PrayerMemberCardState.Error ? card.colors.error
                                                                                    : card.colors.onSurfaceVariant
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                Repeater {
                    model: memberState.requests
                    delegate: RowLayout {
                        id: requestRow
                        required property int index
                        required property string requestId
                        required property string text
                        required property string visibilityLabel
                        required property string visibilityIcon
                        required property string addedBy
                        required property bool canManage
                        objectName: "requestRow_" + index
                        Layout.fillWidth: true
                        spacing: 10
                        Icon {
                            name: requestRow.visibilityIcon
                            size: 20
                            color: card.colors.primary
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 2
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            AppLabel {
                                objectName: "requestText"
                                text: requestRow.text
                                font.pixelSize: 15
                                color: card.colors.onSurface
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                            AppLabel {
                                objectName: "requestVisibility"
                                text: requestRow.visibilityLabel
                                font.pixelSize: 12
                                color: card.colors.onSurfaceVariant
                            }
                            AppLabel {
                                objectName: "requestAddedBy"
                                visible: requestRow.addedBy !== ""
                                text: requestRow.addedBy
                                font.pixelSize: 12
                                color: card.colors.onSurfaceVariant
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                        }
                        IconButton {
                            objectName: "requestMenuButton"
                            visible: requestRow.canManage
                            iconName: "more_vert"
                            toolTip: "Prayer request actions"
                            Layout.alignment: Qt.AlignTop
                            onClicked: menu.popup()
                            AppMenu {
                                id: menu
                                objectName: "requestMenu"
                                MenuItem {
                                    objectName: "markAnsweredItem"
                                    text: "Mark as answered"
                                    onTriggered: memberState.markAnswered(requestRow.requestId)
                                }
                                MenuItem {
                                    objectName: "deleteItem"
                                    text: "Delete"
                                    onTriggered: {
                                        const prompt = memberState.deletePrompt()
                                        if (prompt === "")
                                            return
                                        confirmDelete.requestId = requestRow.requestId
                                        confirmDelete.text = prompt
                                        confirmDelete.open()
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "deleteRequestDialog"
        property string requestId
        title: "Delete prayer request?"
        actionText: "Delete"
        destructive: true
        onAccepted: memberState.deleteRequest(requestId)
    }
}
