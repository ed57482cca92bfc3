// The mail sender used for password-reset mails, against a small SMTP server
// on 127.0.0.1.

#include "platform/error.h"
#include "platform/identity/smtp_client.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

using namespace corvane;
using corvane::test::SmtpServer;
using corvane::test::SmtpServerOptions;

namespace {

// Fills in only what reaching the test server takes. The login stays unset, and tests that need
// one, or a shorter timeout, change the returned copy.
smtp::Settings settingsFor(const SmtpServer &server)
{
    smtp::Settings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.timeoutMs = 5000;
    s.startTls = false; // the test server speaks no TLS
    return s;
}

// Shared by the coroutine that sends and the function that waits for it. An empty error means
// success only once done is true; before that it says nothing.
struct SendOutcome {
    bool done = false;
    std::optional<Error> error;
};

// The parameters are taken by value because a coroutine outlives the call that started it. Its
// frame then owns the settings, recipients and message at every suspension, even when runSend()
// was given temporaries.
QCoro::Task<void> sendInto(smtp::Settings settings, QList<QByteArray> to, QByteArray message,
                           std::shared_ptr<SendOutcome> out)
{
    // Only Error is caught. Any other exception would skip the line that sets done, and runSend()
    // would then report the send as a hang.
    try {
        co_await smtp::send(settings, "from@example.com", to, message);
    } catch (const Error &e) {
        out->error = e;
    }
    // Set last, after any error is stored, since runSend() reads the outcome as soon as it sees
    // this flag.
    out->done = true;
}

// Runs one send to its end; a send that never ends fails with "hang".
SendOutcome runSend(const smtp::Settings &settings, const QList<QByteArray> &to = {"to@example.com"},
                    const QByteArray &message = "Subject: x\r\n\r\nbody\r\n")
{
    auto out = std::make_shared<SendOutcome>();
    auto task = sendInto(settings, to, message, out);
    // The code "hang" differs from the "unavailable" that the failure tests expect, so a stuck
    // send can't pass for an ordinary delivery failure.
    if (!test::spinUntil([&] { return out->done; }, 30000))
        out->error = Error::service(QStringLiteral("hang"), QStringLiteral("the send never ended"));
    return *out;
}

} // namespace

class SmtpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each row pairs a body with its form on the wire: every line ends in CRLF, and a line that
    // starts with a dot gets one more.
    void dotStuff_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // Nothing in gives nothing out; no line end is made up for an empty body.
        QTest::newRow("empty") << QByteArray() << QByteArray();
        // The missing line end is added because the lone dot that closes an SMTP message has to
        // stand on a line of its own.
        QTest::newRow("no final line end") << QByteArray("a") << QByteArray("a\r\n");
        QTest::newRow("bare LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("CRLF kept") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n");
        QTest::newRow("leading dot") << QByteArray(".hidden\n") << QByteArray("..hidden\r\n");
        // Sent as it is, this line would end the message early and b would be taken for a command.
        // Doubled, it passes as text.
        QTest::newRow("a line that is one dot") << QByteArray("a\r\n.\r\nb") << QByteArray("a\r\n..\r\nb\r\n");
        QTest::newRow("two dots") << QByteArray("..x") << QByteArray("...x\r\n");
        // The second line starts with a space, so its dot is not a leading one and stays single.
        QTest::newRow("inner dots untouched") << QByteArray("a.b\n x.") << QByteArray("a.b\r\n x.\r\n");
    }
    void dotStuff()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(smtp::dotStuff(input), expected);
    }

    void addressOf_data()
    {
        QTest::addColumn<QString>("mailbox");
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("name and address") << "Corvane <no-reply@corvane.local>" << QByteArray("no-reply@corvane.local");
        QTest::newRow("bare") << " a@b.example " << QByteArray("a@b.example");
        // The first angle bracket belongs to the quoted name. Taking the text inside the first
        // pair would give b instead of the address.
        QTest::newRow("quoted name with brackets") << "\"A <b>\" <c@d.example>" << QByteArray("c@d.example");
    }
    void addressOf()
    {
        QFETCH(QString, mailbox);
        QFETCH(QByteArray, address);
        QCOMPARE(smtp::addressOf(mailbox), address);
    }

    // A whole conversation: multi-line replies, login, two recipients, and a
    // body whose dotted lines survive the trip unchanged.
    void deliversMessage()
    {
        SmtpServerOptions options;
        options.multilineGreeting = true;
        options.user = "mailer";
        options.password = "s3cret pass";
        SmtpServer server(options);

        smtp::Settings s = settingsFor(server);
        s.user = QStringLiteral("mailer");
        s.password = QStringLiteral("s3cret pass");
        // A relay without TLS is only spoken to when STARTTLS is turned off.
        s.startTls = false;

        // Mixes CRLF headers with bare LF lines, three kinds of dotted line and an unfinished last
        // line, so one message goes through line-end repair and dot doubling together.
        const QByteArray message = "Subject: dots\r\n\r\n.starts with a dot\n.\n..two\nend";
        const SendOutcome sent = runSend(s, {"a@example.com", "b@example.com"}, message);
        QVERIFY2(!sent.error, sent.error ? qPrintable(sent.error->message()) : "");

        // Two recipients share one message: a single delivery with two RCPT commands, not one
        // delivery each.
        QCOMPARE(server.messages().size(), 1);
        const auto &m = server.messages().first();
        QCOMPARE(m.from, QByteArray("from@example.com"));
        QCOMPARE(m.recipients, (QList<QByteArray>{"a@example.com", "b@example.com"}));
        // This is the body after the server has taken the extra dots off. The lines are as they
        // were written, apart from LF having become CRLF and the last line having gained its
        // ending.
        QCOMPARE(m.data, QByteArray("Subject: dots\r\n\r\n.starts with a dot\r\n.\r\n..two\r\nend\r\n"));
        // This is the body as it crossed the wire: "." travelled as "..", and "..two" as "...two".
        QCOMPARE(m.rawData, QByteArray("Subject: dots\r\n\r\n..starts with a dot\r\n..\r\n...two\r\nend\r\n"));
        QCOMPARE(m.authMechanism, QByteArray("PLAIN"));
        QCOMPARE(m.authUser, QByteArray("mailer"));
        QCOMPARE(m.authPassword, QByteArray("s3cret pass"));
        QVERIFY(server.commands().first().startsWith("EHLO "));
        // The client closes the session with QUIT instead of just dropping the connection.
        QCOMPARE(server.commands().last(), QByteArray("QUIT"));
        QVERIFY(!server.commands().contains("STARTTLS"));
    }

    // STARTTLS asked for and not offered (or stripped by someone on the way):
    // the mail is refused before a sender, a recipient or a password goes out,
    // with a login or without, on this machine or not.
    void startTlsRequiredWhenConfigured_data()
    {
        QTest::addColumn<QString>("user");
        QTest::newRow("no login") << QString();
        QTest::newRow("with login") << QStringLiteral("mailer");
    }
    void startTlsRequiredWhenConfigured()
    {
        QFETCH(QString, user);
        SmtpServerOptions options;
        // The server has a login set up in both rows, so only the client's settings differ between
        // them.
        options.user = "mailer";
        options.password = "s3cret";
        SmtpServer server(options);
        smtp::Settings s = settingsFor(server);
        s.startTls = true;
        s.user = user;
        s.password = user.isEmpty() ? QString() : QStringLiteral("s3cret");

        const SendOutcome sent = runSend(s);
        QVERIFY(sent.error);
        QCOMPARE(sent.error->code(), QStringLiteral("unavailable"));
        // Many failures share the code "unavailable". The text shows that the send stopped over
        // STARTTLS and not, say, over a refused login.
        QVERIFY2(sent.error->message().contains(QLatin1String("STARTTLS")), qPrintable(sent.error->message()));
        QVERIFY(server.messages().isEmpty());
        // Looks at what actually reached the server. Commands such as EHLO are fine, since the
        // client has to ask what is offered before it can refuse.
        for (const QByteArray &command : server.commands()) {
            QVERIFY2(!command.startsWith("MAIL") && !command.startsWith("RCPT") && !command.startsWith("AUTH"),
                     command.constData());
        }
    }

    void authMechanism_data()
    {
        QTest::addColumn<QList<QByteArray>>("offered");
        QTest::addColumn<QByteArray>("used");
        QTest::newRow("plain only") << QList<QByteArray>{"PLAIN"} << QByteArray("PLAIN");
        QTest::newRow("login only") << QList<QByteArray>{"LOGIN"} << QByteArray("LOGIN");
        // LOGIN is listed first here and PLAIN is still expected, so the choice follows the
        // client's preference and not the server's order.
        QTest::newRow("plain preferred") << QList<QByteArray>{"LOGIN", "PLAIN"} << QByteArray("PLAIN");
    }
    void authMechanism()
    {
        QFETCH(QList<QByteArray>, offered);
        QFETCH(QByteArray, used);
        SmtpServerOptions options;
        options.authMechanisms = offered;
        options.user = "u@example.com";
        options.password = "pw";
        SmtpServer server(options);
        smtp::Settings s = settingsFor(server);
        s.user = QStringLiteral("u@example.com");
        s.password = QStringLiteral("pw");
        const SendOutcome sent = runSend(s);
        QVERIFY2(!sent.error, sent.error ? qPrintable(sent.error->message()) : "");
        QCOMPARE(server.messages().size(), 1);
        QCOMPARE(server.messages().first().authMechanism, used);
        // Checked for both mechanisms because they carry the login differently: PLAIN packs name
        // and password into one base64 string, while LOGIN sends each on its own.
        QCOMPARE(server.messages().first().authUser, QByteArray("u@example.com"));
        QCOMPARE(server.messages().first().authPassword, QByteArray("pw"));
    }

    // Each way a delivery can fail ends in "unavailable", names the server,
    // carries what went wrong, never shows the password, and does not hang.
    void failures_data()
    {
        // The first column is a keyword that failures() turns into server options or client
        // settings. The second is a piece of text that the resulting error message must contain.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong login") << "wrong-password" << "535";
        QTest::newRow("no auth offered") << "no-auth" << "neither AUTH PLAIN nor AUTH LOGIN";
        QTest::newRow("recipient refused") << "reject-rcpt" << "550 5.1.1 No such user here";
        QTest::newRow("message refused") << "reject-data" << "554";
        // The server advertises STARTTLS and then answers the command with 454. The client has to
        // give up there and not carry on unencrypted.
        QTest::newRow("STARTTLS offered but broken") << "starttls" << "454";
        QTest::newRow("hang-up at DATA") << "hangup" << "closed";
        QTest::newRow("server never answers") << "silent" << "did not answer";
        QTest::newRow("nobody listening") << "closed-port" << "connecting failed";
    }
    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);

        SmtpServerOptions options;
        options.user = "mailer";
        options.password = "right";
        // Holds the login and TLS choice for a while, because the port is known only once the
        // server exists, and the server can be built only after its options are settled.
        smtp::Settings base;
        base.user = QStringLiteral("mailer");
        base.password = QStringLiteral("right");
        base.startTls = false;
        if (setup == QLatin1String("wrong-password"))
            base.password = QStringLiteral("pa55-wrong");
        else if (setup == QLatin1String("no-auth"))
            options.authMechanisms.clear();
        else if (setup == QLatin1String("reject-rcpt"))
            options.rejectRecipientCode = 550;
        else if (setup == QLatin1String("reject-data"))
            options.rejectDataCode = 554;
        else if (setup == QLatin1String("starttls"))
            options.offerStartTls = true, base.startTls = true;
        else if (setup == QLatin1String("hangup"))
            options.hangUpAt = "DATA";
        else if (setup == QLatin1String("silent"))
            options.silent = true;

        // The options go in at construction, so each case above has to be applied before this
        // line.
        SmtpServer server(options);
        smtp::Settings s = settingsFor(server);
        s.user = base.user;
        s.password = base.password;
        s.startTls = base.startTls;
        // This row can end only by running out of time, so the wait is cut from 5000 to 300.
        if (setup == QLatin1String("silent"))
            s.timeoutMs = 300;
        if (setup == QLatin1String("closed-port")) {
            // Listening on port 0 lets the system pick a free port. Closing the socket again
            // leaves a number on which nothing answers, while the SMTP server keeps its own port.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            s.port = probe.serverPort();
            probe.close();
        }

        const std::optional<Error> failure = runSend(s).error;
        QVERIFY(failure.has_value());
        QCOMPARE(failure->code(), QStringLiteral("unavailable"));
        QVERIFY2(failure->message().contains(expected), qPrintable(failure->message()));
        // Uses s.port and not server.port(), because the closed-port row has pointed the client
        // elsewhere.
        QVERIFY2(failure->message().contains(QStringLiteral("127.0.0.1:%1").arg(s.port)), qPrintable(failure->message()));
        QVERIFY(!failure->message().contains(s.password));
        // AUTH LOGIN sends the password as plain base64, which anyone can decode, so an error that
        // quoted that line would give the password away just as the clear text would.
        QVERIFY(!failure->message().contains(QString::fromLatin1(s.password.toUtf8().toBase64())));
        // Proves that the client did try STARTTLS, so the failure came from the server's answer
        // and not from a refusal made beforehand.
        if (setup == QLatin1String("starttls"))
            QVERIFY(server.commands().contains("STARTTLS"));
    }

    // Command injection through an address is refused before anything is sent.
    void refusesUnsafeAddresses()
    {
        SmtpServer server;
        smtp::Settings s = settingsFor(server);
        for (const QByteArray &bad : {QByteArray("a@b.example>\r\nRCPT TO:<c@d.example"), QByteArray("x y@z.example"),
                                      QByteArray()}) {
            const SendOutcome sent = runSend(s, {bad});
            QVERIFY(sent.error);
            QCOMPARE(sent.error->code(), QStringLiteral("unavailable"));
        }
        // One server serves the whole loop, so a count of zero covers all three addresses: each
        // was turned down before a connection was even opened.
        QCOMPARE(server.connectionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(SmtpTest)
#include "tst_smtp.moc"
