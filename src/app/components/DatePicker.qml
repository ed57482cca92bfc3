// A modal date picker: a month grid with month and year navigation, an
// optional range, Cancel and OK. Dates are "yyyy-MM-dd" texts (calendar days:
// no time zone, nothing shifts a day); weeks run from Monday.
//
//   DatePicker {
//       id: picker
//       minimumDate: "2026-01-01"
//       helpText: "Select any date in the week"
//       onDatePicked: (isoDate) => state.setDay(isoDate)
//   }
//   picker.openAt(state.day)
//
// selectedDate  the day selected when it opens ("" = today on the app's clock);
//               set to the picked day on OK
// minimumDate, maximumDate  "" = no limit; days outside are disabled and the
//               month navigation stops at the range's months
// title ("Select date"), helpText (a second line, optional),
// confirmText ("OK"), cancelText ("Cancel")
// datePicked(isoDate)  on OK only; Cancel, Esc and a click outside emit nothing
// openAt(isoDate)      selects the day (clamped into the range) and opens
//
// Keyboard: arrows move the day (a week up and down), PageUp/PageDown a
// month, Home/End the month's first and last day, Enter = OK, Esc = Cancel.
// In the year list the arrows move the year and Enter takes it.
// objectNames: "datePicker", "datePickerDay-yyyy-MM-dd", "datePickerOk",
// "datePickerCancel", "datePickerPrevMonth", "datePickerNextMonth",
// "datePickerYearButton", "datePickerYear-YYYY", "datePickerHeadline".
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane

