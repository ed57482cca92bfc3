// The sign-in gate's one-time forced sign-out, on a machine that has never run
// the app: the first sign-in after the sign-in screen was shown is followed by
// one sign-out, and never again.
import QtQuick
import QtTest

AppTestCase {
    name: "LoginGate"

    function signInThroughScreen(email, password) {
        waitFor("loginScreen")
        typeInto("emailField", email)
        typeInto("passwordField", password)
        click("mainButton")
    }

    function test_oneForcedSignOutAfterFirstSignIn() {
        // A fresh machine: neither gate flag is set.
        compare(TestPlatform.prefBool("seen_signed_out_state_v1"), undefined)
        compare(TestPlatform.prefBool("profile_reauth_migration_v1_done"), undefined)

        loadApp()
        waitFor("loginScreen")
        tryVerify(function () { return TestPlatform.prefBool("seen_signed_out_state_v1") === true })

        // Create an account: it is signed in, then signed out once by the gate.
        const email = "first@example.com"
        click("modeSwitchButton")
        typeInto("emailField", email)
        typeInto("passwordField", "first-pass")
        typeInto("confirmField", "first-pass")
        click("mainButton")
        tryVerify(function () { return TestPlatform.prefBool("profile_reauth_migration_v1_done") === true })
        tryVerify(function () { return TestPlatform.currentUid() === "" }, 5000, "forced sign-out")
        waitFor("loginScreen")
        verify(!shown("settingsScreen"))
        // The account and its profile record were made before the sign-out.
        compare(TestPlatform.signIn(email, "first-pass"), "")
        const uid = TestPlatform.currentUid()
        TestPlatform.signOut()
        tryVerify(function () { return TestPlatform.readDoc("users/" + uid) !== null })
        compare(TestPlatform.readDoc("users/" + uid).name, email)
        // The gate's new sign-in screen starts afresh, in sign-in mode.
        tryVerify(function () { return shown("loginScreen") && !shown("confirmField") })

        // Signing in again reaches the settings screen and stays there.
        signInThroughScreen(email, "first-pass")
        waitFor("settingsScreen")
        compare(TestPlatform.currentUid(), uid)
        wait(500)
        compare(TestPlatform.currentUid(), uid)
        verify(shown("settingsScreen"))

        // Signing out and in once more: no further forced sign-out.
        TestPlatform.signOut()
        waitFor("loginScreen")
        signInThroughScreen(email, "first-pass")
        waitFor("settingsScreen")
        wait(500)
        compare(TestPlatform.currentUid(), uid)
        verify(shown("settingsScreen"))
    }
}
