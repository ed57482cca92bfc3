// The sheet that writes or edits one special request.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "specialRequestSheet"

    property PrayerScreenState screen
    property string editId
    readonly property var colors: CorvaneApp.theme.colors

    function openAdd() {
        editId = ""
        field.text = ""
        open()
        field.forceActiveFocus()
    }

    function openEdit(id) {
        editId = id
        field.text = screen.specialRequestText(id)
        open()
        field.forceActiveFocus()
    }

    function save() {
        if (screen.saveSpecialRequest(editId, field.text))
            close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 16

        AppLabel {
            objectName: "specialRequestTitle"
            text: sheet.editId === "" ? "Add special request" : "Edit special request"
            font.pixelSize: 24
            color: sheet.colors.onSurface
            Layout.fillWidth: true
        }
        PrayerTextArea {
            id: field
            objectName: "specialRequestField"
            label: "Request"
            placeholderText: "e.g., Pray for wisdom in a hard conversation…"
            Layout.fillWidth: true
            Layout.topMargin: 6
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "specialRequestCancel"
                text: "Cancel"
                onClicked: sheet.close()
            }
            FilledButton {
                objectName: "specialRequestSave"
                text: sheet.editId === "" ? "Save" : "Update"
                iconName: "save"
                onClicked: sheet.save()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
