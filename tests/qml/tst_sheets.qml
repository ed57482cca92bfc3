// The editor sheets as an elder uses them: the notes box grows with what is
// written and takes every click, Tab goes Person → Type → Notes → Date, and
// suggestions are chosen from the keyboard.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    id: tc
    name: "Sheets"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
        TestPlatform.setNow("2026-12-15T09:00:00")
        TestPlatform.allowWrites()
        // Every household every day.
        TestPlatform.setPrefInt("prayer_households_per_day_v1", 5)
    }

    // A signed-in elder of "grace", whose people are Ann Lee (The Lees) and
    // Bo Chen.
    function elder(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace", name: "Eli" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "member" })
        TestPlatform.writeDoc("churches/grace/people/p-ann",
                              { personId: "P-1", name: "Ann Lee", householdId: "H1", householdName: "The Lees" })
        TestPlatform.writeDoc("churches/grace/people/p-bo", { personId: "P-2", name: "Bo Chen", householdId: "H2" })
        return uid
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    // The area's screen, on the app already loaded in this test (or a fresh one).
    function openArea(title, screen) {
        if (!app) {
            loadApp()
            waitFor("homeScreen")
            settled()
        }
        CorvaneApp.openArea(title)
        const page = waitFor(screen)
        settled()
        return page
    }

    function sheetUp(name) {
        let sheet = null
        tryVerify(function () { sheet = find(name); return sheet && sheet.opened }, 5000, name + " has risen")
        return sheet
    }

    function sheetDown(sheet) {
        tryVerify(function () { return !sheet.visible }, 5000, sheet.objectName + " has gone")
    }

    function focused() { return tc.Window.activeFocusItem }
    // The nearest item around the focus with an objectName.
    function focusedName() {
        for (let item = focused(); item; item = item.parent)
            if (item.objectName !== "")
                return item.objectName
        return ""
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
    }

    // The question "Discard changes?", once it has opened.
    function discardQuestion(sheet) {
        tryVerify(function () { return sheet.discardQuestion && sheet.discardQuestion.opened }, 5000,
                  "the question has opened")
        return sheet.discardQuestion
    }

    // A point of the window beside (above) the sheet.
    function clickBeside(sheet) {
        verify(sheet.y > 40, "there is room beside the sheet")
        mouseClick(app, app.width / 2, sheet.y / 2)
    }

    // The answer box of question i in the review editor.
    function answerArea(i) {
        const sheet = find("reviewEditorSheet")
        return findChild(sheet.questionField(i), "answerArea")
    }

    function openPrayer() {
        const page = openArea("Prayer", "prayerScreen")
        tryVerify(function () { return !page.controller.loading }, 5000, "the households have loaded")
        return page
    }

    // The member card of Ann Lee in the household sheet of The Lees (opened
    // from the day's list when it is not open).
    function annCard() {
        let household = find("householdSheet")
        if (!household.opened) {
            let row = null
            tryVerify(function () {
                for (let i = 0; (row = find("householdRow_" + i)) !== null; ++i)
                    if (findIn(row, "householdName").text === "The Lees")
                        return true
                return false
            }, 5000, "The Lees are listed")
            mouseClick(row)
            household = sheetUp("householdSheet")
        }
        compare(textOf("householdSheetName"), "The Lees")
        let card = null
        tryVerify(function () { card = findIn(household.contentItem, "memberCard_0"); return card && card.visible })
        return card
    }

    // Opens the screen where the sheet of this kind is written.
    function openScreenOf(kind) {
        switch (kind) {
        case "follow-up": return openArea("Follow Ups", "followUpsScreen")
        case "log entry": return openArea("Shepherding Log", "shepherdingLogScreen")
        case "weekly review": return openArea("Personal Soul Care", "weeklyReviewScreen")
        default: return openPrayer()
        }
    }

    // Opens the sheet of this kind for a new record, from its screen (opened
    // first unless `onScreen`); returns it with the cursor in a field where a
    // person types first.
    function openEditor(kind, onScreen) {
        if (!onScreen)
            openScreenOf(kind)
        switch (kind) {
        case "follow-up":
            click("addButton")
            return sheetUp("followUpEditorSheet")
        case "log entry": {
            click("addButton")
            const sheet = sheetUp("logEditorSheet")
            find("kindField").forceActiveFocus()
            return sheet
        }
        case "weekly review": {
            click("newReviewButton")
            const sheet = sheetUp("reviewEditorSheet")
            answerArea(0).forceActiveFocus()
            return sheet
        }
        case "special request":
            if (!find("specialRequestsSheet").opened) {
                click("addButton")
                sheetUp("specialRequestsSheet")
            }
            click("addSpecialButton")
            return sheetUp("specialRequestSheet")
        case "person request": {
            mouseClick(findIn(annCard(), "memberAddButton"))
            return sheetUp("personRequestSheet")
        }
        }
        fail("no sheet " + kind)
    }

    // What the sheet of this kind has stored for `uid`.
    function storedCount(kind, uid) {
        switch (kind) {
        case "follow-up": return TestPlatform.readCollection("users/" + uid + "/followups").length
        case "log entry": return TestPlatform.readCollection("users/" + uid + "/shepherding_logs").length
        case "weekly review": return TestPlatform.readCollection("users/" + uid + "/weekly_reviews").length
        case "special request": {
            const json = TestPlatform.prefString("prayer_special_requests_v1:" + uid)
            return json === undefined ? 0 : JSON.parse(json).length
        }
        case "person request":
            return TestPlatform.readCollection("churches/grace/prayer_requests")
                .filter(function (d) { return d.data.createdByUid === uid }).length
        }
        fail("no sheet " + kind)
    }

    function sheets_data() {
        return [{ tag: "follow-up" }, { tag: "log entry" }, { tag: "weekly review" }, { tag: "special request" },
                { tag: "person request" }]
    }

    // The notes box grows with its text, then scrolls inside with the
    // caret in sight; a click anywhere in it puts the cursor there, so
    // typing never lands in Person.
    function test_notesBoxGrowsAndTakesClicks() {
        elder("notes@grace.org")
        openEditor("log entry")
        const person = find("personField")
        person.forceActiveFocus()
        const note = find("noteField")
        const input = find("noteInput")
        const small = note.height

        // A click low in the empty box, well below its first line.
        mouseClick(note, note.width / 2, note.height - 20)
        verify(input.activeFocus, "the click put the cursor in the notes")
        for (let i = 1; i <= 12; ++i) {
            typeText("Line " + i)
            if (i < 12)
                keyClick(Qt.Key_Return)
        }
        compare(person.text, "", "nothing landed in Person")
        verify(input.text.indexOf("Line 12") > 0)
        tryVerify(function () { return note.height > small }, 5000, "the box grew")
        // Eight lines at most: then it scrolls, with the caret in sight.
        verify(note.height < input.contentHeight + 32, "the box stopped growing")
        const flick = input.parent.parent
        verify(flick.contentY > 0, "scrolled to the caret")
        const caret = input.cursorRectangle
        verify(caret.y >= flick.contentY && caret.y + caret.height <= flick.contentY + flick.height + 1,
               "the caret is in sight")
        const cursor = findChild(input, "noteCursor")
        verify(cursor && cursor.visible, "the caret shows")

        // The wheel scrolls the text back up.
        mouseWheel(note, note.width / 2, note.height / 2, 0, 240)
        tryVerify(function () { return flick.contentY === 0 }, 5000, "the wheel scrolled the notes")

        // A click on the bottom line of the full box lands there too.
        person.forceActiveFocus()
        mouseClick(note, note.width / 2, note.height - 18)
        verify(input.activeFocus)
        typeText("!")
        compare(person.text, "")
    }

    // Tab: Person → Type → Notes → Date → Private → Cancel → Save, past the
    // clear button (the mouse or Ctrl+Shift+Backspace clears); Down, Up and
    // Enter choose a suggestion.
    function test_keyboardThroughTheLogEditor() {
        const uid = elder("tabs@grace.org")
        openEditor("log entry")
        const person = find("personField")
        person.forceActiveFocus()
        typeText("e")
        // Both names hold an "e": Down, Down, Up highlights Ann Lee; Enter picks her.
        tryVerify(function () { return shown("personSuggestions") })
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Return)
        tryCompare(person, "text", "Ann Lee, ")
        verify(person.field.activeFocus)

        const order = []
        for (let i = 0; i < 6; ++i) {
            keyClick(Qt.Key_Tab)
            order.push(focusedName())
        }
        compare(order, ["kindField", "noteInput", "dateButton", "privateSwitch", "editorCancel", "editorSave"])
        compare(find("noteInput").text, "", "Tab typed nothing into the notes")
        for (let i = 0; i < 6; ++i)
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        compare(focusedName(), "personField")

        // A space typed after Tab goes into Type, never onto "Clear names".
        keyClick(Qt.Key_Tab)
        keyClick(Qt.Key_Space)
        compare(person.text, "Ann Lee, ")
        compare(find("kindField").text, " ")

        // The shortcut clears the names from the person field.
        person.forceActiveFocus()
        keyClick(Qt.Key_Backspace, Qt.ControlModifier | Qt.ShiftModifier)
        compare(person.text, "")
    }
}
