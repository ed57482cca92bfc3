// The body of "Backups": what the daily copies are, "Back up now…" and
// "Restore…" (each through a file dialog), the last failure, and the
// confirmation before a restore.
import QtQuick
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

Column {
    id: section
    readonly property var colors: CorvaneApp.theme.colors
    property alias panel: backups
    visible: backups.available

    spacing: 12
    leftPadding: 16
    rightPadding: 16
    bottomPadding: 8
    readonly property real innerWidth: width - leftPadding - rightPadding

    StoreBackupPanel { id: backups }

    // The dialogs' answers (tests call these in place of the file dialogs).
    function backUpTo(url) { backups.backUpTo(url) }
    function restoreFrom(url) { backups.chooseRestore(url) }

    AppText {
        objectName: "backupStatus"
        width: section.innerWidth
        text: backups.statusText
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodySmall
        color: section.colors.onSurfaceVariant
    }

    Flow {
        width: section.innerWidth
        spacing: 8
        OutlinedButton {
            objectName: "backUpNowButton"
            text: "Back up now…"
            iconName: "save"
            busy: backups.busy
            onClicked: {
                (saveDialog.createObject(section) as AppFileDialog).openWith(backups.suggestedFile)
            }
        }
        OutlinedButton {
            objectName: "restoreButton"
            text: "Restore…"
            iconName: "restore"
            enabled: !backups.busy
            onClicked: {
                (openDialog.createObject(section) as AppFileDialog).openWith()
            }
        }
    }

    AppText {
        objectName: "backupError"
        width: section.innerWidth
        visible: text !== ""
        text: backups.errorText
        wrapMode: Text.Wrap
        font: CorvaneApp.theme.fonts.bodyMedium
        color: section.colors.error
    }

    // File dialogs are made when asked for: each reads its folder as it is built.
    Component {
        id: saveDialog
        AppFileDialog {
            title: "Back up Corvane"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "sqlite"
            nameFilters: ["Corvane backups (*.sqlite)", "All files (*)"]
            onAccepted: { section.backUpTo(selectedFile); destroy() }
            onRejected: destroy()
        }
    }

    Component {
        id: openDialog
        AppFileDialog {
            title: "Restore a Corvane backup"
            fileMode: FileDialog.OpenFile
            nameFilters: ["Corvane backups (*.sqlite)", "All files (*)"]
            onAccepted: { section.restoreFrom(selectedFile); destroy() }
            onRejected: destroy()
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "restoreConfirmDialog"
        title: backups.confirmTitle
        text: backups.confirmText
        actionText: "Restore"
        destructive: true
        onAccepted: backups.answerRestore(true)
        onCanceled: backups.answerRestore(false)
    }
    Connections {
        target: backups
        function onConfirmChanged() {
            if (backups.confirmOpen && !confirm.opened)
                confirm.open()
        }
    }
}
