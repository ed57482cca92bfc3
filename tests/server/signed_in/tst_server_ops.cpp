// What keeps a running server honest over time: sessions that end while their
// connection is open, the change log kept short, and the operator's commands
// on the server program.
#include "../server_harness.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

#include "server/document_cache.h"
#include "server/pg_store.h"
#include "server/server_accounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <sodium.h>

#include <numeric>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Password = QStringLiteral("correct horse battery");

template<typename T>
QString codeOf(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
        return {};
    } catch (const Error &e) {
        return e.code();
    }
}

// An open listen on one of the account's own documents, and what it saw.
struct Watch {
    QObject context;
    QList<DocumentSnapshot> seen;
    QStringList errors;
    Subscription sub;
    Watch(remote::RemoteStore &store, const DocumentRef &ref)
    {
        sub = store.listen(ref, &context, [this](const DocumentSnapshot &s) { seen.append(s); },
                           [this](const Error &e) { errors.append(e.code()); });
    }
};

} // namespace

class TestServerOps : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;
    std::unique_ptr<server::Server> m_a, m_b;

    server::ServerAccounts accounts()
    {
        return server::ServerAccounts(*m_db, {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE});
    }

    // Runs the server program with the command; its exit code (-1: it did not end).
    int runProgram(const QString &config, const QStringList &args, QString *output)
    {
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/corvane-ops-XXXXXX.ini"));
        if (!file.open())
            return -1;
        file.write(config.toUtf8());
        file.flush();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../src/server/corvane-server"),
                QStringList{file.fileName()} + args);
        // The event loop runs meanwhile: the servers and the mail server of this test answer.
        const bool ended = spinUntil([&] { return p.state() == QProcess::NotRunning; }, 30000);
        if (output)
            *output = QString::fromLocal8Bit(p.readAll());
        if (!ended) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString configFor(quint16 port, const QString &extra = {}) const
    {
        return QStringLiteral("[server]\nlisten = 127.0.0.1:%1\n[database]\nconninfo = %2\n%3")
            .arg(port)
            .arg(m_pg.conninfo("corvane"), extra);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_a = startServer(m_pg.conninfo("corvane"));
        m_b = startServer(m_pg.conninfo("corvane"));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
    }

    // Sessions revoked elsewhere (here: straight through the accounts, as an
    // operator's tool does) end on every server's open connections at once:
    // their listens end "unauthenticated", nothing more is delivered, and
    // requests are refused until the client signs in again. Another
    // account's connection goes on.
    void revokedSessionEndsOnOpenConnections()
    {
        auto onA = connectTo(m_a->url());
        const QString uid = signUp(*onA, "revoked@example.org");
        auto onB = connectTo(m_b->url());
        await(onB->call("auth.signIn", QCborMap{{"email", "revoked@example.org"}, {"password", Password}}));
        auto bystander = connectTo(m_a->url());
        const QString otherUid = signUp(*bystander, "bystander@example.org");
        remote::RemoteStore a(onA), b(onB), other(bystander);

        const DocumentRef ref = doc({"users", uid, "notes", "n"});
        const DocumentRef otherRef = doc({"users", otherUid, "notes", "n"});
        Watch wa(a, ref), wb(b, ref), wo(other, otherRef);
        QTRY_VERIFY(wa.seen.size() == 1 && wb.seen.size() == 1 && wo.seen.size() == 1);

        QCOMPARE(accounts().revokeSessions(uid), 2);
        QTRY_COMPARE(wa.errors, QStringList{"unauthenticated"});
        QTRY_COMPARE(wb.errors, QStringList{"unauthenticated"});
        QCOMPARE(codeOf(a.get(ref)), QStringLiteral("unauthenticated"));
        QCOMPARE(codeOf(b.set(ref, {{"v", 1}})), QStringLiteral("unauthenticated"));
        QCOMPARE(codeOf(b.query(Query(ref.parent()))), QStringLiteral("unauthenticated"));
        QVERIFY(onA->isConnected());

        // Written behind their backs: nobody of the ended sessions hears of it.
        server::PgStore(*m_db).commit({WriteOp{WriteOp::Kind::Set, ref, {{"v", 2}}},
                                       WriteOp{WriteOp::Kind::Set, otherRef, {{"v", 2}}}});
        QTRY_COMPARE(wo.seen.size(), 2);
        spin(200);
        QCOMPARE(wa.seen.size(), 1);
        QCOMPARE(wb.seen.size(), 1);
        QVERIFY(wo.errors.isEmpty());

        // Signed in again, the same connection works.
        await(onA->call("auth.signIn", QCborMap{{"email", "revoked@example.org"}, {"password", Password}}));
        QCOMPARE(await(a.get(ref)).data.value("v"), QVariant(qint64(2)));
    }

    // Each server keeps the collections it has read in memory. A write
    // through the other server, or straight into the database, is in the
    // next read; a merge on a server whose copy is stale keeps the fields
    // written elsewhere; a server's own writes bring its copy forward.
    void keptCollectionsFollowWritesFromElsewhere()
    {
        auto onA = connectTo(m_a->url());
        const QString uid = signUp(*onA, "copies@example.org");
        auto onB = connectTo(m_b->url());
        await(onB->call("auth.signIn", QCborMap{{"email", "copies@example.org"}, {"password", Password}}));
        remote::RemoteStore a(onA), b(onB);
        const CollectionRef notes = collection({"users", uid, "notes"});
        const DocumentRef x = notes.doc("x");
        auto onEach = [&](remote::RemoteStore &store) {
            QStringList out;
            for (const DocumentSnapshot &d : await(store.query(Query(notes).orderBy("n"))).docs) {
                QStringList fields;
                for (auto it = d.data.cbegin(); it != d.data.cend(); ++it)
                    fields.append(it.key() + u'=' + it.value().toString());
                out.append(d.id() + u':' + fields.join(u','));
            }
            return out.join(u' ');
        };

        await(a.set(x, {{"n", 1}, {"v", 1}}));
        QCOMPARE(onEach(b), QStringLiteral("x:n=1,v=1"));
        await(a.set(x, {{"n", 1}, {"v", 2}}));
        QCOMPARE(onEach(b), QStringLiteral("x:n=1,v=2"));
        server::PgStore(*m_db).commit({WriteOp{WriteOp::Kind::Set, x, {{"n", 1}, {"v", 3}}}});
        QCOMPARE(onEach(b), QStringLiteral("x:n=1,v=3"));

        QCOMPARE(onEach(b), QStringLiteral("x:n=1,v=3")); // b's copy is current
        await(a.setMerge(x, {{"w", 1}}));
        await(a.set(notes.doc("y"), {{"n", 2}}));
        await(b.setMerge(x, {{"u", 1}}));
        QCOMPARE(onEach(a), QStringLiteral("x:n=1,u=1,v=3,w=1 y:n=2"));
        QCOMPARE(onEach(b), QStringLiteral("x:n=1,u=1,v=3,w=1 y:n=2"));

        // Own writes, many at once and one by one, while the copy is current.
        WriteBatch batch;
        for (int i = 0; i < 3; ++i)
            batch.set(notes.doc(QStringLiteral("b%1").arg(i)), {{"n", 10 - i}});
        batch.remove(x);
        await(b.commit(std::move(batch)));
        await(b.update(notes.doc("b0"), {{"v", 7}}));
        QCOMPARE(onEach(b), QStringLiteral("y:n=2 b2:n=8 b1:n=9 b0:n=10,v=7"));
        QCOMPARE(onEach(a), QStringLiteral("y:n=2 b2:n=8 b1:n=9 b0:n=10,v=7"));
        QCOMPARE(codeOf(b.update(x, {{"v", 1}})), QStringLiteral("not-found"));
        QCOMPARE(codeOf(b.create(notes.doc("b1"), {{"n", 0}})), QStringLiteral("already-exists"));
        QCOMPARE(onEach(b), QStringLiteral("y:n=2 b2:n=8 b1:n=9 b0:n=10,v=7"));
    }

    // A session that runs out while its connection is open ends the same way,
    // found by the server's regular check.
    void expiredSessionEndsOnOpenConnections()
    {
        auto brief = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) {
            c.sessionLifetimeSecs = 2;
            c.sessionCheckSecs = 1;
        });
        auto conn = connectTo(brief->url());
        const QString uid = signUp(*conn, "brief@example.org");
        remote::RemoteStore store(conn);
        const DocumentRef ref = doc({"users", uid, "notes", "n"});
        Watch w(store, ref);
        QTRY_COMPARE(w.seen.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.errors, QStringList{"unauthenticated"}, 10000);
        QCOMPARE(codeOf(store.get(ref)), QStringLiteral("unauthenticated"));
    }

    // The change log loses its old rows on the server's timer; listens on
    // every server go on, and the newest row stays.
    void changeLogIsPruned()
    {
        auto pruning = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) {
            c.changeRetentionSecs = 1;
            c.pruneEverySecs = 1;
        });
        auto conn = connectTo(pruning->url());
        const QString uid = signUp(*conn, "prune@example.org");
        remote::RemoteStore store(conn);
        const DocumentRef ref = doc({"users", uid, "notes", "n"});
        for (int i = 0; i < 3; ++i)
            await(store.set(ref, {{"v", i}}));
        const qint64 last = server::PgStore(*m_db).lastSeq();
        auto rowsUpTo = [&](qint64 seq) {
            return m_db->exec("select count(*) from corvane_changes where seq <= $1", {seq}).integer(0, 0);
        };
        QVERIFY(rowsUpTo(last) >= 3);
        QTRY_VERIFY_WITH_TIMEOUT(rowsUpTo(last) == 1, 15000);
        QCOMPARE(server::PgStore(*m_db).lastSeq(), last);

        // Listens on this server and on another one still deliver.
        auto elsewhere = connectTo(m_a->url());
        await(elsewhere->call("auth.signIn", QCborMap{{"email", "prune@example.org"}, {"password", Password}}));
        remote::RemoteStore other(elsewhere);
        Watch here(store, ref), there(other, ref);
        QTRY_VERIFY(here.seen.size() == 1 && there.seen.size() == 1);
        await(store.set(ref, {{"v", 10}}));
        QTRY_VERIFY(here.seen.size() == 2 && there.seen.size() == 2);
        QCOMPARE(there.seen[1].data.value("v"), QVariant(qint64(10)));
    }

    // A client's writes are applied in the order it sent them, even when it
    // does not wait for one before sending the next (the server runs them
    // on several threads).
    void writesApplyInTheOrderSent()
    {
        auto conn = connectTo(m_a->url());
        const QString uid = signUp(*conn, "order@example.org");
        remote::RemoteStore store(conn);
        const DocumentRef ref = doc({"users", uid, "notes", "n"});
        // A big batch, then a small write to one of its documents: run side
        // by side, the small one would be through first and then be undone.
        for (int round = 0; round < 3; ++round) {
            WriteBatch big;
            for (int i = 0; i < 449; ++i)
                big.set(doc({"users", uid, "bulk", QString::number(i)}), {{"n", i}, {"pad", QString(100, u'x')}});
            big.set(ref, {{"v", round * 2 + 1}});
            std::vector<QCoro::Task<void>> writes;
            writes.push_back(store.commit(std::move(big)));
            writes.push_back(store.setMerge(ref, {{"v", round * 2 + 2}}));
            for (auto &w : writes)
                await(std::move(w));
            QCOMPARE(await(store.get(ref)).data.value("v"), QVariant(qint64(round * 2 + 2)));
        }
    }

    // Writers at once on one database, with and without kept copies: merges
    // into one document lose no field, a create wins once, and batches over
    // the same documents never deadlock one another.
    void concurrentWritersLoseNothingAndNeverDeadlock()
    {
        constexpr int Writers = 3, Rounds = 60, Spread = 40;
        server::DocumentCache cache(64 << 20);
        const DocumentRef shared = doc({"stress", "shared"});
        std::vector<QStringList> failures(Writers);
        std::vector<int> created(Writers, 0);
        std::vector<std::thread> threads;
        for (int w = 0; w < Writers; ++w) {
            threads.emplace_back([&, w] {
                auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
                server::PgStore store(*db, 0, w < 2 ? &cache : nullptr);
                for (int r = 0; r < Rounds; ++r) {
                    std::vector<WriteOp> batch{
                        WriteOp{WriteOp::Kind::SetMerge, shared, {{QStringLiteral("w%1r%2").arg(w).arg(r), r}}}};
                    // The same documents as the others, in an order of its own.
                    static const int steps[Writers] = {7, 11, 13}; // (each a permutation of 0..Spread-1)
                    for (int k = 0; k < Spread; ++k) {
                        const int id = (k * steps[w] + r) % Spread;
                        batch.push_back(WriteOp{WriteOp::Kind::SetMerge, doc({"stress", QStringLiteral("d%1").arg(id)}),
                                                {{QStringLiteral("w%1").arg(w), r}}});
                    }
                    try {
                        store.commit(std::move(batch));
                    } catch (const Error &e) {
                        failures[w].append(e.code());
                    }
                    try {
                        store.commit({WriteOp{WriteOp::Kind::Create, doc({"stress", QStringLiteral("once%1").arg(r)}),
                                              {{QStringLiteral("by"), w}}}});
                        ++created[w];
                    } catch (const Error &e) {
                        if (e.code() != QLatin1String("already-exists"))
                            failures[w].append(e.code());
                    }
                }
            });
        }
        for (auto &t : threads)
            t.join();
        for (const QStringList &f : failures)
            QCOMPARE(f, QStringList());
        QCOMPARE(std::accumulate(created.begin(), created.end(), 0), Rounds);

        server::PgStore store(*m_db);
        const QVariantMap merged = store.get(shared).data;
        QCOMPARE(merged.size(), Writers * Rounds);
        for (int k = 0; k < Spread; ++k) {
            const QVariantMap d = store.get(doc({"stress", QStringLiteral("d%1").arg(k)})).data;
            QCOMPARE(d.size(), Writers);
            for (int w = 0; w < Writers; ++w)
                QCOMPARE(d.value(QStringLiteral("w%1").arg(w)), QVariant(qint64(Rounds - 1)));
        }
    }

    // The operator's commands, run as the server program on its config file.
    void operatorCommands()
    {
        // Two churches with members, written straight to the database.
        const QVariantMap member{{"role", "member"}};
        server::PgStore(*m_db).commit({
            WriteOp{WriteOp::Kind::Set, doc({"churches", "grace"}), {{"name", "Grace Chapel"}}},
            WriteOp{WriteOp::Kind::Set, doc({"churches", "grace", "members", "u1"}), member},
            WriteOp{WriteOp::Kind::Set, doc({"churches", "grace", "members", "u2"}), member},
            WriteOp{WriteOp::Kind::Set, doc({"churches", "grace", "people", "p1"}), {{"name", "Ada"}}},
            WriteOp{WriteOp::Kind::Set, doc({"churches", "hope"}), {{"name", "Hope"}}},
            WriteOp{WriteOp::Kind::Set, doc({"churches", "hope", "members", "u3"}), member},
        });
        QString out;
        QCOMPARE(runProgram(configFor(1), {"churches"}, &out), 0);
        QCOMPARE(out, QStringLiteral("grace\t2\tGrace Chapel\nhope\t1\tHope\n2 churches\n"));

        // Revoking through the program ends the sessions on this test's servers.
        auto conn = connectTo(m_b->url());
        const QString uid = signUp(*conn, "Operator.Target@example.org");
        remote::RemoteStore store(conn);
        Watch w(store, doc({"users", uid, "notes", "n"}));
        QTRY_COMPARE(w.seen.size(), 1);
        QCOMPARE(runProgram(configFor(1), {"revoke-sessions", "operator.target@EXAMPLE.org"}, &out), 0);
        QCOMPARE(out, QStringLiteral("ended 1 session of operator.target@EXAMPLE.org\n"));
        QTRY_COMPARE(w.errors, QStringList{"unauthenticated"});
        QCOMPARE(runProgram(configFor(1), {"revoke-sessions", "nobody@example.org"}, &out), 1);
        QVERIFY2(out.contains("nobody@example.org"), qPrintable(out));

        // A reset mail goes out through the configured mail server.
        SmtpServer smtp;
        const QString mail = QStringLiteral("[smtp]\nhost = 127.0.0.1\nport = %1\nstarttls = false\n"
                                            "from = Corvane <ops@example.org>\nreset_link = https://x.example/r?t=\n")
                                 .arg(smtp.port());
        QCOMPARE(runProgram(configFor(1, mail), {"reset-password", "operator.target@example.org"}, &out), 0);
        QCOMPARE(smtp.messages().size(), 1);
        QCOMPARE(smtp.messages()[0].recipients, QList<QByteArray>{"Operator.Target@example.org"});
        QVERIFY(smtp.messages()[0].data.contains("https://x.example/r?t="));
        QCOMPARE(runProgram(configFor(1), {"reset-password", "operator.target@example.org"}, &out), 1);
        QVERIFY2(out.contains("no mail server"), qPrintable(out));

        // Health: all three parts answer; a server that is not there, or a
        // database that is not there, fails it.
        QCOMPARE(runProgram(configFor(m_a->port()), {"health"}, &out), 0);
        QVERIFY2(out.startsWith("database: ok\nschema: ok\nserver: ok"), qPrintable(out));
        QTcpServer closed; // a port with nobody serving on it
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        QCOMPARE(runProgram(configFor(deadPort), {"health"}, &out), 1);
        QVERIFY2(out.contains("server: not answering"), qPrintable(out));
        const QString noDb = QStringLiteral("[server]\nlisten = 127.0.0.1:%1\n[database]\nconninfo = %2\n")
                                 .arg(m_a->port())
                                 .arg(m_pg.conninfo("missing"));
        QCOMPARE(runProgram(noDb, {"health"}, &out), 1);
        QVERIFY2(out.startsWith("database: "), qPrintable(out));
        QVERIFY2(!out.startsWith("database: ok"), qPrintable(out));

        // Wrong use says how to use it.
        QCOMPARE(runProgram(configFor(1), {"revoke-sessions"}, &out), 2);
        QCOMPARE(runProgram(configFor(1), {"drop-everything"}, &out), 2);
        QVERIFY(out.contains("usage:"));
    }

    void cleanupTestCase()
    {
        m_a.reset();
        m_b.reset();
        m_db.reset();
    }
};

QTEST_GUILESS_MAIN(TestServerOps)
#include "tst_server_ops.moc"
