// One log entry in a sheet: the name (a lock when private) with Edit and
// Delete, the day and kind, the note as written, and when it was created and
// last updated. It shows the entry as it was when opened. Delete asks first.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "logDetailsSheet"

    // {name, isPrivate, dateLine, note, stamps}
    property var details: ({})
    readonly property var colors: CorvaneApp.theme.colors

    signal editRequested()
    signal deleteConfirmed()

    function show() {
        flick.contentY = 0
        open()
    }

    // As tall as what it shows, scrolling only when the window is shorter.
    fitHeight: flick.contentHeight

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

            RowLayout {
                spacing: 4
                Layout.fillWidth: true
                AppText {
                    objectName: "detailsName"
                    text: sheet.details.name || ""
                    font: CorvaneApp.theme.fonts.headlineMedium
                    color: sheet.colors.onSurface
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Icon {
                    objectName: "detailsPrivate"
                    visible: sheet.details.isPrivate === true
                    name: "lock"
                    size: 22
                    color: sheet.colors.onSurfaceVariant
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 9
                }
                IconButton {
                    objectName: "detailsEdit"
                    iconName: "edit"
                    toolTip: "Edit"
                    Layout.alignment: Qt.AlignTop
                    onClicked: sheet.editRequested()
                }
                IconButton {
                    objectName: "detailsDelete"
                    iconName: "delete"
                    toolTip: "Delete"
                    Layout.alignment: Qt.AlignTop
                    onClicked: confirm.open()
                }
            }

            AppText {
                objectName: "detailsDate"
                text: sheet.details.dateLine || ""
                font: CorvaneApp.theme.fonts.titleMedium
                color: sheet.colors.primary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            AppText {
                objectName: "detailsNote"
                text: sheet.details.note || ""
                font: CorvaneApp.theme.fonts.bodyLarge
                lineHeight: 1.2
                color: sheet.colors.onSurface
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            AppText {
                objectName: "detailsStamps"
                text: sheet.details.stamps || ""
                font: CorvaneApp.theme.fonts.bodySmall
                color: sheet.colors.onSurfaceVariant
                Layout.fillWidth: true
                Layout.topMargin: 4
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "deleteLogEntryDialog"
        title: "Delete log entry?"
        text: "This cannot be undone."
        actionText: "Delete"
        destructive: true
        onAccepted: sheet.deleteConfirmed()
    }
}
