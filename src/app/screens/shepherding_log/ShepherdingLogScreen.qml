// The Shepherding Log screen: the signed-in user's log entries, live and
// newest first, with a search box, a row menu, the details sheet and the editor;
// and, on its second tab, visitation coverage (CoverageView).
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "shepherdingLogScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary
    property alias controller: log
    // The Coverage tab is shown in place of the entries.
    readonly property bool coverageShown: tabs.currentIndex === 1

    ShepherdingLogScreenState { id: log }

    // The window's keyboard shortcuts: Ctrl+F, Ctrl+N and F5.
    function focusSearch() {
        tabs.currentIndex = 0
        search.forceActiveFocus(Qt.ShortcutFocusReason)
    }
    function addNew() { log.openAdd() }
    function refresh() { if (!log.loadingPeople) log.reloadPeople() }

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
                text: "Shepherding Log"
                font: CorvaneApp.theme.fonts.titleLarge
                color: page.colors.onSurface
                Layout.fillWidth: true
                Layout.leftMargin: 4
            }
            IconButton {
                objectName: "exportCsvButton"
                iconName: "download"
                toolTip: "Export CSV…"
                onClicked: {
                    (csvDialog.createObject(page) as AppFileDialog).openWith(log.suggestedCsvFile())
                }
            }
            IconButton {
                objectName: "reloadPeopleButton"
                iconName: "sync"
                toolTip: "Reload people list"
                enabled: !log.loadingPeople
                onClicked: log.reloadPeople()
            }
        }
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 4
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 720)
        spacing: 12

        TabBar {
            id: tabs
            objectName: "logTabs"
            Layout.fillWidth: true
            Material.background: page.colors.surface
            Material.accent: page.colors.primary
            Material.foreground: page.colors.onSurfaceVariant
            TabButton {
                objectName: "entriesTab"
                text: "Entries"
                font.capitalization: Font.MixedCase
            }
            TabButton {
                objectName: "coverageTab"
                text: "Coverage"
                font.capitalization: Font.MixedCase
            }
        }

        // Made the first time the tab is chosen (its own listen on the log),
        // then kept while the screen is open.
        Loader {
            id: coverage
            objectName: "coverageView"
            visible: page.coverageShown
            active: false
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: CoverageView {
                onLogContact: (personId, name) => log.openAddFor(personId, name)
            }
            Connections {
                target: page
                function onCoverageShownChanged() { coverage.active = coverage.active || page.coverageShown }
            }
        }

        AppTextField {
            id: search
            objectName: "searchField"
            visible: !page.coverageShown
            label: "Search log"
            trailingIcon: "search"
            trailingToolTip: "Search"
            onTrailingClicked: forceActiveFocus()
            Layout.fillWidth: true
            onTextChanged: log.searchText = text
        }

        PeopleWarningCard {
            text: log.peopleWarning
            visible: text !== "" && !page.coverageShown
            Layout.fillWidth: true
        }

        Item {
            visible: !page.coverageShown
            Layout.fillWidth: true
            Layout.fillHeight: true

            AppLabel {
                objectName: "bodyText"
                anchors.centerIn: parent
                width: Math.min(parent.width, 480)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: log.bodyState === ShepherdingLogScreenState.SignedOut
                         || log.bodyState === ShepherdingLogScreenState.Error
                         || log.bodyState === ShepherdingLogScreenState.Empty
                text: log.bodyText
                color: log.bodyState === ShepherdingLogScreenState.Error ? page.colors.error
                                                                           : page.colors.onSurfaceVariant
            }

            ProgressRing {
                objectName: "logSpinner"
                anchors.centerIn: parent
                visible: log.bodyState === ShepherdingLogScreenState.Loading
                running: visible
            }

            ListView {
                id: list
                objectName: "logList"
                anchors.fill: parent
                visible: log.bodyState === ShepherdingLogScreenState.List
                model: log.items
                clip: true
                reuseItems: true
                // Room below the last row for the add button.
                footer: Item { height: 88 }
                ScrollBar.vertical: ScrollBar {
                    parent: list.parent
                    anchors.top: list.top
                    anchors.bottom: list.bottom
                    anchors.left: list.right
                    anchors.leftMargin: 2
                }
                delegate: LogEntryRow {
                    width: ListView.view.width
                    onOpenRequested: {
                        log.openDetails(index)
                        details.show()
                    }
                    onEditRequested: log.openEdit(index)
                    onDeleteRequested: log.askDeleteRow(index)
                }
            }
        }
    }

    FloatingAddButton {
        objectName: "addButton"
        visible: !page.coverageShown
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        onClicked: log.openAdd()
    }

    LogDetailsSheet {
        id: details
        details: log.details
        onEditRequested: {
            details.close()
            log.editDetails()
        }
        onDeleteConfirmed: {
            details.close()
            log.deleteDetails()
        }
    }

    // The row menu's Delete asks first, as the details' Delete does.
    ConfirmDialog {
        id: confirmRowDelete
        objectName: "deleteRowDialog"
        title: log.deleteTitle
        text: "This cannot be undone."
        actionText: "Delete"
        destructive: true
        onAccepted: log.deleteAskedRow()
    }
    Connections {
        target: log
        function onDeleteAsked() { confirmRowDelete.open() }
    }

    LogEditorSheet {
        id: editorSheet
        editor: log.editor
    }

    // Every record as CSV, for a spreadsheet program.
    // Made when asked for: a file dialog reads its folder as it is built.
    Component {
        id: csvDialog
        AppFileDialog {
            id: csvDialogInstance
            title: "Export the shepherding log"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "csv"
            nameFilters: ["CSV files (*.csv)"]
            onAccepted: { log.exportCsv(selectedFile); destroy() }
            onRejected: destroy()
        }
    }
}
