// Beyond the sheet, walked as a person would: an admin imports people from a
// CSV file on this computer (the file dialog's answer), and an elder backs
// the store up from Settings, changes something and restores the backup
// after its confirmation names what it holds.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    name: "FileImportBackup"

    function init() {
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
        TestPlatform.signOut()
    }

    function member(email, church, role) {
        const uid = TestPlatform.createAccount(email, "secret-pass")
        TestPlatform.mergeDoc("users/" + uid, { churchId: church })
        TestPlatform.mergeDoc("churches/" + church + "/members/" + uid, { role: role })
        return uid
    }

    function noticeShows(text, timeout) {
        tryVerify(function () { return shown("noticeText") && textOf("noticeText") === text }, timeout || 5000,
                  "notice: " + text)
    }

    function test_adminImportsPeopleFromAFile() {
        member("file-admin@grace.org", "grace", "admin")
        const file = TestPlatform.writeFile("members.csv",
            "\ufeffPersonID,HouseholdID,HouseholdName,FirstName,LastName,Child\r\n" +
            "F-1,FH-1,The Ortegas,Rosa,Ortega,no\r\n" +
            "F-2,FH-1,The Ortegas,Luis,Ortega,yes\r\n" +
            "F-3,FH-2,,Mei,Tan,no\r\n")
        loadApp()
        waitFor("homeScreen")
        click("card_People")
        const page = waitFor("peopleScreen")
        waitSettled()
        const button = waitFor("importFileButton")
        tryVerify(function () { return button.enabled }, 5000, "import is enabled")

        // The file dialog's answer: the confirmation names the file.
        page.importFile(file)
        const confirm = waitFor("syncConfirmDialog")
        compare(confirm.title, "Import people from a file?")
        verify(confirm.text.indexOf("\u201Cmembers.csv\u201D") > 0, confirm.text)
        compare(waitFor("dialogAction").text, "Import")
        click("dialogAction")
        noticeShows("Imported 3 people from \u201Cmembers.csv\u201D to the team database.", 10000)
        waitFor("household_The Ortegas")
        waitFor("household_Tan")
        compare(TestPlatform.readCollection("churches/grace/people").length, 3)
        tryVerify(function () { return !find("syncProgressDialog").visible }, 5000, "the progress is gone")
        // No sheet is set, and nothing is wrong: no error after the import,
        // nor after a refresh.
        verify(!shown("errorCard"), "no error card: " + textOf("errorText"))
        click("refreshButton")
        tryVerify(function () { return find("refreshButton").enabled }, 5000, "the refresh has ended")
        verify(!shown("errorCard"), "no error card after a refresh: " + textOf("errorText"))

        // A file that is no CSV: its message, and nothing changed.
        page.importFile(TestPlatform.writeFile("notes.csv", "<!DOCTYPE html><html><body>hi</body></html>"))
        click("dialogAction")
        tryVerify(function () { return textOf("errorText").indexOf("is a web page, not a CSV file") > 0 }, 5000)
        compare(TestPlatform.readCollection("churches/grace/people").length, 3)
    }

    function test_membersHaveNoFileImport() {
        member("file-member@grace.org", "grace", "member")
        loadApp()
        waitFor("homeScreen")
        click("card_People")
        const page = waitFor("peopleScreen")
        waitSettled()
        verify(!shown("importFileButton"))
        page.importFile(TestPlatform.writeFile("m.csv", "FirstName,LastName\nA,B\n"))
        wait(50)
        verify(!shown("syncConfirmDialog"))
    }

    function test_backUpChangeAndRestore() {
        const uid = member("backup-elder@grace.org", "grace", "admin")
        TestPlatform.writeDoc("users/" + uid + "/followups/f1", { title: "Call Rosa", dueDate: "2026-12-16" })
        loadApp()
        waitFor("homeScreen")
        CorvaneApp.push("screens/settings/SettingsScreen.qml")
        waitFor("layoutWithChurch")
        waitSettled()
        const section = waitFor("backupSection")
        const flick = find("settingsScroll")
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        mouseClick(findChild(section, "sectionHeader"))
        tryVerify(function () { return section.settled }, 5000, "the section has slid open")
        verify(textOf("backupStatus").indexOf("the last seven are kept in") > 0, textOf("backupStatus"))
        verify(shown("backUpNowButton") && shown("restoreButton"))

        // "Back up now…", answered by the save dialog.
        const body = findChild(section, "backupBody")
        const file = TestPlatform.fileUrl("grace-backup.sqlite")
        body.backUpTo(file)
        tryVerify(function () {
            const t = shown("noticeText") ? textOf("noticeText") : ""
            return t.startsWith("Backed up ") && t.indexOf(" people, 1 follow-up, 0 log entries,") > 0
                   && t.endsWith(" to grace-backup.sqlite.")
        }, 5000, "the backup's notice")
        verify(TestPlatform.fileExists(file))

        // Something changes; the restore puts it back after its confirmation.
        TestPlatform.deleteDoc("users/" + uid + "/followups/f1")
        body.restoreFrom(file)
        const confirm = waitFor("restoreConfirmDialog")
        compare(confirm.title, "Restore this backup?")
        verify(confirm.text.startsWith("The backup of 2026-12-15 09:00 holds "), confirm.text)
        verify(confirm.text.indexOf(" people, 1 follow-up, 0 log entries, 0 weekly reviews and 0 prayer requests.") > 0,
               confirm.text)
        const restore = findChild(confirm.contentItem, "dialogAction")
        compare(restore.text, "Restore")
        mouseClick(restore)
        waitGone("restoreConfirmDialog")
        noticeShows("Restored the backup of 2026-12-15 09:00.", 10000)
        verify(TestPlatform.readDoc("users/" + uid + "/followups/f1") !== null)

        // A file that is no backup is refused, and said so.
        body.restoreFrom(TestPlatform.writeFile("not-a-backup.sqlite", "hello"))
        tryVerify(function () { return textOf("backupError") ===
                                "not-a-backup.sqlite is not a Corvane backup, or it is damaged. Nothing was changed." })
        wait(200) // a confirmation would be opening by now
        verify(!shown("restoreConfirmDialog"))
    }
}
