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

    closePolicy: editorState.saving ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)

    WeeklyReviewEditorState {
        id: editorState
        screen: sheet.screen
        onSaved: sheet.close()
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
                font.pixelSize: 22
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

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: width
            contentHeight: form.implicitHeight + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: form
                width: flick.width - 12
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
                                text: editorState.answer(modelData.index)
                                onTextChanged: editorState.setAnswer(modelData.index, text)
                                Layout.fillWidth: true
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
