// The app's file dialog: it starts in the folder used last (the Documents
// folder at first), its accept button says what it does ("Save" for a file
// to write, "Open" for one to read), and the folder of a chosen file is where
// the next one starts. It takes the app's colours from the window (see
// Main.qml).
//
//   Component {
//       id: saveDialog
//       AppFileDialog {
//           title: "Export follow-ups"; fileMode: FileDialog.SaveFile
//           onAccepted: { screen.exportCsv(selectedFile); destroy() }
//           onRejected: destroy()
//       }
//   }
//   saveDialog.createObject(page).openWith(screen.suggestedCsvFile())
import QtQuick
import QtQuick.Dialogs
import Corvane

FileDialog {
    id: dialog

    currentFolder: CorvaneApp.fileFolder
    acceptLabel: fileMode === FileDialog.SaveFile ? "Save" : "Open"
    rejectLabel: "Cancel"

    onAccepted: CorvaneApp.rememberFileFolder(selectedFile)

    // Opens the dialog; a suggested file (any folder) is offered by its name
    // in the folder the dialog starts in.
    function openWith(suggested) {
        currentFolder = CorvaneApp.fileFolder
        if (suggested)
            selectedFile = CorvaneApp.inFileFolder(suggested)
        open()
    }
}
