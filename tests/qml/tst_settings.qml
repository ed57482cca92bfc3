// The settings screen walked as a person would: a new user signs up, lands on
// Settings, creates a church and is moved to home; an admin opens Settings from
// home, grants pastoral and admin access, removes a member and leaves; the
// Home and Display choices; signing out from the account row.
import QtQuick
import QtTest
import Corvane

AppTestCase {
    id: tc
    name: "Settings"

    function init() {
        TestPlatform.signOut()
        // This machine has had its one-time forced sign-out (see tst_login_gate).
        TestPlatform.setPrefBool("profile_reauth_migration_v1_done", true)
    }

    // The page on top of the navigation stack (the gate's view when nothing is
    // pushed). Below it there may be another settings screen (the gate's root
    // after a leave), hidden: every look-up here is made in the top page.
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
        tryVerify(function () { return pshown(name) }, 5000, name + " is shown")
        return pfind(name)
    }
    function ptext(name) { return pwait(name).text }

    // Scrolls the settings page until the item is in view (items outside
    // the page, such as a dialog's buttons, need no scrolling).
    function reveal(item) {
        const flick = pfind("settingsScroll")
        let onPage = false
        for (let p = item; p && !onPage; p = p.parent)
            onPage = flick !== null && p === flick.contentItem
        if (!onPage)
            return
        // Rows just shown are placed at the next polish of their columns, and
        // a section that grows slides open.
        tryVerify(function () {
            for (let p = item; p; p = p.parent)
                if (isPolishScheduled(p) || p.settled === false)
                    return false
            return true
        }, 5000, "laid out")
        // The page may still be growing (a panel sliding open): scroll until
        // the item stays inside the view.
        tryVerify(function () {
            const y = item.mapToItem(flick.contentItem, 0, 0).y
            if (y < flick.contentY + 40 || y + item.height > flick.contentY + flick.height - 40)
                flick.contentY = Math.max(0, Math.min(y - 120, flick.contentHeight - flick.height))
            const top = item.mapToItem(flick, 0, 0).y
            return top >= 0 && top + item.height <= flick.height
        }, 5000, "scrolled into view")
    }

    function tap(name) {
        const item = pwait(name)
        reveal(item)
        verify(item.enabled, name + " is enabled")
        mouseClick(item)
        return item
    }

    function enter(name, text) {
        const item = pwait(name)
        reveal(item)
        item.forceActiveFocus()
        verify(item.activeFocus, name + " has the focus")
        keySequence(StandardKey.SelectAll)
        keyClick(Qt.Key_Delete)
        for (let i = 0; i < text.length; ++i)
            keyClick(text[i])
        compare(item.text, text)
    }

    function openSection(name) {
        const section = pwait(name)
        if (!section.expanded) {
            const header = findChild(section, "sectionHeader")
            reveal(header)
            mouseClick(header)
        }
        tryVerify(function () { return section.expanded && section.settled }, 5000, "the body has slid open")
    }

    function confirmDialog() {
        const dialog = pfind("confirmDialog")
        verify(dialog, "the confirmation dialog exists")
        tryVerify(function () { return dialog.opened })
        return dialog
    }

    function answer(dialog, buttonName) {
        const button = findChild(dialog.contentItem, buttonName)
        verify(button, buttonName)
        mouseClick(button)
        tryVerify(function () { return !dialog.visible })
    }

    function noticeShows(text) {
        tryVerify(function () { return shown("noticeText") && textOf("noticeText") === text }, 5000,
                  "notice: " + text)
    }

    // Every test function starts from an empty church "grace" (the machine is
    // shared by the functions of this file).
    function resetChurch() {
        for (const path of ["churches/grace/members", "churches/grace/config"])
            for (const entry of TestPlatform.readCollection(path))
                TestPlatform.deleteDoc(path + "/" + entry.id)
        TestPlatform.deleteDoc("churches/grace")
    }

    // An admin of "grace" with two other members, signed in, on the home screen.
    function adminOnHome(tag) {
        resetChurch()
        const uid = TestPlatform.createAccount("admin-" + tag + "@example.com", "secret12", "Grace Admin")
        TestPlatform.writeDoc("churches/grace", { name: "Grace", createdBy: uid })
        TestPlatform.writeDoc("churches/grace/members/" + uid,
                              { role: "admin", isAdmin: true, isPastor: true, name: "Grace Admin" })
        TestPlatform.writeDoc("churches/grace/members/bob", { role: "member", name: "Bob Brown" })
        TestPlatform.writeDoc("users/bob", { churchId: "grace", email: "bob@example.com" })
        TestPlatform.writeDoc("churches/grace/members/carl", { role: "member", email: "carl@example.com" })
        TestPlatform.writeDoc("users/carl", { churchId: "other_church" })
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        loadApp()
        waitFor("homeScreen")
        return uid
    }

    function openSettingsFromHome() {
        CorvaneApp.push("screens/settings/SettingsScreen.qml")
        pwait("settingsScreen")
        pwait("settingsBack")
        pwait("layoutWithChurch")
        // The page slides in; the stack takes no clicks until it is done.
        tryVerify(function () { return !find("navigation").busy })
    }

    function test_newUserCreatesAChurchAndLandsOnHome() {
        loadApp()
        waitFor("loginScreen")
        click("modeSwitchButton")
        typeInto("emailField", "new@example.com")
        typeInto("firstNameField", "Mary Ann")
        typeInto("lastNameField", "Smith")
        typeInto("passwordField", "secret12")
        typeInto("confirmField", "secret12")
        click("mainButton")

        // Signed in without a church: Settings is the root, without a back button.
        pwait("settingsScreen")
        pwait("layoutWithoutChurch")
        verify(!pshown("settingsBack"))
        verify(!shown("homeScreen"))
        compare(pfind("churchSection").expanded, true)
        compare(pfind("churchSection").subtitle, "Join or create a church to enable shared People and Sermon Calendar")
        tryCompare(pfind("accountTitle"), "text", "Mary Ann Smith")
        compare(pfind("accountButton").text, "Log out")
        verify(!pshown("accountSection") && !pshown("displaySection"))

        // A church name of punctuation only is refused.
        enter("churchNameField", "!!!")
        tap("createButton")
        tryCompare(pfind("churchError"), "text", "Please enter a Church ID (or a name we can slugify).")
        verify(pshown("churchError"))

        // A Church ID that is taken is refused with its "Bad state: " text.
        TestPlatform.writeDoc("churches/grace_community_church", { name: "Someone else's" })
        enter("churchNameField", "Grace Community Church!")
        tap("createButton")
        tryCompare(pfind("churchError"), "text", "Bad state: That Church ID is already taken. Choose another.")
        TestPlatform.deleteDoc("churches/grace_community_church")

        // Created: the gate moves the user to the home screen, and the notice
        // of the settings screen that is gone is still seen.
        tap("createButton")
        waitFor("homeScreen")
        waitGone("settingsScreen")
        noticeShows("Church created.")
        const uid = TestPlatform.currentUid()
        compare(TestPlatform.readDoc("users/" + uid).churchId, "grace_community_church")
        compare(TestPlatform.readDoc("churches/grace_community_church").createdBy, uid)
        const member = TestPlatform.readDoc("churches/grace_community_church/members/" + uid)
        compare(member.role, "admin")
        compare(member.isPastor, true)
        compare(member.name, "Mary Ann Smith")
        compare(CorvaneApp.session.churchId, "grace_community_church")
    }

    function test_joiningAChurchFromTheRootScreen() {
        resetChurch()
        TestPlatform.writeDoc("churches/grace_church", { name: "Grace Church" })
        TestPlatform.createAccount("joe@example.com", "secret12")
        loadApp()
        pwait("layoutWithoutChurch")
        enter("joinChurchIdField", "Nowhere")
        tap("joinButton")
        tryCompare(pfind("churchError"), "text", "Bad state: Church not found. Check the Church ID.")
        enter("joinChurchIdField", "  GRACE church ")
        tap("joinButton")
        waitFor("homeScreen")
        noticeShows("Joined church.")
        const uid = TestPlatform.currentUid()
        compare(TestPlatform.readDoc("churches/grace_church/members/" + uid).role, "member")
    }

    function test_adminGrantsPastorAccessAndRemovesAMember() {
        const uid = adminOnHome("adminGrantsPastorAccessAndRemovesAMember")
        openSettingsFromHome()
        // With a church the four sections start closed.
        for (const name of ["accountSection", "homeSection", "displaySection", "churchSection"])
            compare(pfind(name).expanded, false, name)
        tryCompare(pfind("churchSection"), "subtitle", "Current: grace • Admin")

        openSection("churchSection")
        compare(ptext("currentChurchLine"), "Current Church ID: grace")
        compare(ptext("roleLine"), "Role: Admin")
        tap("teamRolesHeader")
        pwait("memberCard_bob")
        // The user's own card has no Remove button.
        verify(!pshown("removeMember_" + uid))
        verify(pshown("removeMember_bob"))
        // A member whose records have no name is listed by e-mail.
        verify(pfind("memberCard_carl"))
        compare(findChild(pfind("memberCard_carl"), "memberName").text, "carl@example.com")

        // Pastoral access for Bob.
        const pastor = pfind("pastorSwitch_bob")
        compare(pastor.checked, false)
        tap("pastorSwitch_bob")
        tryVerify(function () { return TestPlatform.readDoc("churches/grace/members/bob").isPastor === true })
        compare(TestPlatform.readDoc("churches/grace/members/bob").role, "pastor")
        tryVerify(function () { return pfind("pastorSwitch_bob") && pfind("pastorSwitch_bob").checked })
        compare(pfind("adminSwitch_bob").checked, false)

        // Admin access for Bob: pastoral access stays on and is locked.
        tap("adminSwitch_bob")
        tryVerify(function () { return TestPlatform.readDoc("churches/grace/members/bob").role === "admin" })
        tryVerify(function () { return pfind("adminSwitch_bob") && pfind("adminSwitch_bob").checked })
        verify(pfind("pastorSwitch_bob").checked)
        verify(!pfind("pastorSwitch_bob").enabled)

        // Removing Carl (whose active church is another one): asked first.
        tap("removeMember_carl")
        const dialog = confirmDialog()
        compare(dialog.title, "Remove from church?")
        compare(dialog.text, "Remove carl@example.com from this church? This will remove their church membership "
                             + "and clear their active church assignment, but it will not delete their login account.")
        answer(dialog, "dialogAction")
        noticeShows("carl@example.com was removed from this church.")
        compare(TestPlatform.readDoc("churches/grace/members/carl"), null)
        compare(TestPlatform.readDoc("users/carl").churchId, "other_church")
        waitGone("memberCard_carl")

        // Removing oneself is refused.
        verify(!pshown("removeMember_" + uid))

        // Back to home.
        tap("settingsBack")
        waitGone("settingsScreen")
        verify(shown("homeScreen"))
    }

    function test_adminSheetPanels() {
        adminOnHome("adminSheetPanels")
        TestPlatform.writeDoc("churches/grace/config/people", { sheetId: "abc", gid: 12 })
        openSettingsFromHome()
        openSection("churchSection")
        tryCompare(pfind("peopleSheetClosedText"), "text", "Tap to manage the church people sheet.")
        tap("peopleSheetHeader")
        pwait("peopleSheetLink")
        tryCompare(pfind("peopleSheetLink"), "text", "http://127.0.0.1:9/spreadsheets/d/abc/edit?gid=12")
        compare(ptext("peopleSheetMessage"), "Loaded existing People sheet config.")

        enter("peopleSheetLink", "https://docs.google.com/spreadsheets/d/xyz/edit#gid=0")
        tap("peopleSheetSave")
        tryCompare(pfind("peopleSheetMessage"), "text",
                   "Paste a valid Google Sheet link that includes a gid=... parameter.")
        enter("peopleSheetLink", "https://docs.google.com/spreadsheets/d/xyz/edit?gid=7#gid=7")
        tap("peopleSheetSave")
        tryCompare(pfind("peopleSheetMessage"), "text", "Saved People sheet for church: grace (gid: 7).")
        const stored = TestPlatform.readDoc("churches/grace/config/people")
        compare(stored.sheetId, "xyz")
        compare(stored.gid, 7)

        tap("peopleSheetTemplate")
        tryVerify(function () { return TestPlatform.launchedUrls().length === 1 })
        verify(TestPlatform.launchedUrls()[0].endsWith("/copy"))
    }

    function test_membersSeeTheSheetPanelsClosed() {
        resetChurch()
        const uid = TestPlatform.createAccount("m@example.com", "secret12", "Mo")
        TestPlatform.writeDoc("churches/grace", { name: "Grace" })
        TestPlatform.writeDoc("churches/grace/members/" + uid, { role: "pastor" })
        TestPlatform.mergeDoc("users/" + uid, { churchId: "grace" })
        loadApp()
        waitFor("homeScreen")
        openSettingsFromHome()
        openSection("churchSection")
        tryCompare(pfind("roleLine"), "text", "Role: Pastor")
        verify(!pshown("teamRolesPanel"))
        compare(ptext("peopleSheetClosedText"), "Only admins can manage the church people sheet.")
        compare(ptext("sermonSheetClosedText"), "Only admins can manage the sermon calendar sheet.")
        mouseClick(pfind("peopleSheetHeader"))
        verify(!pfind("peopleSheetHeader").open, "a tap does not open it")
        verify(!pshown("peopleSheetLink"))
    }

    function test_leavingFromHomeShowsTheJoinAndCreateCards() {
        const uid = adminOnHome("leavingFromHomeShowsTheJoinAndCreateCards")
        openSettingsFromHome()
        openSection("churchSection")
        tap("leaveChurchButton")
        const dialog = confirmDialog()
        compare(dialog.title, "Leave this church?")
        compare(dialog.actionText, "Continue")
        // Cancel first: nothing changes.
        answer(dialog, "dialogCancel")
        compare(TestPlatform.readDoc("users/" + uid).churchId, "grace")

        // The only admin may not leave: the church would have nobody to manage it.
        tap("leaveChurchButton")
        answer(confirmDialog(), "dialogAction")
        tryCompare(pfind("churchError"), "text",
                   "Bad state: A church needs at least one admin. Give another member admin access first.")
        compare(TestPlatform.readDoc("users/" + uid).churchId, "grace")
        verify(TestPlatform.readDoc("churches/grace/members/" + uid) !== null)

        TestPlatform.mergeDoc("churches/grace/members/bob", { role: "admin", isAdmin: true, isPastor: true })
        tap("leaveChurchButton")
        answer(confirmDialog(), "dialogAction")
        noticeShows("Church cleared.")
        pwait("layoutWithoutChurch")
        verify(pshown("createCard"))
        compare(TestPlatform.readDoc("churches/grace/members/" + uid), null)
        verify(TestPlatform.readDoc("users/" + uid).churchId === undefined)
    }

    function test_homeAndDisplayChoices() {
        adminOnHome("homeAndDisplayChoices")
        openSettingsFromHome()
        openSection("homeSection")
        const people = tap("homeSwitch_People")
        tryVerify(function () { return !CorvaneApp.appState.isCardVisible("People") })
        tryVerify(function () { return !pfind("homeSwitch_People").checked })

        openSection("displaySection")
        const dropDown = tap("themeDropDown")
        tryVerify(function () { return dropDown.popup.opened })
        const dark = findChild(dropDown.popup.contentItem, "themeChoice_Dark")
        verify(dark, "the Dark choice")
        mouseClick(dark)
        tryVerify(function () { return CorvaneApp.theme.dark })
        compare(dropDown.displayText, "Dark")
        tryVerify(function () { return TestPlatform.prefString("theme_mode") === "dark" })
        // The menu opens over the chips below its field: let it close first.
        tryVerify(function () { return !dropDown.popup.visible })

        verify(pfind("accentChip_Indigo").selected)
        tap("accentChip_Teal")
        tryVerify(function () { return pfind("accentChip_Teal").selected })
        verify(!pfind("accentChip_Indigo").selected)
        tryVerify(function () { return TestPlatform.prefInt("seed_color") === 0xFF009688 })
    }

    // The Home section's "Weekly Review" switch shows and hides the card that
    // opens the weekly review.
    function test_weeklyReviewSwitchGovernsSoulCare() {
        adminOnHome("weeklyReviewSwitch")
        waitFor("card_Personal Soul Care")
        openSettingsFromHome()
        openSection("homeSection")
        const review = tap("homeSwitch_Weekly Review")
        tryVerify(function () { return !review.checked && !CorvaneApp.appState.isCardVisible("Weekly Review") })
        mouseClick(pwait("settingsBack"))
        tryVerify(function () { return find("navigation").depth === 1 && !find("navigation").busy })
        waitGone("card_Personal Soul Care")
        verify(shown("card_Prayer") && shown("section_Soul"))

        CorvaneApp.appState.setCardVisible("Weekly Review", true)
        waitFor("card_Personal Soul Care")
    }

    function test_profileSaveAndLogOut() {
        const uid = adminOnHome("profileSaveAndLogOut")
        openSettingsFromHome()
        openSection("accountSection")
        compare(ptext("profileFirstName"), "Grace")
        compare(ptext("profileLastName"), "Admin")
        enter("profileFirstName", "Ada")
        enter("profileLastName", "Lovelace")
        tap("saveProfileButton")
        tryCompare(pfind("profileMessage"), "text", "Profile updated.")
        compare(TestPlatform.readDoc("users/" + uid).name, "Ada Lovelace")
        compare(TestPlatform.readDoc("churches/grace/members/" + uid).name, "Ada Lovelace")
        tryCompare(pfind("accountTitle"), "text", "Ada Lovelace")

        // Logging out closes the screens above the root: the sign-in screen
        // shows, not a signed-out Settings.
        tap("accountButton") // Log out
        tryVerify(function () { return TestPlatform.currentUid() === "" })
        tryVerify(function () { return find("navigation").depth === 1 && !find("navigation").busy })
        waitFor("loginScreen")
        verify(!shown("settingsScreen"))
        verify(!shown("accountTitle"))
    }
}
