// An outlined multi-line field for a prayer request: a label on the border,
// a hint while empty, 3 to 8 lines high (it scrolls beyond), Enter makes a
// new line (a desktop keyboard has no sentence-capitalisation mode to ask for),
// and `errorText` (when set) under it in the error colour.
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvane

FocusScope {
    id: root

    property string label
    property string placeholderText
    property alias text: area.text
    property string errorText
    property alias readOnly: area.readOnly
    property color labelBackground: CorvaneApp.theme.colors.surfaceContainerLow
    readonly property alias area: area
    readonly property var scheme: CorvaneApp.theme.colors
    readonly property real lineHeight: 24

    // The focus goes on to the text inside the scroll view.
    onActiveFocusChanged: if (activeFocus && !area.activeFocus) area.forceActiveFocus()

    implicitWidth: 280
    implicitHeight: box.height + (errorLine.visible ? errorLine.implicitHeight + 4 : 0)

    Rectangle {
        id: box
        width: parent.width
        height: Math.max(3, Math.min(8, area.lineCount)) * root.lineHeight + 32
        radius: 4
        color: "transparent"
        border.width: area.activeFocus ? 2 : 1
        border.color: root.errorText !== "" ? root.scheme.error
                      : area.activeFocus ? root.scheme.primary : hover.hovered ? root.scheme.onSurface : root.scheme.outline
        HoverHandler { id: hover; cursorShape: Qt.IBeamCursor }

        ScrollView {
            id: scroll
            anchors.fill: parent
            anchors.topMargin: 14
            anchors.bottomMargin: 10
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            clip: true
            focus: true

            T.TextArea {
                id: area
                focus: true
                padding: 0
                rightPadding: 8
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                inputMethodHints: Qt.ImhNoPredictiveText
                font.family: "Roboto"
                font.pixelSize: 16
                color: root.scheme.onSurface
                selectionColor: root.scheme.primary
                selectedTextColor: root.scheme.onPrimary
                cursorDelegate: Rectangle {
                    width: 2
                    color: root.scheme.primary
                    visible: area.activeFocus && area.cursorVisible
                }
                background: null
                Accessible.name: root.label
            }
        }

        AppText {
            x: 16
            y: 14
            width: parent.width - 32
            text: root.placeholderText
            visible: area.text.length === 0 && area.preeditText.length === 0 && area.activeFocus
            font.family: "Roboto"
            font.pixelSize: 16
            color: root.scheme.onSurfaceVariant
            elide: Text.ElideRight
        }

        Rectangle {
            x: 12
            y: -height / 2
            width: labelText.implicitWidth + 8
            height: labelText.implicitHeight
            color: root.labelBackground
            AppText {
                id: labelText
                x: 4
                text: root.label
                font.family: "Roboto"
                font.pixelSize: 12
                font.letterSpacing: 0.4
                color: root.errorText !== "" ? root.scheme.error
                       : area.activeFocus ? root.scheme.primary : root.scheme.onSurfaceVariant
            }
        }
    }

    AppText {
        id: errorLine
        objectName: "supportingText"
        anchors.top: box.bottom
        anchors.topMargin: 4
        x: 16
        width: parent.width - 32
        text: root.errorText
        visible: text !== ""
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodySmall
        color: root.scheme.error
    }
}
