// The sign-in gate's one-time forced sign-out is meant for sessions from
// before the profile migration. A machine that starts with nobody signed in
// has none, so its first account is never signed out by it.
import QtQuick
import QtTest

AppTestCase {
    name: "LoginGate"

    function test_firstSignUpOnAFreshMachineStaysSignedIn() {
        // A fresh machine: neither gate flag is set, nobody is signed in.
        TestPlatform.signOut()
        TestPlatform.removePref("seen_signed_out_state_v1")
        TestPlatform.removePref("profile_reauth_migration_v1_done")

        loadApp()
        waitFor("loginScreen")
        tryVerify(function () { return TestPlatform.prefBool("seen_signed_out_state_v1") === true })
        compare(TestPlatform.prefBool("profile_reauth_migration_v1_done"), true)

        // Create an account: it lands on Settings and stays signed in.
        const email = "first@example.com"
        click("modeSwitchButton")
        typeInto("emailField", email)
        typeInto("passwordField", "first-pass")
        typeInto("confirmField", "first-pass")
        typeInto("firstNameField", "Mary Ann")
        typeInto("lastNameField", "Smith")
        click("mainButton")
        waitFor("settingsScreen")
        const uid = TestPlatform.currentUid()
        verify(uid !== "")
        // The gate has done its work (the migration is marked done and the
        // profile written) and kept the new account signed in.
        tryVerify(function () { return TestPlatform.prefBool("profile_reauth_migration_v1_done") === true }, 5000)
        tryVerify(function () { const d = TestPlatform.readDoc("users/" + uid); return d !== null && d.name === "Mary Ann Smith" },
                  5000, "the profile is written")
        compare(TestPlatform.currentUid(), uid)
        verify(shown("settingsScreen"))
        verify(!shown("loginScreen"))
        compare(TestPlatform.readDoc("users/" + uid).name, "Mary Ann Smith")
    }

    function test_aSessionFromBeforeTheMigrationIsSignedOutOnce() {
        // An older install: the sign-in screen was seen, the migration never ran,
        // and a session is open when the app starts.
        TestPlatform.removePref("profile_reauth_migration_v1_done")
        TestPlatform.setPrefBool("seen_signed_out_state_v1", true)
        const uid = TestPlatform.createAccount("older@example.com", "older-pass")
        loadApp()
        tryVerify(function () { return TestPlatform.currentUid() === "" }, 5000, "forced sign-out")
        waitFor("loginScreen")
        compare(TestPlatform.prefBool("profile_reauth_migration_v1_done"), true)

        // Signing in again reaches Settings and stays there.
        typeInto("emailField", "older@example.com")
        typeInto("passwordField", "older-pass")
        click("mainButton")
        waitFor("settingsScreen")
        // The gate's profile bootstrap for this sign-in has run, and the
        // session is still there.
        tryVerify(function () { const d = TestPlatform.readDoc("users/" + uid); return d !== null && d.email === "older@example.com" },
                  5000, "the profile is written")
        compare(TestPlatform.currentUid(), uid)
    }
}
