// Listens on corvane-server for signed-in users: across two servers on one
// database, through a reconnect, and up to the per-connection limit.
#include "../server_harness.h"
#include "support/test_support.h"

#include "platform/wire/wire.h"
#include "server/change_feed.h"
#include "server/pg.h"
#include "server/pg_store.h"

#include <QTest>

#include <atomic>

using namespace corvane;
using namespace corvane::test;

// The tests share both servers and their one database, so each signs up addresses of its own and
// keeps its documents under the uid it gets. Only the feed test needs no account and writes to a
// path of its own.
class TestServerListens : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    // Declared after m_pg, so they are destroyed before the cluster they are connected to.
    std::unique_ptr<server::Server> m_a, m_b;

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the test functions, so none of them
        // runs against a null server.
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_a = startServer(m_pg.conninfo("corvane"));
        // The account limit lies above the connection limit so that each can be reached alone: one
        // connection stops at 1000, while 1000 on one and 600 on another pass 1500 with neither
        // connection over its own limit.
        m_b = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) {
            c.maxListensPerConnection = 1000;
            c.maxListensPerAccount = 1500;
        });
    }

    void aWriteThroughOneServerReachesAListenOnTheOther()
    {
        auto onA = connectTo(m_a->url());
        const QString uid = signUp(*onA, "two@example.org");
        QVERIFY(!uid.isEmpty());
        auto onB = connectTo(m_b->url());
        // The same account, signed in on the other server.
        await(onB->call("auth.signIn", QCborMap{{"email", "two@example.org"}, {"password", "correct horse battery"}}));
        remote::RemoteStore a(onA), b(onB);

        const auto coll = collection({"users", uid, "notes"});
        QObject context;
        QList<QuerySnapshot> seen;
        QList<DocumentSnapshot> docSeen;
        // Both listens are on B and the writes below go through A, so a change can reach them only
        // by way of the shared database.
        Subscription q = b.listen(Query(coll).orderBy("n"), &context, [&](const QuerySnapshot &s) { seen.append(s); });
        Subscription d = b.listen(coll.doc("x"), &context, [&](const DocumentSnapshot &s) { docSeen.append(s); });
        // The empty first snapshots must be in before the write. Otherwise the first one could
        // already hold x, and the counts below would be one too high.
        QTRY_COMPARE(seen.size(), 1);
        QTRY_COMPARE(docSeen.size(), 1);
        QVERIFY(seen[0].empty());
        QVERIFY(!docSeen[0].exists);

        await(a.set(coll.doc("x"), {{"n", 2}}));
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(seen[1].size(), size_t(1));
        QCOMPARE(seen[1].docs[0].data.value("n"), QVariant(qint64(2)));
        QCOMPARE(seen[1].changes.size(), size_t(1));
        QTRY_COMPARE(docSeen.size(), 2);
        QVERIFY(docSeen[1].exists);

        // A write elsewhere in the collection reaches the query, not the document listen.
        await(a.set(coll.doc("y"), {{"n", 1}}));
        QTRY_COMPARE(seen.size(), 3);
        // y has n = 1 and sorts ahead of x with n = 2, so it comes first although it was written
        // last.
        QCOMPARE(seen[2].docs[0].id(), QStringLiteral("y"));
        // Gives a stray snapshot time to arrive; compared at once, the counts would hold even if
        // one was still on its way.
        spin(100);
        QCOMPARE(docSeen.size(), 2);
        QCOMPARE(seen.size(), 3);
    }

    void listensComeBackAfterTheServerReturns()
    {
        // A server of its own, because this test stops it while the other tests still need m_a and
        // m_b.
        auto own = startServer(m_pg.conninfo("corvane"));
        // Kept for the restart: the client goes on trying the URL it was given, so the new server
        // has to listen on the same port.
        const quint16 port = own->port();
        auto conn = connectTo(own->url());
        const QString email = "back@example.org", password = "correct horse battery";
        const QString uid = signUp(*conn, email, password);
        QString token;
        // After a reconnect the client signs in again before its listens reopen.
        // (The request is made outside the coroutine: GCC 12 miscompiles literals inside one.)
        const QString op = "auth.signIn";
        const QCborMap args{{"email", email}, {"password", password}};
        conn->setOnConnected([&conn, op, args]() -> QCoro::Task<void> { co_await conn->call(op, args); });
        remote::RemoteStore store(conn);
        const auto ref = doc({"users", uid, "notes", "n1"});
        QObject context;
        QList<DocumentSnapshot> seen;
        Subscription sub = store.listen(ref, &context, [&](const DocumentSnapshot &s) { seen.append(s); });
        QTRY_COMPARE(seen.size(), 1);

        own.reset();
        // The write must wait for the disconnect. Then the value 1 can only arrive through the
        // reopened listen, not through the old one.
        QTRY_VERIFY(!conn->isConnected());
        // Written through the other server while this one is down.
        auto other = connectTo(m_a->url());
        await(other->call("auth.signIn", QCborMap{{"email", email}, {"password", password}}));
        await(remote::RemoteStore(other).set(ref, {{"v", 1}}));

        own = startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() == 2, 15000);
        QCOMPARE(seen[1].data.value("v"), QVariant(qint64(1)));
        // The reopened listen should deliver the current document once; a repeated snapshot would
        // show up in this pause.
        spin(100);
        QCOMPARE(seen.size(), 2);
    }

    // A listen made as soon as the connection is up, while its hook still
    // signs in, opens once the hook is through: for the user, not for nobody.
    void aListenMadeWhileSigningInOpensForTheUser()
    {
        const QString email = "early@example.org", password = "correct horse battery";
        QString uid;
        {
            auto first = connectTo(m_a->url());
            uid = signUp(*first, email, password);
        }
        // Built by hand and not yet open, so that the hook and the connectedChanged handler are
        // both in place before the first connect.
        auto conn = std::make_shared<remote::RemoteConnection>(QUrl(m_a->url()));
        const QString op = "auth.signIn";
        const QCborMap args{{"email", email}, {"password", password}};
        // The hook is stored in the connection, so it captures a plain pointer; a shared_ptr to
        // the same connection would keep it alive for good.
        remote::RemoteConnection *c = conn.get();
        conn->setOnConnected([c, op, args]() -> QCoro::Task<void> { co_await c->call(op, args); });
        remote::RemoteStore store(conn);
        QObject context;
        QList<DocumentSnapshot> seen;
        QStringList errors;
        Subscription sub;
        QObject::connect(conn.get(), &remote::RemoteConnection::connectedChanged, &context, [&](bool up) {
            // Only the first connect makes the listen; a later one finds it active and leaves it.
            if (up && !sub.isActive())
                sub = store.listen(doc({"users", uid, "notes", "early"}), &context,
                                   [&](const DocumentSnapshot &s) { seen.append(s); },
                                   [&](const Error &e) { errors.append(e.code()); });
        });
        conn->open();
        QTRY_COMPARE(seen.size(), 1);
        spin(100);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(", ")));
    }

    void tenThousandListensFromOneClientAreCappedAndOthersGoOn()
    {
        auto greedy = connectTo(m_b->url());
        const QString uid = signUp(*greedy, "greedy@example.org");
        auto polite = connectTo(m_b->url());
        const QString other = signUp(*polite, "polite@example.org");

        remote::RemoteConnection &g = *greedy;
        int opened = 0, refused = 0;
        QString refusal;
        for (int i = 0; i < 10000; ++i) {
            // The documents don't exist and are never written, so each listen answers once, with
            // either a value or an error, and opened + refused counts answered listens.
            g.addListen("store.listenDoc", QCborMap{{"path", wire::fromSegments({"users", uid, "l", QString::number(i)})}},
                        [&](const QCborValue &) { ++opened; },
                        [&](const Error &e) {
                            ++refused;
                            refusal = e.code() + ": " + e.message();
                        });
        }
        QTRY_VERIFY_WITH_TIMEOUT(opened + refused == 10000, 60000);
        QCOMPARE(opened, 1000);
        // This prefix also fits the per-account message. The count of exactly 1000, below the
        // account's 1500, is what shows that the connection's limit applied.
        QVERIFY2(refusal.startsWith("resource-exhausted: Too many listens"), qPrintable(refusal));
        QVERIFY(greedy->isConnected());

        // Another client is served as before.
        remote::RemoteStore store(polite);
        await(store.set(doc({"users", other, "n", "a"}), {{"ok", true}}));
        QCOMPARE(await(store.get(doc({"users", other, "n", "a"}))).data.value("ok"), QVariant(true));
    }

    // One account's listens are limited over all its connections too; a
    // listen that ends makes room for another.
    void oneAccountsListensAreCappedOverItsConnections()
    {
        auto first = connectTo(m_b->url());
        const QString uid = signUp(*first, "many-windows@example.org");
        auto second = connectTo(m_b->url());
        await(second->call("auth.signIn", QCborMap{{"email", "many-windows@example.org"}, {"password", "correct horse battery"}}));
        int opened = 0, refused = 0;
        QString refusal;
        // Returns the handles in the order opened. Both connections use paths from 0 up, so the
        // second repeats documents of the first, and these count towards the limit again.
        auto open = [&](remote::RemoteConnection &c, int n) {
            QList<quint64> handles;
            for (int i = 0; i < n; ++i)
                handles.append(c.addListen("store.listenDoc",
                                           QCborMap{{"path", wire::fromSegments({"users", uid, "l", QString::number(i)})}},
                                           [&](const QCborValue &) { ++opened; },
                                           [&](const Error &e) {
                                               ++refused;
                                               refusal = e.code() + ": " + e.message();
                                           }));
            return handles;
        };
        const QList<quint64> onFirst = open(*first, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(opened == 1000, 30000);
        open(*second, 600);
        QTRY_VERIFY_WITH_TIMEOUT(opened + refused == 1600, 30000);
        // The first connection holds 1000, so 500 of the second's 600 fit and 100 are refused.
        QCOMPARE(opened, 1500);
        QVERIFY2(refusal.startsWith("resource-exhausted: Too many listens for one account"), qPrintable(refusal));

        // The count is the whole server's, so it is compared as a difference and not with 1500.
        const int before = m_b->stats().listens;
        for (int i = 0; i < 10; ++i)
            first->removeListen(onFirst[i]);
        // The server must have dropped the ten before new ones are asked for, or those could still
        // meet a full account: 1500 - 10 + 10 is just within the limit.
        QTRY_COMPARE(m_b->stats().listens, before - 10);
        opened = refused = 0;
        open(*second, 10);
        QTRY_VERIFY_WITH_TIMEOUT(opened + refused == 10, 30000);
        QCOMPARE(opened, 10);
    }

    // The change feed hears every commit, also one whose notice comes in
    // while the feed is still reading the log for the one before.
    void theFeedHearsACommitThatLandsWhileItReads()
    {
        // Declared before the feed, whose callback writes to it by reference, so it outlives the
        // feed. Being atomic, it can be set from another thread while the test polls it.
        std::atomic<qint64> heard{0};
        server::ChangeFeed feed(
            m_pg.conninfo("corvane"), [&](qint64 seq, std::vector<QString>) { heard = seq; }, [] {});
        feed.start();
        auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
        server::PgStore store(*db);
        const DocumentRef ref = doc({"feed", "pair"});
        // Whether the second notice lands during the read for the first is a matter of timing,
        // hence many rounds.
        for (int i = 0; i < 300; ++i) {
            store.commit({WriteOp{WriteOp::Kind::Set, ref, {{"i", 2 * i}}}});
            // Follows the first commit without waiting for it to be heard. Nothing else is
            // committed until this one is, so no later notice can cover up a missed one.
            const qint64 second = store.commit({WriteOp{WriteOp::Kind::Set, ref, {{"i", 2 * i + 1}}}}).seq;
            QVERIFY2(spinUntil([&] { return heard.load() >= second; }),
                     qPrintable(QStringLiteral("the second commit of pair %1 was not heard").arg(i)));
        }
    }

    void cleanupTestCase()
    {
        // Stops the servers while PostgreSQL is still running.
        m_a.reset();
        m_b.reset();
    }
};

QTEST_GUILESS_MAIN(TestServerListens)
#include "tst_server_listens.moc"
