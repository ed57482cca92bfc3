// The settings screen's own parts: the name fields and "Save profile", the
// account row, the Home and Display choices, and the two sheet-link panels,
// on the real embedded platform.
#include "settings_fixture.h"

#include "services/app_state.h"
#include "records/store_paths.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;

namespace {

// Wrapped here so the tests name documents through the app's own path helpers and follow along if
// the layout changes.
DocumentRef userRef(const QString &uid) { return StorePaths::user(uid); }
// Tied to the church "grace", the id joinAs() also uses, so a test with another church id needs
// its own reference.
DocumentRef memberRef(const QString &uid) { return StorePaths::member("grace", uid); }

// Signs up an account, stores church, membership and profile, then points the session at them. The
// membership map is stored exactly as passed, so a flag the caller leaves out stays absent from
// the document; the profile save test depends on that for isAdmin.
QString joinAs(SettingsHarness &h, const QString &email, const QString &displayName, const QVariantMap &member)
{
    const QString uid = h.signUp(email, displayName);
    h.write(StorePaths::churchRoot("grace"), {{"name", "Grace"}});
    h.write(memberRef(uid), member);
    h.write(userRef(uid), {{"churchId", "grace"}});
    // Comes after the three writes, so the documents already exist when the session switches to
    // this church.
    h.app->session()->setChurch(uid, "grace");
    return uid;
}

// Sets the role text and both flags together. The tests that save a sheet link for a church start
// from here, because toggle() leaves a panel closed for a plain pastor, as
// onlyAdminsOpenThePanels() shows.
QString signInAsAdmin(SettingsHarness &h)
{
    return joinAs(h, "admin@example.org", "Admin", {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}});
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Tests build their own harness as a local and open the screen after it.
// Locals are destroyed in reverse order, so the screen goes before the app and store it works on;
// keep that order in new tests.
class SettingsScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. Test mode moves the standard paths to separate test
    // locations, so a run does not touch the settings or data of the user's real account.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // ----- profile -------------------------------------------------------

