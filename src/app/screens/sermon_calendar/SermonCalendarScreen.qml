// The Sermon Calendar: one year of the church's sermons from the sermon
// sheet, scrolled to the coming Sunday; the year picker, Refresh, the jump
// back to the coming sermon and "Open Sheet".
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

Page {
    id: page
    objectName: "sermonCalendarScreen"

    readonly property var colors: CorvaneApp.theme.colors
    Material.accent: colors.primary
    Material.primary: colors.primary
    property alias controller: calendar

    SermonCalendarScreenState {
        id: calendar
        onScrollRequested: (row, animated) => Qt.callLater(list.bringToTop, row, animated)
    }

    // The window's keyboard shortcuts: F5.
    function refresh() { calendar.refresh() }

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
                text: "Sermon Calendar"
                font: CorvaneApp.theme.fonts.titleLarge
                color: page.colors.onSurface
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.leftMargin: 4
            }
            // The year button: the year shown and a small arrow, in a pill.
            AbstractButton {
                id: yearButton
                objectName: "yearButton"
                hoverEnabled: true
                implicitHeight: 36
                implicitWidth: yearRow.implicitWidth + 24
                onClicked: yearSheet.openAt(calendar.selectedYear)
                background: Rectangle {
                    radius: height / 2
                    color: page.colors.onSurface
                    opacity: yearButton.down ? 0.12 : yearButton.hovered || yearButton.visualFocus ? 0.08 : 0
                }
                contentItem: Item {
                    RowLayout {
                        id: yearRow
                        anchors.centerIn: parent
                        spacing: 2
                        AppLabel {
                            objectName: "yearButtonText"
                            text: calendar.selectedYear
                            font.pixelSize: CorvaneApp.theme.fonts.bodyLarge.pixelSize
                            font.weight: Font.DemiBold
                            color: page.colors.onSurface
                            elide: Text.ElideRight
                            Layout.maximumWidth: 70
                        }
                        Icon {
                            name: "arrow_drop_down"
                            size: 20
                            color: page.colors.onSurfaceVariant
                        }
                    }
                }
            }
            IconButton {
                objectName: "refreshButton"
                iconName: "refresh"
                toolTip: "Refresh"
                onClicked: calendar.refresh()
            }
        }
    }

    Item {
        id: body
        anchors.fill: parent

        AppLabel {
            objectName: "bodyText"
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 480)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: calendar.bodyState === SermonCalendarScreenState.Message
                     || calendar.bodyState === SermonCalendarScreenState.Failed
                     || calendar.bodyState === SermonCalendarScreenState.Empty
            text: calendar.bodyText
            color: calendar.bodyState === SermonCalendarScreenState.Failed ? page.colors.error
                                                                           : page.colors.onSurfaceVariant
        }

        ProgressRing {
            objectName: "calendarSpinner"
            anchors.centerIn: parent
            visible: calendar.bodyState === SermonCalendarScreenState.LoadingConfig
                     || calendar.bodyState === SermonCalendarScreenState.Loading
            running: visible
        }

        ListView {
            id: list
            objectName: "sermonList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width - 24, 720)
            visible: calendar.bodyState === SermonCalendarScreenState.List
            model: calendar.entries
            spacing: 8
            clip: true
            topMargin: 12
            // Room under the last card for the floating button.
            bottomMargin: 88
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // Brings a row to the top of the list (as far as the list goes):
            // the row itself, whatever the heights of the cards before it.
            // Cards that come into view on the way may change the list's
            // estimate of where the row lies, so the move ends on the row.
            property int targetRow: -1
            function bringToTop(row, animated) {
                if (row < 0 || row >= count)
                    return
                scrollAnimation.stop()
                targetRow = row
                const from = contentY
                positionViewAtIndex(row, ListView.Beginning)
                if (!animated)
                    return
                const to = contentY
                contentY = from
                scrollAnimation.to = to
                scrollAnimation.start()
            }
            NumberAnimation {
                id: scrollAnimation
                target: list
                property: "contentY"
                duration: 450
                easing.type: Easing.OutCubic
                onFinished: list.positionViewAtIndex(list.targetRow, ListView.Beginning)
            }
            // A flick by the user ends any move in progress.
            onMovementStarted: scrollAnimation.stop()

            header: Item {
                width: ListView.view.width
                height: jumpCard.implicitHeight + 8
                AppCard {
                    id: jumpCard
                    objectName: "jumpCard"
                    width: parent.width
                    padding: 12
                    leftPadding: 16
                    RowLayout {
                        width: parent.width
                        spacing: 12
                        Icon {
                            name: "my_location"
                            size: 22
                            color: page.colors.primary
                        }
                        AppLabel {
                            text: "Jump to the next upcoming sermon (today/this week)."
                            wrapMode: Text.Wrap
                            color: page.colors.onSurface
                            Layout.fillWidth: true
                        }
                        TextButton {
                            objectName: "jumpButton"
                            text: "Jump"
                            onClicked: calendar.jump()
                        }
                    }
                }
            }

            delegate: SermonEntryCard {
                width: ListView.view.width
            }
        }
    }

    ButtonBase {
        objectName: "openSheetButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        implicitHeight: 56
        sidePadding: 20
        text: "Open Sheet"
        iconName: "open_in_new"
        containerColor: page.colors.primaryContainer
        contentColor: page.colors.onPrimaryContainer
        onClicked: calendar.openSheet()
    }

    SermonYearSheet {
        id: yearSheet
        years: calendar.years
        onYearChosen: (year) => calendar.selectYear(year)
    }
}
