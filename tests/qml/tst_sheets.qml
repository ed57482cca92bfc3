// The editor sheets as an elder uses them: the notes box grows with what is
// written and takes every click, Tab goes Person → Type → Notes → Date,
// suggestions are chosen from the keyboard, nothing typed is lost by a slip
// (Esc or a click beside the sheet asks first), a double click on Save stores
// once, a blank field is named under it with the cursor put there, the prayer
// add sheet keeps its person while the household changes under it, and a
// request's ⋮ menu leaves Esc working.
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

    // With something typed, Esc and a click beside the sheet ask before
    // anything is thrown away; "Keep editing" keeps it all; with nothing
    // typed the sheet closes at once.
    function test_slipAsksFirst_data() { return sheets_data() }
    function test_slipAsksFirst(data) {
        const uid = elder("slip." + data.tag.replace(" ", "-") + "@grace.org")
        let sheet = openEditor(data.tag)
        keyClick(Qt.Key_Escape)
        sheetDown(sheet)
        verify(!sheet.discardQuestion, "nothing typed: no question")

        sheet = openEditor(data.tag, true)
        typeText("Pray")
        const typedInto = focused()
        keyClick(Qt.Key_Escape)
        let question = discardQuestion(sheet)
        compare(findChild(question.contentItem, "dialogTitle").text, "Discard changes?")
        compare(findChild(question.contentItem, "dialogAction").text, "Discard")
        compare(findChild(question.contentItem, "dialogCancel").text, "Keep editing")
        mouseClick(findChild(question.contentItem, "dialogCancel"))
        tryVerify(function () { return !sheet.discardQuestion }, 5000, "the question has gone")
        verify(sheet.opened, "the sheet stays")
        verify(typedInto.text.indexOf("Pray") >= 0, "what was typed stays")

        // Esc still reaches the sheet; a click beside it asks too.
        keyClick(Qt.Key_Escape)
        question = discardQuestion(sheet)
        mouseClick(findChild(question.contentItem, "dialogCancel"))
        tryVerify(function () { return !sheet.discardQuestion }, 5000, "the question has gone")
        clickBeside(sheet)
        question = discardQuestion(sheet)
        mouseClick(findChild(question.contentItem, "dialogAction"))
        sheetDown(sheet)
        compare(storedCount(data.tag, uid), 0)
    }

    // A double click on Save stores one record, however quickly the second
    // click follows (the sheet sliding away takes none).
    function test_doubleClickSavesOnce_data() { return sheets_data() }
    function test_doubleClickSavesOnce(data) {
        const uid = elder("twice." + data.tag.replace(" ", "-") + "@grace.org")
        const sheet = openEditor(data.tag)
        let save = ""
        switch (data.tag) {
        case "follow-up":
        case "log entry":
            typeInto("personField", "Ann Lee")
            typeInto("noteInput", "Hospital visit")
            save = "editorSave"
            break
        case "weekly review":
            typeText("Grace")
            save = "editorSave"
            break
        case "special request":
            typeText("Rain for the farms")
            save = "specialRequestSave"
            break
        case "person request":
            typeText("Healing")
            save = "personRequestSave"
            break
        }
        const button = waitFor(save)
        mouseDoubleClickSequence(button)
        mouseClick(button)
        sheetDown(sheet)
        wait(50) // nothing more is on its way; a second write would have landed by now
        compare(storedCount(data.tag, uid), 1)
    }

    // A blank field is named under it, not over the sheet's buttons, and the
    // cursor goes there; typing in it takes the message away.
    function test_blankFieldNamedUnderIt() {
        elder("blank@grace.org")
        const sheet = openEditor("follow-up")
        typeInto("noteInput", "Call")
        click("editorSave")
        const person = find("personField")
        tryCompare(person, "errorText", "Please enter a name.")
        verify(findChild(person, "supportingText").visible)
        tryVerify(function () { return person.field.activeFocus }, 5000, "the cursor is in the person field")
        verify(!find("noticeBar").visible, "no notice over the buttons")
        typeText("Ann")
        compare(person.errorText, "")

        typeInto("noteInput", "  ")
        click("editorSave")
        const note = find("noteField")
        tryCompare(note, "errorText", "Please enter a reason/notes.")
        tryVerify(function () { return find("noteInput").activeFocus }, 5000, "the cursor is in the notes")
        verify(sheet.opened)

        // The special request sheet and the review's next steps do the same.
        keyClick(Qt.Key_Escape)
        mouseClick(findChild(discardQuestion(sheet).contentItem, "dialogAction"))
        sheetDown(sheet)
        const special = openEditor("special request")
        click("specialRequestSave")
        const field = find("specialRequestField")
        tryCompare(field, "errorText", "Please enter a request.")
        verify(field.area.activeFocus)
        typeText("x")
        compare(field.errorText, "")
        special.close()
        sheetDown(special)

        const review = openEditor("weekly review")
        const steps = answerArea(11)
        steps.text = "One\nTwo\nThree\nFour"
        click("editorSave")
        tryCompare(steps, "errorText", "Keep Next right steps to 1–3 lines.")
        tryVerify(function () { return steps.area.activeFocus }, 5000, "the cursor is in the next steps")
        const form = find("reviewForm")
        tryVerify(function () {
            const p = steps.mapToItem(form, 0, 0)
            return p.y >= 0 && p.y + steps.height <= form.height
        }, 5000, "the next steps and their message are scrolled into sight")
        verify(review.opened)
    }

    // The add sheet saves for the person it was opened for, as it showed her,
    // though her record changed (and her card was made again) while it was
    // open; a refused add keeps the sheet and its text.
    function test_personRequestOutlivesItsCard() {
        const uid = elder("card@grace.org")
        const sheet = openEditor("person request")
        compare(textOf("personRequestName"), "Ann Lee")
        typeText("Strength for the week")
        // Her name is corrected meanwhile: the household sheet makes her card again.
        TestPlatform.mergeDoc("churches/grace/people/p-ann", { name: "Anne Lee" })
        const household = find("householdSheet")
        tryVerify(function () {
            const card = findIn(household.contentItem, "memberCard_0")
            return card && findIn(card, "memberTitle").text === "Anne Lee"
        }, 5000, "the card shows the new name")

        TestPlatform.refuseWrites("churches/%/prayer_requests")
        click("personRequestSave")
        tryCompare(find("noticeText"), "text", "Could not save prayer request right now.")
        verify(sheet.opened, "a refused add keeps the sheet")
        compare(textOf("personRequestSave"), "Save")
        compare(find("personRequestField").text, "Strength for the week")

        TestPlatform.allowWrites()
        click("personRequestSave")
        sheetDown(sheet)
        tryCompare(find("noticeText"), "text", "Saved prayer request for Ann Lee.")
        const stored = TestPlatform.readCollection("churches/grace/prayer_requests")
            .filter(function (d) { return d.data.createdByUid === uid })
        compare(stored.length, 1)
        compare(stored[0].data.personId, "P-1")
        compare(stored[0].data.personName, "Ann Lee")
        compare(stored[0].data.text, "Strength for the week")
    }

    // After a request's ⋮ menu has been used (the request even leaving the
    // card), Esc still closes the household sheet.
    function test_escAfterARequestMenu() {
        const uid = elder("menu@grace.org")
        TestPlatform.writeDoc("churches/grace/prayer_requests/menu-r1", {
            personId: "P-1", householdId: "H1", personName: "Ann Lee", text: "Work", visibility: "private",
            createdByUid: uid, createdByName: "Eli", answered: false, createdAt: new Date(2026, 11, 14) })
        openPrayer()
        const card = annCard()
        const household = find("householdSheet")

        // The menu opened and closed with Esc: the next Esc closes the sheet.
        let menuButton = null
        tryVerify(function () { menuButton = findIn(card, "requestMenuButton"); return menuButton && menuButton.visible })
        mouseClick(menuButton)
        let menu = findChild(menuButton, "requestMenu")
        tryVerify(function () { return menu.opened }, 5000, "the menu has opened")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !menu.visible }, 5000, "Esc closed the menu")
        verify(household.opened)

        // Marked answered from the menu: the row goes, and Esc closes the sheet.
        mouseClick(menuButton)
        tryVerify(function () { return menu.opened }, 5000, "the menu has opened")
        mouseClick(findChild(menu, "markAnsweredItem"))
        tryCompare(find("noticeText"), "text", "Prayer request marked as answered.")
        tryCompare(findIn(card, "memberBodyText"), "text", "No visible requests yet.")
        keyClick(Qt.Key_Escape)
        sheetDown(household)
    }
}
