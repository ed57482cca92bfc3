// One answer of the review editor: an outlined box of 3 to 8 lines (longer
// answers scroll inside it), the question inside it while it is empty, and
// the guidance line under it. Enter makes a new line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

ColumnLayout {
    id: root
    property string question
    property string guidance
    property alias text: area.text
    property bool readOnly: false
    readonly property var colors: CorvaneApp.theme.colors
    readonly property real lineHeight: fontMetrics.height

    spacing: 4

    FontMetrics {
        id: fontMetrics
        font: area.font
    }

    Rectangle {
        id: box
        Layout.fillWidth: true
        implicitHeight: Math.min(Math.max(area.implicitHeight, root.lineHeight * 3 + 24), root.lineHeight * 8 + 24)
        radius: 4
        color: "transparent"
        border.width: area.activeFocus ? 2 : 1
        border.color: area.activeFocus ? root.colors.primary : root.colors.outline

        ScrollView {
            id: scroll
            anchors.fill: parent
            anchors.margins: 1
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            TextArea {
                id: area
                objectName: "answerArea"
                readOnly: root.readOnly
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font.family: "Roboto"
                font.pixelSize: 16
                color: root.colors.onSurface
                selectionColor: root.colors.primary
                selectedTextColor: root.colors.onPrimary
                leftPadding: 14
                rightPadding: 14
                topPadding: 11
                bottomPadding: 11
                background: null
                inputMethodHints: Qt.ImhMultiLine
                Accessible.name: root.question

                AppText {
                    // The question, inside the empty field (up to 4 lines).
                    x: area.leftPadding
                    y: area.topPadding
                    width: area.width - area.leftPadding - area.rightPadding
                    visible: area.length === 0 && !area.preeditText
                    text: root.question
                    font: area.font
                    color: root.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                }
            }
        }
    }

    AppLabel {
        text: root.guidance
        font.pixelSize: 12
        color: root.colors.onSurfaceVariant
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        leftPadding: 16
        Layout.fillWidth: true
    }
}
