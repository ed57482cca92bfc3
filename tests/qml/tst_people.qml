// The People screen walked as a person does: an admin opens People from home,
// syncs the people sheet, searches a phone number, opens the person, copies
// the Person ID and dials; a member sees no Sync control.
import QtQuick
import QtTest

AppTestCase {
    name: "People"

    readonly property string sheet:
        "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email,Phone,City,MemberStatus\n" +
        "P-1,H-1,The Lees,Ann,Lee,no,ann@lee.org,555-0101,Springfield,Member\n" +
        "P-2,H-1,The Lees,Cy,Lee,yes,,,Springfield,\n" +
        "P-3,H-2,,Bo,Chen,no,bo@chen.org,555-0199,Riverside,Regular attender\n" +
        "P-4,H-3,,Di,Park,no,,555-0300,,\n"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
    }

    // A signed-in user of `church` with `role`; the gate then shows home.
    function member(email, church, role) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: church })
        TestPlatform.mergeDoc("churches/" + church + "/members/" + uid, { role: role })
        return uid
    }

    function openPeople() {
        loadApp()
        waitFor("homeScreen")
        click("card_People")
        waitFor("peopleScreen")
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    // The ExpandableSection of a household card.
    function sectionOf(card) {
        return findChild(card, "sectionHeader").parent
    }

    // Runs the import from the Sync control and waits for its notice.
    function syncAndWait(count) {
        const sync = waitFor("syncButton")
        tryVerify(function () { return sync.enabled }, 5000, "sync is enabled")
        mouseClick(sync)
        compare(waitFor("dialogAction").text, "Sync")
        click("dialogAction")
        tryCompare(find("noticeText"), "text", "Synced " + count + " people to the team database.", 10000)
        popupsGone()
    }

    function popupsGone() {
        tryVerify(function () {
            const confirm = find("syncConfirmDialog"), progress = find("syncProgressDialog")
            return confirm && progress && !confirm.visible && !progress.visible
        }, 5000, "the import's dialogs are gone")
    }

    function test_adminSyncsSearchesOpensAndCopies() {
        member("admin@grace.org", "grace", "admin")
        TestPlatform.mergeDoc("churches/grace/config/people", { sheetId: "s1", gid: 0 })
        TestPlatform.serveSheet("/spreadsheets/d/s1/export?format=csv&gid=0", sheet)

        openPeople()
        const sync = waitFor("syncButton")
        tryVerify(function () { return sync.enabled }, 5000, "sync is enabled")
        compare(textOf("statusLine"), "Team database (not yet synced)")
        tryCompare(find("bodyText"), "text", "No people found.")

        // Sync, confirmed.
        mouseClick(sync)
        compare(waitFor("dialogAction").text, "Sync")
        const confirm = find("syncConfirmDialog")
        compare(confirm.title, "Sync People to the team database?")
        compare(confirm.text, "This will copy the current Google Sheet People list into the shared team database.\n\nContinue?")
        click("dialogAction")
        tryCompare(find("noticeText"), "text", "Synced 4 people to the team database.", 10000)
        popupsGone()
        waitFor("household_The Lees")
        waitFor("household_Park")
        compare(textOf("statusLine"), "Team database • Last synced 2026-12-15 09:00 by admin@grace.org")
        compare(TestPlatform.readCollection("churches/grace/people").length, 4)

        // A phone number finds the one person whose fields hold it.
        typeInto("searchField", "555-0199")
        waitGone("household_The Lees")
        const chen = waitFor("household_Chen")
        compare(chen.countText, "1 people")

        // Open the card, then the person.
        mouseClick(findChild(chen, "sectionHeader"))
        const bo = waitFor("member_Bo Chen")
        compare(findChild(bo, "memberSubtitle").text, "Regular attender")
        tryVerify(function () { return sectionOf(chen).settled }, 5000, "the card has slid open")
        mouseClick(bo)
        tryCompare(find("personName"), "text", "Bo Chen")
        compare(textOf("householdLabel"), "Chen")
        const sheetItem = find("personDetailsSheet").contentItem
        const rows = ["Email", "Phone", "City", "MemberStatus"].map(function (k) { return findIn(sheetItem, "entry_" + k) })
        verify(rows.every(function (r) { return r !== null && r.visible }), "the four entries are shown")
        tryVerify(function () { return rows[0].y < rows[1].y && rows[1].y < rows[2].y && rows[2].y < rows[3].y },
                  5000, "in their fixed order")
        verify(!shown("noDetails"))
        verify(!shown("childLine"))
        tryVerify(function () { return find("personDetailsSheet").opened }, 5000, "the sheet has risen")

        // A long press on the Person ID copies it and confirms briefly.
        const personId = findChild(find("personIdRow"), "idValue")
        compare(personId.text, "P-3")
        // Held until the press counts as long and the copy is made.
        mousePress(personId)
        tryVerify(function () { return TestPlatform.clipboardText() === "P-3" }, 5000, "the Person ID was copied")
        mouseRelease(personId)
        tryCompare(find("noticeText"), "text", "Copied to clipboard")
        // The notice is drawn above the open sheet, not hidden under it.
        const bar = find("noticeBar")
        verify(bar.visible)
        compare(bar.parent, find("personDetailsSheet").parent)
        verify(bar.z > find("personDetailsSheet").z)

        // A tap on the phone row dials the digits.
        mouseClick(rows[1])
        tryVerify(function () { return TestPlatform.launchedUrls().indexOf("tel:5550199") >= 0 })

        // A desktop with no mail app: the launch fails, and the e-mail goes to
        // the clipboard with the fallback's notice.
        TestPlatform.setLaunchFails("mailto", true)
        mouseClick(rows[0])
        tryCompare(find("noticeText"), "text", "Email app not available. Email copied.")
        compare(TestPlatform.clipboardText(), "bo@chen.org")
        verify(TestPlatform.launchedUrls().every(function (u) { return u.indexOf("mailto:") !== 0 }))
        TestPlatform.setLaunchFails("mailto", false)
    }

    // Every item under `item` that shows a text, whatever it shows.
    function textItems(item, out) {
        if (!item)
            return out
        if (item.textFormat !== undefined && item.text !== undefined && item.visible)
            out.push(item)
        for (let i = 0; i < item.children.length; ++i)
            textItems(item.children[i], out)
        return out
    }

    // Markup typed into a sheet cell is shown as typed, never interpreted.
    function test_markupInNamesIsShownAsTyped() {
        member("markup@hope.org", "markup", "member")
        TestPlatform.writeDoc("churches/markup/people/p-1", {
            personId: "P-1", firstName: "<b>Ann</b>", lastName: "Lee", name: "<b>Ann</b> Lee",
            householdId: "H-1", householdName: "<i>The Lees</i>", isChild: false,
            fields: { Notes: "<img src=\"http://127.0.0.1:9/x.png\">", City: "<u>Springfield</u>" }
        })
        openPeople()
        const card = waitFor("household_<i>The Lees</i>")
        mouseClick(findChild(card, "sectionHeader"))
        const ann = waitFor("member_<b>Ann</b> Lee")
        const title = findChild(ann, "memberTitle")
        compare(title.text, "<b>Ann</b> Lee")
        compare(title.textFormat, Text.PlainText)
        const section = findChild(card, "sectionHeader").parent
        tryVerify(function () { return section.expanded && section.settled }, 5000, "the card has slid open")
        mouseClick(ann)
        tryCompare(find("personName"), "text", "<b>Ann</b> Lee")
        tryVerify(function () { return find("personDetailsSheet").opened }, 5000, "the sheet has risen")
        const sheetItem = find("personDetailsSheet").contentItem
        const notes = findChild(findIn(sheetItem, "entry_Notes"), "entryValue")
        compare(notes.text, "<img src=\"http://127.0.0.1:9/x.png\">")

        // The sweep: no text on the page or in the sheet is read as markup.
        const shownTexts = textItems(find("peopleScreen"), textItems(sheetItem, []))
        verify(shownTexts.length > 10, "texts were found")
        for (const t of shownTexts)
            compare(t.textFormat, Text.PlainText, "plain text: " + t.objectName + " " + t.text)
    }

    function test_memberSeesNoSync() {
        const uid = member("member@hope.org", "hope", "member")
        TestPlatform.mergeDoc("churches/hope/config/people", { sheetId: "s2", gid: 0 })
        TestPlatform.writeDoc("churches/hope/people/p-1", { personId: "P-1", name: "Ann Lee", householdId: "H-1" })
        openPeople()
        const refresh = waitFor("refreshButton")
        tryVerify(function () { return refresh.enabled }, 5000, "refresh is enabled")
        waitFor("household_Lee")
        verify(find("syncButton") !== null)
        verify(!shown("syncButton"))
        verify(!shown("errorCard"))
    }

    // A second import rewrites every record; the list keeps its place, its
    // cards and the card that was open, and only the new household is added.
    function test_reimportKeepsScrollAndOpenCards() {
        member("admin@zion.org", "zion", "admin")
        TestPlatform.mergeDoc("churches/zion/config/people", { sheetId: "s9", gid: 0 })
        function families(n) {
            let csv = "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Phone\n"
            for (let i = 1; i <= n; ++i) {
                const k = (i < 10 ? "0" : "") + i
                csv += "P-" + k + ",H-" + k + ",Family " + k + ",Ann,Lee" + k + ",no,555-01" + k + "\n"
            }
            return csv
        }
        TestPlatform.serveSheet("/spreadsheets/d/s9/export?format=csv&gid=0", families(30))
        openPeople()
        syncAndWait(30)
        const list = waitFor("householdList")
        tryCompare(list, "count", 30)

        // Scroll down a way and open a card there.
        list.positionViewAtIndex(12, ListView.Beginning)
        const card = waitFor("household_Family 14")
        mouseClick(findChild(card, "sectionHeader"))
        waitFor("member_Ann Lee14")
        tryVerify(function () { return sectionOf(card).settled }, 5000, "the card has slid open")
        const scrolled = list.contentY
        verify(scrolled > 0, "the list is scrolled")
        const first = find("household_Family 13")

        TestPlatform.serveSheet("/spreadsheets/d/s9/export?format=csv&gid=0", families(31))
        syncAndWait(31)
        tryCompare(list, "count", 31)
        compare(list.contentY, scrolled)
        // The same delegates, not new ones: nothing was rebuilt.
        verify(find("household_Family 13") === first, "the card above is the same item")
        verify(find("household_Family 14") === card, "the open card is the same item")
        verify(card.expanded, "the open card is still open")
        verify(shown("member_Ann Lee14"))
    }
}
