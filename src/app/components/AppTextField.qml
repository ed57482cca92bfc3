// An outlined Material 3 text field: a label that rests inside the box and
// floats onto its border when the field has focus or text, a supporting line
// under it that turns into the error text, and an optional trailing icon button.
//
//   AppTextField {
//       objectName: "passwordField"
//       label: "Password"
//       hidden: state.passwordHidden              // password dots
//       trailingIcon: "visibility_off"; trailingToolTip: "Show password"
//       onTrailingClicked: state.togglePasswordHidden()
//       onAccepted: state.submit()
//   }
//
// label            the field's name ("Email")
// text             the text (alias of the inner field's text)
// placeholderText  hint shown inside the empty field while it has focus
// supportingText   small line under the field ("" for none)
// errorText        when not empty: error colours, shown instead of supportingText
// trailingIcon     icon ligature of a button at the end ("" for none);
// trailingToolTip  its tooltip; trailingClicked() when pressed;
// trailingEnabled  whether it can be pressed (true)
// trailingFocusable  whether Tab stops on it (true); false leaves it to the
//                  mouse (and a shortcut of the field's owner)
// hidden           shows dots in place of the characters (password mode)
// readOnly, inputMethodHints, maximumLength, enabled
// labelBackground  colour behind the floated label: the surface the field sits on (surface)
// field            the inner TextField (focus, cursor, selection)
// accepted()       Enter / Return; textEdited() on a person's change
//
// The item is a FocusScope: forceActiveFocus() puts the cursor in the field.
import QtQuick
import QtQuick.Templates as T
import Corvane

FocusScope {
    id: root

    property string label
    property alias text: input.text
    property string placeholderText
    property string supportingText
    property string errorText
    property string trailingIcon
    property string trailingToolTip
    property bool trailingEnabled: true
    property bool trailingFocusable: true
    property bool hidden: false
    property alias readOnly: input.readOnly
    property alias inputMethodHints: input.inputMethodHints
    property alias maximumLength: input.maximumLength
    property color labelBackground: CorvaneApp.theme.colors.surface
    readonly property alias field: input
    readonly property bool hasError: errorText !== ""

    signal accepted()
    signal textEdited()
    signal trailingClicked()

    readonly property var scheme: CorvaneApp.theme.colors
    readonly property bool floated: input.activeFocus || input.text.length > 0 || input.preeditText.length > 0
    readonly property color accent: hasError ? scheme.error : scheme.primary

    implicitWidth: 280
    implicitHeight: box.height + (supporting.text !== "" ? supporting.implicitHeight + 4 : 0)
    activeFocusOnTab: true
    opacity: enabled ? 1 : 0.38

    Rectangle {
        id: box
        width: parent.width
        height: 56
        radius: 4
        color: "transparent"
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus || root.hasError ? root.accent
                      : hover.hovered ? root.scheme.onSurface : root.scheme.outline

        HoverHandler { id: hover; cursorShape: Qt.IBeamCursor }

        T.TextField {
            id: input
            focus: true
            anchors.left: parent.left
            anchors.right: trailing.visible ? trailing.left : parent.right
            anchors.leftMargin: 16
            anchors.rightMargin: trailing.visible ? 4 : 16
            anchors.verticalCenter: parent.verticalCenter
            height: parent.height
            padding: 0
            verticalAlignment: TextInput.AlignVCenter
            echoMode: root.hidden ? TextInput.Password : TextInput.Normal
            passwordCharacter: "•"
            // Unfocused, a long text (a pasted link) shows its start, not its end.
            onActiveFocusChanged: if (!activeFocus) { cursorPosition = 0; ensureVisible(0) }
            onTextChanged: if (!activeFocus) cursorPosition = 0
            font: CorvaneApp.theme.fonts.bodyLarge
            color: root.scheme.onSurface
            selectionColor: root.scheme.primary
            selectedTextColor: root.scheme.onPrimary
            placeholderTextColor: root.scheme.onSurfaceVariant
            cursorDelegate: Rectangle {
                width: 2
                color: root.accent
                visible: input.activeFocus && input.cursorVisible
            }
            background: null
            onAccepted: root.accepted()
            onTextEdited: root.textEdited()
            Accessible.name: root.label
        }

        AppText {
            // Placeholder: inside the empty field once the label has floated.
            anchors.fill: input
            verticalAlignment: Text.AlignVCenter
            text: root.placeholderText
            visible: input.activeFocus && input.text.length === 0 && input.preeditText.length === 0
            font: input.font
            color: root.scheme.onSurfaceVariant
            elide: Text.ElideRight
        }

        FloatingLabel {
            // Resting in the box, or floated onto its top border.
            id: labelPatch
            text: root.label
            floated: root.floated
            restingY: (box.height - fullHeight) / 2
            background: root.labelBackground
            textColor: root.hasError ? root.scheme.error
                       : input.activeFocus ? root.scheme.primary : root.scheme.onSurfaceVariant
        }

        IconButton {
            id: trailing
            objectName: "trailingButton"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            visible: root.trailingIcon !== ""
            enabled: root.trailingEnabled
            iconName: root.trailingIcon
            toolTip: root.trailingToolTip
            iconColor: root.hasError ? root.scheme.error : root.scheme.onSurfaceVariant
            focusPolicy: root.trailingFocusable ? Qt.TabFocus : Qt.NoFocus
            onClicked: root.trailingClicked()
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
