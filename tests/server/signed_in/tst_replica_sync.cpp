// A replica kept in step with a real corvane-server and PostgreSQL: writes
// made offline reach the server once each, in order, after a restart too; a
// refused write is kept with its data and the replica goes back to the
// server's state; access taken away while offline empties the replica of the
// church's records; a log pruned past the replica brings a snapshot.
#include "../server_harness.h"
#include "support/test_support.h"

#include "platform/remote/replica_store.h"
#include "platform/wire/ops.h"
#include "server/pg_store.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Password = QStringLiteral("correct horse battery");

QCborMap signInArgs(const QString &email)
{
    return QCborMap{{QStringLiteral("email"), email}, {QStringLiteral("password"), Password}};
}

QCoro::Task<void> signInOn(remote::RemoteConnection *c, QString email)
{
    co_await c->call(QStringLiteral("auth.signIn"), signInArgs(email));
}

// A connection that signs in as `email` each time it connects; not opened.
std::shared_ptr<remote::RemoteConnection> unopened(const QString &url, const QString &email)
{
    auto c = std::make_shared<remote::RemoteConnection>(QUrl(url));
    remote::RemoteConnection *raw = c.get();
    c->setOnConnected([raw, email] { return signInOn(raw, email); });
    return c;
}

WriteOp op(WriteOp::Kind kind, const QString &path, const QVariantMap &data = {})
{
    return WriteOp{kind, DocumentRef(path.split(u'/')), data};
}

// The code a get fails with, or "".
QString getFailure(DocumentStore &store, const DocumentRef &ref)
{
    try {
        await(store.get(ref));
        return {};
    } catch (const Error &e) {
        return e.code();
    }
}

QStringList ids(const QuerySnapshot &snap)
{
    QStringList out;
    for (const DocumentSnapshot &d : snap.docs)
        out.append(d.id());
    out.sort();
    return out;
}

} // namespace

