// The Follow Ups screen: the signed-in user's follow-ups, live, with a search
// box, overdue marks, ticks, a row menu, the details sheet and the editor.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "followUpsScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary
    property alias controller: followUps

    FollowUpsScreenState { id: followUps }

    // The window's keyboard shortcuts: Ctrl+F, Ctrl+N and F5.
    function focusSearch() { search.forceActiveFocus(Qt.ShortcutFocusReason) }
    function addNew() { followUps.openAdd() }
    function refresh() { if (!followUps.loadingPeople) followUps.reloadPeople() }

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
                text: "Follow Ups"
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
                    (csvDialog.createObject(page) as AppFileDialog).openWith(followUps.suggestedCsvFile())
                }
            }
            IconButton {
                objectName: "reloadPeopleButton"
                iconName: "sync"
                toolTip: "Reload people list"
                enabled: !followUps.loadingPeople
                onClicked: followUps.reloadPeople()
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

        AppTextField {
            id: search
            objectName: "searchField"
            label: "Search follow-ups"
            trailingIcon: "search"
            trailingToolTip: "Search"
            onTrailingClicked: forceActiveFocus()
            Layout.fillWidth: true
            onTextChanged: followUps.searchText = text
        }

        PeopleWarningCard {
            text: followUps.peopleWarning
            Layout.fillWidth: true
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
                visible: followUps.bodyState === FollowUpsScreenState.SignedOut
                         || followUps.bodyState === FollowUpsScreenState.Error
                         || followUps.bodyState === FollowUpsScreenState.Empty
                text: followUps.bodyText
                color: followUps.bodyState === FollowUpsScreenState.Error ? page.colors.error
                                                                           : page.colors.onSurfaceVariant
            }

            ProgressRing {
                objectName: "followUpsSpinner"
                anchors.centerIn: parent
                visible: followUps.bodyState === FollowUpsScreenState.Loading
                running: visible
            }

            ListView {
                id: list
                objectName: "followUpList"
                anchors.fill: parent
                visible: followUps.bodyState === FollowUpsScreenState.List
                model: followUps.items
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
                delegate: FollowUpRow {
                    width: ListView.view.width
                    onToggleRequested: followUps.toggleComplete(index)
                    onOpenRequested: {
                        followUps.openDetails(index)
                        details.show()
                    }
                    onEditRequested: followUps.openEdit(index)
                    onDeleteRequested: followUps.askDeleteRow(index)
                }
            }
        }
    }

    FloatingAddButton {
        objectName: "addButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        onClicked: followUps.openAdd()
    }

    FollowUpDetailsSheet {
        id: details
        details: followUps.details
        onEditRequested: {
            details.close()
            followUps.editDetails()
        }
        onDeleteConfirmed: {
            details.close()
            followUps.deleteDetails()
        }
    }

    // The row menu's Delete asks first, as the details' Delete does.
    ConfirmDialog {
        id: confirmRowDelete
        objectName: "deleteRowDialog"
        title: followUps.deleteTitle
        text: "This cannot be undone."
        actionText: "Delete"
        destructive: true
        onAccepted: followUps.deleteAskedRow()
    }
    Connections {
        target: followUps
        function onDeleteAsked() { confirmRowDelete.open() }
    }

    FollowUpEditorSheet {
        id: editorSheet
        editor: followUps.editor
    }

    // Every record as CSV, for a spreadsheet program.
    // Made when asked for: a file dialog reads its folder as it is built.
    Component {
        id: csvDialog
        AppFileDialog {
            id: csvDialogInstance
            title: "Export follow-ups"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "csv"
            nameFilters: ["CSV files (*.csv)"]
            onAccepted: { followUps.exportCsv(selectedFile); destroy() }
            onRejected: destroy()
        }
    }
}
