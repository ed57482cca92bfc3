// The Prayer screen: one day at a time — the date row, the day's summary, the
// Daily Plan card and the day's households — with a dock of four buttons at
// the foot: pick the day, the team's shared requests, the special requests
// and a reload.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "prayerScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary
    property alias controller: prayer

    PrayerScreenState { id: prayer }

    // The window's keyboard shortcuts: Ctrl+F, Ctrl+N and F5.
    function addNew() {
        specialSheet.show()
        specialSheet.addRequest()
    }
    function refresh() { if (!prayer.loading) prayer.refresh() }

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
                text: "Prayer"
                font.pixelSize: 22
                color: page.colors.onSurface
                Layout.fillWidth: true
                Layout.leftMargin: 4
            }
            IconButton {
                objectName: "printMonthButton"
                iconName: "print"
                toolTip: "Print month…"
                onClicked: {
                    const d = printDialog.createObject(page)
                    d.selectedNameFilter.index = prayer.defaultPaper() === "Letter" ? 1 : 0
                    d.openWith(prayer.suggestedPdfFile())
                }
            }
        }
    }

    // The month's plan as a PDF; the file type chosen names the paper.
    // Made when asked for: a file dialog reads its folder as it is built.
    Component {
        id: printDialog
        AppFileDialog {
            id: printDialogInstance
            title: "Print the month's prayer plan"
            fileMode: FileDialog.SaveFile
            defaultSuffix: "pdf"
            nameFilters: ["PDF, A4 paper (*.pdf)", "PDF, Letter paper (*.pdf)"]
            onAccepted: { prayer.printMonth(selectedFile, selectedNameFilter.index === 1 ? "Letter" : "A4"); destroy() }
            onRejected: destroy()
        }
    }

    Flickable {
        id: flick
        objectName: "prayerFlick"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            y: 8
            width: Math.min(flick.width - 32, 720)
            x: (flick.width - width) / 2
            spacing: 12

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                AppLabel {
                    objectName: "dateRowText"
                    text: prayer.dateRowText
                    font.pixelSize: 22
                    font.weight: Font.Medium
                    color: page.colors.onSurface
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
                Rectangle {
                    implicitWidth: positionLabel.implicitWidth + 20
                    implicitHeight: 28
                    radius: 14
                    color: page.colors.secondaryContainer
                    AppLabel {
                        id: positionLabel
                        objectName: "positionText"
                        anchors.centerIn: parent
                        text: prayer.positionText
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: page.colors.onSecondaryContainer
                    }
                }
            }

            AppLabel {
                objectName: "summaryText"
                text: prayer.summaryText
                font.pixelSize: 16
                color: page.colors.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: -4
            }

            PrayerPlanCard {
                objectName: "planCard"
                screen: prayer
                Layout.fillWidth: true
            }

            ColumnLayout {
                objectName: "householdsSection"
                Layout.fillWidth: true
                spacing: 8
                opacity: prayer.restDay ? 0.55 : 1

                SectionHeader {
                    text: "Households"
                    Layout.topMargin: 4
                }

                ProgressRing {
                    objectName: "householdsSpinner"
                    visible: prayer.loading
                    running: visible
                    size: 32
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                }

                AppLabel {
                    objectName: "householdsEmptyText"
                    visible: !prayer.loading && prayer.dayHouseholds.count === 0
                    text: prayer.emptyDayText
                    font.pixelSize: 14
                    color: page.colors.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                AppCard {
                    objectName: "householdsCard"
                    visible: !prayer.loading && prayer.dayHouseholds.count > 0
                    Layout.fillWidth: true
                    padding: 0
                    ColumnLayout {
                        width: parent.width
                        spacing: 0
                        Repeater {
                            model: prayer.dayHouseholds
                            delegate: ItemDelegate {
                                id: row
                                required property int index
                                required property string name
                                required property string membersLine
                                objectName: "householdRow_" + index
                                Layout.fillWidth: true
                                Accessible.name: name + ", " + membersLine
                                FocusRing { gap: -2; radius: 12 }
                                padding: 16
                                topPadding: 12
                                bottomPadding: 12
                                background: Rectangle {
                                    color: row.pressed ? Qt.rgba(page.colors.onSurface.r, page.colors.onSurface.g, page.colors.onSurface.b, 0.10)
                                         : row.hovered ? Qt.rgba(page.colors.onSurface.r, page.colors.onSurface.g, page.colors.onSurface.b, 0.05)
                                         : "transparent"
                                    radius: 12
                                    Rectangle {
                                        visible: row.index > 0
                                        anchors.top: parent.top
                                        anchors.left: parent.left
                                        anchors.right: parent.right
                                        anchors.leftMargin: 16
                                        anchors.rightMargin: 16
                                        height: 1
                                        color: page.colors.outlineVariant
                                    }
                                }
                                contentItem: RowLayout {
                                    spacing: 12
                                    ColumnLayout {
                                        spacing: 2
                                        Layout.fillWidth: true
                                        AppLabel {
                                            objectName: "householdName"
                                            text: row.name
                                            font.pixelSize: 16
                                            font.weight: Font.Medium
                                            color: page.colors.onSurface
                                            elide: Text.ElideRight
                                            Layout.fillWidth: true
                                        }
                                        AppLabel {
                                            objectName: "householdMembers"
                                            text: row.membersLine
                                            font.pixelSize: 14
                                            color: page.colors.onSurfaceVariant
                                            elide: Text.ElideRight
                                            Layout.fillWidth: true
                                        }
                                    }
                                    Icon {
                                        name: "chevron_right"
                                        color: page.colors.onSurfaceVariant
                                    }
                                }
                                onClicked: {
                                    prayer.openHousehold(row.index)
                                    householdSheet.show()
                                }
                            }
                        }
                    }
                }
            }

            AppCard {
                objectName: "errorCard"
                visible: prayer.errorText !== ""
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
                        text: prayer.errorText
                        wrapMode: Text.Wrap
                        color: page.colors.onErrorContainer
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    // ---- the dock ---------------------------------------------------------------

    footer: Rectangle {
        objectName: "prayerDock"
        implicitHeight: 76
        color: page.colors.surfaceContainer
        Rectangle {
            anchors.top: parent.top
            width: parent.width
            height: 1
            color: page.colors.outlineVariant
        }
        RowLayout {
            anchors.fill: parent
            anchors.topMargin: 6
            anchors.bottomMargin: 6
            width: Math.min(parent.width, 720)
            anchors.leftMargin: Math.max(8, (parent.width - 720) / 2)
            anchors.rightMargin: Math.max(8, (parent.width - 720) / 2)
            spacing: 4
            PrayerDockButton {
                objectName: "dayButton"
                iconName: "calendar_month"
                label: "Day"
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: datePicker.openAt(prayer.selectedIso)
            }
            PrayerDockButton {
                objectName: "teamButton"
                iconName: "groups"
                label: "Team"
                badge: prayer.badgeText
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: prayer.pressTeam()
            }
            PrayerDockButton {
                objectName: "addButton"
                iconName: "add_circle"
                label: "Add"
                main: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: specialSheet.show()
            }
            PrayerDockButton {
                objectName: "syncButton"
                iconName: "sync"
                label: "Sync"
                enabled: !prayer.loading
                Layout.fillWidth: true
                Layout.fillHeight: true
                onClicked: prayer.refresh()
            }
        }
    }

    // ---- sheets and the date picker ------------------------------------------------

    PrayerDatePicker {
        id: datePicker
        screen: prayer
    }

    PrayerHouseholdSheet {
        id: householdSheet
        screen: prayer
    }

    PrayerSpecialRequestsSheet {
        id: specialSheet
        screen: prayer
    }

    PrayerTeamSheet {
        id: teamSheet
        screen: prayer
    }

    Connections {
        target: prayer
        function onTeamSheetRequested() { teamSheet.open() }
    }
}
