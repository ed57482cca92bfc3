// How screens look where a test can tell: the Theme drop-down shows each of
// its choices whole (light and dark), and the weekly review's editor scrolls
// with the wheel over its answers, keeps its scroll bar beside them, and
// keeps each question in sight above the answer being written.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    id: tc
    name: "Looks"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
        TestPlatform.setNow("2026-12-15T09:00:00")
    }

    function elder(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace", name: "Eli" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "admin" })
        return uid
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    // Whole inside `area` (an item's rectangle in the other's coordinates).
    function within(item, area) {
        const p = item.mapToItem(area, 0, 0)
        return p.x >= -0.5 && p.y >= -0.5 && p.x + item.width <= area.width + 0.5 && p.y + item.height <= area.height + 0.5
    }

    function test_themeChoicesAreWhole_data() {
        return [{ tag: "light", mode: 1 }, { tag: "dark", mode: 2 }]
    }
    function test_themeChoicesAreWhole(data) {
        elder("theme." + data.tag + "@grace.org")
        CorvaneApp.appState.setThemeMode(data.mode)
        loadApp()
        waitFor("homeScreen")
        settled()
        click("settingsButton")
        waitFor("settingsScreen")
        settled()
        const section = find("displaySection")
        mouseClick(findChild(section, "sectionHeader"))
        tryVerify(function () { return section.expanded && section.settled }, 5000, "the section has opened")
        const dropDown = waitFor("themeDropDown")
        const flick = find("settingsScroll")
        flick.contentY = Math.max(0, dropDown.mapToItem(flick.contentItem, 0, 0).y - 100)
        mouseClick(dropDown)
        tryVerify(function () { return dropDown.popup.opened }, 5000, "the choices are open")
        const list = dropDown.popup.contentItem
        for (const name of ["System", "Light", "Dark"]) {
            const choice = findChild(list, "themeChoice_" + name)
            verify(choice && choice.visible, name + " is listed")
            verify(within(choice, list), name + " is shown whole")
        }
        keyClick(Qt.Key_Escape)
        tryVerify(function () { return !dropDown.popup.visible })
        CorvaneApp.appState.setThemeMode(0)
    }

    function test_reviewEditorScrollsAndKeepsQuestions() {
        elder("review.looks@grace.org")
        loadApp()
        waitFor("homeScreen")
        settled()
        CorvaneApp.openArea("Personal Soul Care")
        waitFor("weeklyReviewScreen")
        settled()
        click("newReviewButton")
        const sheet = find("reviewEditorSheet")
        tryVerify(function () { return sheet.opened }, 5000, "the editor has risen")
        const form = find("reviewForm")
        const first = findChild(sheet.questionField(0), "answerArea")

        // The wheel over an answer scrolls the form.
        compare(form.contentY, 0)
        mouseWheel(first, first.width / 2, first.height / 2, 0, -360)
        tryVerify(function () { return !form.moving && form.contentY > 0 }, 5000, "the wheel scrolled the form")

        // The scroll bar lies beside the answers, not over them.
        const bar = find("reviewScrollBar")
        const right = first.mapToItem(bar.parent, first.width, 0).x
        verify(bar.x >= right, "the scroll bar is beside the answers")

        // The question stays in sight above its answer while it is written.
        form.contentY = 0
        const field = sheet.questionField(1)
        const answer = findChild(field, "answerArea")
        answer.forceActiveFocus()
        for (const c of "Rushed on Tuesday")
            keyClick(c)
        const question = findChild(field, "questionText")
        verify(question.visible)
        compare(question.text, "Where did I feel dry, rushed, distracted?")
        verify(question.mapToItem(form, 0, 0).y + question.height <= answer.mapToItem(form, 0, 0).y,
               "the question is above its answer")
        verify(within(question, form), "the question is in sight")
        sheet.close()
        tryVerify(function () { return !sheet.visible })
    }
}
