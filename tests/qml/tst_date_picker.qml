// The shared date picker on its own. The machine's clock stands at
// 2026-12-15 09:00 local, so "today" is 2026-12-15.
import QtQuick
import QtTest
import Corvane

TestCase {
    id: tc
    name: "DatePicker"
    when: windowShown
    visible: true
    width: 900
    height: 960

    Rectangle { anchors.fill: parent; color: CorvaneApp.theme.colors.surface }

    DatePicker { id: picker }
    SignalSpy { id: picked; target: picker; signalName: "datePicked" }

    function init() {
        picker.minimumDate = ""
        picker.maximumDate = ""
        picker.selectedDate = ""
        picker.helpText = ""
        picked.clear()
    }

    function cleanup() {
        picker.close()
        tryVerify(function () { return !picker.visible })
    }

    function part(name) {
        return findChild(picker.contentItem, name)
    }

    function day(iso) {
        return part("datePickerDay-" + iso)
    }

    function openAt(iso) {
        picker.openAt(iso)
        tryVerify(function () { return picker.opened }, 3000, "the picker opens")
    }

    function clickPart(name) {
        const item = part(name)
        verify(item, name + " exists")
        verify(item.visible, name + " is shown")
        verify(item.enabled, name + " is enabled")
        mouseClick(item)
    }

    // The days of the shown month, in grid order, from the grid's cells.
    function shownDays() {
        const grid = part("datePickerGrid")
        const days = []
        for (let i = 0; i < grid.children.length; ++i) {
            const cell = grid.children[i]
            if (cell.objectName.indexOf("datePickerDay-") === 0)
                days.push(cell)
        }
        return days
    }

    function test_opensAtTheDayWithTitleAndHelp() {
        picker.helpText = "Select any date in the week"
        openAt("2028-02-10")
        compare(part("datePickerTitle").text, "Select date")
        compare(part("datePickerHelp").text, "Select any date in the week")
        verify(part("datePickerHelp").visible)
        compare(part("datePickerHeadline").text, "Thu, Feb 10")
        compare(part("datePickerMonthTitle").text, "February 2028")
        verify(day("2028-02-10").selected)
        picker.close()
        tryVerify(function () { return !picker.visible })

        // No day given: today on the app's clock; no help line.
        picker.selectedDate = ""
        picker.helpText = ""
        picker.open()
        tryVerify(function () { return picker.opened })
        compare(part("datePickerHeadline").text, "Tue, Dec 15")
        verify(day("2026-12-15").selected)
        verify(day("2026-12-15").isToday)
        verify(!part("datePickerHelp").visible)
    }

    // Weeks run from Monday: the first day sits in its weekday's column and
    // the grid keeps six rows whatever the month.
    function test_monthGrid_data() {
        return [
            { tag: "29-day February 2028 (starts Tuesday)", at: "2028-02-10", days: 29, firstColumn: 1, lastRow: 4 },
            { tag: "March 2026 starts on Sunday", at: "2026-03-20", days: 31, firstColumn: 6, lastRow: 5 },
            { tag: "February 2027 has 28 days", at: "2027-02-01", days: 28, firstColumn: 0, lastRow: 3 },
            { tag: "August 2026 starts on Saturday", at: "2026-08-01", days: 31, firstColumn: 5, lastRow: 5 },
        ]
    }
    function test_monthGrid(data) {
        openAt(data.at)
        const days = shownDays()
        compare(days.length, data.days)
        const month = data.at.slice(0, 8)
        compare(days[0].objectName, "datePickerDay-" + month + "01")
        compare(days[days.length - 1].objectName, "datePickerDay-" + month + data.days)
        verify(!day(month + (data.days + 1)), "no day after the month's last")
        const w = days[0].width, h = days[0].height
        compare(Math.round(days[0].x / w), data.firstColumn)
        compare(Math.round(days[0].y / h), 0)
        compare(Math.round(days[days.length - 1].y / h), data.lastRow)
        compare(part("datePickerGrid").children.length - 1, 42) // 42 cells and the repeater
        for (let i = 0; i < days.length; ++i)
            verify(days[i].enabled, days[i].objectName + " is enabled")
    }

    function test_monthNavigationCrossesYearsAndKeepsTheDay() {
        openAt("2027-12-31")
        clickPart("datePickerNextMonth")
        compare(part("datePickerMonthTitle").text, "January 2028")
        clickPart("datePickerNextMonth")
        compare(part("datePickerMonthTitle").text, "February 2028")
        verify(day("2028-02-29"))
        // Browsing months leaves the chosen day as it was.
        compare(part("datePickerHeadline").text, "Fri, Dec 31")
        mouseClick(day("2028-02-29"))
        compare(part("datePickerHeadline").text, "Tue, Feb 29")
        clickPart("datePickerPrevMonth")
        clickPart("datePickerPrevMonth")
        clickPart("datePickerPrevMonth")
        compare(part("datePickerMonthTitle").text, "November 2027")
        clickPart("datePickerOk")
        compare(picked.count, 1)
        compare(picked.signalArguments[0][0], "2028-02-29")
        compare(picker.selectedDate, "2028-02-29")
    }

    function test_yearList() {
        openAt("2028-02-29")
        clickPart("datePickerYearButton")
        tryVerify(function () { return part("datePickerYears").visible })
        verify(!part("datePickerNextMonth").visible)
        const year = part("datePickerYear-2030")
        verify(year, "2030 is in the list near 2028")
        mouseClick(year)
        tryVerify(function () { return !part("datePickerYears").visible })
        // No Feb 29 in 2030: the month's last day.
        compare(part("datePickerHeadline").text, "Thu, Feb 28")
        compare(part("datePickerMonthTitle").text, "February 2030")
        keyClick(Qt.Key_Return)
        compare(picked.count, 1)
        compare(picked.signalArguments[0][0], "2030-02-28")
    }

    function test_yearListKeyboard() {
        picker.maximumDate = "2031-06-30"
        openAt("2028-02-29")
        clickPart("datePickerYearButton")
        tryVerify(function () { return part("datePickerYears").visible })
        keyClick(Qt.Key_Right)
        compare(part("datePickerHeadline").text, "Wed, Feb 28") // 2029 has no Feb 29
        keyClick(Qt.Key_Down)
        compare(part("datePickerHeadline").text, "Mon, Jun 30") // 2032, held at the range's end (2031)
        keyClick(Qt.Key_Return)
        tryVerify(function () { return !part("datePickerYears").visible })
        compare(part("datePickerMonthTitle").text, "June 2031")
        compare(picked.count, 0)
        keyClick(Qt.Key_Return)
        compare(picked.signalArguments[0][0], "2031-06-30")
    }

    // Both ends of a range can be picked; nothing outside it can, and the
    // navigation stops at the range's months.
    function test_range() {
        picker.minimumDate = "2026-12-10"
        picker.maximumDate = "2027-01-20"
        openAt("2026-11-01")
        compare(part("datePickerHeadline").text, "Thu, Dec 10") // clamped into the range
        verify(!part("datePickerPrevMonth").enabled)
        verify(!day("2026-12-09").enabled)
        verify(day("2026-12-10").enabled)
        mouseClick(day("2026-12-31"))
        mouseClick(day("2026-12-09"))
        compare(part("datePickerHeadline").text, "Thu, Dec 31")
        mouseClick(day("2026-12-10"))
        clickPart("datePickerOk")
        compare(picked.signalArguments[0][0], "2026-12-10")

        openAt("2027-06-01")
        compare(part("datePickerHeadline").text, "Wed, Jan 20")
        verify(!part("datePickerNextMonth").enabled)
        verify(part("datePickerPrevMonth").enabled)
        verify(!day("2027-01-21").enabled)
        mouseClick(day("2027-01-21"))
        clickPart("datePickerOk")
        compare(picked.count, 2)
        compare(picked.signalArguments[1][0], "2027-01-20")

        // The year list holds only the range's years.
        openAt("2027-01-01")
        clickPart("datePickerYearButton")
        verify(part("datePickerYear-2026"))
        verify(part("datePickerYear-2027"))
        verify(!part("datePickerYear-2025"))
        verify(!part("datePickerYear-2028"))
        mouseClick(part("datePickerYear-2026"))
        compare(part("datePickerHeadline").text, "Thu, Dec 10") // Jan 1 2026, clamped
    }

    function test_keyboard() {
        openAt("2028-02-28")
        keyClick(Qt.Key_Right)
        compare(part("datePickerHeadline").text, "Tue, Feb 29")
        keyClick(Qt.Key_Right)
        compare(part("datePickerHeadline").text, "Wed, Mar 1")
        compare(part("datePickerMonthTitle").text, "March 2028")
        keyClick(Qt.Key_Up)
        compare(part("datePickerHeadline").text, "Wed, Feb 23")
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Left)
        compare(part("datePickerHeadline").text, "Tue, Feb 29")
        keyClick(Qt.Key_PageDown)
        compare(part("datePickerHeadline").text, "Wed, Mar 29")
        keyClick(Qt.Key_PageUp)
        keyClick(Qt.Key_PageUp)
        compare(part("datePickerHeadline").text, "Sat, Jan 29")
        keyClick(Qt.Key_End)
        compare(part("datePickerHeadline").text, "Mon, Jan 31")
        keyClick(Qt.Key_Home)
        compare(part("datePickerHeadline").text, "Sat, Jan 1")
        compare(picked.count, 0)
        keyClick(Qt.Key_Enter)
        compare(picked.count, 1)
        compare(picked.signalArguments[0][0], "2028-01-01")
        tryVerify(function () { return !picker.visible })

        // The keys stop at the range's ends.
        picker.minimumDate = "2026-12-14"
        picker.maximumDate = "2026-12-16"
        openAt("2026-12-15")
        keyClick(Qt.Key_Up)
        compare(part("datePickerHeadline").text, "Mon, Dec 14")
        keyClick(Qt.Key_PageDown)
        compare(part("datePickerHeadline").text, "Wed, Dec 16")
        keyClick(Qt.Key_Right)
        compare(part("datePickerHeadline").text, "Wed, Dec 16")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !picker.visible })
        compare(picked.count, 1)
    }

    function test_closingWithoutOkEmitsNothing_data() {
        return [{ tag: "Cancel" }, { tag: "Escape" }, { tag: "click outside" }]
    }
    function test_closingWithoutOkEmitsNothing(data) {
        openAt("2026-12-01")
        mouseClick(day("2026-12-24"))
        compare(part("datePickerHeadline").text, "Thu, Dec 24")
        if (data.tag === "Cancel")
            clickPart("datePickerCancel")
        else if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(tc, 10, 10)
        tryVerify(function () { return !picker.visible })
        compare(picked.count, 0)
        compare(picker.selectedDate, "2026-12-01")
        // Opened again, it shows the day it was given, not the abandoned one.
        picker.open()
        tryVerify(function () { return picker.opened })
        compare(part("datePickerHeadline").text, "Tue, Dec 1")
    }

    function test_textsCanBeRenamed() {
        picker.title = "Follow-up date"
        picker.confirmText = "Set"
        picker.cancelText = "Back"
        openAt("2026-12-15")
        compare(part("datePickerTitle").text, "Follow-up date")
        compare(part("datePickerOk").text, "Set")
        compare(part("datePickerCancel").text, "Back")
        picker.title = "Select date"
        picker.confirmText = "OK"
        picker.cancelText = "Cancel"
    }
}
