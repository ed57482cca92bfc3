// The follow-up reminder's two ends in the window: its switch in Settings
// (kept in the preferences), and the click on it, which closes what is open
// and shows Follow Ups.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    name: "Reminders"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
    }

    function elderOnHome(email) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        TestPlatform.mergeDoc("churches/grace/members/" + uid, { role: "member" })
        loadApp()
        waitFor("homeScreen")
        return uid
    }

    function settled() {
        tryVerify(function () { return !find("navigation").busy }, 5000, "the page has slid in")
    }

    function openSettings() {
        click("settingsButton")
        waitFor("layoutWithChurch")
        settled()
    }

    function test_switchInSettings() {
        elderOnHome("switch@grace.org")
        compare(CorvaneApp.appState.followUpReminders, true)
        openSettings()
        const section = waitFor("notificationsSection")
        mouseClick(findChild(section, "sectionHeader"))
        tryVerify(function () { return section.expanded && section.settled }, 5000, "the section has opened")
        const toggle = waitFor("followUpRemindersSwitch")
        verify(toggle.checked)
        mouseClick(toggle)
        tryVerify(function () { return TestPlatform.prefBool("followup_reminders_v1") === false }, 5000,
                  "the choice is saved")
        verify(!CorvaneApp.appState.followUpReminders)
        verify(!toggle.checked)
        mouseClick(toggle)
        tryVerify(function () { return TestPlatform.prefBool("followup_reminders_v1") === true }, 5000,
                  "turned on again")
        verify(toggle.checked)
    }

    // What a click on the reminder asks for: Settings (open on top of home)
    // goes, Follow Ups shows, and Back leads home.
    function test_openingFollowUpsFromTheReminder() {
        elderOnHome("click@grace.org")
        openSettings()
        CorvaneApp.openArea("Follow Ups")
        waitFor("followUpsScreen")
        settled()
        compare(find("navigation").depth, 2)
        verify(!shown("layoutWithChurch"))
        click("backButton")
        waitFor("homeScreen")
        settled()
        compare(find("navigation").depth, 1)
    }
}
