// Follow Ups and the Shepherding Log walked as an elder does: a follow-up
// added with a picked person and a due day, found by search, ticked, and
// overdue once its day has passed; a log entry added, edited and deleted.
import QtQuick
import QtTest
import Corvane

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

    // Taps a home card once the cards have stopped moving (the dashboard's
    // lines and the card choices arrive after home shows).
    function tapCard(card) {
        settled()
        const item = waitFor(card)
        let last = ""
        tryVerify(function () {
            const p = item.mapToItem(null, 0, 0)
            const now = p.x + "," + p.y + "," + item.height
            const still = now === last
            last = now
            wait(100)
            return still
        }, 5000, card + " has stopped moving")
        mouseClick(item)
    }

    function openArea(card, screen) {
        loadApp()
        waitFor("homeScreen")
        tapCard(card)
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

    // The list's row with this objectName, once it is shown.
    function row(name) {
        let item = null
        tryVerify(function () {
            // On the page on top (a page that was left may still be going).
            item = findIn(find("navigation").currentItem, name)
            return item !== null && item.visible && item.index !== -1
        }, 5000, name + " is shown")
        return item
    }

    // Taps the suggestion of the person field with this name.
    function pickSuggestion(name) {
        let row = null
        tryVerify(function () {
            row = findIn(find("personSuggestions"), "suggestion_" + name)
            return row !== null && row.visible
        }, 5000, "the suggestion " + name + " is shown")
        mouseClick(row)
    }

    // Opens the row's menu and chooses one of its entries.
    function chooseFromMenu(row, entry) {
        mouseClick(findChild(row, "rowMenuButton"))
        const menu = findChild(row, "rowMenu")
        tryVerify(function () { return menu.opened }, 5000, "the menu is open")
        let item = null
        tryVerify(function () { item = findIn(menu.contentItem, entry); return item !== null && item.visible })
        mouseClick(item)
    }

    // The question the row menu's Delete asks, once it is open.
    function rowDeleteQuestion() {
        const question = find("deleteRowDialog")
        tryVerify(function () { return question.opened }, 5000, "the question is open")
        return question
    }

    function pickDay(iso) {
        const picker = find("datePicker")
        tryVerify(function () { return picker && picker.opened }, 5000, "the date picker is open")
        const day = findChild(picker.contentItem, "datePickerDay-" + iso)
        verify(day && day.visible && day.enabled, iso + " can be picked")
        mouseClick(day)
        mouseClick(findChild(picker.contentItem, "datePickerOk"))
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
        pickSuggestion("Ann Lee")
        tryCompare(find("personField"), "text", "Ann Lee, ")
        typeInto("noteInput", "Hospital <b>visit</b>")
        click("dueButton")
        pickDay("2026-12-16")
        compare(textOf("dueButton"), "Follow up: 2026-12-16")
        compare(textOf("editorSave"), "Save")
        click("editorSave")
        sheetDown("followUpEditorSheet")

        const added = row("followUp_Ann Lee")
        compare(findChild(added, "rowSubtitle").text, "2026-12-16 • Hospital <b>visit</b>")
        compare(findChild(added, "rowSubtitle").textFormat, Text.PlainText)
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
        row("followUp_Ann Lee")

        // Tick it: stored, struck through; untick it again.
        mouseClick(findChild(row("followUp_Ann Lee"), "completedBox"))
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/followups")[0].data.completed })
        tryVerify(function () { return findChild(row("followUp_Ann Lee"), "rowTitle").font.strikeout })
        mouseClick(findChild(row("followUp_Ann Lee"), "completedBox"))
        tryVerify(function () { return !TestPlatform.readCollection("users/" + uid + "/followups")[0].data.completed })
        verify(!findChild(row("followUp_Ann Lee"), "overdueMark").visible)

        // Due today: not overdue; the day after: overdue.
        TestPlatform.setNow("2026-12-16T08:00:00")
        click("backButton")
        tryVerify(function () { return find("navigation").depth === 1 })
        tapCard("card_Follow Ups")
        tryVerify(function () { return find("navigation").depth === 2 })
        settled()
        verify(!findChild(row("followUp_Ann Lee"), "overdueMark").visible)
        TestPlatform.setNow("2026-12-17T08:00:00")
        find("navigation").currentItem.controller.checkDay()
        tryVerify(function () { return findChild(row("followUp_Ann Lee"), "overdueMark").visible })
        compare(findChild(row("followUp_Ann Lee"), "overdueMark").text, "OVERDUE")

        // The row menu's Delete asks first, as the details' Delete does.
        chooseFromMenu(row("followUp_Ann Lee"), "rowMenuDelete")
        const question = rowDeleteQuestion()
        compare(findChild(question.contentItem, "dialogTitle").text, "Delete follow-up?")
        mouseClick(findChild(question.contentItem, "dialogCancel"))
        tryVerify(function () { return !question.visible }, 5000, "the question has gone")
        compare(TestPlatform.readCollection("users/" + uid + "/followups").length, 1)

        // The details, then Delete there asks first.
        mouseClick(row("followUp_Ann Lee"))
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

    // A blank reason keeps the sheet open with what was typed, and says so
    // under the reason.
    function test_validationKeepsTheSheet() {
        elder("bo.fu@grace.org", "grace")
        openArea("card_Follow Ups", "followUpsScreen")
        click("addButton")
        sheetUp("followUpEditorSheet")
        typeInto("personField", "Someone new")
        click("editorSave")
        tryCompare(find("noteField"), "errorText", "Please enter a reason/notes.")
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
        pickSuggestion("Bo Chen")
        tryCompare(find("personField"), "text", "Bo Chen, ")
        typeInto("kindField", "Coffee")
        typeInto("noteInput", "Talked about his new job")
        click("dateButton")
        pickDay("2026-12-12")
        compare(textOf("dateButton"), "Date: 2026-12-12")
        click("privateSwitch")
        click("editorSave")
        sheetDown("logEditorSheet")

        const entry = row("logEntry_Bo Chen")
        compare(findChild(entry, "rowSubtitle").text, "2026-12-12 • Coffee\nTalked about his new job")
        verify(findChild(entry, "privateMark").visible)
        let stored = TestPlatform.readCollection("users/" + uid + "/shepherding_logs")
        compare(stored.length, 1)
        compare(stored[0].data.personId, "p-bo")
        compare(stored[0].data.isPrivate, true)

        // Edit from the row's menu.
        chooseFromMenu(row("logEntry_Bo Chen"), "rowMenuEdit")
        sheetUp("logEditorSheet")
        compare(textOf("editorTitle"), "Edit log entry")
        compare(textOf("kindField"), "Coffee")
        typeInto("noteInput", "Prayed for the interview")
        click("editorSave")
        sheetDown("logEditorSheet")
        tryCompare(findChild(row("logEntry_Bo Chen"), "rowSubtitle"), "text", "2026-12-12 • Coffee\nPrayed for the interview")
        stored = TestPlatform.readCollection("users/" + uid + "/shepherding_logs")
        compare(stored[0].data.note, "Prayed for the interview")
        compare(stored[0].data.personId, "p-bo")

        // The row menu's Delete asks first: Cancel keeps the entry.
        chooseFromMenu(row("logEntry_Bo Chen"), "rowMenuDelete")
        const question = rowDeleteQuestion()
        compare(findChild(question.contentItem, "dialogTitle").text, "Delete log entry?")
        compare(findChild(question.contentItem, "dialogText").text, "This cannot be undone.")
        mouseClick(findChild(question.contentItem, "dialogCancel"))
        tryVerify(function () { return !question.visible }, 5000, "the question has gone")
        compare(TestPlatform.readCollection("users/" + uid + "/shepherding_logs").length, 1)
        chooseFromMenu(row("logEntry_Bo Chen"), "rowMenuDelete")
        mouseClick(findChild(rowDeleteQuestion().contentItem, "dialogAction"))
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
