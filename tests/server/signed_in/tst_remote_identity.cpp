// Accounts on the team server through RemoteIdentity: a real corvane-server
// (in this program) on a real PostgreSQL, a small SMTP server on 127.0.0.1 for
// the reset mail. Failures are compared with local accounts case by case: the
// app shows the same code and text whichever place holds the records.
#include "../server_harness.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

#include "platform/clock.h"
#include "platform/identity/local_identity.h"
#include "platform/remote/remote_identity.h"
#include "server/pg.h"
#include "server/server_accounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;
using remote::RemoteIdentity;

namespace {

const QString Known = QStringLiteral("known@example.org");
const QString KnownPassword = QStringLiteral("secret1");

int fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The code and text a failed operation ends with ("" when it succeeded).
template<typename T>
QPair<QString, QString> outcome(QCoro::Task<T> &&task)
{
    try {
        if constexpr (std::is_void_v<T>)
            await(std::move(task), 30s);
        else
            (void)await(std::move(task), 30s);
        return {};
    } catch (const Error &e) {
        return {e.code(), e.message()};
    }
}

// Records every auth state delivered to it.
struct AuthSpy {
    QObject context;
    QList<std::optional<User>> seen;
    Subscription sub;
    explicit AuthSpy(Identity &id)
    {
        sub = id.onAuthStateChanged(&context, [this](const std::optional<User> &u) { seen.append(u); });
    }
};

QString tokenIn(const QByteArray &mail)
{
    const auto m = QRegularExpression(QStringLiteral("reset-password\\?token=([A-Za-z0-9_-]+)")).match(QString::fromUtf8(mail));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class TestRemoteIdentity : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    SmtpServer m_smtp;
    std::unique_ptr<server::Server> m_server;
    QTemporaryDir m_dir;
    FixedClock m_clock;
    std::unique_ptr<LocalIdentity> m_local;

    QString sessionFile(const QString &name) const { return m_dir.filePath(QStringLiteral("sessions/") + name); }

    // The server sends no mail here: its worker threads cannot run the SMTP
    // client yet (see resetMailThroughTheServer).
    std::unique_ptr<server::Server> serve(quint16 port = 0)
    {
        return startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = serve();

        DeploymentConfig local;
        local.dataDir = m_dir.filePath(QStringLiteral("local"));
        local.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        local.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
        m_clock.set(QDateTime::currentDateTime());
        m_local = std::make_unique<LocalIdentity>(local, m_clock);

        // The same account in both places.
        (void)await(m_local->createAccount(Known, KnownPassword), 30s);
        await(m_local->signOut());
        RemoteIdentity remote(connectTo(m_server->url()), sessionFile(QStringLiteral("setup")));
        (void)await(remote.createAccount(Known, KnownPassword), 30s);
        await(remote.signOut());
    }

    void failuresMatchLocalAccounts_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("email"); // the reset token for "confirm"
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code"); // "" = succeeds
        // What the team server answers instead, where it does not tell
        // whether an address has an account; "": the same as local accounts.
        QTest::addColumn<QString>("teamCode");

        QTest::newRow("create: no @") << "create" << "ann.example.com" << "longenough" << "invalid-email" << "";
        QTest::newRow("create: header injection") << "create" << "ann@example.com\r\nBcc: x@y.z" << "longenough"
                                                  << "invalid-email" << "";
        QTest::newRow("create: empty") << "create" << "" << "longenough" << "invalid-email" << "";
        QTest::newRow("create: five characters") << "create" << "ann@example.com" << "12345" << "weak-password" << "";
        QTest::newRow("create: taken, other case") << "create" << "KNOWN@Example.org" << "other-pw"
                                                   << "email-already-in-use" << "";
        QTest::newRow("sign in: unknown") << "signIn" << "nobody@example.org" << "secret1" << "user-not-found"
                                          << "invalid-credential";
        QTest::newRow("sign in: wrong password") << "signIn" << "known@example.org" << "Secret1" << "wrong-password"
                                                 << "invalid-credential";
        QTest::newRow("sign in: bad e-mail") << "signIn" << "ann@" << "secret1" << "invalid-email" << "";
        QTest::newRow("reset: bad e-mail") << "reset" << "ann example.com" << "" << "invalid-email" << "";
        // (This server has no mail server, and says so for any address.)
        QTest::newRow("reset: unknown") << "reset" << "nobody@example.org" << "" << "user-not-found" << "unavailable";
        QTest::newRow("confirm: unknown token") << "confirm" << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
                                                << "newsecret" << "invalid-action-code" << "";
        QTest::newRow("confirm: unknown token and weak password") << "confirm" << "AAAA" << "123"
                                                                  << "invalid-action-code" << "";
        QTest::newRow("rename: signed out") << "rename" << "" << "" << "no-current-user" << "";
    }
    void failuresMatchLocalAccounts()
    {
        QFETCH(QString, operation);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(QString, teamCode);

        RemoteIdentity remote(connectTo(m_server->url()), sessionFile(QStringLiteral("table")));
        QList<QPair<QString, QString>> got;
        for (Identity *id : {static_cast<Identity *>(m_local.get()), static_cast<Identity *>(&remote)}) {
            if (operation == QLatin1String("create"))
                got.append(outcome(id->createAccount(email, password)));
            else if (operation == QLatin1String("signIn"))
                got.append(outcome(id->signIn(email, password)));
            else if (operation == QLatin1String("reset"))
                got.append(outcome(id->sendPasswordResetEmail(email)));
            else if (operation == QLatin1String("confirm"))
                got.append(outcome(id->confirmPasswordReset(email, password)));
            else
                got.append(outcome(id->updateDisplayName(QStringLiteral("Ann"))));
            QVERIFY(!id->currentUser());
        }
        QCOMPARE(got[0].first, code);
        if (!teamCode.isEmpty()) {
            QCOMPARE(got[1].first, teamCode);
            return;
        }
        QCOMPARE(got[1].first, got[0].first);
        QCOMPARE(got[1].second, got[0].second);
    }