    void nameFieldsStartFromTheDisplayName_data()
    {
        // The split is at the first space: the first word becomes the first name and everything
        // after it the last name, so "Mary Ann Smith" gives "Mary" and "Ann Smith". The column
        // names must match the QFETCH names below.
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("three words") << "Mary Ann Smith" << "Mary" << "Ann Smith";
        QTest::newRow("one word") << "Mary" << "Mary" << "";
        QTest::newRow("none") << "" << "" << "";
    }
    void nameFieldsStartFromTheDisplayName()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, first);
        QFETCH(QString, last);
        SettingsHarness h;
        // Only the user is set, without a church: the name fields come from the account's display
        // name and need no membership.
        h.app->session()->setUser(h.signUp("mary@example.org", displayName));
        auto s = h.open();
        // Compared with no wait after open(), so both fields must be filled by the time it
        // returns.
        QCOMPARE(s->firstName(), first);
        QCOMPARE(s->lastName(), last);
    }

    // Covers the full save: the identity's display name, the user's profile and the church
    // membership all have to end up with the same name.
    void profileSaveWritesTheProfileAndTheMembership()
    {
        SettingsHarness h;
        const QString uid = joinAs(h, "ada@example.org", "Ada", {{"role", "pastor"}, {"isPastor", true}});
        auto s = h.open();
        // The stray spaces are deliberate. Each part is trimmed before the two are joined with one
        // space, so "  Ada " and " Lovelace " become "Ada Lovelace".
        s->setFirstName("  Ada ");
        s->setLastName(" Lovelace ");
        // Notes the flag's value at every change signal. Comparing the whole list with true, false
        // proves that it rises once and falls once; a repeated signal would add an entry and fail
        // the test.
        QList<bool> saving;
        connect(s.get(), &SettingsScreenState::savingProfileChanged, this, [&] { saving << s->savingProfile(); });
        await(s->saveProfile());
        QCOMPARE(saving, (QList<bool>{true, false}));
        QCOMPARE(s->profileMsg(), QStringLiteral("Profile updated."));

        QCOMPARE(h.identity()->currentUser()->displayName, std::optional<QString>("Ada Lovelace"));
        // The five fields that the profile and the membership must both hold after a save. The
        // loop below checks both documents against this one map, so a field added to both needs
        // only one new entry here.
        const QVariantMap expected{{"email", "ada@example.org"}, {"displayName", "Ada Lovelace"},
                                   {"name", "Ada Lovelace"},     {"firstName", "Ada"},
                                   {"lastName", "Lovelace"}};
        const QVariantMap profile = h.read(userRef(uid));
        const QVariantMap member = h.read(memberRef(uid));
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QCOMPARE(profile.value(it.key()), it.value());
            QCOMPARE(member.value(it.key()), it.value());
        }
        // Only the kind of value is checked, because the moment of the save is not fixed in this
        // test.
        QVERIFY(value::isTimestamp(profile.value("updatedAt")));
        QCOMPARE(profile.value("churchId").toString(), QStringLiteral("grace"));
        // The role fields are not touched.
        QCOMPARE(member.value("role").toString(), QStringLiteral("pastor"));
        QCOMPARE(member.value("isPastor"), QVariant(true));
        // Tests for the key itself, because an absent isAdmin and one stored as false would look
        // the same through toBool(). joinAs() never wrote the flag, so the save must not introduce
        // it.
        QVERIFY(!member.contains("isAdmin"));
        // The account row and the team list show the new name.
        QCOMPARE(s->accountTitle(), QStringLiteral("Ada Lovelace"));
        // Two lines: the name, then the email. Without a display name the subtitle is the email
        // alone, see accountRowWithoutDisplayName().
        QCOMPARE(s->accountSubtitle(), QStringLiteral("Ada Lovelace\nada@example.org"));
    }

    // Checks what clearing both fields means in each place: no display name on the identity, nulls
    // in the profile, and the email wherever a name has to be shown.
    void emptyNamesClearTheDisplayName()
    {
        SettingsHarness h;
        const QString uid = h.signUp("mary@example.org", "Mary Smith");
        h.app->session()->setUser(uid);
        auto s = h.open();
        // A single space counts as empty after trimming, so this field and the truly empty last
        // name lead to the same result.
        s->setFirstName(" ");
        s->setLastName("");
        await(s->saveProfile());
        QCOMPARE(s->profileMsg(), QStringLiteral("Profile updated."));
        // An optional without a value: the display name has to be unset, which is not the same as
        // an empty string.
        QCOMPARE(h.identity()->currentUser()->displayName, std::optional<QString>());
        const QVariantMap profile = h.read(userRef(uid));
        // Both halves are needed. The key must be present with a stored null, which shows that the
        // old value was actively cleared and not just left out of the write.
        QVERIFY(profile.contains("displayName") && value::isNull(profile.value("displayName")));
        QVERIFY(profile.contains("firstName") && value::isNull(profile.value("firstName")));
        QVERIFY(profile.contains("lastName") && value::isNull(profile.value("lastName")));
        // Unlike displayName, the name field is not cleared; it falls back to the account's email.
        QCOMPARE(profile.value("name").toString(), QStringLiteral("mary@example.org"));
        // Without an active church only the profile is written.
        QVERIFY(await(h.store()->query(Query(collection({"churches"})))).empty());
        QCOMPARE(s->accountTitle(), QStringLiteral("mary@example.org"));
    }

    // The account exists but is signed out before the screen opens, so the save has to stop at its
    // sign-in check with a message.
    void profileSaveSignedOut()
    {
        SettingsHarness h;
        h.signUp("mary@example.org");
        await(h.identity()->signOut());
        auto s = h.open();
        s->setFirstName("Mary");
        await(s->saveProfile());
        QCOMPARE(s->profileMsg(), QStringLiteral("Please sign in first."));
        // The early way out must leave the flag down as well, or the screen would stay in its
        // saving state.
        QVERIFY(!s->savingProfile());
    }

    void profileSaveFailureShowsTheStoreText()
    {
        SettingsHarness h;
        const QString uid = joinAs(h, "ada@example.org", "Ada", {{"role", "member"}});
        auto s = h.open();
        // Set after joinAs(), which writes a membership itself and would otherwise be refused. The
        // % takes the place of the church id in the path.
        h.refuseWrites("churches/%/members");
        s->setFirstName("Ada");
        s->setLastName("King");
        await(s->saveProfile());
        // Looks for the store's text inside the message, so the wording around it can change
        // without breaking the test. QVERIFY2 prints the actual message on failure.
        QVERIFY2(s->profileMsg().contains("write refused"), qPrintable(s->profileMsg()));
        QVERIFY(!s->savingProfile());
        // The identity and the profile were changed before the failure.
        QCOMPARE(h.identity()->currentUser()->displayName, std::optional<QString>("Ada King"));
        QCOMPARE(h.read(userRef(uid)).value("name").toString(), QStringLiteral("Ada King"));
        // joinAs() stored only the role here, so a missing name proves that the refused write left
        // nothing behind. The save is not a single unit: the membership comes last, and the
        // earlier steps are not rolled back when it fails.
        QVERIFY(!h.read(memberRef(uid)).contains("name"));
        // The typed text stays in the field after a failure, so the user can try again.
        QCOMPARE(s->firstName(), QStringLiteral("Ada"));
    }

    // ----- account row ---------------------------------------------------

    void accountRowFollowsTheIdentity()
    {
        SettingsHarness h;
        // No church is joined, so the account row has to work from the identity alone.
        h.app->session()->setUser(h.signUp("mary@example.org", "Mary"));
        auto s = h.open();
        QVERIFY(s->signedIn());
        QCOMPARE(s->accountTitle(), QStringLiteral("Mary"));
        QCOMPARE(s->accountSubtitle(), QStringLiteral("Mary\nmary@example.org"));
        QCOMPARE(s->accountIcon(), QStringLiteral("verified_user"));
        QCOMPARE(s->accountButton(), QStringLiteral("Log out"));

        // Created before the log out, so the zero count further down also proves that logging out
        // pushes no screen.
        QSignalSpy pushes(h.app, &CorvaneApp::pushRequested);
        s->accountAction(); // Log out
        // Logging out finishes later than the call, so the test runs the event loop until the
        // screen reports it. The row's texts are read only after that.
        QVERIFY(spinUntil([&] { return !s->signedIn(); }));
        QVERIFY(!h.identity()->currentUser());
        QCOMPARE(s->accountTitle(), QStringLiteral("Not signed in"));
        QCOMPARE(s->accountSubtitle(), QStringLiteral("Sign in to sync across devices"));
        QCOMPARE(s->accountIcon(), QStringLiteral("lock_outline"));
        QCOMPARE(s->accountButton(), QStringLiteral("Sign in"));
        QCOMPARE(pushes.count(), 0);

        // The same action does the opposite now that nobody is signed in. The push is counted
        // right after the call, so it must be emitted synchronously.
        s->accountAction(); // Sign in: the sign-in screen on top
        QCOMPARE(pushes.count(), 1);
        // The first index picks the emission, the second its argument: the screen's QML path is
        // the first argument of the signal.
        QCOMPARE(pushes.at(0).at(0).toString(), QStringLiteral("screens/login/LoginScreen.qml"));
    }

    void accountRowWithoutDisplayName()
    {
        SettingsHarness h;
        // Signed up without a name, so title and subtitle both fall back to the email, and the
        // subtitle does not repeat it on a second line.
        h.app->session()->setUser(h.signUp("joe@example.org"));
        auto s = h.open();
        QCOMPARE(s->accountTitle(), QStringLiteral("joe@example.org"));
        QCOMPARE(s->accountSubtitle(), QStringLiteral("joe@example.org"));
    }

    // ----- Home and Display ----------------------------------------------

    void appearanceChoicesGoToTheAppPreferences()
    {
        SettingsHarness h;
        h.app->session()->setUser(h.signUp("mary@example.org"));
        auto s = h.open();
        AppState *state = h.app->appState();

        QCOMPARE(s->themeChoices(), (QStringList{"System", "Light", "Dark"}));
        QCOMPARE(s->themeIndex(), 0);
        // An index into the choices above: 0 is System, 1 is Light, 2 is Dark.
        s->chooseTheme(2);
        QCOMPARE(state->themeMode(), AppState::ThemeMode::Dark);
        QCOMPARE(s->themeIndex(), 2);
        // The mode in memory is compared at once, but the stored preference is polled for, since
        // it may be written later.
        QVERIFY(spinUntil([&] { return h.f.services().prefs->getString("theme_mode") == QStringLiteral("dark"); }));

        // A snapshot from before any accent is chosen. Its names and colors are used further down,
        // but its selected marks do not follow later changes.
        const QVariantList chips = s->accentChips();
        QStringList chipNames;
        for (const QVariant &c : chips)
            chipNames.append(c.toMap().value("name").toString());
        QCOMPARE(chipNames, (QStringList{"Indigo", "Blue", "Deep Purple", "Purple", "Red", "Deep Orange", "Amber",
                                         "Green", "Teal", "Cyan"}));
        // Asks the screen for fresh chips on every call, because a list fetched earlier keeps its
        // old marks. Returning all marked names also catches two chips selected at once.
        auto selected = [&] {
            QStringList out;
            for (const QVariant &c : s->accentChips())
                if (c.toMap().value("selected").toBool())
                    out.append(c.toMap().value("name").toString());
            return out;
        };
        QCOMPARE(selected(), QStringList{"Indigo"});
        // Counted from zero: Indigo is 0, Green is 7 and Teal is 8. Teal's seed 0xFF009688 is full
        // alpha, then red 00, green 96 and blue 88, the same color the chip carries in the check
        // below.
        s->chooseAccent(8);
        QCOMPARE(state->seedArgb(), 0xFF009688u);
        QCOMPARE(selected(), QStringList{"Teal"});
        QCOMPARE(chips.at(8).toMap().value("color").value<QColor>(), QColor(0x00, 0x96, 0x88));
        // This seed matches no chip. The screen must then mark none, rather than keep Teal or fall
        // back to Indigo.
        state->setSeedArgb(0xFF123456); // synced from elsewhere
        QCOMPARE(selected(), QStringList());

        CardVisibilityListModel *cards = s->homeCards();
        // Attached before the card is switched, so it watches the model's signals and indexes
        // during that change; in this mode a broken model rule is reported as a test failure.
        QAbstractItemModelTester tester(cards, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList titles;
        for (int r = 0; r < cards->count(); ++r)
            titles.append(cards->data(cards->index(r), CardVisibilityListModel::TitleRole).toString());
        QCOMPARE(titles, (QStringList{"Prayer", "Follow Ups", "Sermon Calendar", "People", "Shepherding Log",
                                      "Weekly Review"}));
        // Both spies start after the theme and accent steps, so they count only what the card
        // switch causes.
        QSignalSpy changed(s.get(), &SettingsScreenState::appearanceChanged);
        QSignalSpy rows(cards, &QAbstractItemModel::dataChanged);
        s->setCardVisible("People", false);
        QVERIFY(!state->isCardVisible("People"));
        // People is row 3 in the titles above, counting from zero. The row stays in the model and
        // only its shown state turns false.
        QCOMPARE(cards->data(cards->index(3), CardVisibilityListModel::ShownRole), QVariant(false));
        QCOMPARE(changed.count(), 1);
        // Only the People row changed.
        QCOMPARE(rows.count(), 1);
        // The first argument of dataChanged is the top left index of the changed range.
        QCOMPARE(rows.first().at(0).toModelIndex().row(), 3);
    }

    // ----- sheet links: saves --------------------------------------------

    void peopleSheetSaveKeepsTheImportStamps()
    {
        SettingsHarness h;
        const QString uid = signInAsAdmin(h);
        const DocumentRef config = doc({"churches", "grace", "config", "people"});
        // Import stamps written beforehand. The save must merge its own fields into this document;
        // replacing the document would lose both stamps.
        h.write(config, {{"lastSyncedAt", value::fromTimestamp({1000})}, {"lastSyncedBy", "bob@example.org"}});
        auto s = h.open();
        SheetLinkPanel *panel = s->peopleSheet();

        // Spaces at both ends, a gid with leading zeros in the query and a second gid after the #.
        // The address is stored trimmed but otherwise as typed, while the gid is stored as a
        // number, so 007 becomes 7.
        panel->setLink("  https://docs.google.com/spreadsheets/d/1AbC-d_9/edit?gid=007#gid=7 ");
        QList<bool> busy;
        connect(panel, &SheetLinkPanel::busyChanged, this, [&] { busy << panel->busy(); });
        await(panel->saveSheetConfig());
        QCOMPARE(busy, (QList<bool>{true, false}));
        QCOMPARE(panel->message(), QStringLiteral("Saved People sheet for church: grace (gid: 7)."));
        const QVariantMap stored = h.read(config);
        QCOMPARE(stored.value("url").toString(),
                 QStringLiteral("https://docs.google.com/spreadsheets/d/1AbC-d_9/edit?gid=007#gid=7"));
        QCOMPARE(stored.value("sheetId").toString(), QStringLiteral("1AbC-d_9"));
        QCOMPARE(stored.value("gid"), QVariant(qint64(7)));
        QCOMPARE(stored.value("updatedBy").toString(), uid);
        QVERIFY(value::isTimestamp(stored.value("updatedAt")));
        QCOMPARE(stored.value("lastSyncedBy").toString(), QStringLiteral("bob@example.org"));
        // Read back in microseconds, the unit it was written in, so the stamp must have survived
        // the save unchanged.
        QCOMPARE(value::timestamp(stored.value("lastSyncedAt"))->micros, qint64(1000));
    }

    void sermonSheetSave()
    {
        SettingsHarness h;
        signInAsAdmin(h);
        auto s = h.open();
        SheetLinkPanel *panel = s->sermonSheet();
        // The gid is the second query parameter here and its value is 0. Zero is a valid tab and
        // must not be taken for a missing one. Unlike the People panel's, this message does not
        // name the gid.
        panel->setLink("https://docs.google.com/spreadsheets/d/2PACX/edit?usp=sharing&gid=0");
        await(panel->saveSheetConfig());
        QCOMPARE(panel->message(), QStringLiteral("Saved Sermon Calendar sheet for church: grace."));
        const QVariantMap stored = h.read(doc({"churches", "grace", "config", "sermon_calendar"}));
        QCOMPARE(stored.value("sheetId").toString(), QStringLiteral("2PACX"));
        QCOMPARE(stored.value("gid"), QVariant(qint64(0)));
    }

    void refusedLinksWriteNothing_data()
    {
        QTest::addColumn<bool>("people");
        QTest::addColumn<QString>("link");
        const QString base = QStringLiteral("https://docs.google.com/spreadsheets/d/abc");
        // Here the gid stands only after the #, and a gid in that place alone is not accepted.
        QTest::newRow("people: tab only after #") << true << base + "/edit#gid=0";
        // One more than the largest signed 64-bit number, 9223372036854775807, so it has digits
        // only but does not fit the type the gid is stored in.
        QTest::newRow("people: gid too large") << true << base + "/edit?gid=9223372036854775808";
        QTest::newRow("people: empty") << true << "";
        QTest::newRow("sermon: no gid") << false << base + "/edit";
        QTest::newRow("sermon: plain words") << false << "my sermon sheet";
    }
    void refusedLinksWriteNothing()
    {
        QFETCH(bool, people);
        QFETCH(QString, link);
        SettingsHarness h;
        // Signed in as an admin with a church, so the link is the only reason left for a refusal.
        signInAsAdmin(h);
        auto s = h.open();
        SheetLinkPanel *panel = people ? s->peopleSheet() : s->sermonSheet();
        panel->setLink(link);
        await(panel->saveSheetConfig());
        QCOMPARE(panel->message(),
                 people ? QStringLiteral("Paste a valid Google Sheet link that includes a gid=... parameter.")
                        : QStringLiteral("Paste a valid Google Sheet link that includes gid=... for the Sermon "
                                         "Calendar tab."));
        // The refused text stays in the field as typed, ready to be corrected.
        QCOMPARE(panel->link(), link);
        // Queries the whole collection and not just the panel's own document, so a write under the
        // wrong name would be noticed too.
        QVERIFY(await(h.store()->query(Query(collection({"churches", "grace", "config"})))).empty());
    }

    // Links that can never be read are refused with what to paste instead.
    void linksWithoutASpreadsheetAreRefused_data()
    {
        QTest::addColumn<bool>("people");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        // Starts with a space because it is appended to both messages below.
        const QString paste = QStringLiteral(" Open the tab in Google Sheets and paste the address from the browser's "
                                             "address bar, like https://docs.google.com/spreadsheets/d/<id>/edit?gid=<tab>");
        const QString published = QStringLiteral("That is a published (/d/e/…) link, which cannot be read.") + paste;
        const QString noSheet = QStringLiteral("That link does not name a spreadsheet.") + paste;
        // Every row in this table carries a gid, so the links get past the check for a missing one
        // and are refused for the spreadsheet part alone.
        QTest::newRow("people: published")
            << true << "https://docs.google.com/spreadsheets/d/e/2PACX-1vQ/pubhtml?gid=0&single=true" << published;
        QTest::newRow("sermon: published csv")
            << false << "https://docs.google.com/spreadsheets/d/e/2PACX-1vQ/pub?gid=3&output=csv" << published;
        QTest::newRow("people: only the tab") << true << "?gid=12" << noSheet;
        QTest::newRow("people: another site") << true << "https://example.org/sheet?gid=12" << noSheet;
        QTest::newRow("sermon: /d/ without an id") << false << "https://docs.google.com/spreadsheets/d/?gid=1" << noSheet;
    }
    void linksWithoutASpreadsheetAreRefused()
    {
        QFETCH(bool, people);
        QFETCH(QString, link);
        QFETCH(QString, message);
        // The advice in the message shows the configured sheets address. The harness default is a
        // local one, see the placeholder in onlyAdminsOpenThePanels(), so this test sets the
        // address that its expected text contains.
        SettingsHarness h([](DeploymentConfig &c) { c.sheetsBaseUrl = QStringLiteral("https://docs.google.com"); });
        signInAsAdmin(h);
        auto s = h.open();
        SheetLinkPanel *panel = people ? s->peopleSheet() : s->sermonSheet();
        panel->setLink(link);
        await(panel->saveSheetConfig());
        QCOMPARE(panel->message(), message);
        QVERIFY(!panel->message().startsWith("Saved"));
        QVERIFY(await(h.store()->query(Query(collection({"churches", "grace", "config"})))).empty());
    }

    // Takes away one requirement at a time with a valid link in the field: first the church, then
    // a church id of blanks only, then the signed-in user.
    void sheetSaveNeedsAUserAndAChurch()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        h.app->session()->setUser(uid);
        auto s = h.open();
        const QString link = QStringLiteral("https://docs.google.com/spreadsheets/d/abc/edit?gid=1");
        s->peopleSheet()->setLink(link);
        await(s->peopleSheet()->saveSheetConfig());
        QCOMPARE(s->peopleSheet()->message(), QStringLiteral("No church selected. Join or create a church first."));

        // An id of spaces counts as no church, so it gives the same message as never having joined
        // one.
        h.app->session()->setChurch(uid, "  ");
        s->sermonSheet()->setLink(link);
        await(s->sermonSheet()->saveSheetConfig());
        QCOMPARE(s->sermonSheet()->message(), QStringLiteral("No church selected. Join or create a church first."));

        // The church is set again before signing out, which leaves the missing user as the only
        // reason for the next message. The People panel still holds the link from the first step.
        h.app->session()->setChurch(uid, "grace");
        await(h.identity()->signOut());
        await(s->peopleSheet()->saveSheetConfig());
        QCOMPARE(s->peopleSheet()->message(), QStringLiteral("Please sign in first."));
        QVERIFY(!h.exists(doc({"churches", "grace", "config", "people"})));
    }

    void sheetSaveFailureShowsTheStoreText()
    {
        SettingsHarness h;
        signInAsAdmin(h);
        const DocumentRef config = doc({"churches", "grace", "config", "people"});
        h.write(config, {{"url", "old"}});
        auto s = h.open();
        // Comes after the old document is written, since that write goes to the same refused path.
        h.refuseWrites("churches/%/config");
        s->peopleSheet()->setLink("https://docs.google.com/spreadsheets/d/abc/edit?gid=1");
        await(s->peopleSheet()->saveSheetConfig());
        QVERIFY2(s->peopleSheet()->message().contains("write refused"), qPrintable(s->peopleSheet()->message()));
        QVERIFY(!s->peopleSheet()->busy());
        // Compares the complete document, so a partly applied save would show up as an extra or
        // changed field.
        QCOMPARE(h.read(config), (QVariantMap{{"url", "old"}}));
    }

    // ----- sheet links: loads --------------------------------------------

    void loadersFillTheFields_data()
    {
        QTest::addColumn<bool>("people");
        QTest::addColumn<QVariantMap>("stored"); // empty: no document
        QTest::addColumn<QString>("typed");
        // An empty link means that the typed text is expected to stay; the test body resolves that
        // before comparing.
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("message");
        // The start of an edit link built from the harness's default sheets address for sheet
        // "abc"; each row appends the gid it expects.
        const QString edit = QStringLiteral("http://127.0.0.1:9/spreadsheets/d/abc/edit?gid=");
        const QString people = QStringLiteral("Loaded existing People sheet config.");
        const QString sermon = QStringLiteral("Loaded existing Sermon Calendar sheet config.");
        // A stored url is trimmed and wins over an edit link built from the sheetId.
        QTest::newRow("people: url") << true << QVariantMap{{"url", " https://x/y?gid=1 "}, {"sheetId", "abc"}}
                                     << "" << "https://x/y?gid=1" << people;
        QTest::newRow("people: no url, edit link") << true << QVariantMap{{"sheetId", " abc "}, {"gid", qint64(12)}}
                                                   << "" << edit + "12" << people;
        // The People loader puts the stored text into the link unchanged, so 007 keeps its zeros.
        // For the Sermon panel, the row with " 12 " expects a plain 12.
        QTest::newRow("people: gid written as stored") << true << QVariantMap{{"sheetId", "abc"}, {"gid", "007"}}
                                                       << "" << edit + "007" << people;
        QTest::newRow("people: overwrites typed text") << true << QVariantMap{{"sheetId", "abc"}, {"gid", qint64(1)}}
                                                       << "typed" << edit + "1" << people;
        QTest::newRow("people: no gid") << true << QVariantMap{{"sheetId", "abc"}} << "" << "" << "";
        // A url of the wrong type ends the load. There is no fallback to the sheetId and gid,
        // though both could be used here.
        QTest::newRow("people: url not text") << true << QVariantMap{{"url", qint64(4)}, {"sheetId", "abc"},
                                                                     {"gid", qint64(1)}}
                                              << "" << "" << "";
        QTest::newRow("people: nothing stored") << true << QVariantMap() << "" << "" << "";
        QTest::newRow("sermon: url") << false << QVariantMap{{"url", "https://x/s?gid=3"}} << "" << "https://x/s?gid=3"
                                     << sermon;
        QTest::newRow("sermon: gid as text") << false << QVariantMap{{"sheetId", "abc"}, {"gid", " 12 "}} << ""
                                             << edit + "12" << sermon;
        // The Sermon loader needs a gid that reads as a whole number; with "x1" it builds no link
        // and shows no message.
        QTest::newRow("sermon: gid not an integer") << false << QVariantMap{{"sheetId", "abc"}, {"gid", "x1"}} << ""
                                                    << "" << "";
        // The panels differ here: the People loader replaces typed text with a built link, the
        // Sermon loader fills only a blank field. A stored url replaces typed text in both, as the
        // next row shows for Sermon.
        QTest::newRow("sermon: edit link only into a blank field")
            << false << QVariantMap{{"sheetId", "abc"}, {"gid", qint64(5)}} << "typed" << "typed" << "";
        QTest::newRow("sermon: url overwrites typed text") << false << QVariantMap{{"url", "https://x/s?gid=3"}}
                                                           << "typed" << "https://x/s?gid=3" << sermon;
        QTest::newRow("sermon: sheetId not text") << false << QVariantMap{{"sheetId", true}, {"gid", qint64(5)}} << ""
                                                  << "" << "";
        QTest::newRow("sermon: nothing stored") << false << QVariantMap() << "" << "" << "";
    }
    void loadersFillTheFields()
    {
        QFETCH(bool, people);
        QFETCH(QVariantMap, stored);
        QFETCH(QString, typed);
        QFETCH(QString, link);
        QFETCH(QString, message);
        SettingsHarness h;
        joinAs(h, "m@example.org", "M", {{"role", "member"}}); // the loaders run for every member
        auto s = h.open();
        if (!stored.isEmpty())
            h.write(doc({"churches", "grace", "config", people ? "people" : "sermon_calendar"}), stored);
        SheetLinkPanel *panel = people ? s->peopleSheet() : s->sermonSheet();
        // Set before the load, so the rows can tell a loader that overwrites the field from one
        // that leaves it alone.
        panel->setLink(typed);
        await(panel->loadSheetConfigIfAny());
        QCOMPARE(panel->link(), link.isEmpty() ? typed : link);
        QCOMPARE(panel->message(), message);
    }

    void openingTheScreenLoadsBothConfigurations()
    {
        SettingsHarness h;
        joinAs(h, "m@example.org", "M", {{"role", "member"}});
        // Both documents are written before the screen opens, because here the load that opening
        // starts is the one under test.
        h.write(doc({"churches", "grace", "config", "people"}), {{"url", "https://p?gid=1"}});
        h.write(doc({"churches", "grace", "config", "sermon_calendar"}), {{"sheetId", "s"}, {"gid", qint64(2)}});
        auto s = h.open();
        // The two loads finish on their own time and in either order, so the test waits until both
        // fields are filled.
        QVERIFY(spinUntil([&] { return !s->sermonSheet()->link().isEmpty() && !s->peopleSheet()->link().isEmpty(); }));
        QCOMPARE(s->peopleSheet()->link(), QStringLiteral("https://p?gid=1"));
        // This document has no url, so the link is built from its sheetId and gid, while the
        // People link above is taken from its stored url.
        QCOMPARE(s->sermonSheet()->link(), QStringLiteral("http://127.0.0.1:9/spreadsheets/d/s/edit?gid=2"));
        QCOMPARE(s->church()->churchRole(), QStringLiteral("member"));
        QCOMPARE(s->roles()->items().size(), size_t(1));
    }

    // ----- sheet links: panels and templates -----------------------------

    void onlyAdminsOpenThePanels()
    {
        SettingsHarness h;
        joinAs(h, "m@example.org", "M", {{"role", "pastor"}});
        auto s = h.open();
        // A pastor is not enough: toggle() does nothing on either panel, and canManage() is false.
        for (SheetLinkPanel *panel : {s->peopleSheet(), s->sermonSheet()}) {
            panel->toggle();
            QVERIFY(!panel->open());
            QVERIFY(!panel->canManage());
        }
        QCOMPARE(s->peopleSheet()->closedText(), QStringLiteral("Only admins can manage the church people sheet."));
        QCOMPARE(s->sermonSheet()->closedText(), QStringLiteral("Only admins can manage the sermon calendar sheet."));

        // A second harness with its own app gives the admin a fresh session, so nothing carries
        // over from the pastor above.
        SettingsHarness a;
        signInAsAdmin(a);
        auto t = a.open();
        QCOMPARE(t->peopleSheet()->closedText(), QStringLiteral("Tap to manage the church people sheet."));
        QCOMPARE(t->sermonSheet()->closedText(), QStringLiteral("Tap to manage the sermon calendar sheet."));
        t->sermonSheet()->toggle();
        QVERIFY(t->sermonSheet()->open());
        // Opening one panel leaves the other closed; each keeps its own open state.
        QVERIFY(!t->peopleSheet()->open());
        t->sermonSheet()->toggle();
        QVERIFY(!t->sermonSheet()->open());
        QCOMPARE(t->peopleSheet()->placeholder(), QStringLiteral("http://127.0.0.1:9/spreadsheets/d/<id>/edit?gid=<tab>"));
    }

    void templatesOpenThroughTheLauncher()
    {
        // Template ids come from the deployment configuration, so the test supplies its own. The
        // address is the sheets base, the id and then /copy.
        SettingsHarness h([](DeploymentConfig &config) {
            config.peopleTemplateSheetId = QStringLiteral("PEOPLE_TEMPLATE");
            config.sermonTemplateSheetId = QStringLiteral("SERMON_TEMPLATE");
        });
        signInAsAdmin(h);
        auto s = h.open();
        await(s->peopleSheet()->openTemplate());
        await(s->sermonSheet()->openTemplate());
        QCOMPARE(h.f.launcher().launched(),
                 (QList<QUrl>{QUrl("http://127.0.0.1:9/spreadsheets/d/PEOPLE_TEMPLATE/copy"),
                              QUrl("http://127.0.0.1:9/spreadsheets/d/SERMON_TEMPLATE/copy")}));
        QVERIFY(h.noticeTexts().isEmpty());

        // From here on the launcher refuses http addresses. The empty notice list just above makes
        // sure that the notice checked below comes from this failure.
        h.f.launcher().setCanLaunch("http", false);
        await(s->peopleSheet()->openTemplate());
        QCOMPARE(h.noticeTexts(), QStringList{"Could not open template link."});
    }
};

// Provides main() with an application object and runs the class. The .moc include below is needed
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(SettingsScreenTest)
#include "tst_settings_screen.moc"
