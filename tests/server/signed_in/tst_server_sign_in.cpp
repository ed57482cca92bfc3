// Signing in and up on the running server, as a client on 127.0.0.1 does:
// an unknown address answers as a wrong password does; wrong passwords slow
// that address down without locking its owner out, and without holding up
// anyone else; and one client address has only so many attempts.
#include "../server_harness.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Password = QStringLiteral("correct horse battery");

struct Answer {
    QString code; // "" when it succeeded
    QString text;
};

Answer answerOf(QCoro::Task<QCborValue> &&task)
{
    try {
        await(std::move(task), std::chrono::seconds(60));
        return {};
    } catch (const Error &e) {
        return {e.code(), e.message()};
    }
}

QCoro::Task<QCborValue> attempt(remote::RemoteConnection &c, const char *op, const QString &email,
                                const QString &password)
{
    return c.call(QString::fromLatin1(op),
                  QCborMap{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
}

} // namespace

class TestServerSignIn : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    int m_databases = 0;

    std::unique_ptr<server::Server> serve(const std::function<void(server::ServerConfig &)> &tweak = {})
    {
        const QString name = QStringLiteral("signin%1").arg(++m_databases);
        if (!m_pg.createDatabase(name))
            return nullptr;
        return startServer(m_pg.conninfo(name), tweak);
    }

private slots:
    void initTestCase() { QVERIFY2(m_pg.start(), qPrintable(m_pg.failure())); }

    // Nothing in the answer tells an address with an account from one
    // without.
    void unknownAddressAnswersAsAWrongPassword()
    {
        auto server = serve();
        QVERIFY(server);
        auto c = connectTo(server->url());
        signUp(*c, QStringLiteral("ann@example.org"), Password);
        const Answer wrong = answerOf(attempt(*c, "auth.signIn", "ann@example.org", "not the password"));
        const Answer unknown = answerOf(attempt(*c, "auth.signIn", "nobody@example.org", "not the password"));
        QCOMPARE(wrong.code, QStringLiteral("invalid-credential"));
        QCOMPARE(unknown.code, wrong.code);
        QCOMPARE(unknown.text, wrong.text);
    }

    // Five wrong passwords from anywhere slow the address down: the next
    // attempt waits before it is checked, and with the right password it
    // then signs in. Meanwhile another address is served at once.
    void wrongPasswordsSlowTheAddressDownWithoutLockingItsOwnerOut()
    {
        auto server = serve();
        QVERIFY(server);
        auto attacker = connectTo(server->url());
        auto owner = connectTo(server->url());
        auto bystander = connectTo(server->url());
        signUp(*owner, QStringLiteral("ann@example.org"), Password);
        signUp(*bystander, QStringLiteral("bo@example.org"), Password);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(answerOf(attempt(*attacker, "auth.signIn", "ann@example.org", "guess")).code,
                     QStringLiteral("invalid-credential"));

        QElapsedTimer clock;
        clock.start();
        QCoro::Task<QCborValue> ownerIn = attempt(*owner, "auth.signIn", "Ann@Example.org", Password);
        QCOMPARE(answerOf(attempt(*bystander, "auth.signIn", "bo@example.org", Password)).code, QString());
        const qint64 bystanderMs = clock.elapsed();
        const Answer in = answerOf(std::move(ownerIn));
        const qint64 ownerMs = clock.elapsed();
        QCOMPARE(in.code, QString());
        QVERIFY2(ownerMs >= 1000, qPrintable(QString::number(ownerMs)));
        QVERIFY2(bystanderMs < ownerMs, qPrintable(QStringLiteral("%1 / %2").arg(bystanderMs).arg(ownerMs)));

        // The right password started the count afresh.
        clock.restart();
        QCOMPARE(answerOf(attempt(*owner, "auth.signIn", "ann@example.org", Password)).code, QString());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    // One client address has only so many sign-ins and sign-ups, whatever
    // the connection; past them the answer comes at once, before any work.
    void attemptsPerClientAddress()
    {
        auto server = serve([](server::ServerConfig &c) {
            c.signInsPerClient = 3;
            c.signUpsPerClient = 2;
        });
        QVERIFY(server);
        auto a = connectTo(server->url());
        auto b = connectTo(server->url());
        QCOMPARE(answerOf(attempt(*a, "auth.signUp", "ann@example.org", Password)).code, QString());
        QCOMPARE(answerOf(attempt(*b, "auth.signUp", "bo@example.org", Password)).code, QString());
        const Answer thirdUp = answerOf(attempt(*a, "auth.signUp", "cy@example.org", Password));
        QCOMPARE(thirdUp.code, QStringLiteral("too-many-requests"));
        QVERIFY2(thirdUp.text.startsWith(QStringLiteral("Too many new accounts from this network.")), qPrintable(thirdUp.text));

        for (int i = 0; i < 3; ++i)
            QCOMPARE(answerOf(attempt(i % 2 ? *a : *b, "auth.signIn", "ann@example.org", Password)).code, QString());
        const Answer fourthIn = answerOf(attempt(*b, "auth.signIn", "ann@example.org", Password));
        QCOMPARE(fourthIn.code, QStringLiteral("too-many-requests"));
        QVERIFY2(fourthIn.text.startsWith(QStringLiteral("Too many sign-in attempts from this network.")),
                 qPrintable(fourthIn.text));
    }
};

QTEST_GUILESS_MAIN(TestServerSignIn)
#include "tst_server_sign_in.moc"
