// Local accounts: real SQLite in a temporary folder, real Argon2id hashes (at
// libsodium's lowest cost), a fixed clock, and a small SMTP server on
// 127.0.0.1 for the reset mail.

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/error.h"
#include "platform/identity/local_identity.h"
#include "platform/registry/platform.h"
#include "support/platform_fixture.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>

using namespace corvane;
using corvane::test::SmtpServer;
using corvane::test::SmtpServerOptions;

namespace {

// The end of one identity operation: its value or its failure.
template<typename T>
struct Outcome {
    // runInto sets this last, on success and failure alike, so whoever sees true can read value
    // and error as final.
    bool done = false;
    // An operation without a result has nothing to store, so a bool stands in for it and turns
    // true on success. For the others the optional stays empty until the result arrives, so T
    // needs no default constructor.
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::optional<Error> error;

    // Success gives a null string, and QString compares null and empty as equal. That is why an
    // expected code of "" or QString() in the tests means the operation succeeded.
    QString code() const { return error ? error->code() : QString(); }
    QString text() const { return error ? error->message() : QString(); }
};

// Awaits the task and files its end in out, so that a plain function can wait for a coroutine.
// Both parameters are taken by value: they then live in the coroutine frame, while references
// could dangle once the coroutine is suspended.
template<typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        // Awaiting a Task<void> yields no value that could be assigned, so this case needs a
        // branch of its own, chosen at compile time.
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value = true;
        } else {
            out->value = co_await task;
        }
    } catch (const Error &e) {
        // An Error is kept as it is, because the tests compare its code. Another std::exception is
        // wrapped into an Error, so it ends the operation as a failure instead of escaping the
        // coroutine.
        out->error = e;
    } catch (const std::exception &e) {
        out->error = Error::exception(QString::fromUtf8(e.what()));
    }
    // Comes after both the success and the failure path. Set any earlier, it could let the waiting
    // loop leave before the outcome is complete.
    out->done = true;
}

// Runs an operation to its end (the event loop turns meanwhile). One that
// never ends comes back with the code "hang".
template<typename T>
Outcome<T> run(QCoro::Task<T> &&task)
{
    // Shared with the coroutine, not a local of run: after a timeout run returns while the
    // coroutine may still be suspended, and a late write to out must find the object alive.
    auto out = std::make_shared<Outcome<T>>();
    auto runner = runInto<T>(std::move(task), out);
    if (!test::spinUntil([&] { return out->done; }, 30000))
        out->error = Error::service(QStringLiteral("hang"), QStringLiteral("the operation never ended"));
    // Hands back a copy. After a timeout it holds the "hang" error and done is still false, so a
    // test that compares codes fails with a readable word instead of blocking.
    return *out;
}

// The value of an operation that must succeed.
#define SUCCEEDS(expr)                                                                                                 \
    [&] {                                                                                                              \
        auto outcome_ = run(expr);                                                                                     \
        if (outcome_.error)                                                                                            \
            qFatal("%s failed: %s %s", #expr, qPrintable(outcome_.code()), qPrintable(outcome_.text()));              \
        return outcome_;                                                                                               \
    }()

// Reads the permission bits through POSIX stat, symbolic links followed. A path that cannot be
// read gives -1, which equals none of the expected modes, so a missing file fails a mode check.
int fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // st_mode also holds the file type. The mask drops it and keeps the permission, set-id and
    // sticky bits: a regular file with 0100600 comes back as 0600.
    return int(st.st_mode & 07777);
}

// A file that cannot be opened and an empty file both give an empty array, so callers that need a
// real content check its size or emptiness themselves.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One column of every row of a query on the accounts database, read with the
// plain SQLite API (the service is not asked).
QList<QByteArray> queryColumn(const QString &dbPath, const char *sql)
{
    QList<QByteArray> values;
    sqlite3 *db = nullptr;
    // Opened read-only, so looking at the database cannot create it or change it. If opening or
    // preparing fails the list stays empty, the same as for a query without rows.
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // The blob pointer is fetched before its length, the order SQLite recommends, and
                // the bytes are copied because the pointer dies with the next step or finalize.
                // NULL and a zero-length value both come back as a null pointer and become an
                // empty array.
                const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, 0));
                values.append(p ? QByteArray(p, sqlite3_column_bytes(stmt, 0)) : QByteArray());
            }
        }
        // Must come before the close, since a connection with an open statement refuses to close.
        // After a failed prepare stmt is null, and finalizing null does nothing.
        sqlite3_finalize(stmt);
    }
    // Stands outside the success branch because SQLite usually hands out a handle even when
    // opening fails, and that handle has to be released too.
    sqlite3_close(db);
    return values;
}

// A reset mail taken apart. Header names are kept as written, so look-ups are case-sensitive, and
// the token is empty when the body holds no reset link.
struct ResetMail {
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    QString token;
};

// Splits the raw mail at the first empty line into headers and body, then picks the token out of
// the link in the body. Without such a line all the fields stay empty.
ResetMail parseMail(const QByteArray &mail)
{
    ResetMail m;
    const qsizetype split = mail.indexOf("\r\n\r\n");
    if (split < 0)
        return m;
    for (const QByteArray &line : mail.left(split).split('\n')) {
        // Greater than 0 skips a line without a colon (-1) and one with nothing before it (0). A
        // later header of the same name replaces the earlier one.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            m.headers.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    // The 4 steps over the CR LF CR LF that separates headers and body.
    m.body = mail.mid(split + 4);
    // The character class is the alphabet of url-safe base64, so the capture ends at the first
    // character that cannot belong to the token, such as the line end.
    const auto match = QRegularExpression(QStringLiteral("corvane://reset-password\\?token=([A-Za-z0-9_-]+)"))
                           .match(QString::fromUtf8(m.body));
    if (match.hasMatch())
        m.token = match.captured(1);
    return m;
}

} // namespace

