// Writes a new weekly review or changes one: the week (picked with the date
// picker, always shown as its Monday), the twelve questions in five sections,
// Cancel and Save/Update. What is typed stays until the review is stored.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "reviewEditorSheet"

    property WeeklyReviewScreenState screen
    readonly property var colors: CorvaneApp.theme.colors
    property alias editor: editorState

    // Opens on the review with this id, or on a new one ("").
    function openFor(reviewId) {
        editorState.reviewId = reviewId
        editorState.reset()
        fields.model = []
        fields.model = editorState.sections
        flick.contentY = 0
        open()
    }

    dirty: editorState.dirty && !editorState.saving
    busy: editorState.saving

    WeeklyReviewEditorState {
        id: editorState
        screen: sheet.screen
        onSaved: sheet.close()
        // A refused answer: the cursor goes there, scrolled into sight.
        onInvalid: (index) => {
            const field = sheet.questionField(index)
            if (!field)
                return
            field.focusAnswer()
            sheet.afterLayout(function () { sheet.showInView(field) })
        }
    }

    // Scrolls the form so that `field` (and its message) is in sight.
    function showInView(field) {
        const p = field.mapToItem(form, 0, 0)
        const bottom = p.y + field.height + 8
        if (p.y < flick.contentY)
            flick.contentY = Math.max(0, p.y - 8)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height)
    }

    // The answer field of question `index`.
    function questionField(index) {
        const name = "question_" + index
        const walk = function (item) {
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const hit = walk(item.children[i])
                if (hit)
                    return hit
            }
            return null
        }
        return walk(form)
    }

    DatePicker {
        id: weekPicker
        helpText: "Select any date in the week"
        minimumDate: "2020-01-01"
        maximumDate: "2100-01-01"
        onDatePicked: (isoDate) => editorState.pickWeek(isoDate)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            AppLabel {
                objectName: "editorTitle"
                text: editorState.title
                font: CorvaneApp.theme.fonts.titleLarge
                color: sheet.colors.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            OutlinedButton {
                objectName: "weekButton"
                text: editorState.weekText
                iconName: "calendar_today"
                enabled: !editorState.saving
                onClicked: weekPicker.openAt(editorState.weekIso)
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Flickable {
                id: flick
                objectName: "reviewForm"
                anchors.fill: parent
                // Room on the right for the scroll bar.
                anchors.rightMargin: 16
                contentWidth: width
                contentHeight: form.implicitHeight + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // In a gutter of its own beside the answers, never over them.
                ScrollBar.vertical: ScrollBar {
                    objectName: "reviewScrollBar"
                    parent: flick.parent
                    anchors.top: flick.top
                    anchors.bottom: flick.bottom
                    anchors.left: flick.right
                    anchors.leftMargin: 4
                }

                ColumnLayout {
                    id: form
                    width: flick.width
                    spacing: 12
                    Repeater {
                        id: fields
                        model: editorState.sections
                        delegate: ColumnLayout {
                            id: section
                            required property var modelData
                            spacing: 12
                            Layout.fillWidth: true
                            SectionHeader {
                                text: section.modelData.title
                                color: sheet.colors.primary
                                Layout.topMargin: 8
                                Layout.fillWidth: true
                            }
                            Repeater {
                                model: section.modelData.questions
                                delegate: ReviewQuestionField {
                                    required property var modelData
                                    objectName: "question_" + modelData.index
                                    question: modelData.question
                                    guidance: modelData.guidance
                                    readOnly: editorState.saving
                                    labelBackground: sheet.color
                                    errorText: modelData.index === editorState.nextStepsIndex ? editorState.nextStepsError : ""
                                    text: editorState.answer(modelData.index)
                                    onTextChanged: editorState.setAnswer(modelData.index, text)
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "editorCancel"
                text: "Cancel"
                enabled: !editorState.saving
                onClicked: sheet.close()
            }
            FilledButton {
                objectName: "editorSave"
                text: editorState.saveText
                iconName: "save"
                enabled: !editorState.saving
                onClicked: editorState.save()
            }
        }
    }
}
