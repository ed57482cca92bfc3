// One answer of the review editor: the question above the box (it stays in
// sight while the answer is written), the answer in an outlined box that
// grows from 3 to 8 lines and then scrolls inside, and the guidance line
// under it, or `errorText` in its place. Enter makes a new line.
import QtQuick
import QtQuick.Layouts
import Corvane

ColumnLayout {
    id: root
    property string question
    property string guidance
    property string errorText
    property alias text: answer.text
    property bool readOnly: false
    property color labelBackground: CorvaneApp.theme.colors.surface
    readonly property alias area: answer.area
    readonly property var colors: CorvaneApp.theme.colors

    spacing: 6

    // The cursor goes to the end of the answer.
    function focusAnswer() {
        answer.forceActiveFocus(Qt.OtherFocusReason)
        answer.area.cursorPosition = answer.area.length
    }

    AppLabel {
        objectName: "questionText"
        text: root.question
        font: CorvaneApp.theme.fonts.bodyMedium
        color: root.colors.onSurface
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    NoteArea {
        id: answer
        objectName: "answerArea"
        minLines: 3
        maxLines: 8
        readOnly: root.readOnly
        supportingText: root.guidance
        errorText: root.errorText
        accessibleName: root.question
        labelBackground: root.labelBackground
        Layout.fillWidth: true
    }
}
