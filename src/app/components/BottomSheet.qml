// A modal sheet that rises from the bottom of the window, with a drag handle
// and a scrim. It closes on a click on the scrim, on Esc, and when its handle
// is dragged down by more than a fifth of its height.
//
//   BottomSheet {
//       id: sheet
//       objectName: "followUpSheet"
//       ColumnLayout { anchors.fill: parent; ... }   // the content
//   }
//   sheet.open() / sheet.close(); opened() / closed()
//
// heightRatio  share of the window's height it takes (0.92)
// fitHeight    the height its content wants: when set, the sheet is that
//              tall (with its paddings), up to heightRatio of the window
// maxWidth     widest it gets, centred (720)
// color        its surface (surfaceContainerLow)
// The content sits below the 28 px handle strip, inside `padding` (16 sides).
import QtQuick
import QtQuick.Templates as T
import Corvane

T.Popup {
    id: sheet

    property real heightRatio: 0.92
    property real fitHeight: 0
    property real maxWidth: 720
    property color color: CorvaneApp.theme.colors.surfaceContainerLow

    // 0 hidden … 1 fully risen; the transitions move it.
    property real rise: 0
    // How far the handle has been dragged down.
    property real dragOffset: 0

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside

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

    background: Rectangle {
        // Rounded at the top; the lower corners lie below the window's edge.
        height: sheet.height + radius
        radius: 28
        color: sheet.color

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
                onTranslationChanged: if (active) sheet.dragOffset = Math.max(0, translation.y)
                onActiveChanged: {
                    if (active)
                        return
                    if (sheet.dragOffset > sheet.height / 5)
                        sheet.close()
                    else
                        sheet.dragOffset = 0
                }
            }
        }
    }
}
