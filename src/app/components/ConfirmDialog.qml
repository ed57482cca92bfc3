// A modal confirmation: title, text, "Cancel" and a button naming the action.
// Closing it any other way (Esc, a click on the scrim) counts as Cancel.
//
//   ConfirmDialog {
//       id: confirmRemove
//       title: "Remove member?"
//       text: "They lose access to this church."
//       actionText: "Remove"
//       destructive: true
//       onAccepted: state.removeMember(uid)
//   }
//   confirmRemove.open()
//
// title, text, actionText ("OK"), cancelText ("Cancel"), destructive (action
// drawn in the error colour)
// accepted()   the action button was pressed (emitted before it closes)
// canceled()   closed in any other way
// Buttons: objectName "dialogCancel" and "dialogAction".
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane

T.Popup {
    id: dialog

    property string title
    property string text
    property string actionText: "OK"
    property string cancelText: "Cancel"
    property bool destructive: false

    signal accepted()
    signal canceled()

    property bool acceptedThisTime: false

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 400) : 400
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 24
    bottomPadding: 20

    onAboutToShow: acceptedThisTime = false
    onClosed: if (!acceptedThisTime) canceled()

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
        NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: 100 }
    }

    T.Overlay.modal: Rectangle {
        readonly property color scrim: CorvaneApp.theme.colors.scrim
        color: Qt.rgba(scrim.r, scrim.g, scrim.b, 0.32)
    }

    background: Rectangle {
        radius: 28
        color: CorvaneApp.theme.colors.surfaceContainerHigh
    }

    contentItem: ColumnLayout {
        spacing: 16
        AppText {
            objectName: "dialogTitle"
            Layout.fillWidth: true
            text: dialog.title
            visible: text !== ""
            wrapMode: Text.Wrap
            font: CorvaneApp.theme.fonts.headlineSmall
            color: CorvaneApp.theme.colors.onSurface
        }
        AppText {
            objectName: "dialogText"
            Layout.fillWidth: true
            text: dialog.text
            visible: text !== ""
            wrapMode: Text.Wrap
            font: CorvaneApp.theme.fonts.bodyMedium
            lineHeight: 1.15
            color: CorvaneApp.theme.colors.onSurfaceVariant
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            TextButton {
                objectName: "dialogCancel"
                text: dialog.cancelText
                onClicked: dialog.close()
            }
            TextButton {
                objectName: "dialogAction"
                text: dialog.actionText
                contentColor: dialog.destructive ? CorvaneApp.theme.colors.error : CorvaneApp.theme.colors.primary
                onClicked: {
                    dialog.acceptedThisTime = true
                    dialog.accepted()
                    dialog.close()
                }
            }
        }
    }
}
