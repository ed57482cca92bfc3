// An invited elder joins the church on the team server as a person would: the
// admin's invitation gives a code; the elder creates an account with the
// invited address, lands on Settings, types the Church ID, is told that the
// church takes a code, mistypes it, and joins with the right one — on a
// 1366×768 screen and on a large one, every control in reach on the screen.
import QtQuick
import QtTest
import Corvane
import "../../qml"

AppTestCase {
    id: tc
    name: "TeamJoin"

    // The page on top of the navigation stack.
    function page() { return find("navigation").currentItem }
    function pfind(name) {
        const top = page()
        return top && top.objectName === name ? top : findChild(top, name)
    }
    function pshown(name) {
        const item = pfind(name)
        return item !== null && item.visible
    }
    function pwait(name) {
        tryVerify(function () { return pshown(name) }, 10000, name + " is shown")
        return pfind(name)
    }

    // Scrolls the settings page until the item is in view, and checks that
    // it is on the screen.
    function reveal(item, name) {
        const flick = pfind("settingsScroll")
        tryVerify(function () {
            for (let p = item; p; p = p.parent)
                if (isPolishScheduled(p) || p.settled === false)
                    return false
            return true
        }, 5000, "laid out")
        tryVerify(function () {
            const y = item.mapToItem(flick.contentItem, 0, 0).y
            if (y < flick.contentY + 40 || y + item.height > flick.contentY + flick.height - 40)
                flick.contentY = Math.max(0, Math.min(y - 120, flick.contentHeight - flick.height))
            const top = item.mapToItem(flick, 0, 0).y
            return top >= 0 && top + item.height <= flick.height
        }, 5000, name + " scrolled into view")
        const r = item.mapToItem(app, 0, 0, item.width, item.height)
        verify(r.x >= 0 && r.y >= 0 && r.x + r.width <= app.width && r.y + r.height <= app.height,
               name + " is on the screen: " + JSON.stringify(r))
    }
    function tap(name) {
        const item = pwait(name)
        reveal(item, name)
        verify(item.enabled, name + " is enabled")
        mouseClick(item)
    }
    function enter(name, text) {
        const item = pwait(name)
        reveal(item, name)
        item.forceActiveFocus()
        verify(item.activeFocus, name + " has the focus")
        keySequence(StandardKey.SelectAll)
        keyClick(Qt.Key_Delete)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        compare(item.text, text)
    }
    // The section's error line comes to say `text`.
    function errorSays(text) {
        tryVerify(function () {
            const line = pfind("churchError")
            return line !== null && line.visible && line.text === text
        }, 10000, "error line: " + text)
    }

    function init() { TestPlatform.signOut() }

    function test_invitedElderJoinsWithTheCode_data() {
        return [
            { tag: "1366×768", width: 1366, height: 768, email: "pat@grace.org" },
            { tag: "1920×1080", width: 1920, height: 1080, email: "lou@grace.org" },
        ]
    }

    function test_invitedElderJoinsWithTheCode(data) {
        tc.width = data.width
        tc.height = data.height
        const code = TestPlatform.invite(data.email)
        verify(/^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$/.test(code), code)

        loadApp()
        waitFor("loginScreen")
        verify(textOf("placeText").indexOf("Team server") !== -1, textOf("placeText"))
        click("modeSwitchButton")
        typeInto("emailField", data.email)
        typeInto("firstNameField", "Pat")
        typeInto("lastNameField", "Lee")
        typeInto("passwordField", "secret12")
        typeInto("confirmField", "secret12")
        click("mainButton")

        // Signed in without a church: the join card asks for the code too.
        pwait("layoutWithoutChurch")
        verify(pshown("joinCodeField"))
        compare(pfind("joinCodeField").supportingText, "From your invitation mail, or from an admin of the church.")

        // The Church ID alone: told what else to type.
        enter("joinChurchIdField", "Grace")
        tap("joinButton")
        errorSays("Joining this church takes the invitation code sent to " + data.email
                  + ". Enter it beside the Church ID; if you have none, ask an admin of the church to invite you.")
        verify(pshown("churchError"))

        // A mistyped code: told what went wrong, and what to do.
        enter("joinCodeField", "AAAA-BBBB-CCCC")
        tap("joinButton")
        errorSays("That code is not the one sent to " + data.email + " for this church. Check it, and that you "
                  + "signed in with the invited address, or ask an admin of the church for a new code.")
        verify(TestPlatform.invited(data.email))

        // The code as a person might type it from the mail.
        enter("joinCodeField", code.toLowerCase().replace(/-/g, " "))
        tap("joinButton")
        waitFor("homeScreen", 15000)
        compare(TestPlatform.memberRole(TestPlatform.currentUid()), "member")
        verify(!TestPlatform.invited(data.email), "the invitation is used up")
    }
}
