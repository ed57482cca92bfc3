// The Prayer screen walked as a person does: an elder opens Prayer from home,
// changes his plan, picks a day, opens a household, records a private request
// for a member, marks it answered and finds it among the answered requests; a
// pastor sees the count of new shared requests on the Team button.
import QtQuick
import QtTest

AppTestCase {
    name: "Prayer"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
        TestPlatform.setNow("2026-12-15T09:00:00")
    }

    // A signed-in user of the church "grace" with `role`.
    function member(email, name, role) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace", name: name })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: role })
        return uid
    }

    function person(id, name, householdId, householdName, extra) {
        const data = { personId: id, name: name, householdId: householdId, householdName: householdName }
        for (const k in (extra || {}))
            data[k] = extra[k]
        TestPlatform.writeDoc("churches/grace/people/" + id, data)
    }

    function seedPeople() {
        person("P1", "Ann Lee", "H1", "The Lees")
        person("P2", "Cy Lee", "H1", "The Lees", { isChild: true })
        person("P3", "<b>Bo</b> Chen", "H2", "")
        person("P4", "Di Park", "H3", "")
    }

    function openPrayer() {
        loadApp()
        waitFor("homeScreen")
        click("card_Prayer")
        waitFor("prayerScreen")
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
        tryVerify(function () { return !find("prayerScreen").controller.loading }, 5000, "the households have loaded")
    }

    function waitIn(root, name) {
        tryVerify(function () { const i = findIn(root, name); return i !== null && i.visible }, 5000, name + " is shown")
        return findIn(root, name)
    }

    function sheetContent(name) {
        const sheet = find(name)
        verify(sheet, name + " exists")
        tryVerify(function () { return sheet.opened }, 5000, name + " has opened")
        return sheet.contentItem
    }

    function notice(text) {
        tryCompare(find("noticeText"), "text", text, 5000)
    }

    function test_elderWalksThePrayerScreen() {
        member("mary@grace.org", "Mary", "member")
        seedPeople()
        openPrayer()

        compare(textOf("dateRowText"), "Today: Dec 15")
        compare(textOf("positionText"), "15/31")
        // Auto, three households over 31 days: the 15th has none.
        compare(textOf("summaryText"), "Pray for 0 households today.")
        compare(textOf("householdsEmptyText"), "No households assigned to this day.")
        compare(textOf("forecastText"), "Auto distributes across the month.")

        // Two a day.
        click("planHeader")
        waitForRendering(find("planCard"))
        click("planIncrease")
        click("planIncrease")
        compare(textOf("planSetting"), "2/day")
        compare(textOf("planValue"), "2")
        compare(textOf("forecastText"), "At 2/day you will cover 3 households in ~2 day(s).")
        tryCompare(find("summaryText"), "text", "Pray for 2 households today.")
        tryVerify(function () { return TestPlatform.prefInt("prayer_households_per_day_v1") === 2 }, 5000, "the plan is stored")
        compare(findIn(find("householdRow_0"), "householdName").text, "Park Household")
        compare(findIn(find("householdRow_1"), "householdName").text, "The Lees")

        // Another day: the 2nd lists The Lees, then Chen (a name shown as typed, never as markup).
        click("dayButton")
        const picker = find("datePicker")
        tryVerify(function () { return picker.opened }, 5000, "the picker has opened")
        compare(picker.minimumDate, "2024-01-01")
        compare(picker.maximumDate, "2028-12-31")
        mouseClick(findChild(picker.contentItem, "datePickerDay-2026-12-02"))
        mouseClick(findChild(picker.contentItem, "datePickerOk"))
        tryVerify(function () { return !picker.visible }, 5000, "the picker has closed")
        tryCompare(find("dateRowText"), "text", "Day: Dec 2")
        compare(textOf("positionText"), "2/31")
        const chen = findIn(find("householdRow_1"), "householdMembers")
        compare(chen.text, "<b>Bo</b> Chen")
        compare(chen.textFormat, Text.PlainText)
        compare(findIn(find("householdRow_0"), "householdMembers").text, "Ann Lee, Cy Lee")

        // The household: a card per member.
        click("householdRow_0")
        const sheet = sheetContent("householdSheet")
        compare(textOf("householdSheetName"), "The Lees")
        const ann = waitIn(sheet, "memberCard_0")
        compare(findIn(ann, "memberTitle").text, "Ann Lee")
        compare(findIn(waitIn(sheet, "memberCard_1"), "memberTitle").text, "Cy Lee (Child)")
        tryCompare(findIn(ann, "memberBodyText"), "text", "No visible requests yet.")

        // A private request for Ann.
        mouseClick(findIn(ann, "memberAddButton"))
        sheetContent("personRequestSheet")
        compare(textOf("personRequestName"), "Ann Lee")
        compare(textOf("visibilityHelp"), "Visible to pastors and approved leaders.")
        typeInto("personRequestField", "Healing for her knee")
        compare(textOf("personRequestField"), "Healing for her knee")
        click("privateChoice")
        compare(textOf("visibilityHelp"), "Visible only to you.")
        click("personRequestSave")
        notice("Saved prayer request for Ann Lee.")
        tryVerify(function () { return !find("personRequestSheet").visible }, 5000, "the add sheet has closed")
        const row = waitIn(ann, "requestRow_0")
        compare(findIn(row, "requestText").text, "Healing for her knee")
        compare(findIn(row, "requestVisibility").text, "Private")
        const stored = TestPlatform.readCollection("churches/grace/prayer_requests")
        compare(stored.length, 1)
        compare(stored[0].data.visibility, "private")

        // Answered: it leaves the card.
        const menuButton = findIn(row, "requestMenuButton")
        mouseClick(menuButton)
        const menu = findChild(menuButton, "requestMenu")
        tryVerify(function () { return menu.opened }, 5000, "the menu has opened")
        mouseClick(findChild(menu, "markAnsweredItem"))
        notice("Prayer request marked as answered.")
        tryCompare(findIn(ann, "memberBodyText"), "text", "No visible requests yet.")
        find("householdSheet").close()
        tryVerify(function () { return !find("householdSheet").visible }, 5000, "the household sheet has closed")

        // ...and shows among the answered requests.
        click("addButton")
        const special = sheetContent("specialRequestsSheet")
        compare(textOf("answeredTotal"), "1")
        compare(textOf("answeredClosedText"), "Tap to view answered requests.")
        mouseClick(findIn(special, "answeredToggle"))
        const answered = waitIn(special, "answeredPersonRow_0")
        compare(findIn(answered, "answeredPersonText").text, "Healing for her knee")
        compare(findIn(answered, "answeredPersonLine").text, "Ann Lee • Private")
    }

    function test_pastorSeesTheTeamBadge() {
        const other = member("mary2@grace.org", "Mary", "member")
        const uid = member("paul@grace.org", "Paul", "pastor")
        seedPeople()
        const base = { personId: "P1", householdId: "H1", personName: "Ann Lee", visibility: "team",
                       createdByUid: other, createdByName: "Mary", answered: false }
        TestPlatform.writeDoc("churches/grace/prayer_requests/r1",
                              Object.assign({ text: "Work", createdAt: new Date(2026, 11, 14, 8, 0) }, base))
        TestPlatform.writeDoc("churches/grace/prayer_requests/r2",
                              Object.assign({ text: "Travel", createdAt: new Date(2026, 11, 15, 8, 0) }, base))
        TestPlatform.writeDoc("churches/grace/prayer_requests/r3",
                              Object.assign({ text: "Mine", createdAt: new Date(2026, 11, 15, 8, 30) }, base,
                                            { createdByUid: uid, createdByName: "Paul" }))
        openPrayer()
        const team = find("teamButton")
        tryCompare(findChild(team, "badgeText"), "text", "2")
        verify(findChild(team, "badge").visible)

        click("teamButton")
        const sheet = sheetContent("teamSheet")
        const first = waitIn(sheet, "teamCard_0")
        compare(findIn(first, "teamCardText").text, "Mine")
        const second = waitIn(sheet, "teamCard_1")
        compare(findIn(second, "teamCardName").text, "Ann Lee")
        compare(findIn(second, "teamCardLine").text, "Shared with team by Mary")
        tryVerify(function () { return !findChild(team, "badge").visible }, 5000, "the badge has cleared")
        verify(TestPlatform.prefString("prayer_team_requests_last_viewed_at_v1:" + uid) !== undefined)
    }
}
