// The sheet that adds a prayer request for one person: the request, and
// whether it is shared with the pastoral team or kept private. It saves for
// the person it was opened for, and closes once the request is stored.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

BottomSheet {
    id: sheet
    objectName: "personRequestSheet"

    property PrayerScreenState screen
    readonly property alias editor: editorState
    readonly property var colors: CorvaneApp.theme.colors

    dirty: editorState.dirty
    busy: editorState.saving

    function openFor(memberCard) {
        editorState.openFor(memberCard.cardState)
        field.text = ""
        open()
        field.forceActiveFocus()
    }

    PersonRequestSheetState {
        id: editorState
        screen: sheet.screen
        onSaved: sheet.close()
        onInvalid: field.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 12

        AppLabel {
            text: "Add prayer request"
            font.pixelSize: 24
            color: sheet.colors.onSurface
            Layout.fillWidth: true
        }
        AppLabel {
            objectName: "personRequestName"
            text: editorState.memberName
            font.pixelSize: 15
            color: sheet.colors.onSurfaceVariant
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        NoteArea {
            id: field
            objectName: "personRequestField"
            label: "Request"
            placeholderText: "e.g., Pray for wisdom in a hard conversation…"
            minLines: 3
            maxLines: 8
            labelBackground: sheet.colors.surfaceContainerLow
            errorText: editorState.error
            readOnly: editorState.saving
            Layout.fillWidth: true
            Layout.topMargin: 6
            onTextChanged: editorState.text = text
        }
        AppLabel {
            text: "Visibility"
            font.pixelSize: 14
            font.weight: Font.Medium
            color: sheet.colors.onSurface
            Layout.topMargin: 4
        }
        RowLayout {
            spacing: 8
            AppChip {
                objectName: "teamChoice"
                text: "Shared with team"
                iconName: "groups"
                showCheck: false
                selected: !editorState.isPrivate
                enabled: !editorState.saving
                onClicked: editorState.isPrivate = false
            }
            AppChip {
                objectName: "privateChoice"
                text: "Private"
                iconName: "lock"
                showCheck: false
                selected: editorState.isPrivate
                enabled: !editorState.saving
                onClicked: editorState.isPrivate = true
            }
        }
        AppLabel {
            objectName: "visibilityHelp"
            text: editorState.visibilityHelp
            font.pixelSize: 13
            color: sheet.colors.onSurfaceVariant
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "personRequestCancel"
                text: "Cancel"
                enabled: !editorState.saving
                onClicked: sheet.close()
            }
            FilledButton {
                objectName: "personRequestSave"
                text: editorState.saveText
                iconName: "save"
                enabled: !editorState.saving
                onClicked: editorState.save()
            }
        }
        Item { Layout.fillHeight: true }
    }
}
