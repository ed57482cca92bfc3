// Password reset through the running server: the mail goes to a real SMTP
// server on 127.0.0.1 and its link sets the password; a mail server that
// stalls, refuses or is not there gets a clear answer in time, and the
// server goes on serving meanwhile.
#include "../server_harness.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

#include "server/pg.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString OldPassword = QStringLiteral("correct horse battery");
const QString NewPassword = QStringLiteral("staple paper clip");
const QString ResetLink = QStringLiteral("https://team.example.org/reset?token=");

struct Answer {
    QCborValue result;
    QString code; // "" when it succeeded
    QString text;
};

Answer answerOf(QCoro::Task<QCborValue> &&task)
{
    try {
        return {await(std::move(task)), {}, {}};
    } catch (const Error &e) {
        return {{}, e.code(), e.message()};
    }
}

QCoro::Task<QCborValue> call(remote::RemoteConnection &c, const char *op, QCborMap args)
{
    return c.call(QString::fromLatin1(op), std::move(args));
}

QCborMap credentials(const QString &email, const QString &password)
{
    return QCborMap{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}

QString tokenIn(const QByteArray &mail)
{
    const auto m = QRegularExpression(QRegularExpression::escape(ResetLink) + QStringLiteral("([A-Za-z0-9_-]{43})"))
                       .match(QString::fromUtf8(mail));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class TestServerPasswordReset : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;

    // A server that sends its mail to 127.0.0.1:port, with one worker: a
    // request that held it would hold up every other.
    std::unique_ptr<server::Server> mailingServer(quint16 port, int mailLimitMs = 60000)
    {
        return startServer(m_pg.conninfo("corvane"), [&](server::ServerConfig &c) {
            c.workers = 1;
            c.smtp.host = QStringLiteral("127.0.0.1");
            c.smtp.port = port;
            c.smtp.startTls = false; // the test mail server speaks no TLS
            c.smtp.totalTimeoutMs = mailLimitMs;
            c.mailFrom = QStringLiteral("Grace Chapel <office@grace.example>");
            c.resetLink = ResetLink;
        });
    }

    qint64 resetTokensOf(const QString &uid)
    {
        return m_db->exec("SELECT count(*) FROM account_reset_tokens WHERE uid = $1", {uid}).integer(0, 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
    }

    // Asked for by someone who is not signed in (they forgot the password),
    // the mail arrives with a link whose token sets a new password once; the
    // account's open session ends and only the new password signs in.
    void resetMailSetsTheNewPassword()
    {
        SmtpServer mail;
        auto server = mailingServer(mail.port());
        auto owner = connectTo(server->url());
        const QString uid = signUp(*owner, QStringLiteral("Ruth.Hale@example.org"), OldPassword);
        const QString oldToken =
            await(call(*owner, "auth.signIn", credentials("ruth.hale@example.org", OldPassword))).toMap().value("token").toString();

        auto visitor = connectTo(server->url());
        const Answer sent =
            answerOf(call(*visitor, "auth.sendPasswordReset", {{QStringLiteral("email"), "RUTH.HALE@example.org"}}));
        QVERIFY2(sent.code.isEmpty(), qPrintable(sent.code + ": " + sent.text));
        QVERIFY(sent.result.isMap());
        QTRY_COMPARE(mail.messages().size(), 1);
        const auto &message = mail.messages().first();
        QCOMPARE(message.from, QByteArray("office@grace.example"));
        QCOMPARE(message.recipients, QList<QByteArray>{"Ruth.Hale@example.org"});
        QVERIFY(message.data.contains("\r\nTo: Ruth.Hale@example.org\r\n"));
        const QString token = tokenIn(message.data);
        QVERIFY2(!token.isEmpty(), message.data.constData());
        QCOMPARE(resetTokensOf(uid), 1);

        const auto confirm = [&](const QString &password) {
            return answerOf(call(*visitor, "auth.confirmPasswordReset",
                                 {{QStringLiteral("token"), token}, {QStringLiteral("password"), password}}));
        };
        const Answer confirmed = confirm(NewPassword);
        QVERIFY2(confirmed.code.isEmpty(), qPrintable(confirmed.code + ": " + confirmed.text));
        QCOMPARE(confirm(QStringLiteral("another new one")).code, QStringLiteral("invalid-action-code"));

        const Answer signedIn = answerOf(call(*visitor, "auth.signIn", credentials("ruth.hale@example.org", NewPassword)));
        QVERIFY2(signedIn.code.isEmpty(), qPrintable(signedIn.code + ": " + signedIn.text));
        QCOMPARE(signedIn.result.toMap().value("uid").toString(), uid);
        QCOMPARE(answerOf(call(*visitor, "auth.signIn", credentials("ruth.hale@example.org", OldPassword))).code,
                 QStringLiteral("invalid-credential"));
        QCOMPARE(answerOf(call(*owner, "auth.resume", {{QStringLiteral("token"), oldToken}})).code,
                 QStringLiteral("unauthenticated"));
    }

    void mailServerFailureIsAnsweredInTime_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("accepts the connection and never speaks") << "silent";
        QTest::newRow("nobody listens on its port") << "absent";
        QTest::newRow("refuses the message") << "refuses";
    }

    // However the mail server fails, the request is answered at once, as it
    // is for any address (how long the mail takes, or that it failed, would
    // tell that the address has an account); within the mail limit (a silent
    // server would otherwise hold it for each step's 30 s) nobody is left
    // with a usable token, and the server's one worker serves other requests
    // all along.
    void mailServerFailureIsAnsweredInTime()
    {
        QFETCH(QString, kind);
        SmtpServerOptions options;
        options.silent = kind == QLatin1String("silent");
        options.rejectDataCode = kind == QLatin1String("refuses") ? 554 : 0;
        SmtpServer mail(options);
        quint16 port = mail.port();
        if (kind == QLatin1String("absent")) {
            QTcpServer closed; // a port that was free a moment ago
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        auto server = mailingServer(port, 3000);

        auto member = connectTo(server->url());
        const QString email = QStringLiteral("%1@example.org").arg(kind);
        const QString uid = signUp(*member, email, OldPassword);
        remote::RemoteStore store(member);
        const DocumentRef note = doc({"users", uid, "notes", "n"});
        await(store.set(note, {{"v", 1}}));

        auto visitor = connectTo(server->url());
        const Answer answered = answerOf(call(*visitor, "auth.sendPasswordReset", {{QStringLiteral("email"), email}}));
        QCOMPARE(answered.code, QString());
        // Served while the mail is on its way.
        QCOMPARE(await(store.get(note)).data.value("v"), QVariant(qint64(1)));
        await(store.set(note, {{"v", 2}}));

        QTRY_COMPARE_WITH_TIMEOUT(resetTokensOf(uid), 0, 10000);
        if (kind == QLatin1String("refuses"))
            QCOMPARE(mail.messages().size(), 1); // it got the token and refused it

        // And then on as before.
        QCOMPARE(answerOf(call(*visitor, "auth.signIn", credentials(email, OldPassword))).code, QString());
        QCOMPARE(await(store.get(note)).data.value("v"), QVariant(qint64(2)));
    }

    // An address with an account and one without get the same answer; only
    // the first gets a mail. Reset mails are limited per connection and, on
    // any connection, per address, known or not.
    void answeredAlikeAndLimited()
    {
        SmtpServer mail;
        auto server = startServer(m_pg.conninfo("corvane"), [&](server::ServerConfig &c) {
            c.smtp.host = QStringLiteral("127.0.0.1");
            c.smtp.port = mail.port();
            c.smtp.startTls = false;
            c.mailFrom = QStringLiteral("Grace Chapel <office@grace.example>");
            c.resetsPerConnection = 2;
            c.resetsPerAddress = 3;
        });
        auto owner = connectTo(server->url());
        signUp(*owner, QStringLiteral("naomi@example.org"), OldPassword);
        auto reset = [](remote::RemoteConnection &c, const char *email) {
            return answerOf(call(c, "auth.sendPasswordReset", {{QStringLiteral("email"), QString::fromLatin1(email)}}));
        };

        auto a = connectTo(server->url());
        const Answer known = reset(*a, "naomi@example.org");
        const Answer unknown = reset(*a, "nobody.here@example.org");
        QCOMPARE(unknown.code, known.code);
        QCOMPARE(unknown.result, known.result);
        QCOMPARE(known.code, QString());
        QTRY_COMPARE(mail.messages().size(), 1);
        QCOMPARE(mail.messages().first().recipients, QList<QByteArray>{"naomi@example.org"});
        const Answer third = reset(*a, "someone.else@example.org");
        QCOMPARE(third.code, QStringLiteral("too-many-requests"));
        QCOMPARE(third.text, QStringLiteral("Too many password reset mails were asked for. Try again in 60 minutes."));

        auto b = connectTo(server->url());
        QCOMPARE(reset(*b, "NAOMI@example.org").code, QString());
        QCOMPARE(reset(*b, "naomi@example.org").code, QString());
        auto c = connectTo(server->url());
        const Answer fourth = reset(*c, "naomi@example.org");
        QCOMPARE(fourth.code, QStringLiteral("too-many-requests"));
        QCOMPARE(fourth.text, QStringLiteral("Too many password reset mails were asked for this address. "
                                             "Try again in 60 minutes."));
        QCOMPARE(reset(*c, "nobody.here@example.org").code, QString());
        QTRY_COMPARE(mail.messages().size(), 3);
    }

    void cleanupTestCase() { m_db.reset(); }
};

QTEST_GUILESS_MAIN(TestServerPasswordReset)
#include "tst_server_password_reset.moc"
