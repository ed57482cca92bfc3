// The log entry editor in a sheet: the person field with suggestions, the
// type, the notes, the day through the date picker, the private switch,
// Cancel and Save. The sheet closes once the entry is stored; a refused save
// leaves it open with everything typed.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "logEditorSheet"

    property LogEditorState editor
    readonly property var colors: CorvaneApp.theme.colors

    heightRatio: 0.96
    dirty: editor !== null && editor.dirty
    busy: editor !== null && editor.saving
    onClosed: if (editor && editor.isOpen) editor.cancel()

    Connections {
        target: sheet.editor
        function onOpenChanged() {
            if (sheet.editor.isOpen && !sheet.visible) {
                kind.text = sheet.editor.kind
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

            AppTextField {
                id: kind
                objectName: "kindField"
                label: "Type (optional)"
                placeholderText: "Coffee, phone call, hospital visit, text, etc."
                labelBackground: sheet.color
                Layout.fillWidth: true
                onTextEdited: sheet.editor.kind = text
            }

            NoteArea {
                id: note
                objectName: "noteField"
                label: "Notes"
                placeholderText: "What happened? Anything to remember?"
                minLines: 3
                maxLines: 8
                labelBackground: sheet.color
                errorText: sheet.editor ? sheet.editor.noteError : ""
                Layout.fillWidth: true
                onTextEdited: sheet.editor.note = text
            }

            OutlinedButton {
                objectName: "dateButton"
                iconName: "calendar_today"
                text: sheet.editor ? sheet.editor.dateText : ""
                enabled: sheet.editor !== null && !sheet.editor.saving
                onClicked: datePicker.openAt(sheet.editor.date)
            }

            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                AppSwitch {
                    objectName: "privateSwitch"
                    text: "Private"
                    checked: sheet.editor !== null && sheet.editor.isPrivate
                    enabled: sheet.editor !== null && !sheet.editor.saving
                    onToggled: sheet.editor.isPrivate = checked
                    Layout.fillWidth: true
                }
                AppText {
                    text: "For later: helps you decide what gets shared when we add accounts."
                    font: CorvaneApp.theme.fonts.bodySmall
                    color: sheet.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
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