    void signUpStateChangesAndDisplayName()
    {
        RemoteIdentity a(connectTo(m_server->url()), sessionFile(QStringLiteral("a")));
        AuthSpy spy(a);
        QVERIFY(spy.seen.isEmpty()); // never inside the call
        QTRY_COMPARE(spy.seen.size(), 1);
        QVERIFY(!spy.seen[0]);

        const User ann = await(a.createAccount(QStringLiteral("  Ann@Example.com "), QStringLiteral("secret1")), 30s);
        QCOMPARE(ann.email, QStringLiteral("Ann@Example.com")); // trimmed, case kept
        QVERIFY(!ann.displayName);
        QCOMPARE(a.currentUser(), ann);
        QTRY_COMPARE(spy.seen.size(), 2);
        QCOMPARE(spy.seen[1], ann);

        // A name is read at once, and by the same account on another machine.
        await(a.updateDisplayName(QStringLiteral("Ann Lee")));
        QCOMPARE(a.currentUser()->displayName, QStringLiteral("Ann Lee"));
        RemoteIdentity b(connectTo(m_server->url()), sessionFile(QStringLiteral("b")));
        QCOMPARE(await(b.signIn(QStringLiteral("ann@example.com"), QStringLiteral("secret1")), 30s).displayName,
                 QStringLiteral("Ann Lee"));
        await(a.updateDisplayName(std::nullopt));
        QVERIFY(b.currentUser()->displayName);
        await(b.reload());
        QVERIFY(!b.currentUser()->displayName);

        // Signing out on one machine leaves the other's session.
        await(a.signOut());
        QVERIFY(!a.currentUser());
        QTRY_COMPARE(spy.seen.size(), 3);
        QVERIFY(!spy.seen[2]);
        QVERIFY(!QFile::exists(sessionFile(QStringLiteral("a"))));
        await(b.reload());
        QCOMPARE(b.currentUser()->uid, ann.uid);
        spin(50);
        QCOMPARE(spy.seen.size(), 3); // a new name is no sign-in
    }

    void sessionIsPrivateAndResumedOnEveryConnect()
    {
        auto own = serve();
        const quint16 port = own->port();
        const QString file = sessionFile(QStringLiteral("kept"));
        User bea;
        {
            RemoteIdentity first(connectTo(own->url()), file);
            bea = await(first.createAccount(QStringLiteral("bea@example.org"), QStringLiteral("bea-secret")), 30s);
        }
        QCOMPARE(fileMode(file), 0600);
        QCOMPARE(fileMode(QFileInfo(file).absolutePath()), 0700);
        const QByteArray saved = readFile(file);
        QVERIFY(!saved.contains("bea-secret"));

        // A new start knows the user at once; the server takes the session back.
        auto connection = std::make_shared<remote::RemoteConnection>(QUrl(own->url()));
        RemoteIdentity again(connection, file);
        QCOMPARE(again.currentUser()->uid, bea.uid);
        AuthSpy spy(again);
        connection->open();
        QTRY_COMPARE(spy.seen.size(), 1);
        QCOMPARE(spy.seen[0]->uid, bea.uid);
        remote::RemoteStore store(connection);
        const DocumentRef note = doc({"users", bea.uid, "notes", "n1"});
        await(store.set(note, {{"v", 1}}));

        QObject context;
        QList<DocumentSnapshot> seen;
        Subscription listen = store.listen(note, &context, [&](const DocumentSnapshot &s) { seen.append(s); });
        QTRY_COMPARE(seen.size(), 1);

        // The server goes: calls fail at once and say so; the session stays.
        own.reset();
        QTRY_VERIFY(!connection->isConnected());
        const auto offline = outcome(again.updateDisplayName(QStringLiteral("Bea")));
        QCOMPARE(offline.first, QStringLiteral("unavailable"));
        QVERIFY2(offline.second.contains(QLatin1String("127.0.0.1")), qPrintable(offline.second));
        QCOMPARE(again.currentUser()->uid, bea.uid);

        // Back again: the session is resumed before the listen reopens, so the
        // listen (the user's own records) delivers without a sign-in.
        own = serve(port);
        QTRY_VERIFY_WITH_TIMEOUT(connection->isConnected(), 15000);
        await(store.set(note, {{"v", 2}}));
        QTRY_VERIFY(!seen.isEmpty() && seen.last().data.value("v") == QVariant(qint64(2)));
        QCOMPARE(spy.seen.size(), 1);
    }

