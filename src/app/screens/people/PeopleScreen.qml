// The People screen: search, the last-import line, the household cards, the
// person details sheet, and for admins the import of the people sheet.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "peopleScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary
    property alias controller: people

    PeopleScreenState { id: people }

    // The window's keyboard shortcuts: Ctrl+F, Ctrl+N and F5.
    function focusSearch() { search.forceActiveFocus(Qt.ShortcutFocusReason) }
    function refresh() { if (people.canRefresh) people.refresh() }

    background: Rectangle { color: page.colors.surface }

    header: ToolBar {
        height: 64
        background: Rectangle { color: page.colors.surface }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4
            IconButton {
                objectName: "backButton"
                iconName: "arrow_back"
                toolTip: "Back"
                onClicked: CorvaneApp.pop()
            }
            AppLabel {
                text: "People"
                font: CorvaneApp.theme.fonts.titleLarge
                color: page.colors.onSurface
                Layout.fillWidth: true
                Layout.leftMargin: 4
            }
            IconButton {
                objectName: "refreshButton"
                iconName: "refresh"
                toolTip: "Refresh"
                enabled: people.canRefresh
                onClicked: people.refresh()
            }
            IconButton {
                objectName: "printDirectoryButton"
                iconName: "print"
                toolTip: "Print directory…"
                onClicked: {
                    const d = printDialog.createObject(page)
                    d.selectedNameFilter.index = people.defaultPaper() === "Letter" ? 1 : 0
                    d.openWith(people.suggestedPdfFile())
                }
            }
            IconButton {
                objectName: "importFileButton"
                iconName: "upload_file"
                toolTip: "Import from file…"
                visible: people.isAdmin
                enabled: people.canImportFile
                onClicked: {
                    (importDialog.createObject(page) as AppFileDialog).openWith()
                }
            }
            IconButton {
                objectName: "syncButton"
                iconName: "upload"
                toolTip: "Sync from Google Sheet"
                visible: people.isAdmin
                enabled: people.canSync
                onClicked: people.requestSync()
            }
        }
    }

    // Held to the same readable width as home and settings on a wide window.
    ColumnLayout {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 4
        anchors.bottomMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 720)
        spacing: 12

        AppTextField {
            id: search
            objectName: "searchField"
            label: "Search people"
            trailingIcon: "search"
            trailingToolTip: "Search"
            onTrailingClicked: forceActiveFocus()
            Layout.fillWidth: true
            onTextChanged: people.searchText = text
        }

        RowLayout {
            spacing: 8
            Icon {
                name: "storage"
                size: 16
                color: page.colors.onSurfaceVariant
            }
            AppLabel {
                objectName: "statusLine"
                text: people.statusLine
                font: CorvaneApp.theme.fonts.bodySmall
                color: page.colors.onSurfaceVariant
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        AppCard {
            objectName: "errorCard"
            visible: people.errorText !== ""
            Layout.fillWidth: true
            color: page.colors.errorContainer
            padding: 12
            RowLayout {
                width: parent.width
                spacing: 12
                Icon {
                    name: "error"
                    size: 22
                    color: page.colors.onErrorContainer
                    Layout.alignment: Qt.AlignTop
                }
                AppLabel {
                    objectName: "errorText"
                    text: people.errorText
                    wrapMode: Text.Wrap
                    color: page.colors.onErrorContainer
                    Layout.fillWidth: true
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            AppLabel {
                objectName: "bodyText"
                anchors.centerIn: parent
                width: Math.min(parent.width, 480)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: people.bodyState === PeopleScreenState.NoChurch
                         || people.bodyState === PeopleScreenState.Error
                         || people.bodyState === PeopleScreenState.Empty
                text: people.bodyText
                color: people.bodyState === PeopleScreenState.Error ? page.colors.error : page.colors.onSurfaceVariant
            }

            ProgressRing {
                objectName: "peopleSpinner"
                anchors.centerIn: parent
                visible: people.bodyState === PeopleScreenState.Loading
                running: visible
            }

            ListView {
                id: list
                objectName: "householdList"
                anchors.fill: parent
                visible: people.bodyState === PeopleScreenState.List
                model: people.households
                spacing: 8
                clip: true
                reuseItems: true
                // In the margin beside the cards, never over them.
                ScrollBar.vertical: ScrollBar {
                    parent: list.parent
                    anchors.top: list.top
                    anchors.bottom: list.bottom
                    anchors.left: list.right
                    anchors.leftMargin: 2
                }
                delegate: HouseholdCard {
                    width: ListView.view.width
                    onToggled: people.toggleExpanded(index)
                    onMemberTapped: (member) => details.show(people.personAt(index, member))
                }
            }
        }
    }

    // ---- import from a file on this computer --------------------------------

    // The file dialog's answer, and a drop (tests call it in place of both).
    function importFile(url) { people.requestFileImport(url) }

    // File dialogs are made when asked for: each reads its folder as it is built.
    Component {
        id: importDialog
        AppFileDialog {
            title: "Import people from a CSV file"
            fileMode: FileDialog.OpenFile
            nameFilters: ["CSV files (*.csv)", "All files (*)"]
            onAccepted: { page.importFile(selectedFile); destroy() }
            onRejected: destroy()
        }
    }

    // The directory as a PDF; the file type chosen names the paper.
    Component {
        id: printDialog
        AppFileDialog {
            title: "Print the people directory"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "pdf"
            nameFilters: ["PDF, A4 paper (*.pdf)", "PDF, Letter paper (*.pdf)"]
            onAccepted: { people.printDirectory(selectedFile, selectedNameFilter.index === 1 ? "Letter" : "A4"); destroy() }
            onRejected: destroy()
        }
    }

    DropArea {
        id: drop
        objectName: "peopleDropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { drag.accepted = people.acceptsDrop(drag.urls) }
        onDropped: (drag) => {
            if (people.acceptsDrop(drag.urls)) {
                drag.accept(Qt.CopyAction)
                page.importFile(drag.urls[0])
            }
        }
    }

    // What a drop would do, over the list while a .csv is held above it.
    Rectangle {
        objectName: "dropHint"
        anchors.fill: parent
        anchors.margins: 12
        visible: drop.containsDrag
        radius: 16
        color: Qt.rgba(page.colors.primaryContainer.r, page.colors.primaryContainer.g, page.colors.primaryContainer.b, 0.92)
        border.color: page.colors.primary
        border.width: 2
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 32, 360)
            spacing: 8
            Icon {
                name: "upload_file"
                size: 40
                color: page.colors.onPrimaryContainer
                Layout.alignment: Qt.AlignHCenter
            }
            AppLabel {
                text: "Drop the CSV file to import its people"
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font: CorvaneApp.theme.fonts.titleMedium
                color: page.colors.onPrimaryContainer
                Layout.fillWidth: true
            }
        }
    }

    // ---- the person details sheet ----------------------------------------

    PersonDetailsSheet {
        id: details
    }

    // ---- the import's dialogs ----------------------------------------------

    ConfirmDialog {
        id: confirm
        objectName: "syncConfirmDialog"
        title: people.confirmTitle
        text: people.confirmText
        actionText: people.confirmAction
        onAccepted: people.answerSyncConfirm(true)
        onCanceled: people.answerSyncConfirm(false)
    }

    Dialog {
        id: progress
        objectName: "syncProgressDialog"
        anchors.centerIn: parent
        width: Math.min(page.width - 48, 420)
        modal: true
        closePolicy: Popup.NoAutoClose
        Material.background: page.colors.surfaceContainerHigh
        Material.accent: page.colors.primary
        Material.foreground: page.colors.onSurface
        padding: 24
        background: Rectangle {
            radius: 28
            color: page.colors.surfaceContainerHigh
        }
        ColumnLayout {
            width: parent.width
            spacing: 16
            RowLayout {
                spacing: 16
                ProgressRing {
                    size: 32
                    running: progress.visible
                }
                AppLabel {
                    objectName: "syncProgressTitle"
                    text: people.progressTitle
                    wrapMode: Text.Wrap
                    color: page.colors.onSurface
                    Layout.fillWidth: true
                }
            }
            ProgressBar {
                objectName: "syncProgressBar"
                Layout.fillWidth: true
                from: 0
                to: 1
                indeterminate: people.progress < 0
                value: Math.max(0, people.progress)
            }
            AppLabel {
                objectName: "syncProgressDetail"
                text: people.progressDetail
                font: CorvaneApp.theme.fonts.bodySmall
                color: page.colors.onSurfaceVariant
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
        }
    }

    // One dialog at a time: no cross-fade of the confirmation into the progress.
    Connections {
        id: openProgressAfterConfirm
        target: confirm
        enabled: false
        function onClosed() {
            openProgressAfterConfirm.enabled = false
            if (people.progressOpen && !progress.visible)
                progress.open()
        }
    }

    Connections {
        target: people
        function onDialogsChanged() {
            if (people.confirmOpen && !confirm.opened)
                confirm.open()
            else if (!people.confirmOpen && confirm.visible)
                confirm.close()
            if (people.progressOpen && !progress.visible) {
                if (confirm.visible)
                    openProgressAfterConfirm.enabled = true
                else
                    progress.open()
            }
            else if (!people.progressOpen && progress.visible)
                progress.close()
        }
    }
}
