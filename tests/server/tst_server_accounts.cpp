// Accounts on the team server, against a real, throwaway PostgreSQL cluster
// and a real SMTP server on 127.0.0.1.
#include "server/server_accounts.h"

#include "platform/identity/password_hash.h"
#include "server/pg.h"
#include "support/pg_cluster.h"
#include "support/smtp_server.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace corvane;
using namespace corvane::server;
using corvane::test::PgCluster;
using corvane::test::SmtpServer;

namespace {

struct Failure {
    QString code;
    QString text;
};

Failure failureOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const Error &e) {
        return {e.code(), e.message()};
    }
    return {};
}

// What local accounts answer in the same case: one source for both engines.
Failure expected(const Error &e) { return {e.code(), e.message()}; }

bool operator==(const Failure &a, const Failure &b) { return a.code == b.code && a.text == b.text; }
char *toString(const Failure &f) { return QTest::toString(f.code + QStringLiteral(": ") + f.text); }

QString tokenIn(const QByteArray &mail)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("reset\\?token=([A-Za-z0-9_-]{43})")).match(QString::fromUtf8(mail));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class ServerAccountsTest : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    int m_databases = 0;
    std::unique_ptr<PgConnection> m_db;
    FixedClock m_clock{qint64(1'800'000'000) * 1000 * 1000};

    AccountsConfig config(quint16 smtpPort = 0)
    {
        AccountsConfig c;
        c.pwhashOpsLimit = 1; // the smallest cost libsodium allows: tests are not about hashing speed
        c.pwhashMemLimit = 8192;
        c.clock = &m_clock;
        c.mailFrom = QStringLiteral("Corvane <no-reply@example.org>");
        c.resetLink = QStringLiteral("https://team.example.org/reset?token=");
        if (smtpPort) {
            c.smtp.host = QStringLiteral("127.0.0.1");
            c.smtp.port = smtpPort;
            c.smtp.startTls = false;
            c.smtp.timeoutMs = 5000;
        }
        return c;
    }

    QString conninfo() const { return m_pg.conninfo(QStringLiteral("accounts%1").arg(m_databases)); }

private slots:
    void initTestCase() { QVERIFY2(m_pg.start(), qPrintable(m_pg.failure())); }

    // Every case on a database of its own.
    void init()
    {
        ++m_databases;
        QVERIFY2(m_pg.createDatabase(QStringLiteral("accounts%1").arg(m_databases)), qPrintable(m_pg.failure()));
        m_db = PgConnection::open(conninfo());
        ServerAccounts::migrate(*m_db);
        ServerAccounts::migrate(*m_db); // a second start changes nothing
    }

    void cleanup() { m_db.reset(); }

    void signUpSignInAndResume()
    {
        ServerAccounts accounts(*m_db, config());
        const SessionInfo created = accounts.signUp(QStringLiteral("  Ann@Example.org "), QStringLiteral("secret1"));
        QCOMPARE(created.email, QStringLiteral("Ann@Example.org"));
        QCOMPARE(created.uid.size(), 20);
        QCOMPARE(created.token.size(), 43);
        QVERIFY(!created.displayName);

        // Only hashes are kept: the password as Argon2id, the token as its digest.
        const auto stored = m_db->exec("SELECT password_hash FROM accounts WHERE uid = $1", {created.uid});
        QVERIFY(stored.text(0, 0).startsWith(QStringLiteral("$argon2id$")));
        const auto sessions = m_db->exec("SELECT token_hash FROM account_sessions WHERE uid = $1", {created.uid});
        QCOMPARE(sessions.rows(), 1);
        QCOMPARE(sessions.bytes(0, 0), accounts::tokenHash(created.token.toLatin1()));
        QVERIFY(m_db->exec("SELECT 1 FROM account_sessions WHERE position($1::bytea in token_hash) > 0",
                           {created.token.toLatin1()}).rows() == 0);

        const std::optional<SessionInfo> resumed = accounts.resume(created.token);
        QVERIFY(resumed);
        QCOMPARE(resumed->uid, created.uid);
        QCOMPARE(resumed->email, created.email);
        QCOMPARE(resumed->token, created.token); // so the connection can sign that session out

        // Any case of the address signs in; each sign-in is a session of its own.
        const SessionInfo again = accounts.signIn(QStringLiteral("ann@EXAMPLE.org"), QStringLiteral("secret1"));
        QCOMPARE(again.uid, created.uid);
        QVERIFY(again.token != created.token);
        QVERIFY(accounts.resume(created.token));

        accounts.updateDisplayName(created.uid, QStringLiteral("Ann Lee"));
        QCOMPARE(accounts.resume(again.token)->displayName, std::optional<QString>(QStringLiteral("Ann Lee")));
        accounts.updateDisplayName(created.uid, std::nullopt);
        QVERIFY(!accounts.resume(again.token)->displayName);
        QCOMPARE(failureOf([&] { accounts.updateDisplayName(QStringLiteral("gone"), QStringLiteral("X")); }),
                 expected(accounts::userNotFound()));

        QVERIFY(!accounts.resume(QStringLiteral("not-a-token")));
        QVERIFY(!accounts.resume(QString()));
        QVERIFY(!accounts.resume(QString(5000, u'a')));
    }

    // The same codes and texts as accounts on one machine, but for a failed
    // sign-in, which says the same whether the address has an account.
    void failuresMatchLocalAccounts()
    {
        ServerAccounts accounts(*m_db, config());
        accounts.signUp(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        QCOMPARE(failureOf([&] { accounts.signUp(QStringLiteral("ANN@example.org"), QStringLiteral("other12")); }),
                 expected(accounts::emailInUse()));
        QCOMPARE(failureOf([&] { accounts.signUp(QStringLiteral("ann@"), QStringLiteral("secret1")); }),
                 expected(accounts::invalidEmail()));
        QCOMPARE(failureOf([&] { accounts.signUp(QStringLiteral("bo@example.org"), QStringLiteral("12345")); }),
                 expected(accounts::weakPassword()));
        QCOMPARE(failureOf([&] { accounts.signIn(QStringLiteral("nobody@example.org"), QStringLiteral("secret1")); }),
                 expected(accounts::invalidCredential()));
        QCOMPARE(failureOf([&] { accounts.signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret2")); }),
                 expected(accounts::invalidCredential()));
        QCOMPARE(failureOf([&] { accounts.signIn(QStringLiteral("a b@example.org"), QStringLiteral("secret1")); }),
                 expected(accounts::invalidEmail()));
        QCOMPARE(failureOf([&] { accounts.confirmPasswordReset(QStringLiteral("nope"), QStringLiteral("secret9")); }),
                 expected(accounts::invalidActionCode()));
        QCOMPARE(accounts::emailInUse().code(), QStringLiteral("email-already-in-use"));
    }

    // From the fifth failure on, each sign-in for the address waits before its
    // password is checked, twice as long each time up to a cap, for an
    // address with an account or without; attempts still running count, on
    // any instance. Never a lock: the right password signs in after the wait
    // and starts the count afresh. Old failures age out.
    void failuresSlowTheAddressDown()
    {
        ServerAccounts accounts(*m_db, config());
        accounts.signUp(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        auto other = PgConnection::open(conninfo());
        ServerAccounts second(*other, config());
        auto waits = [&](const QString &email, int attempts) {
            QList<qint64> out;
            for (int i = 0; i < attempts; ++i) {
                ServerAccounts &on = i % 2 ? second : accounts;
                const SignInAttempt a = on.beginSignIn(email);
                out.append(a.waitMicros / 1000 / 1000);
                [[maybe_unused]] const Failure f = failureOf([&] { on.finishSignIn(a, QStringLiteral("wrong!")); });
            }
            return out;
        };
        const QList<qint64> growing{0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 20, 20};
        QCOMPARE(waits(QStringLiteral("Ann@example.org"), 12), growing);
        QCOMPARE(waits(QStringLiteral("nobody@example.org"), 12), growing);
        QCOMPARE(waits(QStringLiteral("bo@example.org"), 1), QList<qint64>{0}); // another address

        const SignInAttempt right = accounts.beginSignIn(QStringLiteral("ann@example.org"));
        QCOMPARE(right.waitMicros, qint64(20) * 1000 * 1000);
        QCOMPARE(accounts.finishSignIn(right, QStringLiteral("secret1")).email, QStringLiteral("ann@example.org"));
        QCOMPARE(accounts.beginSignIn(QStringLiteral("ann@example.org")).waitMicros, 0);

        // Attempts at once: each counts the ones still running.
        QList<qint64> atOnce;
        for (int i = 0; i < 6; ++i)
            atOnce.append(second.beginSignIn(QStringLiteral("cy@example.org")).waitMicros / 1000 / 1000);
        QCOMPARE(atOnce, (QList<qint64>{0, 0, 0, 0, 0, 1}));

        m_clock.advanceMillis(qint64(signin::WindowSecs) * 1000);
        QCOMPARE(accounts.beginSignIn(QStringLiteral("nobody@example.org")).waitMicros, 0);
        QCOMPARE(m_db->exec("SELECT count(*) FROM account_signin_failures").integer(0, 0), 1);
    }

    // Sessions end when they expire, on sign-out, and all at once on revocation;
    // any instance on the database sees the same sessions.
    void sessionsExpireAndAreRevoked()
    {
        AccountsConfig c = config();
        c.sessionLifetimeSecs = 3600;
        ServerAccounts accounts(*m_db, c);
        auto other = PgConnection::open(conninfo());
        ServerAccounts second(*other, c);

        const SessionInfo a = accounts.signUp(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        QVERIFY(second.resume(a.token));
        m_clock.advanceMillis(3600 * 1000 - 1);
        QVERIFY(accounts.resume(a.token));
        m_clock.advanceMillis(1);
        QVERIFY(!accounts.resume(a.token));

        const SessionInfo b = accounts.signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        const SessionInfo c2 = second.signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        const SessionInfo d = accounts.signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        second.signOut(b.token);
        QVERIFY(!accounts.resume(b.token));
        QVERIFY(accounts.resume(c2.token));
        QCOMPARE(accounts.revokeSessions(a.uid), 2);
        QVERIFY(!second.resume(c2.token));
        QVERIFY(!second.resume(d.token));
        QCOMPARE(accounts.revokeSessions(a.uid), 0);
    }

    // The reset mail goes through the mail server with a one-time token; the
    // new password ends every session.
    void passwordResetByMail()
    {
        SmtpServer smtp;
        ServerAccounts accounts(*m_db, config(smtp.port()));
        const SessionInfo ann = accounts.signUp(QStringLiteral("Ann@Example.org"), QStringLiteral("secret1"));

        // An address without an account is answered alike; nothing is sent.
        QCOMPARE(failureOf([&] { accounts.sendPasswordReset(QStringLiteral("nobody@example.org")); }), Failure{});
        QCOMPARE(smtp.messages().size(), 0);

        accounts.sendPasswordReset(QStringLiteral("ann@example.org"));
        QCOMPARE(smtp.messages().size(), 1);
        const SmtpServer::Message &mail = smtp.messages().first();
        QCOMPARE(mail.from, QByteArray("no-reply@example.org"));
        QCOMPARE(mail.recipients, QList<QByteArray>{"Ann@Example.org"});
        const QString token = tokenIn(mail.data);
        QVERIFY2(!token.isEmpty(), mail.data.constData());
        // Stored only as a hash.
        QCOMPARE(m_db->exec("SELECT token_hash FROM account_reset_tokens").bytes(0, 0),
                 accounts::tokenHash(token.toLatin1()));

        QCOMPARE(failureOf([&] { accounts.confirmPasswordReset(token, QStringLiteral("12345")); }),
                 expected(accounts::weakPassword()));
        accounts.confirmPasswordReset(token, QStringLiteral("newsecret"));
        QVERIFY(!accounts.resume(ann.token));
        QCOMPARE(failureOf([&] { accounts.signIn(QStringLiteral("ann@example.org"), QStringLiteral("secret1")); }),
                 expected(accounts::invalidCredential()));
        QCOMPARE(accounts.signIn(QStringLiteral("ann@example.org"), QStringLiteral("newsecret")).uid, ann.uid);
        QCOMPARE(failureOf([&] { accounts.confirmPasswordReset(token, QStringLiteral("third1")); }),
                 expected(accounts::invalidActionCode()));

        // An expired token does nothing.
        accounts.sendPasswordReset(QStringLiteral("ann@example.org"));
        const QString late = tokenIn(smtp.messages().last().data);
        m_clock.advanceMillis(3600 * 1000);
        QCOMPARE(failureOf([&] { accounts.confirmPasswordReset(late, QStringLiteral("third1")); }),
                 expected(accounts::invalidActionCode()));
    }

    // A mail that does not go out leaves no usable token; a server without a
    // mail server says so and sends nothing.
    void resetMailThatFails()
    {
        SmtpServer smtp;
        smtp.options().rejectRecipientCode = 550;
        ServerAccounts accounts(*m_db, config(smtp.port()));
        accounts.signUp(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        QCOMPARE(failureOf([&] { accounts.sendPasswordReset(QStringLiteral("ann@example.org")); }).code,
                 QStringLiteral("unavailable"));
        QCOMPARE(m_db->exec("SELECT count(*) FROM account_reset_tokens").integer(0, 0), 0);

        ServerAccounts noMail(*m_db, config());
        const Failure f = failureOf([&] { noMail.sendPasswordReset(QStringLiteral("ann@example.org")); });
        QCOMPARE(f.code, QStringLiteral("unavailable"));
        QVERIFY(f.text.contains(QStringLiteral("no mail server")));
        QCOMPARE(failureOf([&] { noMail.sendPasswordReset(QStringLiteral("nobody@example.org")); }), f);
        QCOMPARE(m_db->exec("SELECT count(*) FROM account_reset_tokens").integer(0, 0), 0);
    }

    // Reset mails for one address are limited per hour, counted alike for an
    // address with an account and one without, on any instance.
    void resetMailsPerAddress()
    {
        SmtpServer smtp;
        AccountsConfig c = config(smtp.port());
        c.resetsPerAddressPerHour = 2;
        ServerAccounts accounts(*m_db, c);
        auto other = PgConnection::open(conninfo());
        ServerAccounts second(*other, c);
        accounts.signUp(QStringLiteral("ann@example.org"), QStringLiteral("secret1"));
        for (const QString email : {"ann@example.org", "nobody@example.org"}) {
            QCOMPARE(failureOf([&] { accounts.sendPasswordReset(email); }), Failure{});
            m_clock.advanceMillis(60 * 1000);
            QCOMPARE(failureOf([&] { second.sendPasswordReset(email.toUpper()); }), Failure{});
            const Failure third = failureOf([&] { accounts.sendPasswordReset(email); });
            QCOMPARE(third.code, QStringLiteral("too-many-requests"));
            QCOMPARE(third.text, QStringLiteral("Too many password reset mails were asked for this address. "
                                                "Try again in 59 minutes."));
        }
        QCOMPARE(smtp.messages().size(), 2);
        m_clock.advanceMillis(3600 * 1000);
        QCOMPARE(failureOf([&] { accounts.sendPasswordReset(QStringLiteral("ann@example.org")); }), Failure{});
        QCOMPARE(smtp.messages().size(), 3);
    }
};

QTEST_GUILESS_MAIN(ServerAccountsTest)
#include "tst_server_accounts.moc"
