// The Sermon Calendar walked as a pastor does on a fixed Sunday: opened from
// home it shows that Sunday's sermon at the top of the list, whatever the
// heights of the cards above it; another year is picked (and a pick
// cancelled); Jump brings the coming sermon back.
import QtQuick
import QtTest

AppTestCase {
    name: "SermonCalendar"

    readonly property string path: "/spreadsheets/d/sermons-9/export?format=csv&gid=4"

    // Every Sunday of 2025 (notes of three lines on every third, so the
    // cards differ in height), a Wednesday service, and two rows of 2026.
    function sheet() {
        let text = "Sermon plan\n\nDate,Series Title,Sermon Title,Scripture,Preacher,Notes\n"
        const d = new Date(2025, 0, 5)
        for (let i = 0; i < 52; ++i) {
            const notes = i % 3 === 0 ? "\"Communion.\nPotluck after.\nBring a friend.\"" : ""
            text += (d.getMonth() + 1) + "/" + d.getDate() + "/2025,John,Sermon " + i + ",John " + (i % 21 + 1)
                    + ",Pastor Ann," + notes + "\n"
            d.setDate(d.getDate() + 7)
        }
        text += "3/19/2025,,Midweek,Ps 23,Bob,\n"
        text += "1/4/2026,Acts,Power,Acts 1,Ann,\n1/11/2026,Acts,Witness,Acts 2,Bob,\n"
        return text
    }

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
    }

    function openCalendar(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "member" })
        loadApp()
        waitFor("homeScreen")
        click("card_Sermon Calendar")
        waitFor("sermonCalendarScreen")
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    // The card's top as the list shows it, from the list's top edge.
    function topInList(card) {
        const list = find("sermonList")
        return card.mapToItem(list, 0, 0).y
    }

    function cardAtTop(index) {
        const list = find("sermonList")
        tryVerify(function () {
            const card = find("sermonCard_" + index)
            return card && card.visible && Math.abs(topInList(card) - 0) < 1.5
        }, 5000, "sermon " + index + " is at the top of the list")
    }

    function test_opensOnTheSundayAndPicksAnotherYear() {
        TestPlatform.setNow("2025-03-16T10:00:00") // a Sunday
        TestPlatform.mergeDoc("churches/grace/config/sermon_calendar", { sheetId: "sermons-9", gid: 4 })
        TestPlatform.serveSheet(path, sheet())
        openCalendar("pastor1@grace.org")

        compare(textOf("yearButtonText"), "2025")
        waitFor("sermonList")
        // Sundays from Jan 5: March 16 is the eleventh, row 10.
        cardAtTop(10)
        compare(findChild(find("sermonCard_10"), "sermonDate").text, "Sunday, March 16, 2025")
        // From here on only the calendar reads the sheet (home read it too, for
        // its next-sermon line, as the card was tapped).
        const before = TestPlatform.sheetRequests().length

        // Scrolled away, Jump brings it back.
        const list = find("sermonList")
        list.contentY = list.originY - list.topMargin
        tryVerify(function () { return topInList(find("sermonCard_0")) >= 0 }, 2000, "the list is at its top")
        click("jumpButton")
        cardAtTop(10)

        // A pick cancelled keeps the year.
        click("yearButton")
        tryVerify(function () { return find("yearSheet").opened }, 5000, "the year sheet is open")
        const wheel = waitFor("yearWheel")
        wheel.currentIndex = 1
        click("yearCancel")
        waitGone("yearSheet")
        compare(textOf("yearButtonText"), "2025")

        // Picking 2026 shows its sermons.
        click("yearButton")
        tryVerify(function () { return find("yearSheet").opened }, 5000, "the year sheet is open")
        waitFor("yearWheel").currentIndex = 1
        click("yearDone")
        waitGone("yearSheet")
        compare(textOf("yearButtonText"), "2026")
        tryCompare(find("sermonList"), "count", 2)
        compare(findChild(find("sermonCard_0"), "sermonDate").text, "Sunday, January 4, 2026")
        compare(TestPlatform.sheetRequests().length - before, 1) // 2026's; 2025's was kept
    }

    function test_failureAndOpenSheet() {
        TestPlatform.setNow("2025-03-17T10:00:00")
        TestPlatform.mergeDoc("churches/grace/config/sermon_calendar",
                              { sheetId: "sermons-9", gid: 4, url: "http://evil.example/x" })
        TestPlatform.serveSheet(path, "gone", 404)
        openCalendar("pastor2@grace.org")
        tryVerify(function () { return textOf("bodyText").startsWith("Failed to load data for 2025.\nException: Failed to fetch calendar CSV (404). url=") },
                  5000, "the failure is shown")
        TestPlatform.clearLaunched()
        click("openSheetButton")
        // The stored link is not https on the spreadsheet host: the edit page opens instead.
        tryVerify(function () { return TestPlatform.launchedUrls().length === 1 }, 5000, "a link was opened")
        verify(TestPlatform.launchedUrls()[0].endsWith("/spreadsheets/d/sermons-9/edit"), TestPlatform.launchedUrls()[0])
    }
}
