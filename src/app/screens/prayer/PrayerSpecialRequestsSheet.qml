// The special requests sheet (the dock's "Add"): the user's active special
// requests, and the answered ones with the answered person requests the user
// may see.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "specialRequestsSheet"

    property PrayerScreenState screen
    readonly property var colors: CorvaneApp.theme.colors

    function show() {
        flick.contentY = 0
        open()
    }
    // A new special request: its editor over this sheet.
    function addRequest() { requestSheet.openAdd() }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: 8
            width: flick.width - 16
            spacing: 12

            AppLabel {
                text: "Special Requests"
                font.pixelSize: 26
                color: sheet.colors.onSurface
                Layout.fillWidth: true
            }
            AppLabel {
                text: "General prayer requests and answered requests live here."
                font.pixelSize: 14
                color: sheet.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            // ---- active special requests ----
            AppCard {
                objectName: "specialRequestsCard"
                Layout.fillWidth: true
                color: sheet.colors.surfaceContainer
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        AppLabel {
                            text: "Special Requests"
                            font.pixelSize: 17
                            font.weight: Font.Medium
                            color: sheet.colors.onSurface
                            Layout.fillWidth: true
                        }
                        TonalButton {
                            objectName: "addSpecialButton"
                            text: "Add"
                            iconName: "add"
                            onClicked: requestSheet.openAdd()
                        }
                    }
                    AppLabel {
                        objectName: "noActiveText"
                        visible: sheet.screen.activeRequests.count === 0
                        text: "No active special requests."
                        font.pixelSize: 14
                        color: sheet.colors.onSurfaceVariant
                    }
                    Repeater {
                        model: sheet.screen.activeRequests
                        delegate: RowLayout {
                            id: activeRow
                            required property int index
                            required property string requestId
                            required property string requestKey
                            required property string text
                            objectName: "activeRow_" + index
                            Layout.fillWidth: true
                            spacing: 10
                            Rectangle {
                                width: 8
                                height: 8
                                radius: 4
                                color: sheet.colors.primary
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 7
                            }
                            AppLabel {
                                objectName: "activeText"
                                text: activeRow.text
                                font.pixelSize: 15
                                color: sheet.colors.onSurface
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            IconButton {
                                objectName: "activeMenuButton"
                                iconName: "more_vert"
                                toolTip: "More options"
                                Layout.alignment: Qt.AlignTop
                                onClicked: activeMenu.popup()
                                AppMenu {
                                    id: activeMenu
                                    Material.background: sheet.colors.surfaceContainerHigh
                                    Material.foreground: sheet.colors.onSurface
                                    MenuItem {
                                        objectName: "editItem"
                                        text: "Edit"
                                        onTriggered: requestSheet.openEdit(activeRow.requestKey)
                                    }
                                    MenuItem {
                                        objectName: "markAnsweredItem"
                                        text: "Mark as answered"
                                        onTriggered: sheet.screen.markSpecialAnswered(activeRow.requestId)
                                    }
                                    MenuItem {
                                        objectName: "deleteItem"
                                        text: "Delete"
                                        onTriggered: {
                                            confirmDelete.requestId = activeRow.requestId
                                            confirmDelete.title = "Delete request?"
                                            confirmDelete.open()
                                        }
                                    }
                                }
                            }
                        }
                    }
                    AppLabel {
                        objectName: "activeMoreText"
                        visible: text !== ""
                        text: sheet.screen.activeMoreText
                        font.pixelSize: 13
                        color: sheet.colors.onSurfaceVariant
                    }
                }
            }

            // ---- answered ----
            AppCard {
                objectName: "answeredCard"
                Layout.fillWidth: true
                color: sheet.colors.surfaceContainer
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        AppLabel {
                            text: "Answered"
                            font.pixelSize: 17
                            font.weight: Font.Medium
                            color: sheet.colors.onSurface
                        }
                        Rectangle {
                            implicitWidth: Math.max(24, totalLabel.implicitWidth + 12)
                            implicitHeight: 22
                            radius: 11
                            color: sheet.colors.secondaryContainer
                            AppLabel {
                                id: totalLabel
                                objectName: "answeredTotal"
                                anchors.centerIn: parent
                                text: sheet.screen.answeredTotal
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: sheet.colors.onSecondaryContainer
                            }
                        }
                        Item { Layout.fillWidth: true }
                        IconButton {
                            objectName: "answeredToggle"
                            iconName: sheet.screen.answeredOpen ? "keyboard_arrow_up" : "keyboard_arrow_down"
                            toolTip: sheet.screen.answeredOpen ? "Collapse" : "Expand"
                            onClicked: sheet.screen.toggleAnswered()
                        }
                    }
                    AppLabel {
                        objectName: "answeredClosedText"
                        visible: !sheet.screen.answeredOpen || sheet.screen.answeredTotal === 0
                        text: sheet.screen.answeredOpen ? "No answered requests yet." : sheet.screen.answeredClosedText
                        font.pixelSize: 14
                        color: sheet.colors.onSurfaceVariant
                    }
                    Repeater {
                        model: sheet.screen.answeredOpen ? sheet.screen.answeredRequests : null
                        delegate: RowLayout {
                            id: answeredRow
                            required property int index
                            required property string requestId
                            required property string text
                            objectName: "answeredRow_" + index
                            Layout.fillWidth: true
                            spacing: 10
                            Icon {
                                name: "check_circle"
                                size: 20
                                color: sheet.colors.primary
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 2
                            }
                            AppLabel {
                                text: answeredRow.text
                                font.pixelSize: 15
                                color: sheet.colors.onSurface
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            IconButton {
                                objectName: "answeredMenuButton"
                                iconName: "more_vert"
                                toolTip: "More options"
                                Layout.alignment: Qt.AlignTop
                                onClicked: answeredMenu.popup()
                                AppMenu {
                                    id: answeredMenu
                                    Material.background: sheet.colors.surfaceContainerHigh
                                    Material.foreground: sheet.colors.onSurface
                                    MenuItem {
                                        objectName: "markActiveItem"
                                        text: "Mark active"
                                        onTriggered: sheet.screen.markSpecialActive(answeredRow.requestId)
                                    }
                                    MenuItem {
                                        objectName: "deleteItem"
                                        text: "Delete"
                                        onTriggered: {
                                            confirmDelete.requestId = answeredRow.requestId
                                            confirmDelete.title = "Delete answered request?"
                                            confirmDelete.open()
                                        }
                                    }
                                }
                            }
                        }
                    }
                    AppLabel {
                        visible: sheet.screen.answeredOpen && text !== ""
                        text: sheet.screen.answeredMoreText
                        font.pixelSize: 13
                        color: sheet.colors.onSurfaceVariant
                    }
                    AppLabel {
                        objectName: "personRequestsHeading"
                        visible: sheet.screen.answeredOpen && sheet.screen.answeredPersonRequests.count > 0
                        text: "Person Prayer Requests"
                        font.pixelSize: 14
                        font.weight: Font.Medium
                        color: sheet.colors.onSurface
                        Layout.topMargin: sheet.screen.answeredRequests.count > 0 ? 10 : 0
                    }
                    Repeater {
                        model: sheet.screen.answeredOpen ? sheet.screen.answeredPersonRequests : null
                        delegate: RowLayout {
                            id: personRow
                            required property int index
                            required property string requestId
                            required property string text
                            required property string personLine
                            required property string addedBy
                            required property bool canManage
                            objectName: "answeredPersonRow_" + index
                            Layout.fillWidth: true
                            spacing: 10
                            Icon {
                                name: "check_circle"
                                size: 20
                                color: sheet.colors.primary
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 2
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                AppLabel {
                                    objectName: "answeredPersonText"
                                    text: personRow.text
                                    font.pixelSize: 15
                                    color: sheet.colors.onSurface
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                AppLabel {
                                    objectName: "answeredPersonLine"
                                    text: personRow.personLine
                                    font.pixelSize: 12
                                    color: sheet.colors.onSurfaceVariant
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                AppLabel {
                                    visible: personRow.addedBy !== ""
                                    text: personRow.addedBy
                                    font.pixelSize: 12
                                    color: sheet.colors.onSurfaceVariant
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                            }
                            IconButton {
                                objectName: "answeredPersonMenuButton"
                                visible: personRow.canManage
                                iconName: "more_vert"
                                toolTip: "More options"
                                Layout.alignment: Qt.AlignTop
                                onClicked: personMenu.popup()
                                AppMenu {
                                    id: personMenu
                                    Material.background: sheet.colors.surfaceContainerHigh
                                    Material.foreground: sheet.colors.onSurface
                                    MenuItem {
                                        objectName: "deleteItem"
                                        text: "Delete"
                                        onTriggered: {
                                            const prompt = sheet.screen.deleteAnsweredPrompt(personRow.requestId)
                                            if (prompt === "")
                                                return
                                            confirmDeletePerson.requestId = personRow.requestId
                                            confirmDeletePerson.text = prompt
                                            confirmDeletePerson.open()
                                        }
                                    }
                                }
                            }
                        }
                    }
                    AppLabel {
                        visible: sheet.screen.answeredOpen && text !== ""
                        text: sheet.screen.answeredPersonMoreText
                        font.pixelSize: 13
                        color: sheet.colors.onSurfaceVariant
                    }
                }
            }
        }
    }

    PrayerRequestSheet {
        id: requestSheet
        screen: sheet.screen
    }

    ConfirmDialog {
        id: confirmDelete
        objectName: "deleteSpecialDialog"
        property string requestId
        text: "This cannot be undone."
        actionText: "Delete"
        destructive: true
        onAccepted: sheet.screen.removeSpecialRequest(requestId)
    }

    ConfirmDialog {
        id: confirmDeletePerson
        objectName: "deleteAnsweredPersonDialog"
        property string requestId
        title: "Delete answered prayer request?"
        actionText: "Delete"
        destructive: true
        onAccepted: sheet.screen.deleteAnsweredPersonRequest(requestId)
    }
}