T.Popup {
    id: picker
    objectName: "datePicker"

    property string selectedDate
    property string minimumDate
    property string maximumDate
    property string title: "Select date"
    property string helpText
    property string confirmText: "OK"
    property string cancelText: "Cancel"

    signal datePicked(string isoDate)

    // The day selected while it is open, and the first day of the month shown.
    property string currentDate
    property string shownMonth
    property bool yearListShown: false

    readonly property string minimumMonth: Dates.isValid(minimumDate) ? Dates.firstOfMonth(minimumDate) : ""
    readonly property string maximumMonth: Dates.isValid(maximumDate) ? Dates.firstOfMonth(maximumDate) : ""
    readonly property bool canGoBack: minimumMonth === "" || Dates.compare(shownMonth, minimumMonth) > 0
    readonly property bool canGoForward: maximumMonth === "" || Dates.compare(shownMonth, maximumMonth) < 0
    // Today on the app's clock, read each time it opens.
    property string todayDate

    function openAt(isoDate) {
        selectedDate = rangeClamped(Dates.isValid(isoDate) ? isoDate : Dates.today())
        open()
    }

    function rangeClamped(day) {
        return Dates.clamp(day, Dates.isValid(minimumDate) ? minimumDate : "",
                           Dates.isValid(maximumDate) ? maximumDate : "")
    }

    function inRange(day) {
        return day !== "" && rangeClamped(day) === day
    }

    // Selects a day (clamped into the range) and shows its month.
    function selectDay(day) {
        if (!Dates.isValid(day))
            return
        currentDate = rangeClamped(day)
        shownMonth = Dates.firstOfMonth(currentDate)
    }

    function showMonth(step) {
        if ((step < 0 && !canGoBack) || (step > 0 && !canGoForward))
            return
        shownMonth = Dates.addMonths(shownMonth, step)
    }

    function chooseYear(year) {
        selectDay(Dates.withYear(currentDate, year))
        yearListShown = false
    }

    function accept() {
        if (!inRange(currentDate))
            return
        selectedDate = currentDate
        datePicked(currentDate)
        close()
    }

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 32, 360) : 360
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    modal: true
    dim: true
    focus: true
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    padding: 0

    onAboutToShow: {
        yearListShown = false
        todayDate = Dates.today()
        selectDay(Dates.isValid(selectedDate) ? selectedDate : Dates.today())
    }
    onOpened: body.forceActiveFocus()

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

    contentItem: FocusScope {
        id: body
        focus: true
        implicitWidth: 360
        implicitHeight: column.implicitHeight

        readonly property color onSurface: CorvaneApp.theme.colors.onSurface

        Keys.onPressed: (event) => {
            if (picker.yearListShown) {
                const year = Dates.year(picker.currentDate)
                const steps = { [Qt.Key_Left]: -1, [Qt.Key_Right]: 1, [Qt.Key_Up]: -3, [Qt.Key_Down]: 3 }
                if (steps[event.key] !== undefined) {
                    picker.selectDay(Dates.withYear(picker.currentDate, year + steps[event.key]))
                    years.positionViewAtIndex(Dates.year(picker.currentDate) - years.firstYear, GridView.Contain)
                } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    picker.yearListShown = false
                } else {
                    return
                }
                event.accepted = true
                return
            }
            switch (event.key) {
            case Qt.Key_Left: picker.selectDay(Dates.addDays(picker.currentDate, -1)); break
            case Qt.Key_Right: picker.selectDay(Dates.addDays(picker.currentDate, 1)); break
            case Qt.Key_Up: picker.selectDay(Dates.addDays(picker.currentDate, -7)); break
            case Qt.Key_Down: picker.selectDay(Dates.addDays(picker.currentDate, 7)); break
            case Qt.Key_PageUp: picker.selectDay(Dates.addMonths(picker.currentDate, -1)); break
            case Qt.Key_PageDown: picker.selectDay(Dates.addMonths(picker.currentDate, 1)); break
            case Qt.Key_Home: picker.selectDay(Dates.firstOfMonth(picker.currentDate)); break
            case Qt.Key_End: picker.selectDay(Dates.lastOfMonth(picker.currentDate)); break
            case Qt.Key_Return:
            case Qt.Key_Enter: picker.accept(); break
            default: return
            }
            event.accepted = true
        }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            // Header: title, help, the selected day in large type.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                Layout.topMargin: 16
                Layout.bottomMargin: 12
                spacing: 4
                AppText {
                    objectName: "datePickerTitle"
                    Layout.fillWidth: true
                    text: picker.title
                    elide: Text.ElideRight
                    font: CorvaneApp.theme.fonts.labelLarge
                    color: CorvaneApp.theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "datePickerHelp"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: picker.helpText
                    wrapMode: Text.Wrap
                    font: CorvaneApp.theme.fonts.bodySmall
                    color: CorvaneApp.theme.colors.onSurfaceVariant
                }
                AppText {
                    objectName: "datePickerHeadline"
                    Layout.fillWidth: true
                    Layout.topMargin: picker.helpText !== "" ? 12 : 24
                    text: Dates.weekdayDate(picker.currentDate)
                    elide: Text.ElideRight
                    font: CorvaneApp.theme.fonts.headlineLarge
                    color: CorvaneApp.theme.colors.onSurface
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: CorvaneApp.theme.colors.outlineVariant
            }

            // Month and year.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                implicitHeight: 48
                spacing: 0

                T.AbstractButton {
                    id: yearButton
                    objectName: "datePickerYearButton"
                    implicitHeight: 40
                    implicitWidth: yearRow.implicitWidth + 20
                    hoverEnabled: true
                    focusPolicy: Qt.NoFocus
                    Accessible.name: Dates.monthTitle(picker.shownMonth) + ", choose year"
                    onClicked: {
                        picker.yearListShown = !picker.yearListShown
                        if (picker.yearListShown)
                            years.positionViewAtIndex(Dates.year(picker.currentDate) - years.firstYear, GridView.Center)
                    }
                    contentItem: Row {
                        id: yearRow
                        spacing: 2
                        leftPadding: 12
                        AppText {
                            objectName: "datePickerMonthTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            text: Dates.monthTitle(picker.shownMonth)
                            font: CorvaneApp.theme.fonts.labelLarge
                            color: CorvaneApp.theme.colors.onSurfaceVariant
                        }
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow_drop_down"
                            size: 18
                            rotation: picker.yearListShown ? 180 : 0
                            Behavior on rotation { NumberAnimation { duration: 150 } }
                        }
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: CorvaneApp.theme.colors.onSurfaceVariant
                        opacity: yearButton.down ? 0.12 : yearButton.hovered ? 0.08 : 0
                    }
                }
                Item { Layout.fillWidth: true }
                IconButton {
                    objectName: "datePickerPrevMonth"
                    iconName: "chevron_left"
                    toolTip: "Previous month"
                    focusPolicy: Qt.NoFocus
                    visible: !picker.yearListShown
                    enabled: picker.canGoBack
                    onClicked: picker.showMonth(-1)
                }
                IconButton {
                    objectName: "datePickerNextMonth"
                    iconName: "chevron_right"
                    toolTip: "Next month"
                    focusPolicy: Qt.NoFocus
                    visible: !picker.yearListShown
                    enabled: picker.canGoForward
                    onClicked: picker.showMonth(1)
                }
            }

            // The month grid, or the year list in its place (same size).
            Item {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                implicitHeight: 7 * 44

                Column {
                    id: month
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: !picker.yearListShown
                    readonly property real cellWidth: Math.min(48, Math.floor(parent.width / 7))

                    Row {
                        Repeater {
                            model: ["M", "T", "W", "T", "F", "S", "S"]
                            AppText {
                                required property string modelData
                                width: month.cellWidth
                                height: 44
                                text: modelData
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font: CorvaneApp.theme.fonts.labelLarge
                                color: CorvaneApp.theme.colors.onSurface
                            }
                        }
                    }
                    Grid {
                        objectName: "datePickerGrid"
                        columns: 7
                        Repeater {
                            model: Dates.monthCells(picker.shownMonth)
                            T.AbstractButton {
                                id: cell
                                required property string modelData
                                readonly property bool blank: modelData === ""
                                readonly property bool selected: !blank && modelData === picker.currentDate
                                readonly property bool isToday: !blank && modelData === picker.todayDate
                                objectName: blank ? "" : "datePickerDay-" + modelData
                                width: month.cellWidth
                                height: 44
                                enabled: !blank && picker.inRange(modelData)
                                hoverEnabled: true
                                focusPolicy: Qt.NoFocus
                                text: blank ? "" : String(Number(modelData.slice(8)))
                                Accessible.name: blank ? "" : Dates.weekdayDate(modelData)
                                onClicked: picker.currentDate = modelData

                                readonly property color textColor: selected ? CorvaneApp.theme.colors.onPrimary
                                                                 : !enabled ? Qt.rgba(body.onSurface.r, body.onSurface.g, body.onSurface.b, 0.38)
                                                                 : isToday ? CorvaneApp.theme.colors.primary
                                                                 : CorvaneApp.theme.colors.onSurface

                                background: Rectangle {
                                    visible: !cell.blank
                                    anchors.centerIn: parent
                                    width: 40
                                    height: 40
                                    radius: 20
                                    color: cell.selected ? CorvaneApp.theme.colors.primary : "transparent"
                                    border.width: cell.isToday && !cell.selected ? 1 : 0
                                    border.color: cell.enabled ? CorvaneApp.theme.colors.primary
                                                               : Qt.rgba(body.onSurface.r, body.onSurface.g, body.onSurface.b, 0.38)
                                    // State layer.
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: parent.radius
                                        color: cell.selected ? CorvaneApp.theme.colors.onPrimary : CorvaneApp.theme.colors.onSurfaceVariant
                                        opacity: !cell.enabled ? 0 : cell.down ? 0.12 : cell.hovered ? 0.08 : 0
                                    }
                                }
                                contentItem: AppText {
                                    text: cell.text
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    font.family: CorvaneApp.theme.fonts.titleSmall.family
                                    font.pixelSize: CorvaneApp.theme.fonts.titleSmall.pixelSize
                                    font.weight: cell.selected || cell.isToday ? Font.Medium : Font.Normal
                                    color: cell.textColor
                                }
                            }
                        }
                    }
                }

                GridView {
                    id: years
                    objectName: "datePickerYears"
                    anchors.fill: parent
                    anchors.topMargin: 4
                    visible: picker.yearListShown
                    clip: true
                    cellWidth: Math.floor(width / 3)
                    cellHeight: 52
                    boundsBehavior: Flickable.StopAtBounds
                    readonly property int currentYear: Dates.year(picker.currentDate)
                    readonly property int firstYear: Dates.isValid(picker.minimumDate) ? Dates.year(picker.minimumDate)
                                                                                       : Math.min(1900, currentYear)
                    readonly property int lastYear: Dates.isValid(picker.maximumDate) ? Dates.year(picker.maximumDate)
                                                                                      : Math.max(2100, currentYear)
                    model: Math.max(0, lastYear - firstYear + 1)
                    delegate: Item {
                        id: yearCell
                        required property int index
                        readonly property int year: years.firstYear + index
                        readonly property bool selected: year === years.currentYear
                        width: years.cellWidth
                        height: years.cellHeight
                        T.AbstractButton {
                            id: yearChoice
                            objectName: "datePickerYear-" + yearCell.year
                            anchors.centerIn: parent
                            width: 72
                            height: 36
                            hoverEnabled: true
                            focusPolicy: Qt.NoFocus
                            text: String(yearCell.year)
                            onClicked: picker.chooseYear(yearCell.year)
                            background: Rectangle {
                                radius: height / 2
                                color: yearCell.selected ? CorvaneApp.theme.colors.primary : "transparent"
                                Rectangle {
                                    anchors.fill: parent
                                    radius: parent.radius
                                    color: yearCell.selected ? CorvaneApp.theme.colors.onPrimary : CorvaneApp.theme.colors.onSurfaceVariant
                                    opacity: yearChoice.down ? 0.12 : yearChoice.hovered ? 0.08 : 0
                                }
                            }
                            contentItem: AppText {
                                text: yearChoice.text
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font: CorvaneApp.theme.fonts.bodyLarge
                                color: yearCell.selected ? CorvaneApp.theme.colors.onPrimary : CorvaneApp.theme.colors.onSurfaceVariant
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                Layout.topMargin: 4
                Layout.bottomMargin: 12
                spacing: 8
                Item { Layout.fillWidth: true }
                TextButton {
                    objectName: "datePickerCancel"
                    text: picker.cancelText
                    focusPolicy: Qt.TabFocus
                    onClicked: picker.close()
                }
                TextButton {
                    objectName: "datePickerOk"
                    text: picker.confirmText
                    focusPolicy: Qt.TabFocus
                    enabled: picker.inRange(picker.currentDate)
                    onClicked: picker.accept()
                }
            }
        }
    }
}
