// The sheet that adds a prayer request for one person: the request, and
// whether it is shared with the pastoral team or kept private.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "personRequestSheet"

    property var card: null
    property bool isPrivate: false
    readonly property var colors: CorvaneApp.theme.colors

    function openFor(memberCard) {
        card = memberCard
        isPrivate = false
        field.text = ""
        open()
        field.forceActiveFocus()
    }

    function save() {
        if (card && card.cardState.addRequest(field.text, isPrivate))
            close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 12

        AppLabel {
            text: "Add prayer request"
            font.pixelSize: 24
            color: sheet.colors.onSurface
            Layout.fillWidth: true
        }
        AppLabel {
            objectName: "personRequestName"
            text: sheet.card ? sheet.card.memberName : ""
            font.pixelSize: 15
            color: sheet.colors.onSurfaceVariant
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        PrayerTextArea {
            id: field
            objectName: "personRequestField"
            label: "Request"
            placeholderText: "e.g., Pray for wisdom in a hard conversation…"
            Layout.fillWidth: true
            Layout.topMargin: 6
        }
        AppLabel {
            text: "Visibility"
            font.pixelSize: 14
            font.weight: Font.Medium
            color: sheet.colors.onSurface
            Layout.topMargin: 4
        }
        RowLayout {
            spacing: 8
            AppChip {
                objectName: "teamChoice"
                text: "Shared with team"
                iconName: "groups"
                showCheck: false
                selected: !sheet.isPrivate
                onClicked: sheet.isPrivate = false
            }
            AppChip {
                objectName: "privateChoice"
                text: "Private"
                iconName: "lock"
                showCheck: false
                selected: sheet.isPrivate
                onClicked: sheet.isPrivate = true
            }
        }
        AppLabel {
            objectName: "visibilityHelp"
            text: sheet.isPrivate ? "Visible only to you." : "Visible to pastors and approved leaders."
            font.pixelSize: 13
            color: sheet.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "personRequestCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            FilledButton {
                objectName: "personRequestSave"
                text: "Save"
                iconName: "save"
                onClicked: sheet.save()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
