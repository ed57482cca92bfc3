// The Weekly Review walked as an elder does on a fixed Wednesday: he writes
// his first review (a fourth next step is refused, nothing typed is lost),
// picks another week with the date picker, reads the review back, edits it
// and deletes it.
import QtQuick
import QtTest

AppTestCase {
    name: "WeeklyReview"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
    }

    // Delegates of a Repeater hang only in the item tree: look there.
    function inTree(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const hit = inTree(item.children[i], name)
            if (hit)
                return hit
        }
        return null
    }

    // The answer box of question i in the open editor (its text area).
    function answerArea(i) {
        return findChild(inTree(find("reviewEditorSheet").contentItem, "question_" + i), "answerArea").area
    }

    function typeAnswer(i, text) {
        const area = answerArea(i)
        verify(area, "question " + i + " is there")
        area.forceActiveFocus()
        for (let k = 0; k < text.length; ++k) {
            if (text[k] === "\n")
                keyClick(Qt.Key_Return)
            else
                keyClick(text[k])
        }
    }

    function answersShown() {
        const sheet = find("reviewDetailsSheet")
        const out = []
        const walk = function (item) {
            if (item.objectName === "answerText")
                out.push(item.text)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(sheet.contentItem)
        return out
    }

    function test_writeReadEditDelete() {
        TestPlatform.setNow("2026-03-11T09:00:00") // a Wednesday
        const uid = TestPlatform.createAccount("elder@grace.org", "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "member" })
        loadApp()
        waitFor("homeScreen")
        click("card_Personal Soul Care")
        waitFor("weeklyReviewScreen")
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")

        // Write.
        click("createFirstReview")
        const editor = waitFor("reviewEditorSheet")
        tryVerify(function () { return editor.opened }, 5000, "the editor has risen")
        compare(textOf("editorTitle"), "New weekly review")
        compare(textOf("weekButton"), "Week: 2026-03-09")
        typeAnswer(2, "Psalm 23:1-3")
        typeAnswer(3, "Ann\n\nBob")
        typeAnswer(11, "Call Bo\nVisit Cy\nRest\nRead")
        click("editorSave")
        tryCompare(findChild(inTree(find("reviewEditorSheet").contentItem, "question_11"), "answerArea"), "errorText",
                   "Keep Next right steps to 1–3 lines.")
        verify(editor.opened, "the editor stays open")
        compare(answerArea(3).text, "Ann\n\nBob")

        const steps = answerArea(11)
        steps.forceActiveFocus()
        steps.cursorPosition = steps.length
        for (let k = 0; k < 5; ++k)
            keyClick(Qt.Key_Backspace)
        compare(answerArea(11).text, "Call Bo\nVisit Cy\nRest")

        // The week: any day of it, shown as its Monday.
        click("weekButton")
        const picker = waitFor("datePicker")
        tryVerify(function () { return picker.opened }, 5000, "the picker is open")
        mouseClick(findChild(picker.contentItem, "datePickerDay-2026-03-04"))
        mouseClick(findChild(picker.contentItem, "datePickerOk"))
        tryCompare(find("weekButton"), "text", "Week: 2026-03-02")
        tryVerify(function () { return !picker.visible }, 5000, "the picker closed")
        click("editorSave")
        tryVerify(function () { return !editor.visible }, 5000, "the editor closed")

        const rows = TestPlatform.readCollection("users/" + uid + "/weekly_reviews")
        compare(rows.length, 1)
        compare(rows[0].data.nextSteps, "Call Bo\nVisit Cy\nRest")
        compare(rows[0].data.threePeople, "Ann\n\nBob")

        // Read back.
        const row = waitFor("reviewRow_0")
        compare(findChild(row, "reviewTitle").text, "Week of 2026-03-02")
        compare(findChild(row, "reviewSubtitle").text, "Psalm 23:1-3 • 2 names to pray for • 3 next steps")
        click("reviewRow_0")
        const details = waitFor("reviewDetailsSheet")
        tryVerify(function () { return details.opened }, 5000, "the details have risen")
        compare(textOf("detailsTitle"), "Week of 2026-03-02")
        const answers = answersShown()
        compare(answers.length, 12)
        compare(answers[0], "—")
        compare(answers[2], "Psalm 23:1-3")
        compare(answers[11], "Call Bo\nVisit Cy\nRest")
        compare(textOf("createdText"), "Created: 2026-03-11")

        // Edit.
        click("editReview")
        tryVerify(function () { return editor.opened }, 5000, "the editor has risen")
        compare(textOf("editorTitle"), "Edit weekly review")
        compare(textOf("editorSave"), "Update")
        compare(answerArea(2).text, "Psalm 23:1-3")
        answerArea(2).text = ""
        click("editorSave")
        tryVerify(function () { return !editor.visible }, 5000, "the editor closed")
        tryCompare(findChild(find("reviewRow_0"), "reviewSubtitle"), "text", "2 names to pray for • 3 next steps")
        compare(TestPlatform.readCollection("users/" + uid + "/weekly_reviews")[0].id, rows[0].id)

        // Delete.
        click("reviewRow_0")
        tryVerify(function () { return details.opened }, 5000, "the details have risen")
        click("deleteReview")
        compare(waitFor("dialogAction").text, "Delete")
        click("dialogAction")
        waitFor("emptyState")
        compare(TestPlatform.readCollection("users/" + uid + "/weekly_reviews").length, 0)
    }
}
