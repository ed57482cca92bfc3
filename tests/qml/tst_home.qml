// The home dashboard: the status line, the sections as the card choices
// leave them, and the way into every area.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    name: "Home"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
    }

    function cleanup() {
        for (const title of ["Prayer", "Follow Ups", "Sermon Calendar", "People", "Shepherding Log", "Weekly Review"])
            CorvaneApp.appState.setCardVisible(title, true)
        TestPlatform.removePref("prayer_households_per_day_v1")
    }

    function openHome(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        loadApp()
        waitFor("homeScreen")
        return uid
    }

    function cardTitles() {
        const out = []
        for (const t of ["Personal Soul Care", "Prayer", "Shepherding Log", "Follow Ups", "Sermon Calendar", "People"])
            if (shown("card_" + t))
                out.push(t + ": " + findChild(find("card_" + t), "cardSubtitle").text)
        return out
    }

    function test_statusSectionsAndStartingTexts() {
        openHome("ann@grace.org")
        compare(textOf("homeTitle"), "Stellwick")
        compare(textOf("homeStatusText"), "Signed in as ann@grace.org")
        compare(find("homeStatusIcon").name, "verified_user")
        verify(shown("section_Soul") && shown("section_Shepherding") && shown("section_Planning"))
        // The lines load as home opens (nothing stored, no sermon sheet: the
        // sermon line says so).
        const loaded = ["Personal Soul Care: Weekly reflection", "Prayer: 0 households today",
                        "Shepherding Log: Last 7 days: 0 touches", "Follow Ups: 0 due in 7 days",
                        "Sermon Calendar: Sermon sheet not set up (Settings → Church)", "People: View People"]
        tryVerify(function () { return JSON.stringify(cardTitles()) === JSON.stringify(loaded) }, 5000,
                  "the lines have loaded")
        compare(cardTitles(), loaded)
        compare(findChild(find("card_Personal Soul Care"), "cardTagline").text, "Take 5 minutes. Guard the heart.")

        // Signing out leaves home for the sign-in screen.
        TestPlatform.signOut()
        waitFor("loginScreen")
    }

    function test_hiddenCardsLeaveTheirSection() {
        openHome("bo@grace.org")
        CorvaneApp.appState.setCardVisible("Shepherding Log", false)
        CorvaneApp.appState.setCardVisible("Follow Ups", false)
        waitGone("section_Shepherding")
        verify(shown("section_Soul") && shown("section_Planning"))
        for (const t of ["Prayer", "Sermon Calendar", "People"])
            CorvaneApp.appState.setCardVisible(t, false)
        tryVerify(function () { return !shown("section_Planning") })
        compare(cardTitles(), ["Personal Soul Care: Weekly reflection"])
        verify(shown("section_Soul"))
        // The Weekly Review choice is that card's.
        CorvaneApp.appState.setCardVisible("Weekly Review", false)
        waitGone("section_Soul")
        compare(cardTitles(), [])
    }

    function test_cardsOpenTheirAreas() {
        openHome("cy@grace.org")
        click("card_Shepherding Log")
        waitFor("shepherdingLogScreen")
        tryVerify(function () { return !find("navigation").busy })
        click("backButton")
        tryVerify(function () { return find("navigation").depth === 1 && !find("navigation").busy })
        click("settingsButton")
        waitFor("settingsScreen")
        tryVerify(function () { return find("navigation").depth === 2 })
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    function backHome() {
        click("backButton")
        tryVerify(function () { return find("navigation").depth === 1 && !find("navigation").busy })
    }

    // The Follow Ups line follows what was done on its screen: a follow-up
    // added for today, then ticked.
    function test_followUpsLineAfterComingBack() {
        const uid = openHome("dee@grace.org")
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "member" })
        TestPlatform.writeDoc("churches/grace/people/p-ann", { personId: "P-1", name: "Ann Lee" })
        const line = findChild(waitFor("card_Follow Ups"), "cardSubtitle")
        tryCompare(line, "text", "0 due in 7 days")
        tryCompare(findChild(find("card_Shepherding Log"), "cardSubtitle"), "text", "Last 7 days: 0 touches")

        click("card_Follow Ups")
        waitFor("followUpsScreen")
        settled()
        click("addButton")
        tryVerify(function () { const s = find("followUpEditorSheet"); return s && s.opened })
        typeInto("personField", "an")
        let suggestion = null
        tryVerify(function () {
            suggestion = findIn(find("personSuggestions"), "suggestion_Ann Lee")
            return suggestion !== null && suggestion.visible
        }, 5000, "Ann Lee is suggested")
        mouseClick(suggestion)
        typeInto("noteInput", "Call after surgery")
        click("editorSave")
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/followups").length === 1 })
        tryVerify(function () { return !find("followUpEditorSheet").visible }, 5000, "the editor has gone")
        backHome()
        tryCompare(line, "text", "1 due today • 1 due in 7 days")

        click("card_Follow Ups")
        waitFor("followUpsScreen")
        settled()
        let row = null
        tryVerify(function () {
            row = findIn(find("navigation").currentItem, "followUp_Ann Lee")
            return row !== null && row.visible
        }, 5000, "the follow-up is listed")
        mouseClick(findChild(row, "completedBox"))
        tryVerify(function () { return TestPlatform.readCollection("users/" + uid + "/followups")[0].data.completed })
        backHome()
        tryCompare(line, "text", "0 due in 7 days")
        // The line on the card is the same item throughout: updated in place.
        compare(findChild(find("card_Follow Ups"), "cardSubtitle"), line)
    }

    // The lines follow the records they count, wherever they were written: a
    // log entry from elsewhere shows at once, and the households of an import
    // on People are counted back on home without Prayer being opened.
    function test_linesFollowTheRecords() {
        TestPlatform.setPrefInt("prayer_households_per_day_v1", 5)
        const uid = TestPlatform.createAccount("eve@zion.org", "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "zion" })
        TestPlatform.mergeDoc("churches/zion/members/" + uid, { role: "admin" })
        loadApp()
        waitFor("homeScreen")
        const prayer = findChild(waitFor("card_Prayer"), "cardSubtitle")
        const log = findChild(find("card_Shepherding Log"), "cardSubtitle")
        tryCompare(prayer, "text", "0 households today")
        tryCompare(log, "text", "Last 7 days: 0 touches")
        TestPlatform.writeDoc("users/" + uid + "/shepherding_logs/l1", { id: "l1", name: "Bo", when: TestPlatform.now() })
        tryCompare(log, "text", "Last 7 days: 1 touches")

        click("card_People")
        const people = waitFor("peopleScreen")
        settled()
        tryVerify(function () { return find("importFileButton").enabled }, 5000, "import is enabled")
        people.importFile(TestPlatform.writeFile("zion.csv", "PersonID,HouseholdID,FirstName,LastName,Child\n"
                                                 + "Z-1,ZH-1,Ann,Lee,no\nZ-2,ZH-2,Bo,Chen,no\nZ-3,ZH-2,Cy,Chen,yes\n"))
        click("dialogAction")
        tryVerify(function () { return shown("noticeText") && textOf("noticeText").startsWith("Imported 3 people") },
                  10000, "the import's notice")
        tryVerify(function () { return !find("syncProgressDialog").visible && !find("syncConfirmDialog").visible },
                  5000, "the import's dialogs are gone")
        backHome()
        tryCompare(prayer, "text", "2 households today")
        compare(findChild(find("card_Prayer"), "cardSubtitle"), prayer)
    }
}
