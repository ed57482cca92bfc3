// The sheet that writes or edits one special request. Once saved it reads
// "Saving…" while it slides away, and takes no second save.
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
    // The text it opened with, and whether the request has been saved.
    property string startText
    property bool saving: false

    dirty: !saving && field.text !== startText
    busy: saving

    function openAdd() {
        editId = ""
        field.text = ""
        opening()
    }

    function openEdit(id) {
        editId = id
        field.text = screen.specialRequestText(id)
        opening()
    }

    function opening() {
        startText = field.text
        saving = false
        screen.clearSpecialRequestError()
        open()
        field.forceActiveFocus()
    }

    function save() {
        if (saving)
            return
        if (screen.saveSpecialRequest(editId, field.text)) {
            saving = true
            close()
        } else {
            field.forceActiveFocus()
        }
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
        NoteArea {
            id: field
            objectName: "specialRequestField"
            label: "Request"
            placeholderText: "e.g., Pray for wisdom in a hard conversation…"
            minLines: 3
            maxLines: 8
            labelBackground: sheet.colors.surfaceContainerLow
            errorText: sheet.screen ? sheet.screen.specialRequestError : ""
            Layout.fillWidth: true
            Layout.topMargin: 6
            onTextChanged: if (sheet.screen) sheet.screen.clearSpecialRequestError()
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "specialRequestCancel"
                text: "Cancel"
                enabled: !sheet.saving
                onClicked: sheet.close()
            }
            FilledButton {
                objectName: "specialRequestSave"
                text: sheet.saving ? "Saving…" : sheet.editId === "" ? "Save" : "Update"
                iconName: "save"
                enabled: !sheet.saving
                onClicked: sheet.save()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
