// The sign-in screen, walked as a person would: validation messages, the
// identity service's failures, the password reset, the mode switch, the busy
// state, and signing in and creating an account for real.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    id: tc
    name: "LoginScreen"

    readonly property string knownEmail: "known@example.com"
    readonly property string knownPassword: "secret12"

    function initTestCase() {
        TestPlatform.createAccount(knownEmail, knownPassword, "Known Person")
        TestPlatform.signOut()
    }

    function init() {
        TestPlatform.signOut()
        // This machine has had its one-time forced sign-out (see tst_login_gate).
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        loadApp()
        waitFor("loginScreen")
    }

    function login() { return find("loginState") }

    function switchToCreate() {
        click("modeSwitchButton")
        tryVerify(function () { return shown("confirmField") })
    }

    function test_signInValidation_data() {
        return [
            { tag: "blank email, password not looked at", email: "   ", password: "", error: "Please enter an email." },
            { tag: "blank password", email: "a@example.com", password: "", error: "Please enter a password." },
            { tag: "password of spaces", email: "a@example.com", password: "    ", error: "Please enter a password." },
        ]
    }
    function test_signInValidation(data) {
        typeInto("emailField", data.email)
        typeInto("passwordField", data.password)
        click("mainButton")
        compare(textOf("errorText"), data.error)
        verify(shown("errorText"))
        compare(login().busy, false)
        compare(TestPlatform.currentUid(), "")
    }

    function test_createValidation_data() {
        return [
            { tag: "no confirmation", password: "secret1", confirm: "", error: "Please confirm your password." },
            { tag: "mismatch before length", password: "abcde", confirm: "abcdf", error: "Passwords do not match." },
            { tag: "five characters", password: "abcde", confirm: "abcde", error: "Password must be at least 6 characters." },
            { tag: "six after trimming", password: " abcde ", confirm: "abcde", error: "Password must be at least 6 characters." },
        ]
    }
    function test_createValidation(data) {
        switchToCreate()
        typeInto("emailField", "new-" + data.tag.replace(/ /g, "-") + "@example.com")
        typeInto("passwordField", data.password)
        typeInto("confirmField", data.confirm)
        click("mainButton")
        compare(textOf("errorText"), data.error)
        compare(TestPlatform.currentUid(), "")
        // A failed check keeps every field's text.
        compare(find("passwordField").text, data.password)
        compare(find("confirmField").text, data.confirm)
    }

    function test_identityErrors_data() {
        return [
            { tag: "unknown user", create: false, email: "nobody@example.com", password: "secret12",
              error: "No account found for that email." },
            { tag: "wrong password", create: false, email: knownEmail, password: "wrong-one",
              error: "Incorrect password." },
            { tag: "invalid email", create: false, email: "not-an-email", password: "secret12",
              error: "That email address looks invalid." },
            { tag: "existing email", create: true, email: knownEmail, password: "another1",
              error: "An account already exists for that email. Try signing in." },
        ]
    }
    function test_identityErrors(data) {
        if (data.create)
            switchToCreate()
        typeInto("emailField", data.email)
        typeInto("passwordField", data.password)
        if (data.create)
            typeInto("confirmField", data.password)
        click("mainButton")
        tryCompare(login(), "busy", false)
        compare(textOf("errorText"), data.error)
        compare(TestPlatform.currentUid(), "")
        compare(find("emailField").text, data.email)
        compare(find("passwordField").text, data.password)
        verify(find("mainButton").enabled)
    }

    function test_otherIdentityFailureShowsItsOwnText() {
        const email = "throttled@example.com"
        TestPlatform.createAccount(email, "right-one")
        TestPlatform.signOut()
        for (let i = 0; i < 5; ++i)
            compare(TestPlatform.signIn(email, "wrong-one"), "wrong-password")
        typeInto("emailField", email)
        typeInto("passwordField", "right-one")
        click("mainButton")
        tryCompare(login(), "busy", false)
        verify(textOf("errorText").startsWith("Too many failed sign-in attempts"), textOf("errorText"))
        compare(TestPlatform.currentUid(), "")
    }

    function test_passwordIsTrimmedAtSignIn() {
        typeInto("emailField", "  " + knownEmail + " ")
        typeInto("passwordField", "  " + knownPassword + "  ")
        keyClick(Qt.Key_Return) // Enter in the password field signs in
        tryVerify(function () { return TestPlatform.currentUid() !== "" })
        waitFor("settingsScreen")
        waitGone("loginScreen")
    }

    function test_createAccountWritesProfile_data() {
        return [
            { tag: "with names", first: " Mary ", last: "Ann Smith", display: "Mary Ann Smith",
              firstName: "Mary", lastName: "Ann Smith" },
            { tag: "last name only", first: "", last: "Okafor", display: "Okafor", firstName: null, lastName: "Okafor" },
            { tag: "no names", first: "", last: "", display: null, firstName: null, lastName: null },
        ]
    }
    function test_createAccountWritesProfile(data) {
        const email = "new-" + data.tag.replace(/ /g, "-") + "@example.com"
        switchToCreate()
        typeInto("emailField", email)
        typeInto("passwordField", "  fresh-pass ") // trimmed: "fresh-pass"
        typeInto("firstNameField", data.first)
        keyClick(Qt.Key_Return) // Enter moves on to the next field
        verify(find("lastNameField").activeFocus)
        typeInto("lastNameField", data.last)
        keyClick(Qt.Key_Return)
        verify(find("confirmField").activeFocus)
        typeInto("confirmField", "fresh-pass")
        click("mainButton")

        tryVerify(function () { return TestPlatform.currentUid() !== "" })
        const uid = TestPlatform.currentUid()
        waitFor("settingsScreen")
        compare(TestPlatform.currentUser().displayName, data.display)
        tryVerify(function () {
            const doc = TestPlatform.readDoc("users/" + uid)
            return doc !== null && doc.firstName !== undefined
        })
        const profile = TestPlatform.readDoc("users/" + uid)
        compare(profile.email, email)
        compare(profile.firstName, data.firstName)
        compare(profile.lastName, data.lastName)
        compare(profile.displayName, data.display)
        compare(profile.name, data.display !== null ? data.display : email)
        verify(profile.updatedAt instanceof Date)

        // The password was stored without its spaces.
        TestPlatform.signOut()
        compare(TestPlatform.signIn(email, "fresh-pass"), "")
    }

    function test_modeSwitchKeepsEmailOnly() {
        typeInto("emailField", "keep@example.com")
        typeInto("passwordField", "abc")
        click("mainButton") // no such account: an error line to clear
        tryCompare(login(), "busy", false)
        verify(textOf("errorText") !== "")
        compare(textOf("mainButton"), "Sign In")
        compare(textOf("modeSwitchButton"), "Need an account? Create one")
        verify(shown("forgotPasswordButton"))
        verify(!shown("firstNameField"))

        click("modeSwitchButton")
        compare(textOf("mainButton"), "Create account")
        compare(textOf("modeSwitchButton"), "Already have an account? Sign in")
        verify(!shown("forgotPasswordButton"))
        verify(shown("firstNameField") && shown("lastNameField") && shown("confirmField"))
        verify(!shown("errorText"))
        compare(find("emailField").text, "keep@example.com")
        compare(find("passwordField").text, "")

        typeInto("passwordField", "pw1")
        typeInto("firstNameField", "Ruth")
        typeInto("lastNameField", "Moabite")
        typeInto("confirmField", "pw2")
        click("modeSwitchButton")
        compare(textOf("mainButton"), "Sign In")
        compare(find("emailField").text, "keep@example.com")
        for (const name of ["passwordField", "firstNameField", "lastNameField", "confirmField"])
            compare(find(name).text, "", name)

        // Back in create mode the emptied fields stay empty.
        click("modeSwitchButton")
        for (const name of ["passwordField", "firstNameField", "lastNameField", "confirmField"])
            compare(find(name).text, "", name)
    }

    function test_passwordVisibilityToggles() {
        switchToCreate()
        const password = find("passwordField")
        const confirm = find("confirmField")
        const toggle = findChild(password, "trailingButton")
        const confirmToggle = findChild(confirm, "trailingButton")
        compare(password.field.echoMode, TextInput.Password)
        compare(toggle.iconName, "visibility_off")
        compare(toggle.toolTip, "Show password")

        mouseClick(toggle)
        compare(password.field.echoMode, TextInput.Normal)
        compare(toggle.iconName, "visibility")
        compare(toggle.toolTip, "Hide password")
        // Each field has its own flag.
        compare(confirm.field.echoMode, TextInput.Password)
        compare(confirmToggle.toolTip, "Show password")

        mouseClick(confirmToggle)
        compare(confirm.field.echoMode, TextInput.Normal)
        mouseClick(toggle)
        compare(password.field.echoMode, TextInput.Password)
    }

    // What the screen showed at the moment it went busy: the password check may
    // finish before the click returns on a loaded machine, so look then.
    property var busySnapshot: null
    Connections {
        id: busyWatch
        target: null
        function onBusyChanged() {
            if (!busyWatch.target.busy || busySnapshot)
                return
            busySnapshot = {
                progress: shown("loginProgress"),
                main: find("mainButton").enabled,
                forgot: find("forgotPasswordButton").enabled,
                modeSwitch: find("modeSwitchButton").enabled,
                fields: find("emailField").enabled && find("passwordField").enabled,
            }
        }
    }

    function test_busyDisablesButtonsNotFields() {
        typeInto("emailField", knownEmail)
        typeInto("passwordField", knownPassword)
        busySnapshot = null
        busyWatch.target = login()
        click("mainButton")
        tryVerify(function() { return busySnapshot !== null })
        busyWatch.target = null
        verify(busySnapshot.progress)
        verify(!busySnapshot.main)
        verify(!busySnapshot.forgot)
        verify(!busySnapshot.modeSwitch)
        verify(busySnapshot.fields)
        waitFor("settingsScreen")
        compare(TestPlatform.currentUser().email, knownEmail)
    }

    function test_forgotPassword_data() {
        return [
            { tag: "empty email", email: "  ", error: "Enter your email first, then tap Forgot password.", sent: false },
            { tag: "unknown email", email: "nobody@example.com", error: "No account found for that email.", sent: false },
            { tag: "invalid email", email: "not-an-email", error: "That email address looks invalid.", sent: false },
            { tag: "known email", email: " " + knownEmail, error: "", sent: true },
        ]
    }
    function test_forgotPassword(data) {
        const before = TestPlatform.outbox().length
        typeInto("emailField", data.email)
        click("forgotPasswordButton")
        tryCompare(login(), "busy", false)
        compare(textOf("errorText"), data.error)
        compare(TestPlatform.outbox().length, before + (data.sent ? 1 : 0))
        if (data.sent) {
            waitFor("noticeBar")
            // No mail server here: the notice offers the saved mail.
            compare(textOf("noticeText"), "No mail server is set up, so the reset mail was saved on this computer.")
            compare(waitFor("noticeAction").text, "Open the reset mail")
            const mail = TestPlatform.outboxMail(TestPlatform.outbox()[before])
            verify(mail.indexOf(knownEmail) >= 0)
        } else {
            verify(!shown("noticeBar"))
        }
    }

    // "Open the reset mail" hands the saved mail to the mail program; where
    // nothing opens it nor its folder, its place goes on the clipboard.
    function test_openTheResetMail() {
        const before = TestPlatform.outbox()
        typeInto("emailField", knownEmail)
        click("forgotPasswordButton")
        tryCompare(login(), "busy", false)
        const fresh = TestPlatform.outbox().filter(function (f) { return before.indexOf(f) < 0 })
        compare(fresh.length, 1)
        const path = TestPlatform.folder + "/data/outbox/" + fresh[0]
        TestPlatform.clearLaunched()
        click("noticeAction")
        tryVerify(function () { return JSON.stringify(TestPlatform.launchedUrls()) === JSON.stringify(["file://" + path]) },
                  5000, "the mail is handed to the mail program")
        waitGone("noticeBar")

        TestPlatform.setLaunchFails("file", true)
        click("forgotPasswordButton")
        tryCompare(login(), "busy", false)
        click("noticeAction")
        tryVerify(function () { return TestPlatform.clipboardText().endsWith(".eml") }, 5000, "the place is copied")
        verify(TestPlatform.clipboardText().indexOf(TestPlatform.folder + "/data/outbox/") === 0)
        tryVerify(function () {
            return shown("noticeText") && textOf("noticeText") === "No program here opens the mail. Its location is "
                   + "on the clipboard: " + TestPlatform.clipboardText()
        }, 5000, "the fallback's notice")
        verify(!shown("noticeAction"))
        TestPlatform.setLaunchFails("file", false)
    }

    // The code from the reset mail, as the mail gives it.
    function resetCodeFor(email) {
        const before = TestPlatform.outbox()
        typeInto("emailField", email)
        click("forgotPasswordButton")
        tryVerify(function () { return TestPlatform.outbox().length === before.length + 1 })
        tryCompare(login(), "busy", false)
        // The new mail (names share the fixed clock's time, so not by order).
        const fresh = TestPlatform.outbox().filter(function (f) { return before.indexOf(f) < 0 })
        compare(fresh.length, 1)
        const mail = TestPlatform.outboxMail(fresh[0])
        const link = mail.match(/corvane:\/\/reset-password\?token=([^\s]+)/)
        verify(link, "the mail carries the link")
        return link[1]
    }

    function test_resetPasswordWithTheMailsLink() {
        const email = "reset-link@example.com"
        TestPlatform.createAccount(email, "old-pass")
        TestPlatform.signOut()
        const code = resetCodeFor(email)

        // The desktop hands the mail's link to the running window.
        verify(CorvaneApp.openUrl("corvane://reset-password?token=" + code))
        waitFor("resetCodeField")
        compare(textOf("resetCodeField"), code)
        verify(!shown("emailField"))
        compare(textOf("mainButton"), "Set new password")
        compare(find("passwordField").label, "New password")
        compare(find("confirmField").label, "Confirm new password")
        // The first empty field takes the focus.
        tryVerify(function () { return find("passwordField").activeFocus })

        typeInto("passwordField", "new-pass-1")
        typeInto("confirmField", "new-pass-2")
        click("mainButton")
        compare(textOf("errorText"), "Passwords do not match.")
        typeInto("confirmField", "new-pass-1")
        click("mainButton")
        tryCompare(login(), "busy", false, 15000)
        compare(textOf("errorText"), "")
        tryCompare(find("noticeText"), "text", "Password changed. Sign in with your new password.")
        waitFor("emailField")
        verify(!shown("resetCodeField"))
        compare(TestPlatform.signIn(email, "old-pass"), "wrong-password")
        compare(TestPlatform.signIn(email, "new-pass-1"), "")
        TestPlatform.signOut()
    }

    function test_resetCodeTypedByHand() {
        const email = "reset-code@example.com"
        TestPlatform.createAccount(email, "old-pass")
        TestPlatform.signOut()
        const code = resetCodeFor(email)

        click("haveResetCodeButton")
        waitFor("resetCodeField")
        compare(textOf("resetCodeField"), "")
        tryVerify(function () { return find("resetCodeField").activeFocus })
        typeInto("passwordField", "brand-new")
        typeInto("confirmField", "brand-new")
        click("mainButton")
        compare(textOf("errorText"), "Enter the reset code from the mail.")

        // A wrong code: the identity service's own words.
        typeInto("resetCodeField", "not-the-code")
        click("mainButton")
        tryCompare(login(), "busy", false)
        tryCompare(find("errorText"), "text",
                   "The password reset link is invalid, has expired or has already been used.")

        typeInto("resetCodeField", code)
        click("mainButton")
        tryCompare(login(), "busy", false, 15000)
        compare(textOf("errorText"), "")
        tryCompare(find("noticeText"), "text", "Password changed. Sign in with your new password.")
        waitFor("emailField")

        // The code works once.
        click("haveResetCodeButton")
        typeInto("resetCodeField", code)
        typeInto("passwordField", "another-one")
        typeInto("confirmField", "another-one")
        click("mainButton")
        tryCompare(find("errorText"), "text",
                   "The password reset link is invalid, has expired or has already been used.")
        click("modeSwitchButton") // "Back to sign in"
        waitFor("emailField")
        verify(!shown("errorText"))
        compare(TestPlatform.signIn(email, "brand-new"), "")
        TestPlatform.signOut()
    }

    function test_screenLayout() {
        compare(textOf("brandHeading"), "Stellwick")
        const motto = find("motto")
        verify(motto.text.startsWith("“") && motto.text.endsWith("”"))
        verify(motto.font.italic)
        verify(textOf("mottoAttribution") !== "")
        // The motto sits at the foot, below the form, inside the window.
        const foot = motto.mapToItem(app, 0, 0)
        const button = find("modeSwitchButton").mapToItem(app, 0, 0)
        verify(foot.y > button.y)
        verify(foot.y + motto.height <= app.height)
        // The form keeps to a comfortable column in the middle.
        const field = find("emailField")
        const left = field.mapToItem(app, 0, 0).x
        verify(field.width <= 420)
        fuzzyCompare(left + field.width / 2, app.width / 2, 1)
    }
}
