// A modal sheet that rises from the bottom of the window, with a drag handle
// and a scrim. Esc, a click beside it and a drag of its handle down by more
// than a fifth of its height close it; with something typed (`dirty`) they
// ask "Discard changes?" first, and while a save is under way (`busy`) they
// do nothing. While it slides away its controls take no clicks, so a second
// click on Save lands on nothing.
//
//   BottomSheet {
//       id: sheet
//       objectName: "followUpSheet"
//       dirty: editor.dirty
//       busy: editor.saving
//       ColumnLayout { anchors.fill: parent; ... }   // the content
//   }
//   sheet.open() / sheet.close(); opened() / closed()
//
// heightRatio  share of the window's height it takes (0.92)
// fitHeight    the height its content wants: when set, the sheet is that
//              tall (with its paddings), up to heightRatio of the window
// maxWidth     widest it gets, centred (720)
// color        its surface (surfaceContainerLow)
// dirty        closing would lose what was typed: asks first
// busy         a save is under way: it stays open
// closing      it is sliding away (read only)
// dismiss()    closes as Esc does: asks first when dirty, nothing while busy
// afterLayout(fn)  runs fn once what just changed is laid out (next frame)
// The content sits below the 28 px handle strip, inside `padding` (16 sides).
// The question's buttons: "dialogAction" (Discard), "dialogCancel" (Keep
// editing), in the dialog "discardDialog".
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Popup {
    id: sheet

    property real heightRatio: 0.92
    property real fitHeight: 0
    property real maxWidth: 720
    property color color: CorvaneApp.theme.colors.surfaceContainerLow
    property bool dirty: false
    property bool busy: false
    readonly property bool closing: leaving

    // 0 hidden … 1 fully risen; the transitions move it.
    property real rise: 0
    // How far the handle has been dragged down.
    property real dragOffset: 0
    property bool leaving: false

    // Runs `fn` once the window has laid out what just changed (a message
    // shown under a field moves what follows only at the next frame).
    function afterLayout(fn) {
        const w = sheet.parent ? sheet.parent.Window.window : null
        if (!w) {
            fn()
            return
        }
        const once = function () {
            w.afterAnimating.disconnect(once)
            fn()
        }
        w.afterAnimating.connect(once)
        w.requestUpdate()
    }

    // The question, made when it is asked.
    property ConfirmDialog discardQuestion: null

    function dismiss() {
        if (busy || leaving || !visible)
            return
        if (!dirty) {
            close()
            return
        }
        if (!discardQuestion)
            discardQuestion = discardDialog.createObject(sheet.contentItem)
        discardQuestion.open()
    }

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    // Esc and clicks beside the sheet come to dismiss() (below).
    closePolicy: T.Popup.NoAutoClose

    width: parent ? Math.min(parent.width, maxWidth) : 0
    readonly property real maxHeight: parent ? Math.round(parent.height * heightRatio) : 0
    height: fitHeight > 0 ? Math.min(maxHeight, Math.ceil(fitHeight + topPadding + bottomPadding)) : maxHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height * rise + dragOffset : 0

    padding: 16
    topPadding: 28

    enter: Transition {
        NumberAnimation { property: "rise"; from: 0; to: 1; duration: 250; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "rise"; to: 0; duration: 200; easing.type: Easing.InCubic }
    }
    onAboutToShow: leaving = false
    onAboutToHide: {
        leaving = true
        if (discardQuestion)
            discardQuestion.close()
    }
    onClosed: dragOffset = 0

    Behavior on dragOffset {
        enabled: !drag.active
        NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
    }

    T.Overlay.modal: Rectangle {
        readonly property color scrim: CorvaneApp.theme.colors.scrim
        color: Qt.rgba(scrim.r, scrim.g, scrim.b, 0.32)
        Behavior on opacity { NumberAnimation { duration: 150 } }
    }

    // The content's scope: Esc pressed anywhere in the sheet comes here.
    contentItem: FocusScope {
        focus: true
        enabled: !sheet.leaving
        Keys.onEscapePressed: sheet.dismiss()
    }

    background: Rectangle {
        // Rounded at the top; the lower corners lie below the window's edge.
        height: sheet.height + radius
        radius: 28
        color: sheet.color

        MouseArea {
            // A click beside the sheet, on the scrim: over the whole window,
            // under the sheet's content, passing on what lands on the sheet.
            objectName: "sheetOutside"
            x: -sheet.x
            y: -sheet.y
            width: sheet.parent ? sheet.parent.width : 0
            height: sheet.parent ? sheet.parent.height : 0
            z: -1
            onPressed: (mouse) => {
                const p = mapToItem(sheet.background, mouse.x, mouse.y)
                if (p.x >= 0 && p.x < sheet.width && p.y >= 0) {
                    mouse.accepted = false
                    return
                }
                sheet.dismiss()
            }
        }

        Item {
            id: handleStrip
            objectName: "sheetHandle"
            width: parent.width
            height: 28
            Rectangle {
                anchors.centerIn: parent
                width: 32
                height: 4
                radius: 2
                readonly property color tint: CorvaneApp.theme.colors.onSurfaceVariant
                color: Qt.rgba(tint.r, tint.g, tint.b, 0.4)
            }
            DragHandler {
                id: drag
                target: null
                xAxis.enabled: false
                cursorShape: Qt.SizeVerCursor
                onTranslationChanged: if (active && !sheet.busy) sheet.dragOffset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (active)
                        return
                    const far = sheet.dragOffset > sheet.height / 5
                    if (far && !sheet.dirty) {
                        sheet.dismiss()
                        return
                    }
                    sheet.dragOffset = 0
                    if (far)
                        sheet.dismiss()
                }
            }
        }
    }

    Component {
        id: discardDialog
        ConfirmDialog {
            objectName: "discardDialog"
            title: "Discard changes?"
            text: "What you typed here will be lost."
            actionText: "Discard"
            cancelText: "Keep editing"
            destructive: true
            onAccepted: sheet.close()
            onClosed: {
                sheet.discardQuestion = null
                destroy()
            }
        }
    }
}
