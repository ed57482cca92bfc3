// The follow-up editor in a sheet: the person field with suggestions, the
// reason, the due day through the date picker, Cancel and Save. The sheet
// closes once the follow-up is stored; a refused save leaves it open with
// everything typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "followUpEditorSheet"

    property FollowUpEditorState editor
    readonly property var colors: CorvaneApp.theme.colors

    dirty: editor !== null && editor.dirty
    busy: editor !== null && editor.saving
    onClosed: if (editor && editor.isOpen) editor.cancel()

    Connections {
        target: sheet.editor
        function onOpenChanged() {
            if (sheet.editor.isOpen && !sheet.visible) {
                note.text = sheet.editor.note
                flick.contentY = 0
                sheet.open()
                picker.field.forceActiveFocus()
            } else if (!sheet.editor.isOpen && sheet.visible) {
                sheet.close()
            }
        }
        // A blank field: the cursor goes there, with its message under it.
        function onInvalid(field) {
            const item = field === "note" ? note : picker.field
            item.forceActiveFocus()
            sheet.afterLayout(function () { sheet.showInView(item) })
        }
    }

    // Scrolls the content so that `item` (and its message) is in sight.
    function showInView(item) {
        const p = item.mapToItem(body, 0, 0)
        const bottom = p.y + item.height + 24
        if (p.y < flick.contentY)
            flick.contentY = Math.max(0, p.y - 8)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height)
    }

    // As tall as what it shows, scrolling only when the window is shorter.
    fitHeight: flick.contentHeight

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: body.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            x: 8
            y: 8
            width: flick.width - 16
            spacing: 16

            AppText {
                objectName: "editorTitle"
                text: sheet.editor ? sheet.editor.title : ""
                font: CorvaneApp.theme.fonts.headlineSmall
                color: sheet.colors.onSurface
                Layout.fillWidth: true
            }

            PersonPicker {
                id: picker
                controller: sheet.editor ? sheet.editor.person : null
                busy: sheet.editor !== null && sheet.editor.saving
                errorText: sheet.editor ? sheet.editor.nameError : ""
                labelBackground: sheet.color
                Layout.fillWidth: true
            }

            NoteArea {
                id: note
                objectName: "noteField"
                label: "Reason / Notes"
                placeholderText: "Why do we need to follow up? (free text)"
                minLines: 3
                maxLines: 6
                labelBackground: sheet.color
                errorText: sheet.editor ? sheet.editor.noteError : ""
                Layout.fillWidth: true
                onTextEdited: sheet.editor.note = text
            }

            OutlinedButton {
                objectName: "dueButton"
                iconName: "calendar_today"
                text: sheet.editor ? sheet.editor.dueText : ""
                enabled: sheet.editor !== null && !sheet.editor.saving
                onClicked: datePicker.openAt(sheet.editor.dueDate)
            }

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Layout.topMargin: 8
                Item { Layout.fillWidth: true }
                TextButton {
                    objectName: "editorCancel"
                    text: "Cancel"
                    enabled: sheet.editor !== null && !sheet.editor.saving
                    onClicked: sheet.editor.cancel()
                }
                FilledButton {
                    objectName: "editorSave"
                    iconName: "save"
                    text: sheet.editor ? sheet.editor.saveText : ""
                    enabled: sheet.editor !== null && !sheet.editor.saving
                    onClicked: sheet.editor.save()
                }
            }
        }
    }

    DatePicker {
        id: datePicker
        minimumDate: sheet.editor ? sheet.editor.minimumDate : ""
        maximumDate: sheet.editor ? sheet.editor.maximumDate : ""
        onDatePicked: (isoDate) => sheet.editor.pickDate(isoDate)
    }
}