class TestReplicaSync : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;
    std::unique_ptr<server::Server> m_server;
    QString m_elder, m_other; // uids
    const QString m_elderEmail = QStringLiteral("elder@example.org");
    const QString m_otherEmail = QStringLiteral("other@example.org");
    std::unique_ptr<QTemporaryDir> m_dir;

    void commit(const std::vector<WriteOp> &ops) { server::PgStore(*m_db).commit(ops); }

    // Grace church with the elder as its admin, and three people.
    void seedChurch()
    {
        const QVariantMap admin{{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Eli"}};
        commit({op(WriteOp::Kind::Set, "churches/grace", {{"name", "Grace"}, {"createdBy", m_elder}}),
                op(WriteOp::Kind::Set, "churches/grace/members/" + m_elder, admin),
                op(WriteOp::Kind::Set, "users/" + m_elder, {{"churchId", "grace"}, {"email", m_elderEmail}}),
                op(WriteOp::Kind::Set, "churches/grace/people/p1", {{"name", "Ada"}}),
                op(WriteOp::Kind::Set, "churches/grace/people/p2", {{"name", "Bo"}}),
                op(WriteOp::Kind::Set, "churches/grace/people/p3", {{"name", "Cy"}})});
    }

    QStringList serverIds(const QString &collection)
    {
        QStringList out;
        for (const auto &d : server::PgStore(*m_db).query(Query(CollectionRef(collection.split(u'/')))))
            out.append(d->id);
        out.sort();
        return out;
    }

    static bool synced(const remote::ReplicaStore &r)
    {
        return r.syncState() == remote::ReplicaStore::SyncState::Synced && r.waitingCount() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = startServer(m_pg.conninfo("corvane"));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
        auto c = connectTo(m_server->url());
        m_elder = signUp(*c, m_elderEmail);
        QVERIFY(!m_elder.isEmpty());
        auto d = connectTo(m_server->url());
        m_other = signUp(*d, m_otherEmail);
        QVERIFY(!m_other.isEmpty());
    }

    void init()
    {
        m_db->exec("delete from corvane_documents");
        m_dir = std::make_unique<QTemporaryDir>();
        seedChurch();
    }

    // 100 log entries written with no server by an app that is then killed
    // (SIGKILL, its file still open), opened again still offline, then
    // connected: each entry is on the server once, committed in the order
    // written.
    void offlineWritesReachTheServerOnceInOrder()
    {
        const QString folder = m_dir->filePath("replica");
        const CollectionRef logs({"users", m_elder, "shepherding_logs"});
        QProcess writer;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("REPLICA_WRITER_FOLDER", folder);
        env.insert("REPLICA_WRITER_UID", m_elder);
        writer.setProcessEnvironment(env);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += writer.readAllStandardOutput()).contains("written"), 20000);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        QStringList written;
        QFile order(folder + ".order");
        QVERIFY(order.open(QIODevice::ReadOnly));
        written = QString::fromUtf8(order.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(written.size(), 100);

        auto connection = unopened(m_server->url(), m_elderEmail);
        auto replica = remote::ReplicaStore::open(folder, connection);
        QTRY_COMPARE(replica->waitingCount(), 100);
        QCOMPARE(await(replica->query(Query(logs))).docs.size(), size_t(100));
        const qint64 before = server::PgStore(*m_db).lastSeq();

        connection->open();
        QTRY_VERIFY_WITH_TIMEOUT(synced(*replica), 20000);
        QCOMPARE(serverIds("users/" + m_elder + "/shepherding_logs").size(), 100);
        QStringList committed;
        for (const auto &row : server::PgStore(*m_db).changesAfter(before, 100000))
            for (const QString &p : row.paths)
                committed.append(p);
        QCOMPARE(committed, written);
        // The server's timestamps replaced this computer's.
        const DocumentSnapshot first = await(replica->get(DocumentRef(written.first().split(u'/'))));
        QCOMPARE(first.data.value("at"), server::PgStore(*m_db).read(written.first())->value("at"));
    }

    // A write the server refuses: kept with its data, listed, announced; the
    // replica holds the server's document again.
    void refusedWriteIsKeptAndUndone_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("code");
        QTest::newRow("someone else's tree") << QStringLiteral("users/OTHER/followups/f1") << false
                                             << QStringLiteral("permission-denied");
        QTest::newRow("created meanwhile on the server") << QStringLiteral("churches/grace/people/p9") << true
                                                         << QStringLiteral("already-exists");
    }
    void refusedWriteIsKeptAndUndone()
    {
        QFETCH(QString, path);
        QFETCH(bool, create);
        QFETCH(QString, code);
        path.replace("OTHER", m_other);
        auto connection = unopened(m_server->url(), m_elderEmail);
        auto replica = remote::ReplicaStore::open(m_dir->filePath("replica"), connection);
        QSignalSpy refused(replica.get(), &remote::ReplicaStore::writesRefused);
        const DocumentRef ref(path.split(u'/'));
        const QVariantMap mine{{"name", "Typed by hand"}};
        if (create) {
            await(replica->create(ref, mine));
            commit({op(WriteOp::Kind::Set, path, {{"name", "Theirs"}})});
        } else {
            await(replica->set(ref, mine));
        }
        QCOMPARE(await(replica->get(ref)).data, mine);

        connection->open();
        QTRY_COMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(0).toString(), code);
        QTRY_VERIFY(synced(*replica));
        const std::vector<remote::RefusedWrite> kept = await(replica->refusedWrites());
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(kept[0].code, code);
        QCOMPARE(kept[0].writes.size(), size_t(1));
        QCOMPARE(kept[0].writes[0].ref.path(), path);
        QCOMPARE(kept[0].writes[0].data, mine);
        // What the replica holds now (a query is answered by it alone).
        QStringList held;
        for (const DocumentSnapshot &d : await(replica->query(Query(ref.parent()))).docs)
            held.append(d.id() + "=" + d.data.value("name").toString());
        const QStringList expected = create ? QStringList{"p1=Ada", "p2=Bo", "p3=Cy", "p9=Theirs"} : QStringList();
        QCOMPARE(held, expected);
        await(replica->forgetRefused(kept[0].number));
        QVERIFY(await(replica->refusedWrites()).empty());
    }

    // The elder's access is taken away while he is offline, with an edit of
    // a person waiting: on reconnecting his replica holds none of the
    // church's records, and his edit is listed as refused with its text.
    void accessRemovedWhileOffline()
    {
        const QString folder = m_dir->filePath("replica");
        const Query people(CollectionRef({"churches", "grace", "people"}));
        {
            auto connection = unopened(m_server->url(), m_elderEmail);
            auto replica = remote::ReplicaStore::open(folder, connection);
            connection->open();
            QTRY_VERIFY(synced(*replica));
            QCOMPARE(ids(await(replica->query(people))), QStringList({"p1", "p2", "p3"}));
        }
        auto connection = unopened(m_server->url(), m_elderEmail);
        auto replica = remote::ReplicaStore::open(folder, connection);
        await(replica->setMerge(DocumentRef({"churches", "grace", "people", "p1"}), {{"notes", "Visited Tuesday"}}));
        commit({op(WriteOp::Kind::Delete, "churches/grace/members/" + m_elder)});

        connection->open();
        QTRY_VERIFY(synced(*replica));
        QTRY_VERIFY(await(replica->query(people)).docs.empty());
        const Query churches(CollectionRef(QStringList{"churches"}));
        QVERIFY(await(replica->query(churches)).docs.empty());
        // Asked for, the church is the server's to refuse.
        QCOMPARE(getFailure(*replica, DocumentRef(QStringList{"churches", "grace"})), QStringLiteral("permission-denied"));
        QVERIFY(await(replica->get(DocumentRef({"users", m_elder}))).exists);
        const std::vector<remote::RefusedWrite> kept = await(replica->refusedWrites());
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(kept[0].writes[0].data.value("notes").toString(), QStringLiteral("Visited Tuesday"));
    }

    // Changes made while the app was closed, with the log pruned past it:
    // a snapshot brings the replica to exactly what the server holds.
    void prunedLogBringsASnapshot()
    {
        const QString folder = m_dir->filePath("replica");
        const Query people(CollectionRef({"churches", "grace", "people"}));
        {
            auto connection = unopened(m_server->url(), m_elderEmail);
            auto replica = remote::ReplicaStore::open(folder, connection);
            connection->open();
            QTRY_VERIFY(synced(*replica));
        }
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p4", {{"name", "Di"}})});
        commit({op(WriteOp::Kind::Delete, "churches/grace/people/p2")});
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p1", {{"name", "Ada Lovelace"}})});
        server::PgStore(*m_db).pruneChanges(0);
        auto connection = unopened(m_server->url(), m_elderEmail);
        auto replica = remote::ReplicaStore::open(folder, connection);
        connection->open();
        QTRY_VERIFY(synced(*replica));
        QTRY_COMPARE(ids(await(replica->query(people))), QStringList({"p1", "p3", "p4"}));
        QCOMPARE(await(replica->get(DocumentRef({"churches", "grace", "people", "p1"}))).data.value("name").toString(),
                 QStringLiteral("Ada Lovelace"));
        QCOMPARE(replica->syncedSeq(), server::PgStore(*m_db).lastSeq());
    }

    // Two elders offline edit one person, different fields and then the same
    // one: once both are back, both computers hold the same document, with
    // both fields, the later arrival at the server winning the shared one.
    void twoEldersOfflineEndWithTheSameDocument()
    {
        const QVariantMap admin{{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Oda"}};
        commit({op(WriteOp::Kind::Set, "churches/grace/members/" + m_other, admin),
                op(WriteOp::Kind::Set, "users/" + m_other, {{"churchId", "grace"}, {"email", m_otherEmail}})});
        const DocumentRef p1({"churches", "grace", "people", "p1"});
        auto ca = unopened(m_server->url(), m_elderEmail);
        auto cb = unopened(m_server->url(), m_otherEmail);
        auto a = remote::ReplicaStore::open(m_dir->filePath("a"), ca);
        auto b = remote::ReplicaStore::open(m_dir->filePath("b"), cb);
        ca->open();
        cb->open();
        QTRY_VERIFY(synced(*a) && synced(*b));
        QTRY_VERIFY(await(b->get(p1)).exists);

        // Both go offline (their connections go), and write.
        a.reset();
        b.reset();
        ca = unopened(m_server->url(), m_elderEmail);
        cb = unopened(m_server->url(), m_otherEmail);
        a = remote::ReplicaStore::open(m_dir->filePath("a"), ca);
        b = remote::ReplicaStore::open(m_dir->filePath("b"), cb);
        await(a->setMerge(p1, {{"phone", "555-0101"}}));
        await(b->setMerge(p1, {{"email", "ada@example.org"}}));
        await(a->setMerge(p1, {{"name", "Ada (A)"}}));
        await(b->setMerge(p1, {{"name", "Ada (B)"}}));

        ca->open();
        QTRY_VERIFY(synced(*a));
        cb->open();
        QTRY_VERIFY(synced(*b));
        const QVariantMap expected{{"name", "Ada (B)"}, {"phone", "555-0101"}, {"email", "ada@example.org"}};
        QTRY_COMPARE(await(a->get(p1)).data, expected);
        QTRY_COMPARE(await(b->get(p1)).data, expected);
        QCOMPARE(*server::PgStore(*m_db).read("churches/grace/people/p1"), expected);
    }

    // The server stopped while a replica uploads, some answers lost with it,
    // and started again: every entry is on the server once, in the order
    // written, and the replica's listen carries on.
    void serverRestartedDuringUploads()
    {
        auto own = startServer(m_pg.conninfo("corvane"));
        const quint16 port = own->port();
        auto connection = unopened(own->url(), m_elderEmail);
        auto replica = remote::ReplicaStore::open(m_dir->filePath("replica"), connection);
        connection->open();
        QTRY_VERIFY(synced(*replica));
        QObject context;
        int delivered = 0;
        const CollectionRef logs({"users", m_elder, "shepherding_logs"});
        Subscription sub = replica->listen(Query(logs), &context, [&](const QuerySnapshot &s) { delivered = int(s.size()); });

        const qint64 before = server::PgStore(*m_db).lastSeq();
        QStringList written;
        for (int i = 0; i < 60; ++i)
            written.append(await(replica->add(logs, {{"n", i}})).path());
        QTRY_VERIFY(replica->waitingCount() < 45);
        own.reset();
        QTRY_COMPARE(replica->syncState(), remote::ReplicaStore::SyncState::Offline);
        QVERIFY(replica->waitingCount() > 0);
        own = startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
        QTRY_VERIFY_WITH_TIMEOUT(synced(*replica), 20000);

        QStringList committed;
        for (const auto &row : server::PgStore(*m_db).changesAfter(before, 100000))
            for (const QString &p : row.paths)
                committed.append(p);
        QCOMPARE(committed, written);
        QCOMPARE(delivered, 60);
        // Another's entry after the restart reaches the listen.
        commit({op(WriteOp::Kind::Set, logs.path() + "/late", {{"n", 60}})});
        QTRY_COMPARE(delivered, 61);
    }

    // Another elder's change reaches an open listen on the replica, and a
    // local write shows at once, before the server has it.
    void liveChangesReachListens()
    {
        auto connection = unopened(m_server->url(), m_elderEmail);
        auto replica = remote::ReplicaStore::open(m_dir->filePath("replica"), connection);
        connection->open();
        QTRY_VERIFY(synced(*replica));
        QObject context;
        QStringList seen;
        Subscription sub = replica->listen(Query(CollectionRef({"churches", "grace", "people"})), &context,
                                           [&](const QuerySnapshot &s) { seen = ids(s); });
        QTRY_COMPARE(seen, QStringList({"p1", "p2", "p3"}));
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p7", {{"name", "Gil"}})});
        QTRY_COMPARE(seen, QStringList({"p1", "p2", "p3", "p7"}));
        await(replica->set(DocumentRef({"churches", "grace", "people", "p8"}), {{"name", "Hal"}}));
        QTRY_COMPARE(seen, QStringList({"p1", "p2", "p3", "p7", "p8"}));
        QTRY_VERIFY(synced(*replica));
        QCOMPARE(serverIds("churches/grace/people"), QStringList({"p1", "p2", "p3", "p7", "p8"}));
    }
};

// The app that writes offline and is killed: 100 log entries added to a
// replica with no server, their paths noted beside it, "written" said, then
// it waits to be killed.
int writeOfflineAndWait(const QString &folder, const QString &uid)
{
    auto replica = remote::ReplicaStore::open(folder, nullptr);
    QFile order(folder + ".order");
    if (!order.open(QIODevice::WriteOnly))
        return 1;
    const CollectionRef logs({"users", uid, "shepherding_logs"});
    for (int i = 0; i < 100; ++i) {
        const DocumentRef ref = await(replica->add(logs, {{"n", i}, {"at", serverTimestamp()}}));
        order.write(ref.path().toUtf8() + '\n');
    }
    order.close();
    std::fputs("written\n", stdout);
    std::fflush(stdout);
    QCoreApplication::exec();
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsSet("REPLICA_WRITER_FOLDER"))
        return writeOfflineAndWait(qEnvironmentVariable("REPLICA_WRITER_FOLDER"), qEnvironmentVariable("REPLICA_WRITER_UID"));
    TestReplicaSync test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_replica_sync.moc"
