// The keyboard walked through the screens: Ctrl+F puts the cursor in the
// screen's search box, Ctrl+N opens its new record, Esc closes the top sheet
// or dialog and only that one, F5 reloads; Tab reaches every control of a
// screen with its focus ring showing; icon buttons carry names for screen
// readers.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    id: tc
    name: "Keyboard"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
        TestPlatform.setNow("2026-12-15T09:00:00")
    }

    // A signed-in elder of "grace" (people: Ann Lee) with one follow-up and
    // one log entry about her.
    function elder(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "member" })
        TestPlatform.writeDoc("churches/grace/people/p-ann", { personId: "P-1", name: "Ann Lee" })
        const day = new Date(2026, 11, 14)
        TestPlatform.writeDoc("users/" + uid + "/followups/f1", {
            id: "f1", personId: "p-ann", name: "Ann Lee", note: "Call about the visit", dueDate: day,
            completed: false, createdAt: day, updatedAt: day })
        TestPlatform.writeDoc("users/" + uid + "/shepherding_logs/l1", {
            id: "l1", personId: "p-ann", name: "Ann Lee", note: "Coffee", kind: "Visit", when: day,
            isPrivate: false, createdAt: day, updatedAt: day })
        return uid
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    function openArea(title, screen) {
        loadApp()
        waitFor("homeScreen")
        settled()
        CorvaneApp.openArea(title)
        waitFor(screen)
        settled()
        return find(screen)
    }

    function sheetUp(name) {
        tryVerify(function () { const s = find(name); return s && s.opened }, 5000, name + " has risen")
        return find(name)
    }

    function sheetDown(name) {
        tryVerify(function () { const s = find(name); return s && !s.visible }, 5000, name + " has gone")
    }

    function ctrl(key) { keyClick(key, Qt.ControlModifier) }

    // The item that has the keyboard focus, and the nearest item around it
    // with an objectName (a text field's inner field names its field).
    function focused() { return tc.Window.activeFocusItem }
    function focusedName() {
        for (let item = focused(); item; item = item.parent)
            if (item.objectName !== "")
                return item.objectName
        return ""
    }

    SignalSpy { id: spy }

    function test_followUps() {
        const uid = elder("keys.fu@grace.org")
        const screen = openArea("Follow Ups", "followUpsScreen")
        const search = find("searchField")
        verify(!search.field.activeFocus)
        ctrl(Qt.Key_F)
        tryVerify(function () { return search.field.activeFocus }, 5000, "Ctrl+F: the cursor is in the search box")
        keyClick(Qt.Key_X)
        compare(search.text, "x")
        keySequence(StandardKey.SelectAll)
        keyClick(Qt.Key_Delete)

        ctrl(Qt.Key_N)
        const editor = sheetUp("followUpEditorSheet")
        compare(textOf("editorTitle"), "New follow-up")
        // While a sheet is up the screen's shortcuts wait.
        ctrl(Qt.Key_F)
        verify(!search.field.activeFocus)
        keyClick(Qt.Key_Escape)
        sheetDown("followUpEditorSheet")
        compare(TestPlatform.readCollection("users/" + uid + "/followups").length, 1)

        // Esc closes the top one only: the question over the details, then
        // the details.
        const row = waitFor("followUp_Ann Lee")
        mouseClick(row)
        sheetUp("followUpDetailsSheet")
        click("detailsDelete")
        const question = find("deleteFollowUpDialog")
        tryVerify(function () { return question.opened }, 5000, "the question is open")
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !question.visible }, 5000, "Esc closed the question")
        verify(find("followUpDetailsSheet").visible)
        keyClick(Qt.Key_Escape)
        sheetDown("followUpDetailsSheet")
        compare(TestPlatform.readCollection("users/" + uid + "/followups").length, 1)

        // F5 reloads the people list.
        spy.clear()
        spy.target = CorvaneApp.people
        spy.signalName = "stateChanged"
        keyClick(Qt.Key_F5)
        tryVerify(function () { return spy.count > 0 }, 5000, "F5 reloaded the people")
    }

    function test_logFromTheCoverageTab() {
        elder("keys.log@grace.org")
        openArea("Shepherding Log", "shepherdingLogScreen")
        click("coverageTab")
        waitGone("searchField")
        ctrl(Qt.Key_F)
        const search = waitFor("searchField")
        tryVerify(function () { return search.field.activeFocus }, 5000, "back on the entries, in the search box")
        ctrl(Qt.Key_N)
        sheetUp("logEditorSheet")
        keyClick(Qt.Key_Escape)
        sheetDown("logEditorSheet")
    }

    function test_reviewAndPrayerRequest() {
        elder("keys.review@grace.org")
        openArea("Personal Soul Care", "weeklyReviewScreen")
        ctrl(Qt.Key_N)
        sheetUp("reviewEditorSheet")
        keyClick(Qt.Key_Escape)
        sheetDown("reviewEditorSheet")
        // No search here: Ctrl+F does nothing, and nothing breaks.
        ctrl(Qt.Key_F)
        verify(shown("weeklyReviewScreen"))

        click("backButton")
        waitFor("homeScreen")
        settled()
        CorvaneApp.openArea("Prayer")
        const prayer = waitFor("prayerScreen")
        settled()
        ctrl(Qt.Key_N)
        sheetUp("specialRequestsSheet")
        sheetUp("specialRequestSheet")
        keyClick(Qt.Key_Escape)
        sheetDown("specialRequestSheet")
        verify(find("specialRequestsSheet").visible)
        keyClick(Qt.Key_Escape)
        sheetDown("specialRequestsSheet")

        tryVerify(function () { return !prayer.controller.loading }, 5000, "the day has loaded")
        spy.clear()
        spy.target = prayer.controller
        spy.signalName = "loadingChanged"
        keyClick(Qt.Key_F5)
        tryVerify(function () { return spy.count > 0 }, 5000, "F5 reloaded the prayer plan")
    }

    // Tab goes round every control of Follow Ups, each with its ring.
    function test_tabReachesEveryControl() {
        elder("keys.tab@grace.org")
        openArea("Follow Ups", "followUpsScreen")
        waitFor("followUp_Ann Lee")
        const wanted = ["backButton", "exportCsvButton", "reloadPeopleButton", "searchField", "completedBox",
                        "followUp_Ann Lee", "rowMenuButton", "addButton"]
        const reached = {}
        for (let i = 0; i < 20; ++i) {
            keyClick(Qt.Key_Tab)
            const name = focusedName()
            reached[name] = true
            const ring = findChild(focused(), "focusRing")
            if (ring)
                verify(ring.visible, name + " shows its focus ring")
        }
        for (const name of wanted)
            verify(reached[name], name + " is reached by Tab (reached: " + Object.keys(reached).join(", ") + ")")

        // A click gives the focus without the ring.
        const add = find("addButton")
        mouseClick(add)
        sheetUp("followUpEditorSheet")
        keyClick(Qt.Key_Escape)
        sheetDown("followUpEditorSheet")
        verify(!findChild(add, "focusRing").visible)
    }

    // Every icon button of every screen has a spoken name, never its icon's.
    function test_iconButtonsHaveNames() {
        elder("keys.names@grace.org")
        loadApp()
        waitFor("homeScreen")
        settled()
        const areas = [["Follow Ups", "followUpsScreen"], ["Shepherding Log", "shepherdingLogScreen"],
                       ["People", "peopleScreen"], ["Prayer", "prayerScreen"], ["Personal Soul Care", "weeklyReviewScreen"],
                       ["Sermon Calendar", "sermonCalendarScreen"]]
        const nameless = []
        function check(item) {
            if (!item)
                return
            if (item.iconName !== undefined && item.toolTip !== undefined && item.visible) {
                const spoken = item.Accessible.name
                if (!spoken || spoken === item.iconName)
                    nameless.push(item.objectName + " (" + item.iconName + ")")
            }
            for (let i = 0; i < item.children.length; ++i)
                check(item.children[i])
            if (item.contentItem && item.contentItem !== item && item.contentItem.parent !== item)
                check(item.contentItem)
        }
        check(find("homeScreen"))
        for (const [title, screen] of areas) {
            CorvaneApp.openArea(title)
            check(waitFor(screen))
            settled()
        }
        CorvaneApp.popToRoot()
        settled()
        click("settingsButton")
        waitFor("settingsScreen")
        settled()
        check(find("navigation").currentItem)
        compare(nameless, [])
    }
}
