// The app shell: scope, app preferences and the sign-in gate, on the real
// embedded platform.
#include "app_scope.h"
#include "app_state.h"
#include "app_theme.h"
#include "auth_gate.h"
#include "corvane_app.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

// The shell on a fixture, as the host makes it (without loading any view).
struct Shell {
    // The engine member is built before this body runs, so install() gets a live engine. The app
    // pointer is not owned here. Declare the fixture before the Shell, as the tests below do, so
    // that the Shell is destroyed while the platform still stands.
    explicit Shell(PlatformFixture &f) { app = CorvaneApp::install(&engine, f.services()); }
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot that needs the platform
// builds its own PlatformFixture, so accounts, preferences and clock moves do not carry over from
// one test to the next.
class AppShellTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. Test mode sends QStandardPaths to separate test locations, which
    // keeps the user's real files out of reach.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void scopeTellsListenersOnlyOfChanges()
    {
        ScopeNotifier scope;
        QSignalSpy spy(&scope, &ScopeNotifier::changed);
        // Clearing a scope that is already empty is not a change, so the signal count stays at 0.
        scope.clear();
        QCOMPARE(spy.count(), 0);
        scope.setChurch("u1", "grace");
        // The same user and church again: the count stays at 1.
        scope.setChurch("u1", "grace");
        QCOMPARE(spy.count(), 1);
        QVERIFY(scope.hasChurch());
        // The user is the same but the church goes, which counts as a change. The same call at the
        // next step finds nothing left to drop and stays silent.
        scope.setUser("u1"); // drops the church
        QCOMPARE(spy.count(), 2);
        QVERIFY(!scope.hasChurch());
        scope.setUser("u1");
        QCOMPARE(spy.count(), 2);
        scope.clear();
        QCOMPARE(spy.count(), 3);
        QVERIFY(!scope.isSet());
        QCOMPARE(scope.uid(), QString());
    }

    void localPreferencesLoadAndCorruptCardsAreSkipped()
    {
        PlatformFixture f;
        Preferences *prefs = f.services().prefs;
        // Unreadable JSON must neither stop the start nor lose the cards: the six default ones are
        // still there below.
        await(prefs->setString("card_visibility", "{not json"));
        // The local value must match exactly, so the mode stays System. The store's document is
        // read more leniently: theRemoteDocumentWinsAtSignIn accepts "  Dark ".
        await(prefs->setString("theme_mode", "Dark")); // capital D: ignored
        // The opaque colour 0xFF009688 is 4278228616, more than a signed 32-bit int can hold,
        // hence the 64-bit value.
        await(prefs->setInt("seed_color", qint64(0xFF009688)));
        Shell shell(f);
        AppState *state = shell.app->appState();
        QCOMPARE(state->themeMode(), AppState::ThemeMode::System);
        QCOMPARE(state->seedArgb(), 0xFF009688u);
        QCOMPARE(state->cardVisibility().size(), size_t(6));

        // Only real booleans count. People is hidden, Prayer keeps its default because "no" is
        // text, and the unknown Extra is appended after the known cards.
        await(prefs->setString("card_visibility", R"({"People": false, "Extra": true, "Prayer": "no"})"));
        await(prefs->setString("theme_mode", "dark"));
        // Preferences are read while the shell is installed, so a second shell on the same fixture
        // is what picks up the new values.
        Shell again(f);
        AppState *s2 = again.app->appState();
        QCOMPARE(s2->themeMode(), AppState::ThemeMode::Dark);
        QVERIFY(!s2->isCardVisible("People"));
        QVERIFY(s2->isCardVisible("Prayer"));
        QCOMPARE(s2->cardVisibility().back().first, QStringLiteral("Extra"));
        // A card without an entry counts as visible.
        QVERIFY(s2->isCardVisible("Never heard of it"));
    }

