// The person field of the follow-up and log editors: free text, several names
// separated by commas, and the church's people suggested while typing. Its
// controller (PersonPickerState, made by the editor) holds the text, the
// suggestions and the linked person. Down and Up move through the
// suggestions and Enter picks one; Tab goes on to the next field, past the
// clear button, which the mouse or Ctrl+Shift+Backspace presses.
//
//   PersonPicker {
//       controller: editor.person
//       busy: editor.saving            // disables the clear button
//       errorText: editor.nameError    // under the field
//       Layout.fillWidth: true
//   }
//
// objectNames: "personField" (the AppTextField), "personSuggestions" (the
// box), "suggestion_<name>" (each row); the clear button is the field's
// "trailingButton".
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

ColumnLayout {
    id: root

    property PersonPickerState controller
    property bool busy: false
    property string errorText
    property color labelBackground: CorvaneApp.theme.colors.surface
    readonly property alias field: field
    readonly property var colors: CorvaneApp.theme.colors

    spacing: 8

    AppTextField {
        id: field
        objectName: "personField"
        label: "Person (search or type)"
        labelBackground: root.labelBackground
        trailingIcon: root.controller && root.controller.canClear ? "close" : ""
        trailingToolTip: "Clear names"
        trailingEnabled: !root.busy
        trailingFocusable: false
        errorText: root.errorText
        Layout.fillWidth: true
        onTextEdited: if (root.controller) root.controller.edit(text)
        onTrailingClicked: if (root.controller) root.controller.clear()
        onAccepted: if (root.controller) root.controller.pickHighlighted()
        Keys.onDownPressed: (event) => { event.accepted = root.controller !== null && root.controller.moveHighlight(1) }
        Keys.onUpPressed: (event) => { event.accepted = root.controller !== null && root.controller.moveHighlight(-1) }
    }

    Shortcut {
        objectName: "clearNamesShortcut"
        sequence: "Ctrl+Shift+Backspace"
        enabled: field.field.activeFocus && !root.busy && root.controller !== null && root.controller.canClear
        onActivated: root.controller.clear()
    }

    Connections {
        target: root.controller
        // A pick, a clear or a fresh record: the field shows the new text
        // with the cursor at its end.
        function onTextReplaced(text) {
            field.text = text
            field.field.cursorPosition = text.length
        }
    }

    Rectangle {
        objectName: "personSuggestions"
        visible: root.controller !== null && root.controller.showSuggestions
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(list.count * 40 + 8, 260)
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: root.colors.outlineVariant
        clip: true

        ListView {
            id: list
            anchors.fill: parent
            anchors.margins: 4
            model: root.controller ? root.controller.suggestions : null
            currentIndex: root.controller ? root.controller.highlighted : -1
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property int index
                required property string name
                objectName: "suggestion_" + name
                width: ListView.view.width
                height: 40
                highlighted: ListView.isCurrentItem
                padding: 0
                leftPadding: 12
                rightPadding: 12
                focusPolicy: Qt.NoFocus
                background: Rectangle {
                    radius: 8
                    color: row.hovered || row.pressed || row.highlighted
                           ? Qt.rgba(root.colors.onSurface.r, root.colors.onSurface.g, root.colors.onSurface.b,
                                     row.pressed || row.highlighted ? 0.12 : 0.08)
                           : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 12
                    Icon {
                        name: "person"
                        size: 20
                        color: root.colors.onSurfaceVariant
                    }
                    AppText {
                        text: row.name
                        font: CorvaneApp.theme.fonts.bodyMedium
                        color: root.colors.onSurface
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
                onClicked: {
                    root.controller.pick(index)
                    field.forceActiveFocus()
                }
            }
        }
    }
}