// Each test function, and each row of a data-driven one, starts with an empty folder and the clock
// at m_start. The services made within one test share that folder, so a second make() acts as a
// restart or as another start on the same data.
class IdentityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Handed to the services that make() builds. Moving it also moves the time for a service that
    // already exists, which the throttling and token lifetime tests rely on.
    FixedClock m_clock;
    // Has no fraction of a second, so it survives the trip through the mail's Date header, which
    // counts whole seconds.
    const QDateTime m_start{QDate(2024, 3, 5), QTime(10, 0)};

    // Lowest hashing cost, so that the many hashes in these tests stay quick; fields not set here
    // keep their defaults. Tests that need other values change their own copy and pass it to
    // make(c).
    DeploymentConfig config() const
    {
        DeploymentConfig c;
        c.dataDir = m_dir->path();
        c.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        c.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
        return c;
    }
    // Builds a new service on the folder in c. Its only memory of earlier ones is what they left
    // on disk, which is how the tests check persistence.
    std::unique_ptr<LocalIdentity> make(const DeploymentConfig &c) const
    {
        return std::make_unique<LocalIdentity>(c, m_clock);
    }
    std::unique_ptr<LocalIdentity> make() const { return make(config()); }
    QString path(const QString &name) const { return QDir(m_dir->path()).filePath(name); }
    // The database with its journal files.
    QByteArray storeBytes() const
    {
        // The journal files are read as well, because in write-ahead mode fresh rows can still be
        // there and not yet in the main file.
        QByteArray all;
        for (const QString &f : QDir(m_dir->path()).entryList({QStringLiteral("accounts.sqlite*")}, QDir::Files))
            all += readFile(path(f));
        return all;
    }
    // A folder that does not exist lists as empty, so a check that nothing was mailed also holds
    // before the first mail.
    QStringList outbox() const
    {
        return QDir(path(QStringLiteral("outbox"))).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
    // The token of the outbox mail that holds none of the known ones.
    QString latestToken(const QString &known, const QString &alsoKnown = {}) const
    {
        // The outbox keeps the mails of used tokens, and their file names are not trusted to give
        // the order, so a new token is found by ruling out the known ones. With mails for A, B and
        // C, known A and B gives C, while known A alone gives an empty string.
        QString found;
        for (const QString &name : outbox()) {
            const QString t = parseMail(readFile(path(QStringLiteral("outbox/") + name))).token;
            // Mails without a link are passed over. A token seen before is accepted again, and a
            // second, different unknown one makes the answer ambiguous.
            if (t != known && t != alsoKnown && !t.isEmpty() && (found.isEmpty() || found == t))
                found = t;
            else if (t != known && t != alsoKnown && !t.isEmpty())
                return {}; // more than one unknown: the caller mixed them up
        }
        return found;
    }

private slots:
    // Makes QStandardPaths point to its test locations, so a default path cannot lead into the
    // real data of the user running the tests.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Qt Test calls this before each test function and each data row. Replacing m_dir deletes the
    // previous folder, and setting the clock back undoes what the last test advanced.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_clock.set(m_start);
    }

    // Walks one account through creation, sign-out and sign-in, then checks that the failures
    // carry distinct codes and leave the current user as it was.
    void createSignInAndFailures()
    {
        auto id = make();
        QVERIFY(!id->currentUser());

        // The call returns while the password is hashed on the thread pool.
        auto creating = id->createAccount(QStringLiteral("  Ann@Example.com "), QStringLiteral("secret1"));
        // The event loop has not turned since the call; it does so for the first time inside the
        // run below.
        QVERIFY(!id->currentUser());
        // SUCCEEDS yields the whole Outcome, so the star takes the User out of its optional,
        // copied before the temporary ends. The macro aborts with qFatal because a QVERIFY would
        // merely return from its inner lambda.
        const User ann = *SUCCEEDS(std::move(creating)).value;
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{20}$")).match(ann.uid).hasMatch(), qPrintable(ann.uid));
        QCOMPARE(ann.email, QStringLiteral("Ann@Example.com")); // trimmed, case kept
        QVERIFY(!ann.displayName);
        QCOMPARE(id->currentUser(), ann);

        SUCCEEDS(id->signOut());
        QVERIFY(!id->currentUser());

        // Any case and surrounding spaces find the same account.
        QCOMPARE(*SUCCEEDS(id->signIn(QStringLiteral("ann@EXAMPLE.COM "), QStringLiteral("secret1"))).value, ann);
        QCOMPARE(id->currentUser(), ann);

        // Differs from the right password in the case of one letter: addresses ignore case,
        // passwords do not.
        auto wrong = run(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("Secret1")));
        QCOMPARE(wrong.code(), QStringLiteral("wrong-password"));
        QVERIFY(!wrong.text().isEmpty());
        QCOMPARE(id->currentUser(), ann); // a failed sign-in changes nothing

        auto unknown = run(id->signIn(QStringLiteral("bob@example.com"), QStringLiteral("secret1")));
        QCOMPARE(unknown.code(), QStringLiteral("user-not-found"));
        QVERIFY(!unknown.text().isEmpty());

        auto duplicate = run(id->createAccount(QStringLiteral("ANN@example.COM"), QStringLiteral("other-pw")));
        QCOMPARE(duplicate.code(), QStringLiteral("email-already-in-use"));
        QVERIFY(!duplicate.text().isEmpty());
        QCOMPARE(id->currentUser(), ann);

        // A second account gets its own id and becomes the current user.
        const User bob = *SUCCEEDS(id->createAccount(QStringLiteral("bob@example.com"), QStringLiteral("secret2"))).value;
        // The uid has to differ between accounts, as it identifies the user apart from the
        // address.
        QVERIFY(bob.uid != ann.uid);
        QCOMPARE(id->currentUser(), bob);
        // Each password belongs to its own account.
        QCOMPARE(run(id->signIn(QStringLiteral("bob@example.com"), QStringLiteral("secret1"))).code(),
                 QStringLiteral("wrong-password"));
    }

    // Each row is one call with the code it must end in. The password column is unused for reset,
    // which takes only an address.
    void invalidInput_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code"); // "" = succeeds

        const QString create = QStringLiteral("create");
        const QString ok = QStringLiteral("longenough");
        const QString bad = QStringLiteral("invalid-email");
        QTest::newRow("no @") << create << "ann.example.com" << ok << bad;
        QTest::newRow("two @") << create << "ann@x@example.com" << ok << bad;
        QTest::newRow("empty local part") << create << "@example.com" << ok << bad;
        QTest::newRow("domain without dot") << create << "ann@localhost" << ok << bad;
        QTest::newRow("empty domain label") << create << "ann@example..com" << ok << bad;
        QTest::newRow("domain ends in dot") << create << "ann@example." << ok << bad;
        QTest::newRow("space inside") << create << "ann smith@example.com" << ok << bad;
        // The address goes into the To header of the reset mail, where a line break would end that
        // header and begin another.
        QTest::newRow("line break inside") << create << "ann@example.com\r\nBcc: x@y.z" << ok << bad;
        QTest::newRow("empty") << create << "" << ok << bad;
        QTest::newRow("only spaces") << create << "   " << ok << bad;
        // Both inputs are bad here. The expected code shows that the address is judged first.
        QTest::newRow("bad e-mail wins over weak password") << create << "ann" << "1" << bad;
        QTest::newRow("sign-in with bad e-mail") << "signIn" << "ann@" << ok << bad;
        QTest::newRow("reset with bad e-mail") << "reset" << "ann example.com" << "" << bad;

        const QString weak = QStringLiteral("weak-password");
        QTest::newRow("empty password") << create << "ann@example.com" << "" << weak;
        QTest::newRow("five characters") << create << "ann@example.com" << "12345" << weak;
        // The limit counts characters, not bytes: these five take 10 bytes in UTF-8 and would pass
        // a limit of 6 bytes.
        QTest::newRow("five non-ASCII characters (10 bytes)") << create << "ann@example.com" << "ééééé" << weak;
        // The lower bound itself: five characters are refused above, six are accepted.
        QTest::newRow("six characters") << create << "ann@example.com" << "123456" << "";
        QTest::newRow("six non-ASCII characters") << create << "ann@example.com" << "éééééé" << "";
        QTest::newRow("plus and subdomain") << create << "ann+church@mail.example.org" << ok << "";
    }
    void invalidInput()
    {
        QFETCH(QString, operation);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);

        auto id = make();
        QString got;
        QString text;
        if (operation == QLatin1String("create")) {
            auto r = run(id->createAccount(email, password));
            got = r.code();
            text = r.text();
            // Creating an account also signs it in, so there is a current user exactly in the rows
            // that expect success.
            QCOMPARE(id->currentUser().has_value(), code.isEmpty());
        } else if (operation == QLatin1String("signIn")) {
            auto r = run(id->signIn(email, password));
            got = r.code();
            text = r.text();
        } else {
            auto r = run(id->sendPasswordResetEmail(email));
            got = r.code();
            text = r.text();
        }
        QCOMPARE(got, code);
        if (!code.isEmpty())
            QVERIFY(!text.isEmpty());
        // The message has to name the limit, so that the user learns what a valid password needs.
        if (code == QLatin1String("weak-password"))
            QVERIFY2(text.contains(QLatin1String("6 characters")), qPrintable(text));
        // Limited to failed creations, the calls that could have left a row behind.
        if (!code.isEmpty() && operation == QLatin1String("create")) {
            // Nothing was stored: the address is still free.
            QCOMPARE(queryColumn(path(QStringLiteral("accounts.sqlite")), "SELECT uid FROM accounts").size(), 0);
        }
    }

    // Follows one listener through sign-ins and sign-outs by the number of deliveries. Since they
    // come through the event loop, each step waits for the count it expects before it looks at the
    // content.
    void stateChanges()
    {
        auto id = make();
        QObject context;
        QList<std::optional<User>> seen;
        Subscription sub = id->onAuthStateChanged(&context, [&](const std::optional<User> &u) { seen.append(u); });
        QVERIFY(sub.isActive());
        QVERIFY(seen.isEmpty()); // never inside the call
        QVERIFY(test::spinUntil([&] { return !seen.isEmpty(); }));
        QCOMPARE(seen.size(), 1);
        // The first delivery reports the state at the time of listening, here nobody signed in.
        QVERIFY(!seen[0]);

        const User ann = *SUCCEEDS(id->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1"))).value;
        QVERIFY(test::spinUntil([&] { return seen.size() == 2; }));
        QCOMPARE(seen[1], ann);

        // A new name is read at once but is not a sign-in or sign-out.
        SUCCEEDS(id->updateDisplayName(QStringLiteral("Ann")));
        SUCCEEDS(id->signOut());
        QVERIFY(test::spinUntil([&] { return seen.size() == 3; }));
        // An empty third entry proves that the name change was not delivered. Had it been, seen[2]
        // would hold Ann, and the sign-out would have come fourth.
        QVERIFY(!seen[2]);

        SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        QVERIFY(test::spinUntil([&] { return seen.size() == 4; }));
        // The name set before the sign-out comes back from the stored account.
        QCOMPARE(seen[3]->displayName, QStringLiteral("Ann"));

        // Signing out while signed out is not a change. Deliveries come in
        // order: the fifth is the sign-out only when the sign-in gave one.
        // The sign-in after them is the sixth: no second sign-out came between.
        SUCCEEDS(id->signOut());
        SUCCEEDS(id->signOut());
        SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        // Waits for at least six, not exactly six, so an extra delivery shows up in the checks
        // below. If the second sign-out had been delivered, the order would be user, empty, empty,
        // user and seen[5] would be empty.
        QVERIFY(test::spinUntil([&] { return seen.size() >= 6; }));
        QVERIFY(!seen[4]);
        QVERIFY(seen[5]);
        QCOMPARE(seen[5]->uid, ann.uid);

        // A cancelled listen hears nothing more: another one hears the
        // sign-out and the sign-in after the cancel.
        sub.cancel();
        QVERIFY(!sub.isActive());
        QList<std::optional<User>> later;
        Subscription probe = id->onAuthStateChanged(&context, [&](const std::optional<User> &u) { later.append(u); });
        SUCCEEDS(id->signOut());
        SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        // Three are the state at listening, the sign-out and the sign-in. Once the probe has them,
        // the cancelled listener would have had its own, so the count of 6 below is not just read
        // too early.
        QVERIFY(test::spinUntil([&] { return later.size() == 3; }));
        QCOMPARE(seen.size(), 6);
    }

    // Deliveries already queued are dropped when the listen ends or its
    // context goes away.
    void queuedDeliveriesStop()
    {
        // An account is signed in before anyone listens, so each listener's first delivery would
        // carry a user.
        auto id = make();
        const User ann = *SUCCEEDS(id->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1"))).value;

        int cancelledCalls = 0;
        Subscription cancelled = id->onAuthStateChanged(nullptr, [&](const auto &) { ++cancelledCalls; });
        // Cancelled before the event loop turns again, while the first delivery is still waiting.
        // This listener has no context object, so the cancel is what ends it.
        cancelled.cancel();

        int orphanCalls = 0;
        auto *context = new QObject;
        Subscription orphan = id->onAuthStateChanged(context, [&](const auto &) { ++orphanCalls; });
        // Deleted without a cancel and before the loop turns, so the end of the context alone has
        // to drop the waiting delivery.
        delete context;

        std::optional<User> first;
        int liveCalls = 0;
        QObject liveContext;
        // Keeps just the first delivery, to be compared after the sign-out. It must still show
        // Ann, though by then the current user is gone.
        Subscription live = id->onAuthStateChanged(&liveContext, [&](const std::optional<User> &u) {
            if (liveCalls++ == 0)
                first = u;
        });

        SUCCEEDS(id->signOut());
        // The live listen's second delivery comes after any the others would
        // have had.
        QVERIFY(test::spinUntil([&] { return liveCalls == 2; }));
        QCOMPARE(cancelledCalls, 0);
        QCOMPARE(orphanCalls, 0);
        QCOMPARE(first, std::optional<User>(ann)); // the first delivery: who was signed in then

        // A listen that outlives its service just ends.
        Subscription survivor = id->onAuthStateChanged(&liveContext, [](const auto &) {});
        // The survivor's first delivery is still queued when the service is destroyed. The spin
        // then gives the loop a chance to run it, and the later cancel must cope with a service
        // that no longer exists.
        id.reset();
        test::spin();
        survivor.cancel();
    }

    // The name is kept in two places: on disk, shared by all services on the folder, and in each
    // service's current user, which changes through its own update or a reload.
    void displayNameAndReload()
    {
        auto a = make();
        // Both operations act on the current user, so without one they fail instead of doing
        // nothing.
        QCOMPARE(run(a->updateDisplayName(QStringLiteral("x"))).code(), QStringLiteral("no-current-user"));
        QCOMPARE(run(a->reload()).code(), QStringLiteral("no-current-user"));

        SUCCEEDS(a->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        SUCCEEDS(a->updateDisplayName(QStringLiteral("Ann Smith")));
        QCOMPARE(a->currentUser()->displayName, QStringLiteral("Ann Smith"));

        // Another instance on the same folder reads the stored name...
        auto b = make();
        // Nobody signs in on b: it finds the session that a left in the folder.
        QCOMPARE(b->currentUser()->displayName, QStringLiteral("Ann Smith"));
        // ...and changes it; the first sees it after a reload, not before.
        SUCCEEDS(b->updateDisplayName(QStringLiteral("Ann B.")));
        QCOMPARE(a->currentUser()->displayName, QStringLiteral("Ann Smith"));
        SUCCEEDS(a->reload());
        QCOMPARE(a->currentUser()->displayName, QStringLiteral("Ann B."));

        // An empty optional removes the name, which then reads as absent and not as an empty
        // string.
        SUCCEEDS(b->updateDisplayName(std::nullopt));
        QVERIFY(!b->currentUser()->displayName);
        SUCCEEDS(a->reload());
        QVERIFY(!a->currentUser()->displayName);
        QCOMPARE(a->currentUser()->email, QStringLiteral("ann@example.com"));
    }

    // Covers the life of the session file: written at sign-in, picked up at the next start,
    // replaced by a new sign-in and made worthless by a sign-out.
    void signInPersists()
    {
        User ann;
        {
            // The inner block destroys this service before the file is read, so what follows
            // depends on the disk alone.
            auto first = make();
            ann = *SUCCEEDS(first->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1"))).value;
        }
        const QString sessionFile = path(QStringLiteral("session"));
        QVERIFY(QFile::exists(sessionFile));
        QCOMPARE(fileMode(sessionFile), 0600);
        const QByteArray token = readFile(sessionFile).trimmed();
        QVERIFY(token.size() >= 32);

        // A restart comes up signed in, and says so first.
        auto second = make();
        QCOMPARE(second->currentUser(), ann);
        // Two layers: the outer one tells whether anything was delivered, the inner one whether a
        // user was signed in. A delivery of "signed out" would still fill the outer one.
        std::optional<std::optional<User>> delivered;
        QObject context;
        Subscription sub = second->onAuthStateChanged(&context, [&](const auto &u) { delivered = u; });
        QVERIFY(test::spinUntil([&] { return delivered.has_value(); }));
        QCOMPARE(*delivered, std::optional<User>(ann));

        // Signing in again replaces the token; the old one no longer works.
        SUCCEEDS(second->signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        QCOMPARE(fileMode(sessionFile), 0600);
        QVERIFY(readFile(sessionFile).trimmed() != token);
        // Kept to put the valid file back twice: once while the session lives, once after it has
        // ended.
        const QByteArray current = readFile(sessionFile);
        QFile::remove(sessionFile);
        {
            QFile f(sessionFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(token);
        }
        // A temporary service started on the old token. The service in second keeps its user in
        // memory, and its session in the database is untouched by this.
        QVERIFY(!make()->currentUser());
        QVERIFY(!QFile::exists(sessionFile)); // a dead token is cleared away

        // Signing out ends the session for good, even if the file came back.
        {
            QFile f(sessionFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(current);
        }
        // The control for the last check: with these same bytes a start is signed in as long as
        // the session exists. The refusal after the sign-out is therefore due to the ended
        // session, not to a damaged file.
        QCOMPARE(make()->currentUser(), ann);
        SUCCEEDS(second->signOut());
        QVERIFY(!QFile::exists(sessionFile));
        QVERIFY(!make()->currentUser());
        {
            QFile f(sessionFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(current);
        }
        // The file is back, but the sign-out ended the session it refers to, so the token leads
        // nowhere.
        QVERIFY(!make()->currentUser());
    }

    // Two starts on one folder: the later sign-in owns the session file, and
    // the earlier one signing out leaves it alone.
    void signOutLeavesAnotherSession()
    {
        // Both services are made before any account exists, so neither starts signed in. After the
        // two creations a has Ann, b has Bob, and the one session file holds Bob's token.
        auto a = make();
        auto b = make();
        SUCCEEDS(a->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        const User bob = *SUCCEEDS(b->createAccount(QStringLiteral("bob@example.com"), QStringLiteral("secret2"))).value;
        SUCCEEDS(a->signOut());
        QVERIFY(!a->currentUser());
        QCOMPARE(b->currentUser(), bob);
        // A new start signed in as Bob shows that the file is not merely present but still holds
        // his working token.
        QCOMPARE(make()->currentUser(), bob);
        SUCCEEDS(b->signOut());
        QVERIFY(!QFile::exists(path(QStringLiteral("session"))));
    }

    // Checks what is left on disk after the services are gone: the form of the stored hashes, and
    // that the secrets cannot be found as plain bytes.
    void secretsAtRest()
    {
        // Long and unusual enough that the byte search at the end would not hit it by chance.
        const QString password = QStringLiteral("Tr0ub4dor&3-horse");
        {
            auto id = make();
            SUCCEEDS(id->createAccount(QStringLiteral("ann@example.com"), password));
        }
        const QString db = path(QStringLiteral("accounts.sqlite"));
        const QList<QByteArray> hashes = queryColumn(db, "SELECT password_hash FROM accounts");
        QCOMPARE(hashes.size(), 1);
        // Argon2id with the configured (lowest) cost: 8 KiB, one pass.
        QVERIFY2(hashes[0].startsWith("$argon2id$v=19$m=8,t=1,"), hashes[0].constData());
        // Verified with libsodium directly, so the stored string is shown to be a standard one
        // that belongs to this password. 0 means a match.
        QCOMPARE(crypto_pwhash_str_verify(hashes[0].constData(), password.toUtf8().constData(),
                                          (unsigned long long)password.toUtf8().size()),
                 0);

        // Raising the cost re-hashes the password at the next sign-in.
        {
            DeploymentConfig c = config();
            // One more pass than the stored hash was made with. The memory cost stays, so the
            // prefix goes from m=8,t=1 to m=8,t=2.
            c.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN + 1;
            auto id = make(c);
            // A sign-in is the moment to do this: a new hash needs the plain password, which
            // cannot be got back from the old hash.
            SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), password));
        }
        const QList<QByteArray> rehashed = queryColumn(db, "SELECT password_hash FROM accounts");
        // value(0) gives an empty array if there is no row, so the check fails cleanly instead of
        // reading past the end of the list.
        QVERIFY2(rehashed.value(0).startsWith("$argon2id$v=19$m=8,t=2,"), rehashed.value(0).constData());
        QVERIFY(make()->currentUser().has_value());

        const QByteArray token = readFile(path(QStringLiteral("session"))).trimmed();
        QVERIFY(!token.isEmpty());
        const QList<QByteArray> sessionHashes = queryColumn(db, "SELECT token_hash FROM sessions");
        // One row although the account was created and then signed in again: the second service
        // started with the first one's session, and its sign-in replaced it.
        QCOMPARE(sessionHashes.size(), 1);
        QVERIFY(sessionHashes[0] != token);

        // Neither the password nor the token is anywhere in the database files.
        const QStringList files = QDir(m_dir->path()).entryList({QStringLiteral("accounts.sqlite*")}, QDir::Files);
        // Makes sure the loop below has at least the main file to look at; over an empty list it
        // would pass without checking anything.
        QVERIFY(files.contains(QStringLiteral("accounts.sqlite")));
        for (const QString &f : files) {
            const QByteArray bytes = readFile(path(f));
            QVERIFY2(!bytes.contains(password.toUtf8()), qPrintable(f));
            QVERIFY2(!bytes.contains(token), qPrintable(f));
            QCOMPARE(fileMode(path(f)), 0600);
        }
    }

    // Five failures in a row lock an address for five minutes. The clock moves only by
    // advanceMillis, so the limits are tested to the second without waiting.
    void throttlesFailedSignIns()
    {
        auto id = make();
        SUCCEEDS(id->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        SUCCEEDS(id->createAccount(QStringLiteral("bob@example.com"), QStringLiteral("secret2")));
        SUCCEEDS(id->signOut());

        // Returns just the code, which is empty on success.
        const auto signIn = [&](const char *email, const char *password) {
            return run(id->signIn(QString::fromUtf8(email), QString::fromUtf8(password))).code();
        };

        // Failures spread beyond the window, or broken by a success, do not add up.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(signIn("ann@example.com", "nope-nope"), QStringLiteral("wrong-password"));
        // Six minutes put the first four failures outside the window. If they still counted, the
        // next failure would be the fifth, and the attempt after it would be refused with
        // too-many-requests.
        m_clock.advanceMillis(6 * 60 * 1000);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(signIn("ann@example.com", "nope-nope"), QStringLiteral("wrong-password"));
        // This success must clear the count, or the four failures that follow would be numbers
        // five to eight.
        QCOMPARE(signIn("ann@example.com", "secret1"), QString());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(signIn("ann@example.com", "nope-nope"), QStringLiteral("wrong-password"));
        QCOMPARE(signIn("ann@example.com", "secret1"), QString());

        // Five failures in a row, under any spelling of the address, lock it.
        const char *spellings[] = {"ann@example.com", "ANN@example.com", " Ann@Example.com", "ann@EXAMPLE.com",
                                   "ann@example.com"};
        // The fifth failure is itself still answered with wrong-password. The lock shows at the
        // attempt after it.
        for (const char *email : spellings)
            QCOMPARE(signIn(email, "nope-nope"), QStringLiteral("wrong-password"));
        // Uses the right password: while the lock holds, even that is refused.
        auto refused = run(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        QCOMPARE(refused.code(), QStringLiteral("too-many-requests"));
        QVERIFY2(refused.text().contains(QLatin1String("5 minutes")), qPrintable(refused.text()));
        QCOMPARE(signIn("bob@example.com", "secret2"), QString()); // others are not affected

        // The lock survives a restart and lasts five minutes.
        id = make();
        // The clock has stood still since the fifth failure, so this is second 299 of 300 and
        // still locked. One second later the sign-in succeeds, which also shows that the refused
        // attempts in between did not extend the lock.
        m_clock.advanceMillis(5 * 60 * 1000 - 1000);
        QCOMPARE(signIn("ann@example.com", "secret1"), QStringLiteral("too-many-requests"));
        m_clock.advanceMillis(1000);
        QCOMPARE(signIn("ann@example.com", "secret1"), QString());

        // Unknown addresses are throttled as well.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(signIn("who@example.com", "whatever"), QStringLiteral("user-not-found"));
        // The sixth attempt. There is no account behind this address, so the count has to belong
        // to the address itself.
        QCOMPARE(signIn("who@example.com", "whatever"), QStringLiteral("too-many-requests"));
    }

    // Follows a reset from the mail in the outbox to the new password, then checks the ways a
    // token stops working: used up, unknown, empty or too old.
    void resetThroughOutbox()
    {
        auto id = make();
        auto other = make();
        const User ann = *SUCCEEDS(id->createAccount(QStringLiteral("Ann@example.com"), QStringLiteral("old-pass"))).value;
        // A second session of the same account.
        SUCCEEDS(other->signIn(QStringLiteral("ann@example.com"), QStringLiteral("old-pass")));
        const QString db = path(QStringLiteral("accounts.sqlite"));
        // The second sign-in does not end the first session, so the reset below has two to end.
        QCOMPARE(queryColumn(db, "SELECT token_hash FROM sessions").size(), 2);

        QCOMPARE(run(id->sendPasswordResetEmail(QStringLiteral("nobody@example.com"))).code(),
                 QStringLiteral("user-not-found"));
        // An unknown address must not leave a mail behind either.
        QVERIFY(outbox().isEmpty());

        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral(" ANN@example.com ")));
        QCOMPARE(outbox().size(), 1);
        const QString mailPath = path(QStringLiteral("outbox/") + outbox().first());
        QCOMPARE(fileMode(mailPath), 0600);
        const QByteArray raw = readFile(mailPath);
        const ResetMail mail = parseMail(raw);
        QCOMPARE(mail.headers.value("From"), config().mailFrom.toUtf8());
        // The mail goes to the address as stored at creation, not as typed in the request.
        QCOMPARE(mail.headers.value("To"), QByteArray("Ann@example.com"));
        QCOMPARE(mail.headers.value("Subject"), QByteArray("Reset your Corvane password"));
        // The date comes from the test clock, so it can be compared exactly.
        QCOMPARE(QDateTime::fromString(QString::fromLatin1(mail.headers.value("Date")), Qt::RFC2822Date), m_start);
        QVERIFY(mail.headers.value("Content-Type").startsWith("text/plain"));
        // 32 bytes are 256 bits, at 6 bits a character 42.7, so 43 characters without padding.
        QCOMPARE(mail.token.size(), 43); // 32 bytes, url-safe base64
        QVERIFY(mail.body.contains("\r\n" + mail.token.toLatin1() + "\r\n")); // also on a line of its own
        // With CR LF line ends an empty line reads CR LF CR LF, which holds neither two LFs nor
        // two CRs side by side. Either pair would show a wrong line end.
        QVERIFY(!raw.contains("\n\n") && !raw.contains("\r\r")); // CRLF throughout
        // Only the token's hash is kept.
        QVERIFY(!storeBytes().contains(mail.token.toLatin1()));

        // A weak new password leaves the token usable.
        QCOMPARE(run(id->confirmPasswordReset(mail.token, QStringLiteral("short"))).code(),
                 QStringLiteral("weak-password"));

        QObject context;
        QList<std::optional<User>> seen;
        Subscription sub = id->onAuthStateChanged(&context, [&](const auto &u) { seen.append(u); });
        // The first delivery, with Ann signed in, has to arrive before the reset, so that seen[1]
        // is the one the reset causes.
        QVERIFY(test::spinUntil([&] { return seen.size() == 1; }));

        SUCCEEDS(id->confirmPasswordReset(mail.token, QStringLiteral("new-pass")));
        // Every session of the account ended, including this one.
        QVERIFY(!id->currentUser());
        QVERIFY(test::spinUntil([&] { return seen.size() == 2; }));
        QVERIFY(!seen[1]);
        QCOMPARE(queryColumn(db, "SELECT token_hash FROM sessions").size(), 0);
        // The session file may still hold a token, but its row is gone, so a new start has no
        // user.
        QVERIFY(!make()->currentUser());

        QCOMPARE(run(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("old-pass"))).code(),
                 QStringLiteral("wrong-password"));
        // Equal to the User from the creation: the reset changes the password and leaves the rest
        // of the account alone.
        QCOMPARE(*SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("new-pass"))).value, ann);

        // Used up.
        QCOMPARE(run(id->confirmPasswordReset(mail.token, QStringLiteral("third-pass"))).code(),
                 QStringLiteral("invalid-action-code"));
        QCOMPARE(run(id->confirmPasswordReset(QStringLiteral("not-a-token"), QStringLiteral("third-pass"))).code(),
                 QStringLiteral("invalid-action-code"));
        QCOMPARE(run(id->confirmPasswordReset(QString(), QStringLiteral("third-pass"))).code(),
                 QStringLiteral("invalid-action-code"));

        // A token lives config.resetTokenLifetimeSecs and not a second longer.
        const qint64 lifetimeMs = qint64(config().resetTokenLifetimeSecs) * 1000;
        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
        // The first mail is still in the outbox, so its token has to be named as known.
        const QString second = latestToken(mail.token);
        m_clock.advanceMillis(lifetimeMs - 1000);
        SUCCEEDS(id->confirmPasswordReset(second, QStringLiteral("fourth-pass")));
        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
        const QString third = latestToken(second, mail.token);
        // Exactly at the end of its lifetime the token is refused, while one second before the end
        // it was accepted above. The last moment is thus not part of the lifetime.
        m_clock.advanceMillis(lifetimeMs);
        QCOMPARE(run(id->confirmPasswordReset(third, QStringLiteral("fifth-pass"))).code(),
                 QStringLiteral("invalid-action-code"));
        // The refused reset changed nothing: the password set with the second token still holds.
        SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("fourth-pass")));
    }

    // Two mails asked for; the newer one sets the password, and the older one
    // no longer works, however long it had left.
    void aPasswordChangeEndsEveryResetToken()
    {
        auto id = make();
        SUCCEEDS(id->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("old-pass")));
        SUCCEEDS(id->createAccount(QStringLiteral("bob@example.com"), QStringLiteral("bob-pass")));
        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
        // With one mail in the outbox there is nothing to rule out yet.
        const QString older = latestToken({});
        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral("bob@example.com")));
        const QString bobs = latestToken(older);
        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
        const QString newer = latestToken(bobs, older);
        // latestToken answers an ambiguous or empty outbox with an empty string. Without this
        // check the refusal of the older token could come from its being empty.
        QVERIFY(!older.isEmpty() && !newer.isEmpty() && older != newer);

        SUCCEEDS(id->confirmPasswordReset(newer, QStringLiteral("new-pass")));
        QCOMPARE(run(id->confirmPasswordReset(older, QStringLiteral("hijack-pass"))).code(),
                 QStringLiteral("invalid-action-code"));
        SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("new-pass")));
        // Another account's token is its own business.
        SUCCEEDS(id->confirmPasswordReset(bobs, QStringLiteral("bob-new-pass")));
        // Bob's token was issued between Ann's two and used after her reset, so a reset ends the
        // tokens of its own account alone.
        SUCCEEDS(id->signIn(QStringLiteral("bob@example.com"), QStringLiteral("bob-new-pass")));
    }

    // The same reset with an SMTP host configured: the mail goes to the server and not to the
    // outbox, and a refusal by the server makes the operation fail.
    void resetThroughSmtp()
    {
        SmtpServerOptions options;
        options.user = "mailer";
        options.password = "mail-secret";
        SmtpServer server(options);

        DeploymentConfig c = config();
        c.smtpHost = QStringLiteral("127.0.0.1");
        // The port is asked from the running server, so the server has to be made before the
        // configuration.
        c.smtpPort = server.port();
        c.smtpStartTls = false; // the test server speaks no TLS
        c.smtpUser = QStringLiteral("mailer");
        c.smtpPassword = QStringLiteral("mail-secret");
        c.mailFrom = QStringLiteral("Church Office <office@church.example>");
        auto id = make(c);
        SUCCEEDS(id->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("old-pass")));
        // Asking for a reset must work without a current user, as someone who forgot the password
        // has none.
        SUCCEEDS(id->signOut());

        SUCCEEDS(id->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
        QCOMPARE(server.messages().size(), 1);
        const auto &sent = server.messages().first();
        // The envelope sender is the bare address taken out of mailFrom, while the From header
        // below carries the full form with the display name.
        QCOMPARE(sent.from, QByteArray("office@church.example"));
        QCOMPARE(sent.recipients, QList<QByteArray>{"ann@example.com"});
        QCOMPARE(sent.authUser, QByteArray("mailer"));
        const ResetMail mail = parseMail(sent.data);
        QCOMPARE(mail.headers.value("From"), QByteArray("Church Office <office@church.example>"));
        QCOMPARE(mail.headers.value("Subject"), QByteArray("Reset your Corvane password"));
        QVERIFY(!mail.token.isEmpty());
        QVERIFY(outbox().isEmpty()); // sent, not filed

        SUCCEEDS(id->confirmPasswordReset(mail.token, QStringLiteral("new-pass")));
        SUCCEEDS(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("new-pass")));

        // A refused mail is a failure with the server's words, and its token
        // does not work.
        server.options().rejectDataCode = 554;
        // The server now answers the mail data with 554. The service and its configuration are
        // unchanged, so the failure comes from that answer alone.
        auto refused = run(id->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
        QCOMPARE(refused.code(), QStringLiteral("unavailable"));
        QVERIFY2(refused.text().contains(QLatin1String("554")), qPrintable(refused.text()));
        // The error text may be shown to a user, so it must not carry the mail server's password.
        QVERIFY(!refused.text().contains(QLatin1String("mail-secret")));
        // The test server records the mail it refuses as well, which is how the test gets at the
        // token inside.
        QCOMPARE(server.messages().size(), 2);
        const QString unsentToken = parseMail(server.messages().last().data).token;
        QVERIFY(!unsentToken.isEmpty());
        QCOMPARE(run(id->confirmPasswordReset(unsentToken, QStringLiteral("other-pass"))).code(),
                 QStringLiteral("invalid-action-code"));
    }

    // The data folder as the app makes it: nobody but its owner can read the
    // members' details, the accounts, the session or the mails in the outbox;
    // what an older version left wider is narrowed at the next start.
    void dataFolderIsPrivate()
    {
        // Has its own data folder, separate from m_dir, and runs the document store beside the
        // accounts, so the files of both are checked.
        test::PlatformFixture platform;
        const QString data = platform.config().dataDir;
        // Lists the entries whose mode is not exactly 0700 for a folder or 0600 for a file, so a
        // mode that is too narrow counts as well. Path and octal mode go into the list, and a
        // failed comparison shows them.
        const auto wide = [&] {
            QStringList found;
            // The folder itself is checked apart, because the iterator below visits just what lies
            // inside it.
            if (fileMode(data) != 0700)
                found.append(QStringLiteral("%1 %2").arg(data).arg(fileMode(data), 0, 8));
            // Hidden and system entries are included, so that no file is skipped merely because of
            // its name or kind.
            QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString entry = it.next();
                const int want = QFileInfo(entry).isDir() ? 0700 : 0600;
                if (fileMode(entry) != want)
                    found.append(QStringLiteral("%1 %2").arg(entry).arg(fileMode(entry), 0, 8));
            }
            return found;
        };
        // Makes both parts write: a mail for the outbox and a document for the store. The services
        // are fetched on each call, as a restart lies between the two uses.
        const auto use = [&](const QString &phone) {
            const PlatformServices &services = platform.services();
            SUCCEEDS(services.identity->sendPasswordResetEmail(QStringLiteral("ann@example.com")));
            test::await(services.store->set(doc({"people", "p1"}), {{"phone", phone}}));
        };

        platform.createAccount(QStringLiteral("ann@example.com"));
        use(QStringLiteral("555-0100"));
        // These have to exist, or an empty list from wide() would say nothing about them.
        for (const char *name : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm", "accounts.sqlite", "session",
                                 "outbox"})
            QVERIFY2(QFileInfo::exists(data + u'/' + QLatin1String(name)), name);
        QCOMPARE(wide(), QStringList());

        // The empty name stands for the data folder itself. The result is checked, since without
        // the wider mode the rest of the test would prove nothing.
        for (const char *name : {"", "/outbox"})
            QVERIFY(::chmod(QFile::encodeName(data + QLatin1String(name)).constData(), 0755) == 0);
        for (const char *name : {"/store.sqlite", "/store.sqlite-wal", "/store.sqlite-shm", "/store.lock"})
            ::chmod(QFile::encodeName(data + QLatin1String(name)).constData(), 0644);
        // The wider modes are in place when the platform starts again, and this start has to
        // narrow them.
        platform.restart();
        // Another number than before, so the store has a real change to write, and files created
        // after the restart are checked too.
        use(QStringLiteral("555-0101"));
        QCOMPARE(wide(), QStringList());
    }

    void storageFailure()
    {
        // The data folder would have to be inside a plain file.
        QFile blocker(path(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        DeploymentConfig c = config();
        // A path below a regular file cannot be created by any user. Withdrawn permissions would
        // not stop a test that runs as root.
        c.dataDir = path(QStringLiteral("blocker/data"));

        // Making the service must not throw although its folder cannot exist. The failure comes
        // out later, through the operations that need the storage.
        auto id = make(c);
        QVERIFY(!id->currentUser());
        auto created = run(id->createAccount(QStringLiteral("ann@example.com"), QStringLiteral("secret1")));
        QCOMPARE(created.code(), QStringLiteral("internal"));
        // The message names the folder, so whoever runs the app can see which path is at fault.
        QVERIFY2(created.text().contains(c.dataDir), qPrintable(created.text()));
        QCOMPARE(run(id->signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1"))).code(),
                 QStringLiteral("internal"));
        SUCCEEDS(id->signOut()); // nothing to end
    }
};

// Starts the tests with a QCoreApplication: they need an event loop but no display. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(IdentityTest)
#include "tst_identity.moc"