    void changesReachTheStoreOnceTheAppsClockIsPastTheDelay()
    {
        PlatformFixture f;
        const QString uid = f.createAccount("ann@example.org");
        Shell shell(f);
        AppState *state = shell.app->appState();
        const DocumentRef settings = doc({"users", uid, "settings", "app"});
        QSignalSpy settled(state, &AppState::writesSettled);
        // Waiting out the sign-in read first keeps it from mixing with the writes counted below.
        QTRY_VERIFY(!state->hasPendingWrites()); // the read at sign-in

        // Each change starts the 600 ms over; real time counts for nothing.
        for (const auto mode : {AppState::ThemeMode::Dark, AppState::ThemeMode::Light, AppState::ThemeMode::Dark}) {
            // The modes alternate so that each call is a real change and restarts the delay. In
            // all the clock moves 3 x 599 = 1797 ms without a store save, which a delay that did
            // not restart would have let through.
            state->setThemeMode(mode);
            QVERIFY(settled.wait()); // the local save; the store's waits
            f.clock().advanceMillis(599);
            // Delivers the queued clock events at once, so a timer firing too early would do so
            // here and be caught by the checks after the loop.
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(f.services().prefs->getString("theme_mode"), std::optional<QString>("dark"));
        QVERIFY(!await(f.services().store->get(settings)).exists);
        QVERIFY(state->hasPendingWrites());

        // 599 + 1 = 600 ms since the last change: the delay is exactly reached.
        f.clock().advanceMillis(1);
        QCoreApplication::sendPostedEvents(); // the clock's move reaches the timer: the save is under way
        const auto remote = await(f.services().store->get(settings));
        QCOMPARE(remote.data["themeMode"].toString(), QStringLiteral("dark"));
        // Only the mode was changed, yet the save carries the whole state: the default seed colour
        // and all six cards are in it.
        QCOMPARE(remote.data["seedColor"].toLongLong(), qint64(0xFF3F51B5));
        QCOMPARE(remote.data["cardVisibility"].toMap().size(), 6);
        QVERIFY(value::isTimestamp(remote.data["updatedAt"]));
        QTRY_VERIFY(!state->hasPendingWrites()); // one save, nothing more waiting

        // The same value again saves nothing, not even locally.
        state->setCardVisible("People", true);
        // Checked straight after the call, with no event loop in between: even the local save
        // would show as pending here.
        QVERIFY(!state->hasPendingWrites());
    }

    void aChoiceMadeJustBeforeQuittingIsThereAtTheNextStart()
    {
        PlatformFixture f;
        const QString uid = f.createAccount("ann@example.org");
        // Written before the shell exists, while the new account is already signed in, so the
        // first shell finds "light" in the store when it starts.
        await(f.services().store->set(doc({"users", uid, "settings", "app"}), {{"themeMode", "light"}}));
        {
            Shell shell(f);
            AppState *state = shell.app->appState();
            QSignalSpy settled(state, &AppState::writesSettled);
            QTRY_COMPARE(state->themeMode(), AppState::ThemeMode::Light); // the store read at sign-in
            QTRY_VERIFY(settled.count() > 0); // its local copy; the store's waits 600 ms by the app's clock
            // Flushes the write that follows the sign-in read. After this the choice made below is
            // the only thing pending.
            f.clock().advanceMillis(600);
            QTRY_VERIFY(!state->hasPendingWrites());
            // The app's clock is not moved after this change, so the delay cannot run out by
            // itself. Dark reaches the store only because finishPendingWrites() does not wait for
            // it.
            state->setThemeMode(AppState::ThemeMode::Dark);
            QVERIFY(state->hasPendingWrites());
            // The host's quit: pending writes are finished, well inside the bound.
            QVERIFY(shell.app->finishPendingWrites(std::chrono::seconds(3)));
            QVERIFY(!state->hasPendingWrites());
        }
        Shell again(f);
        AppState *state = again.app->appState();
        // No event loop has run since the shell was made, so this value can only come from the
        // local preferences.
        QCOMPARE(state->themeMode(), AppState::ThemeMode::Dark); // the local copy
        // The store read arrives later and wins over the local copy. Had the quit lost the store
        // write, the old "light" would come back here and undo the choice.
        QSignalSpy loaded(state, &AppState::changed);
        QTRY_VERIFY(loaded.count() > 0); // the store read at sign-in
        QCOMPARE(state->themeMode(), AppState::ThemeMode::Dark);
        const auto remote = await(f.services().store->get(doc({"users", uid, "settings", "app"})));
        QCOMPARE(remote.data["themeMode"].toString(), QStringLiteral("dark"));
    }

    void signedOutChangesStayLocalUntilTheNextChange()
    {
        PlatformFixture f;
        const QString uid = f.createAccount("ann@example.org");
        // createAccount() leaves the account signed in, so the signed-out start has to be made
        // explicitly.
        await(f.services().identity->signOut());
        Shell shell(f);
        AppState *state = shell.app->appState();
        state->setThemeMode(AppState::ThemeMode::Light);
        // The delayed save has run.
        QVERIFY(spinUntil([&] { return !state->hasPendingWrites(); }));
        QCOMPARE(f.services().prefs->getString("theme_mode"), std::optional<QString>("light"));
        QVERIFY(!await(f.services().store->get(doc({"users", uid, "settings", "app"}))).exists);

        // Signing in without a remote document keeps the local choice, and
        // writes nothing until the next change.
        await(f.services().identity->signIn("ann@example.org", "secret1"));
        // Lets the event loop run before the clock moves, so that the sign-in read is finished and
        // any save it wrongly started would already be waiting on the timer.
        spin(800);
        f.clock().advanceMillis(600); // a save begun at sign-in would start now
        QCoreApplication::sendPostedEvents();
        QCOMPARE(state->themeMode(), AppState::ThemeMode::Light);
        QVERIFY(!await(f.services().store->get(doc({"users", uid, "settings", "app"}))).exists);
    }

    void theRemoteDocumentWinsAtSignIn()
    {
        PlatformFixture f;
        const QString uid = f.createAccount("ann@example.org");
        await(f.services().identity->signOut());
        // Each value tests one reading rule: "  Dark " is trimmed and read without regard to case,
        // "no" is not a boolean and leaves People visible, Prayer is hidden, and the unknown Brand
        // New is added at the end.
        await(f.services().store->set(doc({"users", uid, "settings", "app"}),
                                      {{"themeMode", "  Dark "},
                                       {"seedColor", qint64(0xFF4CAF50)},
                                       {"cardVisibility", QVariantMap{{"People", "no"}, {"Prayer", false}, {"Brand New", false}}}}));
        Shell shell(f);
        AppState *state = shell.app->appState();
        // Lets the signed-out start finish before the spy is attached, so that the signals counted
        // are those after the sign-in.
        spin(50);
        QSignalSpy settled(state, &AppState::writesSettled);
        await(f.services().identity->signIn("ann@example.org", "secret1"));
        QVERIFY(spinUntil([&] { return state->themeMode() == AppState::ThemeMode::Dark; }));
        QCOMPARE(state->seedArgb(), 0xFF4CAF50u);
        QVERIFY(state->isCardVisible("People"));
        QVERIFY(!state->isCardVisible("Prayer"));
        QCOMPARE(state->cardVisibility().back(), std::make_pair(QStringLiteral("Brand New"), false));
        QVERIFY(shell.app->theme()->dark());
        // The merged values go back 600 ms later by the app's clock.
        QTRY_VERIFY(settled.count() > 0); // the local copy
        f.clock().advanceMillis(600);
        QCoreApplication::sendPostedEvents();
        const auto snap = await(f.services().store->get(doc({"users", uid, "settings", "app"})));
        // The document written above had no updatedAt, so finding one proves that the merged state
        // was written back, now with the mode in its plain form "dark".
        QVERIFY(snap.data.contains("updatedAt"));
        QCOMPARE(snap.data["themeMode"].toString(), QStringLiteral("dark"));
    }

    void gateLetsTheFirstAccountOfAFreshMachineStaySignedIn()
    {
        PlatformFixture f;
        Shell shell(f);
        AuthGate gate;
        gate.start(shell.app);
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::SignedOut; }));
        // The gate records that this machine has shown the signed-out state, which together with
        // the migration mark lets the account created next keep its session.
        QVERIFY(spinUntil([&] { return f.services().prefs->getBool("seen_signed_out_state_v1").value_or(false); }));
        // No session when the app started: nothing is left to migrate.
        QCOMPARE(f.services().prefs->getBool("profile_reauth_migration_v1_done"), std::optional<bool>(true));

        const QString uid = f.createAccount("  ann@example.org");
        // The new profile names no church, so the gate leads to Settings and not to Home.
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::Settings; }));
        QVERIFY(spinUntil([&] { return shell.app->scope()->uid() == uid; }));
        // A sign-out could come late, after the phase has changed. Running the event loop on gives
        // it time to show before the checks.
        spin(300);
        QVERIFY(f.services().identity->currentUser().has_value()); // never signed out
        QCOMPARE(gate.phase(), AuthGate::Phase::Settings);
        QVERIFY(!shell.app->scope()->hasChurch());
        const auto profile = await(f.services().store->get(doc({"users", uid})));
        QCOMPARE(profile.data["email"].toString(), QStringLiteral("ann@example.org"));
        // Without a display name the field is stored as null, while name falls back to the trimmed
        // email.
        QVERIFY(value::isNull(profile.data["displayName"]));
        QCOMPARE(profile.data["name"].toString(), QStringLiteral("ann@example.org"));

        // Signing out clears the scope and asks for the screens above the root to close.
        QSignalSpy popToRoot(shell.app, &CorvaneApp::popToRootRequested);
        await(f.services().identity->signOut());
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::SignedOut && !shell.app->scope()->isSet(); }));
        QCOMPARE(popToRoot.count(), 1);
    }

    void gateSignsOutASessionFromBeforeTheMigrationOnce()
    {
        PlatformFixture f;
        // Only the first of the two marks is set, and the account is signed in before the shell
        // starts: this is the session that must be signed out once.
        await(f.services().prefs->setBool("seen_signed_out_state_v1", true));
        const QString uid = f.createAccount("ann@example.org");
        Shell shell(f);
        AuthGate gate;
        gate.start(shell.app);
        QVERIFY(spinUntil([&] { return !f.services().identity->currentUser(); }));
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::SignedOut; }));
        QCOMPARE(f.services().prefs->getBool("profile_reauth_migration_v1_done"), std::optional<bool>(true));

        // The migration is now marked as done, so the second sign-in must last.
        await(f.services().identity->signIn("ann@example.org", "secret1"));
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::Settings; }));
        spin(300);
        QCOMPARE(f.services().identity->currentUser()->uid, uid);
    }

    void gateFollowsTheProfilesChurchLive()
    {
        PlatformFixture f;
        // Without this mark the gate would end the session that exists at the start, as in the
        // test above.
        await(f.services().prefs->setBool("profile_reauth_migration_v1_done", true));
        const QString uid = f.createAccount("ann@example.org");
        // The padded id must come out as "grace_church", both in the scope and in the path of the
        // membership record read below.
        await(f.services().store->setMerge(doc({"users", uid}), {{"churchId", "  grace_church "}}));
        Shell shell(f);
        AuthGate gate;
        gate.start(shell.app);
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::Home; }));
        QVERIFY(spinUntil([&] { return shell.app->scope()->churchId() == "grace_church"; }));
        // The bootstrap wrote the membership record without touching roles.
        const auto member = await(f.services().store->get(doc({"churches", "grace_church", "members", uid})));
        QCOMPARE(member.data["name"].toString(), QStringLiteral("ann@example.org"));
        QVERIFY(!member.data.contains("role"));

        // Leaving: the field goes, the root becomes settings.
        await(f.services().store->setMerge(doc({"users", uid}), {{"churchId", deleteField()}}));
        QVERIFY(spinUntil([&] { return gate.phase() == AuthGate::Phase::Settings; }));
        QVERIFY(spinUntil([&] { return shell.app->scope()->isSet() && !shell.app->scope()->hasChurch(); }));

        // An empty id means no church, just like a missing field. The phase must not move, so
        // there is no change to wait for and the event loop simply runs a while.
        await(f.services().store->setMerge(doc({"users", uid}), {{"churchId", ""}}));
        spin(100);
        QCOMPARE(gate.phase(), AuthGate::Phase::Settings);
    }

    void bootstrapOfAUserWithoutNameOrEmail()
    {
        PlatformFixture f;
        await(f.services().store->setMerge(doc({"users", "u-bare"}), {{"churchId", "grace"}}));
        Shell shell(f);
        // Called directly, without a gate or an account. The user has no email and a display name
        // of blanks only, which counts as none.
        await(AuthGate::ensureUserProfileAndMembership(shell.app, User{"u-bare", std::nullopt, QStringLiteral("  ")}));
        const auto profile = await(f.services().store->get(doc({"users", "u-bare"})));
        // The key must be there and hold null: contains() tells that from a field that was never
        // written.
        QVERIFY(profile.data.contains("name") && value::isNull(profile.data["name"]));
        QVERIFY(value::isNull(profile.data["displayName"]));
        const auto member = await(f.services().store->get(doc({"churches", "grace", "members", "u-bare"})));
        // The membership name goes one step further than the profile's: display name, then email,
        // then the uid, so a member always has something to show.
        QCOMPARE(member.data["name"].toString(), QStringLiteral("u-bare"));
    }

    // The bootstrap trims as the app does everywhere: the byte-order mark and
    // no-break spaces go too.
    void bootstrapTrimsTheWholeWhiteSpaceSet()
    {
        PlatformFixture f;
        // U+FEFF is not white space to QString::trimmed(), which would leave it in place, so this
        // test fails if the bootstrap goes over to that call.
        await(f.services().store->setMerge(doc({"users", "u-bom"}), {{"churchId", QString::fromUtf8("\uFEFFgrace ")}}));
        Shell shell(f);
        await(AuthGate::ensureUserProfileAndMembership(
            shell.app, User{"u-bom", QString::fromUtf8("\uFEFF ann@example.org "), QString::fromUtf8("\uFEFFAnn Lee\u00A0")}));
        const auto profile = await(f.services().store->get(doc({"users", "u-bom"})));
        QCOMPARE(profile.data["email"].toString(), QStringLiteral("ann@example.org"));
        QCOMPARE(profile.data["displayName"].toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(profile.data["name"].toString(), QStringLiteral("Ann Lee"));
        // The record is found under plain "grace", so the church id was trimmed before the path
        // was built from it.
        const auto member = await(f.services().store->get(doc({"churches", "grace", "members", "u-bom"})));
        QVERIFY(member.exists);
        QCOMPARE(member.data["name"].toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(member.data["email"].toString(), QStringLiteral("ann@example.org"));
    }
};

// Supplies main() with the application object, whose event loop the spies and timed waits above
// depend on.
QTEST_MAIN(AppShellTest)
#include "tst_app_shell.moc"
