// Invitations through the running server: an admin's invitation makes a
// one-time code for one address, mailed to it by a real SMTP server on
// 127.0.0.1 or, without one, handed to the admin; only an account with that
// address and that code joins, once. The code is kept only as a hash.
#include "../server_harness.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

#include "platform/remote/remote_invitations.h"
#include "server/pg.h"

#include <QRegularExpression>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Church = QStringLiteral("grace");

// One person on their own connection.
struct Person {
    std::shared_ptr<remote::RemoteConnection> connection;
    std::unique_ptr<remote::RemoteStore> store;
    std::unique_ptr<remote::RemoteInvitations> invitations;
    QString uid;
    QString email;
};

std::unique_ptr<Person> person(const QString &url, const QString &email)
{
    auto p = std::make_unique<Person>();
    p->connection = connectTo(url);
    p->store = std::make_unique<remote::RemoteStore>(p->connection);
    p->invitations = std::make_unique<remote::RemoteInvitations>(p->connection);
    p->email = email;
    p->uid = signUp(*p->connection, email);
    return p;
}

DocumentRef memberRef(const QString &uid) { return doc({"churches", Church, "members", uid}); }
DocumentRef inviteRef(const QString &email) { return doc({"churches", Church, "invites", email.toLower()}); }

// The batch joining makes: the membership, and the invitation used up.
WriteBatch joining(const Person &p)
{
    WriteBatch batch;
    batch.set(memberRef(p.uid),
              {{"role", "member"}, {"isAdmin", false}, {"isPastor", false}, {"email", p.email},
               {"joinedAt", serverTimestamp()}, {"updatedAt", serverTimestamp()}},
              true);
    batch.remove(inviteRef(p.email));
    return batch;
}

// The code an invitation fails with, "" when it is sent.
QString inviteFailure(Person &admin, const QString &email)
{
    try {
        await(admin.invitations->invite(Church, email));
        return {};
    } catch (const Error &e) {
        return e.code();
    }
}

