// A 1280 × 720 window (a laptop's screen): on every screen and in every sheet
// an elder reaches the actions, scrolling with the wheel where the content is
// taller than the window, and finishes the task (the record is stored).
import QtQuick
import QtTest
import Corvane

AppTestCase {
    id: tc
    name: "SmallWindow"
    width: 1280
    height: 720

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
        TestPlatform.setNow("2026-12-15T09:00:00")
        TestPlatform.setPrefInt("prayer_households_per_day_v1", 5)
    }

    // A signed-in admin of "grace" with two households.
    function elder(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace", name: "Eli" })
        TestPlatform.mergeDoc("churches/grace", { name: "Grace" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "admin" })
        TestPlatform.writeDoc("churches/grace/people/p-ann",
                              { personId: "P-1", name: "Ann Lee", householdId: "H1", householdName: "The Lees" })
        TestPlatform.writeDoc("churches/grace/people/p-bo", { personId: "P-2", name: "Bo Chen", householdId: "H2" })
        return uid
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    function sheetUp(name) {
        let sheet = null
        tryVerify(function () { sheet = find(name); return sheet && sheet.opened }, 5000, name + " has risen")
        return sheet
    }

    function isFlickable(item) { return item.contentY !== undefined && item.flickableDirection !== undefined }

    // Whole inside the window and inside every scrolling area around it.
    function inSight(item) {
        const w = item.mapToItem(null, 0, 0)
        if (w.x < 0 || w.y < 0 || w.x + item.width > tc.width + 0.5 || w.y + item.height > tc.height + 0.5)
            return false
        for (let p = item.parent; p; p = p.parent) {
            if (!isFlickable(p))
                continue
            const q = item.mapToItem(p, 0, 0)
            if (q.y < -0.5 || q.y + item.height > p.height + 0.5)
                return false
        }
        return true
    }

    // Turns the wheel over the nearest scrolling area around the item until
    // the item is in sight, as a person does; then clicks it.
    function reach(item, name) {
        verify(item, name + " exists")
        for (let i = 0; i < 80 && !inSight(item); ++i) {
            let flick = item.parent
            while (flick && !isFlickable(flick))
                flick = flick.parent
            if (!flick)
                break
            const q = item.mapToItem(flick, 0, 0)
            mouseWheel(flick, 4, Math.min(flick.height - 4, 12), 0, q.y < 0 ? 120 : -120)
            // The wheel sets the content gliding.
            tryVerify(function () { return !flick.moving }, 3000, "the scrolling has stopped")
        }
        verify(inSight(item), name + " can be reached in the window")
        verify(item.enabled, name + " is enabled")
        return item
    }

    function reachNamed(name) { return reach(waitFor(name), name) }

    // Types the lines into the field, Return between them.
    function typeLines(name, lines) {
        typeInto(name, "")
        for (let i = 0; i < lines.length; ++i) {
            if (i > 0)
                keyClick(Qt.Key_Return)
            for (const c of lines[i])
                keyClick(c)
        }
    }
    function press(name) { mouseClick(reachNamed(name)) }

    function test_signInScreen() {
        loadApp()
        waitFor("loginScreen")
        reachNamed("emailField")
        reachNamed("passwordField")
        reachNamed("mainButton")
        reachNamed("forgotPasswordButton")
    }

    function test_homeAndSettings() {
        elder("home.small@grace.org")
        loadApp()
        waitFor("homeScreen")
        settled()
        for (const card of ["card_Follow Ups", "card_Prayer", "card_Sermon Calendar", "card_People"])
            reachNamed(card)
        press("settingsButton")
        waitFor("settingsScreen")
        settled()
        reachNamed("settingsBack")
        // The last section, opened: its last control.
        mouseClick(reach(findChild(find("churchSection"), "sectionHeader"), "Church Settings"))
        reachNamed("leaveChurchButton")
    }

    // Each editor's Save is reached and stores the record.
    function test_editorsSaveInASmallWindow() {
        const uid = elder("editors.small@grace.org")
        loadApp()
        waitFor("homeScreen")
        settled()

        CorvaneApp.openArea("Follow Ups")
        waitFor("followUpsScreen")
        settled()
        press("addButton")
        sheetUp("followUpEditorSheet")
        typeInto("personField", "Ann Lee")
        typeLines("noteInput", ["One", "Two", "Three", "Four", "Five", "Six", "Seven"])
        press("dueButton")
        const picker = find("datePicker")
        tryVerify(function () { return picker.opened }, 5000, "the date picker is open")
        reach(findChild(picker.contentItem, "datePickerOk"), "the date picker's OK")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !picker.visible }, 5000, "the date picker has closed")
        press("editorSave")
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/followups").length === 1 })

        CorvaneApp.openArea("Shepherding Log")
        waitFor("shepherdingLogScreen")
        settled()
        press("addButton")
        sheetUp("logEditorSheet")
        typeInto("personField", "Bo Chen")
        typeLines("noteInput", ["A long talk", "about", "many", "things", "and", "more", "than", "eight", "lines"])
        reachNamed("privateSwitch")
        press("editorSave")
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/shepherding_logs").length === 1 })

        CorvaneApp.openArea("Personal Soul Care")
        waitFor("weeklyReviewScreen")
        settled()
        press("newReviewButton")
        const review = sheetUp("reviewEditorSheet")
        reachNamed("weekButton")
        const last = findChild(review.questionField(11), "answerArea")
        reach(last, "the last answer")
        // A refused answer: its message is scrolled into sight with it.
        last.text = "One\nTwo\nThree\nFour"
        press("editorSave")
        const message = findChild(last, "supportingText")
        tryCompare(message, "text", "Keep Next right steps to 1–3 lines.")
        tryVerify(function () { return inSight(message) }, 5000, "the message is in sight")
        last.forceActiveFocus()
        keySequence(StandardKey.SelectAll)
        keyClick("x")
        press("editorSave")
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/weekly_reviews").length === 1 })
    }

    function test_prayerInASmallWindow() {
        const uid = elder("prayer.small@grace.org")
        loadApp()
        waitFor("homeScreen")
        settled()
        CorvaneApp.openArea("Prayer")
        const page = waitFor("prayerScreen")
        settled()
        tryVerify(function () { return !page.controller.loading }, 5000, "the households have loaded")
        for (const name of ["backButton", "dayButton", "teamButton", "addButton", "syncButton"])
            reachNamed(name)

        press("householdRow_0")
        const household = sheetUp("householdSheet")
        let card = null
        tryVerify(function () { card = findIn(household.contentItem, "memberCard_0"); return card && card.visible })
        mouseClick(reach(findIn(card, "memberAddButton"), "Add"))
        sheetUp("personRequestSheet")
        keyClick("x")
        press("privateChoice")
        press("personRequestSave")
        tryVerify(function () { return TestPlatform.readCollection("churches/grace/prayer_requests").length === 1 })
        household.close()
        tryVerify(function () { return !household.visible })

        press("addButton")
        sheetUp("specialRequestsSheet")
        reachNamed("answeredToggle")
        press("addSpecialButton")
        sheetUp("specialRequestSheet")
        keyClick("x")
        press("specialRequestSave")
        tryVerify(function () { return TestPlatform.prefString("prayer_special_requests_v1:" + uid) !== undefined })
    }

    function test_peopleAndSermons() {
        elder("people.small@grace.org")
        loadApp()
        waitFor("homeScreen")
        settled()
        CorvaneApp.openArea("People")
        waitFor("peopleScreen")
        settled()
        for (const name of ["backButton", "searchField", "importFileButton", "syncButton"])
            reachNamed(name)
        CorvaneApp.openArea("Sermon Calendar")
        waitFor("sermonCalendarScreen")
        settled()
        reachNamed("yearButton")
        reachNamed("refreshButton")
    }
}