    // Revoked by the operator (or by a new password), or gone while the app
    // was closed: the app is signed out, never left on a dead session.
    void aSessionTheServerNoLongerKnowsSignsOut()
    {
        const QString file = sessionFile(QStringLiteral("revoked"));
        QString uid;
        auto connection = connectTo(m_server->url());
        auto first = std::make_unique<RemoteIdentity>(connection, file);
        uid = await(first->createAccount(QStringLiteral("cal@example.org"), QStringLiteral("cal-secret")), 30s).uid;
        AuthSpy spy(*first);
        QTRY_COMPARE(spy.seen.size(), 1);

        auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
        server::ServerAccounts(*db, {}).revokeSessions(uid);

        // The server tells the connection, and the user is signed out at once.
        QTRY_COMPARE(spy.seen.size(), 2);
        QVERIFY(!spy.seen[1]);
        QVERIFY(!first->currentUser());
        QVERIFY(!QFile::exists(file));

        // A saved session that was revoked meanwhile: the app starts signed out,
        // never on the stale user.
        uid = await(first->signIn(QStringLiteral("cal@example.org"), QStringLiteral("cal-secret")), 30s).uid;
        first.reset();
        server::ServerAccounts(*db, {}).revokeSessions(uid);
        RemoteIdentity later(connectTo(m_server->url()), file);
        AuthSpy laterSpy(later);
        QTRY_COMPARE(laterSpy.seen.size(), 1);
        QVERIFY(!laterSpy.seen[0]);
        QVERIFY(!later.currentUser());
    }

    void resetMailThroughTheServer()
    {
        const QString email = QStringLiteral("dee@example.org");
        RemoteIdentity elsewhere(connectTo(m_server->url()), sessionFile(QStringLiteral("dee-elsewhere")));
        (void)await(elsewhere.createAccount(email, QStringLiteral("dee-secret")), 30s);

        // A server without mail says so.
        RemoteIdentity here(connectTo(m_server->url()), sessionFile(QStringLiteral("dee")));
        const auto noMail = outcome(here.sendPasswordResetEmail(email));
        QCOMPARE(noMail.first, QStringLiteral("unavailable"));
        QVERIFY(!noMail.second.isEmpty());

        // The mail, sent by the server's accounts on this thread (the server's
        // workers cannot run the SMTP client yet), carries the code.
        auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
        server::AccountsConfig config;
        config.smtp.host = QStringLiteral("127.0.0.1");
        config.smtp.port = m_smtp.port();
        config.smtp.startTls = false;
        config.mailFrom = QStringLiteral("Corvane <no-reply@example.org>");
        server::ServerAccounts(*db, config).sendPasswordReset(email);
        QCOMPARE(m_smtp.messages().size(), 1);
        const QString token = tokenIn(m_smtp.messages().last().data);
        QVERIFY(!token.isEmpty());

        await(here.confirmPasswordReset(token, QStringLiteral("dee-new-secret")), 30s);
        QCOMPARE(outcome(here.confirmPasswordReset(token, QStringLiteral("dee-other"))).first,
                 QStringLiteral("invalid-action-code")); // used up
        QCOMPARE(outcome(here.signIn(email, QStringLiteral("dee-secret"))).first, QStringLiteral("invalid-credential"));
        QCOMPARE(await(here.signIn(email, QStringLiteral("dee-new-secret")), 30s).email, email);
        // The new password ended the session on the other machine.
        QTRY_VERIFY(!elsewhere.currentUser());
    }

    void cleanupTestCase()
    {
        m_server.reset();
        m_local.reset();
    }
};

QTEST_GUILESS_MAIN(TestRemoteIdentity)
#include "tst_remote_identity.moc"