QString codeIn(const QByteArray &mail)
{
    const auto m = QRegularExpression(QStringLiteral("Invitation code:\\s+([0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4})"))
                       .match(QString::fromUtf8(mail));
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

class TestServerInvitations : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;
    int m_databases = 0;

    // A server on a database of its own, mailing to `smtpPort` when given.
    std::unique_ptr<server::Server> serve(quint16 smtpPort = 0)
    {
        const QString name = QStringLiteral("invites%1").arg(++m_databases);
        if (!m_pg.createDatabase(name))
            return nullptr;
        m_db = server::PgConnection::open(m_pg.conninfo(name));
        return startServer(m_pg.conninfo(name), [&](server::ServerConfig &c) {
            if (smtpPort) {
                c.smtp.host = QStringLiteral("127.0.0.1");
                c.smtp.port = smtpPort;
                c.smtp.startTls = false;
                c.mailFrom = QStringLiteral("Grace Chapel <office@grace.example>");
            }
        });
    }

    // The admin's church, created as the app creates it.
    void createChurch(Person &admin)
    {
        WriteBatch batch;
        batch.create(doc({"churches", Church}),
                     {{"name", "Grace Chapel"}, {"createdAt", serverTimestamp()}, {"createdBy", admin.uid}});
        batch.set(memberRef(admin.uid),
                  {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Ann Admin"},
                   {"joinedAt", serverTimestamp()}, {"updatedAt", serverTimestamp()}},
                  true);
        await(admin.store->commit(std::move(batch)));
    }

    bool isMember(const QString &uid)
    {
        return m_db->exec("select 1 from corvane_documents where collection = $1 and id = $2",
                          {QStringLiteral("churches/") + Church + QStringLiteral("/members"), uid})
                   .rows()
               == 1;
    }

private slots:
    void initTestCase() { QVERIFY2(m_pg.start(), qPrintable(m_pg.failure())); }

    // Without a mail server the admin gets the code to pass on. Only the
    // invited address joins with it, once; a second code replaces the first.
    // Nothing stored or sent back later holds the code itself.
    void codeHandedToTheAdmin()
    {
        auto server = serve();
        QVERIFY(server);
        auto admin = person(server->url(), "ann@grace.org");
        auto pat = person(server->url(), "Pat@Grace.org");
        auto squatter = person(server->url(), "mo@grace.org");
        createChurch(*admin);

        QCOMPARE(inviteFailure(*admin, "pat grace.org"), QStringLiteral("invalid-email"));
        QCOMPARE(inviteFailure(*pat, "pat@grace.org"), QStringLiteral("permission-denied"));

        const Invitations::Sent first = await(admin->invitations->invite(Church, " pat@GRACE.org "));
        QCOMPARE(first.email, QStringLiteral("pat@GRACE.org"));
        QVERIFY(!first.mailed);
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$")).match(first.code).hasMatch(),
                 qPrintable(first.code));
        const qint64 week = qint64(7) * 24 * 3600 * 1000 * 1000;
        QVERIFY(qAbs(first.expiresAt.micros - (QDateTime::currentMSecsSinceEpoch() * 1000 + week)) < 60'000'000);

        const Invitations::Sent second = await(admin->invitations->invite(Church, "pat@grace.org"));
        QVERIFY(second.code != first.code);
        // Stored as a hash only.
        for (const QString &code : {first.code, second.code}) {
            QVERIFY(m_db->exec("select 1 from corvane_documents where position($1::bytea in data) > 0",
                               {code.toUtf8()})
                        .rows()
                    == 0);
            QVERIFY(m_db->exec("select 1 from corvane_documents where position($1::bytea in data) > 0",
                               {QString(code).remove(u'-').toUtf8()})
                        .rows()
                    == 0);
        }

        // Someone who only knows the address (signed up with another, or
        // nothing but the code) gets nothing.
        QCOMPARE(failureCode(squatter->invitations->join(joining(*squatter), second.code)),
                 QStringLiteral("invalid-invitation-code"));
        QCOMPARE(failureCode(pat->invitations->join(joining(*pat), first.code)), QStringLiteral("invalid-invitation-code"));
        QCOMPARE(failureCode(pat->store->commit(joining(*pat))), QStringLiteral("permission-denied"));
        QVERIFY(!isMember(pat->uid));

        await(pat->invitations->join(joining(*pat), second.code.toLower().replace(u'-', u' ')));
        QVERIFY(isMember(pat->uid));
        QVERIFY(!await(admin->store->get(inviteRef(pat->email))).exists);
    }

    // Removed, or gone by leaving, a member needs a new invitation: the one
    // they came in with was used up, and its code opens nothing.
    void removedOrLeftNeedsANewInvitation_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed by an admin") << true;
        QTest::newRow("left") << false;
    }

    void removedOrLeftNeedsANewInvitation()
    {
        QFETCH(bool, removed);
        auto server = serve();
        QVERIFY(server);
        auto admin = person(server->url(), "ann@grace.org");
        auto pat = person(server->url(), "pat@grace.org");
        createChurch(*admin);
        const QString code = await(admin->invitations->invite(Church, pat->email)).code;
        await(pat->invitations->join(joining(*pat), code));
        QVERIFY(isMember(pat->uid));

        await((removed ? admin->store : pat->store)->remove(memberRef(pat->uid)));
        QVERIFY(!isMember(pat->uid));
        QCOMPARE(failureCode(pat->invitations->join(joining(*pat), code)), QStringLiteral("invalid-invitation-code"));
        QCOMPARE(failureCode(pat->store->commit(joining(*pat))), QStringLiteral("permission-denied"));
        QCOMPARE(failureCode(pat->store->setMerge(memberRef(pat->uid), {{"role", "member"}, {"isAdmin", false},
                                                                       {"isPastor", false}})),
                 QStringLiteral("permission-denied"));
        QVERIFY(!isMember(pat->uid));

        const QString again = await(admin->invitations->invite(Church, pat->email)).code;
        await(pat->invitations->join(joining(*pat), again));
        QVERIFY(isMember(pat->uid));
    }

    // With a mail server the code goes to the invited address only: the
    // admin's answer does not carry it. A mail that cannot go gives the
    // admin the code after all, to pass on by hand.
    void codeMailedToTheAddress()
    {
        SmtpServer mail;
        auto server = serve(mail.port());
        QVERIFY(server);
        auto admin = person(server->url(), "ann@grace.org");
        auto pat = person(server->url(), "pat@grace.org");
        createChurch(*admin);

        const Invitations::Sent sent = await(admin->invitations->invite(Church, "Pat@Grace.org"));
        QVERIFY(sent.mailed);
        QCOMPARE(sent.code, QString());
        QCOMPARE(mail.messages().size(), 1);
        const SmtpServer::Message &m = mail.messages().first();
        QCOMPARE(m.from, QByteArray("office@grace.example"));
        QCOMPARE(m.recipients, QList<QByteArray>{"Pat@Grace.org"});
        QVERIFY(m.data.contains("Grace Chapel (Church ID: grace)"));
        QVERIFY2(m.data.contains("Ann Admin invited Pat@Grace.org"), m.data.constData());
        const QString code = codeIn(m.data);
        QVERIFY2(!code.isEmpty(), m.data.constData());
        await(pat->invitations->join(joining(*pat), code));
        QVERIFY(isMember(pat->uid));

        mail.options().rejectRecipientCode = 550;
        const Invitations::Sent byHand = await(admin->invitations->invite(Church, "mo@grace.org"));
        QVERIFY(!byHand.mailed);
        QVERIFY(!byHand.code.isEmpty());
        QVERIFY(!byHand.mailFailure.isEmpty());
    }

    void cleanupTestCase() { m_db.reset(); }
};

QTEST_GUILESS_MAIN(TestServerInvitations)
#include "tst_server_invitations.moc"
