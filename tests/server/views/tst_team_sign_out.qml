// An elder logs out while a note he wrote offline has not reached the team
// server: the app asks before removing anything, names what would be lost,
// and "Stay signed in" keeps the note, which goes up once the server is back
// — on a 1366×768 screen and on a large one, the question and both answers
// on the screen.
import QtQuick
import QtTest
import Corvane
import "../../qml"

AppTestCase {
    id: tc
    name: "TeamSignOut"

    function page() { return find("navigation").currentItem }
    function pfind(name) {
        const top = page()
        return top && top.objectName === name ? top : findChild(top, name)
    }
    function pwait(name) {
        tryVerify(function () {
            const item = pfind(name)
            return item !== null && item.visible
        }, 10000, name + " is shown")
        return pfind(name)
    }
    // The item is inside the window.
    function onScreen(item, name) {
        const r = item.mapToItem(app, 0, 0, item.width, item.height)
        verify(item.visible && r.x >= 0 && r.y >= 0 && r.x + r.width <= app.width && r.y + r.height <= app.height,
               name + " is on the screen: " + JSON.stringify(r))
    }
    // Scrolls the settings page until the item is in view, then clicks it.
    function tap(name) {
        const item = pwait(name)
        const flick = pfind("settingsScroll")
        tryVerify(function () {
            const y = item.mapToItem(flick.contentItem, 0, 0).y
            if (y < flick.contentY + 40 || y + item.height > flick.contentY + flick.height - 40)
                flick.contentY = Math.max(0, Math.min(y - 120, flick.contentHeight - flick.height))
            const top = item.mapToItem(flick, 0, 0).y
            return top >= 0 && top + item.height <= flick.height
        }, 5000, name + " scrolled into view")
        onScreen(item, name)
        verify(item.enabled, name + " is enabled")
        mouseClick(item)
    }

    function init() { TestPlatform.signOut() }

    function test_staySignedInKeepsTheWaitingNote_data() {
        return [
            { tag: "1366×768", width: 1366, height: 768, email: "ruth@grace.org" },
            { tag: "1920×1080", width: 1920, height: 1080, email: "naomi@grace.org" },
        ]
    }

    function test_staySignedInKeepsTheWaitingNote(data) {
        tc.width = data.width
        tc.height = data.height
        loadApp()
        waitFor("loginScreen")
        click("modeSwitchButton")
        typeInto("emailField", data.email)
        typeInto("firstNameField", "Ruth")
        typeInto("lastNameField", "Moab")
        typeInto("passwordField", "secret12")
        typeInto("confirmField", "secret12")
        click("mainButton")
        pwait("layoutWithoutChurch")
        tryVerify(function () { return TestPlatform.waitingChanges() === 0 }, 15000, "signed up and synced")

        // The server goes away; a note is written meanwhile.
        TestPlatform.stopServer()
        tryVerify(function () { return !TestPlatform.online() }, 10000, "offline")
        TestPlatform.writeOwnLogEntry("bedside", "Prayed with her at the bedside")
        tryVerify(function () { return TestPlatform.waitingChanges() === 1 }, 5000, "the note waits")

        tap("accountButton")
        const dialog = pfind("confirmDialog")
        verify(dialog, "the question exists")
        tryVerify(function () { return dialog.opened }, 5000, "asked before signing out")
        compare(dialog.title, "Sign out with unsaved changes?")
        compare(dialog.text, "1 change you made on this computer is not yet on the team server at "
                             + TestPlatform.serverName() + ". If you sign out now, it will be lost.")
        const stay = findChild(dialog.contentItem, "dialogCancel")
        const anyway = findChild(dialog.contentItem, "dialogAction")
        compare(stay.text, "Stay signed in")
        compare(anyway.text, "Sign out anyway")
        onScreen(findChild(dialog.contentItem, "dialogText"), "the question's text")
        onScreen(stay, "Stay signed in")
        onScreen(anyway, "Sign out anyway")
        verify(TestPlatform.currentUid() !== "", "nothing done before the answer")

        mouseClick(stay)
        tryVerify(function () { return !dialog.visible }, 5000, "the question closed")
        verify(TestPlatform.currentUid() !== "", "still signed in")
        compare(TestPlatform.waitingChanges(), 1)
        compare(TestPlatform.ownLogEntry("bedside"), "Prayed with her at the bedside")

        // The server back: the note goes up; then nothing waits, and "Log
        // out" signs out without a question.
        TestPlatform.startServer()
        tryVerify(function () { return TestPlatform.waitingChanges() === 0 }, 20000, "the note went up")
        tap("accountButton")
        waitFor("loginScreen", 10000)
        compare(TestPlatform.currentUid(), "")
    }
}
