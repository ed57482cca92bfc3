// An outlined Material 3 text area for notes: the label floats onto the
// border, the hint shows inside while it is empty and focused, and the box
// grows with the text from `minLines` to `maxLines` lines, then scrolls (with
// the caret kept in sight, and the wheel). A click anywhere in the box puts
// the cursor in it; the wheel scrolls the page around it while the box has
// nothing to scroll. Tab and Shift+Tab go on to the next and previous
// control (Enter makes a new line). The text is plain: whatever is typed is
// shown as typed.
//
//   NoteArea {
//       objectName: "noteField"
//       label: "Reason / Notes"
//       placeholderText: "Why do we need to follow up? (free text)"
//       minLines: 3; maxLines: 6
//       errorText: editor.noteError
//       onTextEdited: editor.note = text
//   }
//
// text, label (none: the box has no label), placeholderText, minLines (3),
// maxLines (6), supportingText (a line under it), errorText (when set: error
// colours, shown in place of supportingText), readOnly, enabled,
// labelBackground (the surface it sits on), accessibleName (the label),
// area (the inner TextArea),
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
    property string supportingText
    property string errorText
    property alias readOnly: input.readOnly
    property color labelBackground: CorvaneApp.theme.colors.surface
    property string accessibleName: label
    readonly property alias area: input
    readonly property bool hasError: errorText !== ""

    signal textEdited()

    readonly property var scheme: CorvaneApp.theme.colors
    readonly property bool floated: input.activeFocus || input.text.length > 0 || input.preeditText.length > 0
    readonly property real lineHeight: metrics.height
    readonly property color accent: hasError ? scheme.error : scheme.primary

    implicitWidth: 280
    implicitHeight: box.height + (supporting.visible ? supporting.implicitHeight + 4 : 0)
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
        border.color: input.activeFocus || root.hasError ? root.accent
                      : hover.hovered ? root.scheme.onSurface : root.scheme.outline

        HoverHandler { id: hover; cursorShape: Qt.IBeamCursor }

        MouseArea {
            // A click on the box's margin: the cursor goes to the end.
            anchors.fill: parent
            onPressed: {
                input.forceActiveFocus(Qt.MouseFocusReason)
                input.cursorPosition = input.length
            }
        }

        Flickable {
            id: flick
            anchors.fill: parent
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            contentWidth: width
            contentHeight: input.height
            // Only a box that holds more than it shows takes the wheel.
            interactive: contentHeight > height + 1
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: flick.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

            T.TextArea {
                id: input
                objectName: "noteInput"
                focus: true
                // The box is what Tab stops at; from the text Tab goes on.
                activeFocusOnTab: false
                width: flick.width - 8
                // At least the box's height, so that a click anywhere in it
                // lands in the text.
                height: Math.max(contentHeight + topPadding + bottomPadding, flick.height)
                padding: 0
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                font: CorvaneApp.theme.fonts.bodyLarge
                color: root.scheme.onSurface
                selectionColor: root.scheme.primary
                selectedTextColor: root.scheme.onPrimary
                selectByMouse: true
                background: null
                cursorDelegate: Rectangle {
                    objectName: "noteCursor"
                    width: 2
                    color: root.accent
                    visible: input.activeFocus && input.cursorVisible
                }
                Accessible.name: root.accessibleName
                onTextChanged: if (activeFocus) root.textEdited()
                Keys.onTabPressed: root.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                Keys.onBacktabPressed: root.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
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

        FloatingLabel {
            text: root.label
            floated: root.floated
            restingY: 16
            background: root.labelBackground
            textColor: root.hasError ? root.scheme.error
                       : input.activeFocus ? root.scheme.primary : root.scheme.onSurfaceVariant
        }
    }

    AppText {
        id: supporting
        objectName: "supportingText"
        anchors.top: box.bottom
        anchors.topMargin: 4
        x: 16
        width: parent.width - 32
        text: root.hasError ? root.errorText : root.supportingText
        visible: text !== ""
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodySmall
        color: root.hasError ? root.scheme.error : root.scheme.onSurfaceVariant
    }
}
