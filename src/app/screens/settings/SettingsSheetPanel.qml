// One sheet-link panel (people or sermon calendar): admins open it to copy the
// template, paste their sheet's link and save it.
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

Column {
    id: root
    required property SheetLinkPanel panel
    // Prefix of the objectNames inside: "peopleSheet" or "sermonSheet".
    required property string prefix
    readonly property var colors: CorvaneApp.theme.colors
    spacing: 8

    SettingsPanelHeader {
        objectName: root.prefix + "Header"
        width: parent.width
        title: root.panel.title
        open: root.panel.open
        tappable: root.panel.canManage
        onClicked: root.panel.toggle()
    }
    AppText {
        objectName: root.prefix + "ClosedText"
        width: parent.width
        visible: !root.panel.open
        text: root.panel.closedText
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodySmall
        color: root.colors.onSurfaceVariant
    }
    Column {
        width: parent.width
        visible: root.panel.open
        spacing: 12
        bottomPadding: 8
        OutlinedButton {
            objectName: root.prefix + "Template"
            text: "Use official template"
            iconName: "content_copy"
            enabled: !root.panel.busy
            onClicked: root.panel.useTemplate()
        }
        AppText {
            width: parent.width
            text: "Make a copy, fill it out, then paste your sheet link below (must include gid=...)."
            wrapMode: Text.Wrap
            font: CorvaneApp.theme.fonts.bodyMedium
            color: root.colors.onSurface
        }
        AppTextField {
            objectName: root.prefix + "Link"
            width: parent.width
            label: "Google Sheet link"
            placeholderText: root.panel.placeholder
            supportingText: root.panel.hint
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            text: root.panel.link
            enabled: !root.panel.busy
            onTextEdited: root.panel.link = text
            onAccepted: root.panel.save()
        }
        FilledButton {
            objectName: root.prefix + "Save"
            width: parent.width
            text: root.panel.saveLabel
            busy: root.panel.busy
            onClicked: root.panel.save()
        }
        AppText {
            objectName: root.prefix + "Message"
            width: parent.width
            visible: text !== ""
            text: root.panel.message
            wrapMode: Text.Wrap
            font: CorvaneApp.theme.fonts.bodySmall
            color: root.colors.onSurfaceVariant
        }
    }

    // Where no template sheet is offered, the template is a CSV file to save.
    Component {
        id: templateDialog
        AppFileDialog {
            title: "Save the people template"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "csv"
            nameFilters: ["CSV files (*.csv)"]
            onAccepted: { root.panel.saveTemplateTo(selectedFile); destroy() }
            onRejected: destroy()
        }
    }
    Connections {
        target: root.panel
        function onTemplateFileWanted(suggested) {
            (templateDialog.createObject(root) as AppFileDialog).openWith(suggested)
        }
    }
}
