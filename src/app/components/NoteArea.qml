// An outlined Material 3 text area for notes: the label floats onto the
// border, the hint shows inside while it is empty and focused, and the box
// grows with the text from `minLines` to `maxLines` lines, then scrolls.
// The text is plain: whatever is typed is shown as typed.
//
//   NoteArea {
//       objectName: "noteField"
//       label: "Reason / Notes"
//       placeholderText: "Why do we need to follow up? (free text)"
//       minLines: 3; maxLines: 6
//       onTextEdited: editor.note = text
//   }
//
// text, label, placeholderText, minLines (3), maxLines (6), enabled,
// labelBackground (the surface it sits on), area (the inner TextArea),
// textEdited() on a person's change.
import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Corvane

FocusScope {
    id: root

    property string label
    property alias text: input.text
    property string placeholderText
    property int minLines: 3
    property int maxLines: 6
    property color labelBackground: CorvaneApp.theme.colors.surface
    readonly property alias area: input

    signal textEdited()

    readonly property var scheme: CorvaneApp.theme.colors
    readonly property bool floated: input.activeFocus || input.text.length > 0 || input.preeditText.length > 0
    readonly property real lineHeight: metrics.height

    implicitWidth: 280
    implicitHeight: box.height
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.38

    FontMetrics {
        id: metrics
        font: input.font
    }

    Rectangle {
        id: box
        width: parent.width
        height: Math.max(root.minLines, Math.min(root.maxLines, Math.ceil(input.contentHeight / root.lineHeight)))
                * root.lineHeight + 32
        radius: 4
        color: "transparent"
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus ? root.scheme.primary
                      : hover.hovered ? root.scheme.onSurface : root.scheme.outline

        HoverHandler { id: hover; cursorShape: Qt.IBeamCursor }

        Flickable {
            id: flick
            anchors.fill: parent
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            contentWidth: width
            contentHeight: input.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            T.TextArea {
                id: input
                objectName: "noteInput"
                focus: true
                width: flick.width - 8
                padding: 0
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font: CorvaneApp.theme.fonts.bodyLarge
                color: root.scheme.onSurface
                selectionColor: root.scheme.primary
                selectedTextColor: root.scheme.onPrimary
                selectByMouse: true
                background: null
                Accessible.name: root.label
                onTextChanged: if (activeFocus) root.textEdited()
                // The cursor stays in sight while typing down the box.
                onCursorRectangleChanged: {
                    if (cursorRectangle.y < flick.contentY)
                        flick.contentY = cursorRectangle.y
                    else if (cursorRectangle.y + cursorRectangle.height > flick.contentY + flick.height)
                        flick.contentY = cursorRectangle.y + cursorRectangle.height - flick.height
                }
            }
        }

        AppText {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            text: root.placeholderText
            visible: input.activeFocus && input.text.length === 0 && input.preeditText.length === 0
            font: input.font
            color: root.scheme.onSurfaceVariant
            wrapMode: Text.Wrap
        }

        Rectangle {
            x: 12
            y: root.floated ? -height / 2 : 16 + (root.lineHeight - height) / 2
            width: labelText.implicitWidth + 8
            height: labelText.implicitHeight
            color: root.floated ? root.labelBackground : "transparent"
            visible: root.label !== ""
            Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }

            AppText {
                id: labelText
                x: 4
                text: root.label
                font.family: CorvaneApp.theme.fonts.bodyLarge.family
                font.pixelSize: root.floated ? CorvaneApp.theme.fonts.bodySmall.pixelSize : CorvaneApp.theme.fonts.bodyLarge.pixelSize
                font.letterSpacing: root.floated ? CorvaneApp.theme.fonts.bodySmall.letterSpacing : CorvaneApp.theme.fonts.bodyLarge.letterSpacing
                color: input.activeFocus ? root.scheme.primary : root.scheme.onSurfaceVariant
                Behavior on font.pixelSize { NumberAnimation { duration: 120 } }
            }
        }
    }
}
