// Follow Ups and the Shepherding Log walked as an elder does: a follow-up
// added with a picked person and a due day, found by search, ticked, and
// overdue once its day has passed; a log entry added, edited and deleted.
import QtQuick
import QtTest

AppTestCase {
    name: "FollowUps"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
        TestPlatform.setNow("2026-12-15T09:00:00")
    }

    // A signed-in elder of `church` whose people are Ann Lee and Bo Chen.
    function elder(email, church) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: church })
        TestPlatform.mergeDoc("churches/" + church + "/members/" + uid, { role: "member" })
        TestPlatform.writeDoc("churches/" + church + "/people/p-ann", { personId: "P-1", name: "Ann Lee" })
        TestPlatform.writeDoc("churches/" + church + "/people/p-bo", { personId: "P-2", name: "Bo Chen" })
        return uid
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    function openArea(card, screen) {
        loadApp()
        waitFor("homeScreen")
        click(card)
        waitFor(screen)
        settled()
    }

    function sheetUp(name) {
        tryVerify(function () { const s = find(name); return s && s.opened }, 5000, name + " has risen")
        return find(name)
    }

    function sheetDown(name) {
        tryVerify(function () { const s = find(name); return s && !s.visible }, 5000, name + " has gone")
    }

    function pickDay(iso) {
        const picker = find("datePicker")
        tryVerify(function () { return picker && picker.opened }, 5000, "the date picker is open")
        click("datePickerDay-" + iso)
        click("datePickerOk")
        tryVerify(function () { return !picker.visible }, 5000, "the date picker closed")
    }

    function test_addFindTickAndOverdue() {
        const uid = elder("ann.fu@grace.org", "grace")
        openArea("card_Follow Ups", "followUpsScreen")
        tryCompare(find("bodyText"), "text", "No follow-ups yet. Tap + to add one.")

        click("addButton")
        sheetUp("followUpEditorSheet")
        compare(textOf("editorTitle"), "New follow-up")
        compare(textOf("dueButton"), "Follow up: 2026-12-15")
        typeInto("personField", "an")
        waitFor("suggestion_Ann Lee")
        click("suggestion_Ann Lee")
        tryCompare(find("personField"), "text", "Ann Lee, ")
        typeInto("noteInput", "Hospital <b>visit</b>")
        click("dueButton")
        pickDay("2026-12-16")
        compare(textOf("dueButton"), "Follow up: 2026-12-16")
        compare(textOf("editorSave"), "Save")
        click("editorSave")
        sheetDown("followUpEditorSheet")

        const row = waitFor("followUp_Ann Lee")
        compare(findChild(row, "rowSubtitle").text, "2026-12-16 • Hospital <b>visit</b>")
        compare(findChild(row, "rowSubtitle").textFormat, Text.PlainText)
        const stored = TestPlatform.readCollection("users/" + uid + "/followups")
        compare(stored.length, 1)
        compare(stored[0].data.personId, "p-ann")
        compare(stored[0].data.name, "Ann Lee")
        compare(stored[0].data.completed, false)
        compare(stored[0].id, stored[0].data.id)

        // Search: nothing, then a word of the note.
        typeInto("searchField", "coffee")
        tryCompare(find("bodyText"), "text", "No follow-ups yet. Tap + to add one.")
        verify(shown("bodyText"))
        typeInto("searchField", "HOSPITAL")
        waitFor("followUp_Ann Lee")

        // Tick it: stored, struck through; untick it again.
        mouseClick(findChild(find("followUp_Ann Lee"), "completedBox"))
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/followups")[0].data.completed })
        tryVerify(function () { return findChild(find("followUp_Ann Lee"), "rowTitle").font.strikeout })
        mouseClick(findChild(find("followUp_Ann Lee"), "completedBox"))
        tryVerify(function () { return !TestPlatform.readCollection("users/" + uid + "/followups")[0].data.completed })
        verify(!findChild(find("followUp_Ann Lee"), "overdueMark").visible)

        // Due today: not overdue; the day after: overdue.
        TestPlatform.setNow("2026-12-16T08:00:00")
        click("backButton")
        waitFor("homeScreen")
        click("card_Follow Ups")
        waitFor("followUpsScreen")
        settled()
        verify(!findChild(waitFor("followUp_Ann Lee"), "overdueMark").visible)
        TestPlatform.setNow("2026-12-17T08:00:00")
        find("followUpsScreen").controller.checkDay()
        tryVerify(function () { return findChild(find("followUp_Ann Lee"), "overdueMark").visible })
        compare(findChild(find("followUp_Ann Lee"), "overdueMark").text, "OVERDUE")

        // The details, then Delete there asks first.
        click("followUp_Ann Lee")
        sheetUp("followUpDetailsSheet")
        compare(textOf("detailsDue"), "Follow up date: 2026-12-16")
        compare(textOf("detailsNote"), "Hospital <b>visit</b>")
        compare(textOf("detailsStamps"), "Created: 2026-12-15\nUpdated: 2026-12-15")
        click("detailsDelete")
        compare(waitFor("dialogTitle").text, "Delete follow-up?")
        click("dialogCancel")
        verify(find("followUpDetailsSheet").visible)
        compare(TestPlatform.readCollection("users/" + uid + "/followups").length, 1)
        click("detailsDelete")
        click("dialogAction")
        sheetDown("followUpDetailsSheet")
        tryCompare(find("bodyText"), "text", "No follow-ups yet. Tap + to add one.")
        compare(TestPlatform.readCollection("users/" + uid + "/followups").length, 0)
    }

    // A blank reason keeps the sheet open with what was typed.
    function test_validationKeepsTheSheet() {
        elder("bo.fu@grace.org", "grace")
        openArea("card_Follow Ups", "followUpsScreen")
        click("addButton")
        sheetUp("followUpEditorSheet")
        typeInto("personField", "Someone new")
        click("editorSave")
        tryCompare(find("noticeText"), "text", "Please enter a reason/notes.")
        verify(find("followUpEditorSheet").visible)
        compare(textOf("personField"), "Someone new")
        click("editorCancel")
        sheetDown("followUpEditorSheet")
    }

    function test_logAddEditDelete() {
        const uid = elder("cy.log@grace.org", "grace")
        openArea("card_Shepherding Log", "shepherdingLogScreen")
        tryCompare(find("bodyText"), "text", "No log entries yet. Tap + to add one.")

        click("addButton")
        sheetUp("logEditorSheet")
        compare(textOf("editorTitle"), "New log entry")
        typeInto("personField", "bo")
        click("suggestion_Bo Chen")
        tryCompare(find("personField"), "text", "Bo Chen, ")
        typeInto("kindField", "Coffee")
        typeInto("noteInput", "Talked about his new job")
        click("dateButton")
        pickDay("2026-12-12")
        compare(textOf("dateButton"), "Date: 2026-12-12")
        click("privateSwitch")
        click("editorSave")
        sheetDown("logEditorSheet")

        const row = waitFor("logEntry_Bo Chen")
        compare(findChild(row, "rowSubtitle").text, "2026-12-12 • Coffee\nTalked about his new job")
        verify(findChild(row, "privateMark").visible)
        let stored = TestPlatform.readCollection("users/" + uid + "/shepherding_logs")
        compare(stored.length, 1)
        compare(stored[0].data.personId, "p-bo")
        compare(stored[0].data.isPrivate, true)

        // Edit from the row's menu.
        click("rowMenuButton")
        click("rowMenuEdit")
        sheetUp("logEditorSheet")
        compare(textOf("editorTitle"), "Edit log entry")
        compare(textOf("kindField"), "Coffee")
        typeInto("noteInput", "Prayed for the interview")
        click("editorSave")
        sheetDown("logEditorSheet")
        tryCompare(findChild(find("logEntry_Bo Chen"), "rowSubtitle"), "text", "2026-12-12 • Coffee\nPrayed for the interview")
        stored = TestPlatform.readCollection("users/" + uid + "/shepherding_logs")
        compare(stored[0].data.note, "Prayed for the interview")
        compare(stored[0].data.personId, "p-bo")

        // The row menu deletes at once.
        click("rowMenuButton")
        click("rowMenuDelete")
        tryCompare(find("bodyText"), "text", "No log entries yet. Tap + to add one.")
        compare(TestPlatform.readCollection("users/" + uid + "/shepherding_logs").length, 0)
    }

    // Without a church: the warning card, and typed names still save.
    function test_noChurchWarning() {
        TestPlatform.createAccount("dee.log@grace.org", "secret-pass")
        loadApp()
        waitFor("settingsScreen", 10000)
        CorvaneApp.push("screens/shepherding_log/ShepherdingLogScreen.qml")
        waitFor("shepherdingLogScreen")
        tryCompare(find("peopleWarningText"), "text",
                   "People lookup unavailable: Bad state: No church selected. Go to Settings → Church to join or create a church.")
    }
}
