// The sign-in screen's state on the real embedded platform: what the error
// line shows for each kind of failure, the account creation that finishes its
// writes after the screen has gone, and the closing of screens above the root.
#include "corvane_app.h"
#include "screens/login/login_screen.h"
#include "records/store_paths.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <stdexcept>

using namespace corvane;
using namespace corvane::test;

namespace {

// The app on a QML engine of its own. Tests declare it after the fixture, so it is destroyed
// first, while the services it was installed with still exist.
struct Shell {
    explicit Shell(PlatformFixture &f) { app = CorvaneApp::install(&engine, f.services()); }
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
};

// E is deduced from the argument, so the pointer holds the exception's own type and code that
// rethrows it can catch Error and std::runtime_error separately.
template<typename E>
std::exception_ptr failure(E e)
{
    return std::make_exception_ptr(std::move(e));
}

} // namespace

class LoginScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Set before a fixture creates its platform, so that standard paths already lead to Qt's test
    // locations.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void errorTexts_data()
    {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("signIn");
        QTest::addColumn<QString>("reset");

        // The service errors all carry the same message, "Own text.", so a row that expects it
        // shows that the screen had no words of its own for the code and fell back to the error's
        // message. For a reset that is so for every code here except user-not-found and
        // invalid-email.
        const auto service = [](const char *code) { return failure(Error::service(code, QStringLiteral("Own text."))); };
        QTest::newRow("user-not-found") << service("user-not-found") << "No account found for that email."
                                        << "No account found for that email.";
        QTest::newRow("wrong-password") << service("wrong-password") << "Incorrect password." << "Own text.";
        QTest::newRow("invalid-credential") << service("invalid-credential") << "Incorrect email or password."
                                            << "Own text.";
        QTest::newRow("email-already-in-use")
            << service("email-already-in-use") << "An account already exists for that email. Try signing in."
            << "Own text.";
        QTest::newRow("invalid-email") << service("invalid-email") << "That email address looks invalid."
                                       << "That email address looks invalid.";
        QTest::newRow("weak-password") << service("weak-password") << "That password is too weak." << "Own text.";
        QTest::newRow("too-many-requests") << service("too-many-requests") << "Own text." << "Own text.";
        QTest::newRow("store failure") << service("unavailable") << "Own text." << "Own text.";
        // Failures that are not service errors show their own description: a state error with the
        // prefix "Bad state: ", another exception with its what() text.
        QTest::newRow("state check") << failure(Error::state(QStringLiteral("no user")))
                                     << "Bad state: no user" << "Bad state: no user";
        QTest::newRow("other exception") << failure(std::runtime_error("disk on fire")) << "disk on fire"
                                         << "disk on fire";
    }
    void errorTexts()
    {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, signIn);
        QFETCH(QString, reset);
        QCOMPARE(LoginScreenState::signInErrorText(error), signIn);
        QCOMPARE(LoginScreenState::resetErrorText(error), reset);
    }

    // The gate replaces the sign-in screen as soon as the new account is signed
    // in; the display name and the profile record are still written.
    void accountCreationFinishesAfterTheScreenCloses()
    {
        PlatformFixture f;
        Shell shell(f);
        // On the heap because the test deletes the screen halfway, as the gate would.
        auto *state = new LoginScreenState;
        state->start(shell.app);
        // Switches from signing in to creating an account; without it the confirmation and the
        // names would not lead to a new profile.
        state->toggleMode();
        state->setEmail(QStringLiteral("  ruth@example.com "));
        state->setPassword(QStringLiteral("gleaning1"));
        state->setConfirmation(QStringLiteral("gleaning1"));
        state->setFirstName(QStringLiteral(" Ruth "));
        state->setLastName(QStringLiteral("Moab"));
        state->handleEmailPassword();
        // Busy shows that the creation is under way when the screen is deleted, so the remaining
        // steps must not use the screen's state.
        QVERIFY(state->busy());
        delete state;

        // The account is signed in before its profile is written, so the test waits for one and
        // then polls the store for the other. Reading the profile at once could find no document.
        QVERIFY(spinUntil([&] { return f.services().identity->currentUser().has_value(); }));
        const QString uid = f.services().identity->currentUser()->uid;
        DocumentSnapshot profile;
        QVERIFY(spinUntil([&] {
            profile = await(f.services().store->get(StorePaths::user(uid)));
            return profile.exists;
        }));
        QCOMPARE(f.services().identity->currentUser()->displayName, QString("Ruth Moab"));
        QCOMPARE(profile.get("email").toString(), QString("ruth@example.com"));
        QCOMPARE(profile.get("displayName").toString(), QString("Ruth Moab"));
        QCOMPARE(profile.get("name").toString(), QString("Ruth Moab"));
        QCOMPARE(profile.get("firstName").toString(), QString("Ruth"));
        QCOMPARE(profile.get("lastName").toString(), QString("Moab"));
        QVERIFY(value::isTimestamp(profile.get("updatedAt")));
    }

    void closesScreensAboveTheRootWhenSignedIn()
    {
        PlatformFixture f;
        Shell shell(f);
        QSignalSpy pops(shell.app, &CorvaneApp::popToRootRequested);
        Identity *identity = f.services().identity;
        // Notes at each request to close whether someone was signed in at that moment, which a
        // count of the signals could not show.
        QList<bool> signedInAtPop;
        QObject::connect(shell.app, &CorvaneApp::popToRootRequested, shell.app,
                         [&] { signedInAtPop << identity->currentUser().has_value(); });

        // Opened while signed out: nothing closes until someone signs in. A
        // listener registered after the screen's hears the first delivery
        // after it, so once it has, the screen has had its own.
        LoginScreenState signedOut;
        signedOut.start(shell.app);
        bool firstDelivered = false;
        Subscription after = identity->onAuthStateChanged(shell.app, [&](const std::optional<User> &) { firstDelivered = true; });
        QVERIFY(spinUntil([&] { return firstDelivered; }));
        // The first delivery reported nobody signed in, so the screen must have left the others
        // open.
        QCOMPARE(pops.count(), 0);
        f.createAccount(QStringLiteral("a@example.com"));
        QVERIFY(spinUntil([&] { return pops.count() >= 1; }));
        QVERIFY(!signedInAtPop.contains(false));

        // Opened while signed in: closes them after its first frame.
        pops.clear();
        LoginScreenState signedIn;
        signedIn.start(shell.app);
        // Nothing may close during start() itself; the request comes later, from the event loop,
        // and exactly once.
        QCOMPARE(pops.count(), 0);
        QVERIFY(spinUntil([&] { return pops.count() == 1; }));
    }
};

QTEST_MAIN(LoginScreenTest)
#include "tst_login_screen.moc"
