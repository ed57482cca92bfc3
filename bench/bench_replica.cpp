// The team server's records kept on this computer (ReplicaStore) next to the
// embedded store they are kept in:
//   replica.query5000_vs_embedded_ratio   a 5,000-person query, replica / embedded
//   replica.listen_vs_embedded_ratio      a write until a listen on the same store
//                                         delivers it, replica / embedded
//   replica.batch450_vs_embedded_ratio    a 450-write batch (with its queue entry),
//                                         replica / embedded
//   replica.initial_sync5000_ms           a fresh replica of a church of 5,000
//                                         people, 5,000 follow-ups and 10,000 log
//                                         entries, until it is complete (loopback)
//   replica.catchup1000_ms                1,000 changes made by others while the
//                                         replica was closed, until it holds them
// Medians of Reps runs (the syncs: of SyncReps), each sync from opening the
// replica (its connection resuming a saved session) to holding the server's
// last change. PostgreSQL with fsync on; the server in this process.

#include "bench_common.h"
#include "platform/remote/replica_store.h"
#include "platform/store/embedded_store.h"
#include "server/pg_store.h"
#include "server/server_harness.h"
#include "support/pg_cluster.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace corvane;

namespace {

// People has to be a multiple of WriteBatch::MaxOperations. main fills the embedded store in whole
// batches without cutting the last one at People, and a person too many would fail the size check
// in measureLocal.
constexpr int People = 5000;
constexpr int Followups = 5000;
constexpr int Logs = 10000;
// With the step of 5 used in main, 1,000 changes land on persons 0, 5, 10 and so on to 4995, so no
// person is changed twice in one round. A larger count would wrap round and write some of them
// again.
constexpr int Changes = 1000;
constexpr int BatchSize = 450;
// Not constexpr, because main replaces it when BENCH_REPLICA_REPS is a positive number. SyncReps
// stays as it is.
int Reps = 11;
int SyncReps = 3;

[[noreturn]] void die(const QString &why) { bench::die("bench_replica", why); }
using bench::figure;
using bench::median;
using bench::msSince;

const QString Email = QStringLiteral("elder@example.org");
const QString Password = QStringLiteral("correct horse battery");

// Padded to five digits (7 gives person-00007), so that ids sort as text in the order of their
// numbers.
QString personId(int i) { return QStringLiteral("person-%1").arg(i, 5, 10, QLatin1Char('0')); }

// Between runs just the status and lastSyncedRunId differ. The status is inactive where i + run
// divides by 10: persons 0, 10, 20 in run 0, persons 9, 19, 29 in run 1. Listens recognise a write
// by lastSyncedRunId, so a run number must not be in the store already when it is waited for.
QVariantMap person(int i, int run)
{
    return {{"name", QStringLiteral("Person %1").arg(i)},
            {"householdId", QStringLiteral("household-%1").arg(i / 3)},
            {"email", QStringLiteral("p%1@example.org").arg(i)},
            {"phone", QStringLiteral("(555) 010-%1").arg(i % 10000)},
            {"address", QStringLiteral("%1 Main Street").arg(100 + i)},
            {"status", (i + run) % 10 ? "active" : "inactive"},
            {"lastSyncedRunId", QStringLiteral("run-%1").arg(run)}};
}

// The session a signed-in app keeps, resumed on each connection as the app
// resumes it (a sign-in would add a password hash to every figure).
QString Token;

// Reads Token at the time of the call, so main has to set it before the first connection opens.
QCborMap resumeArgs() { return QCborMap{{QStringLiteral("token"), Token}}; }

// The coroutine holds a bare pointer: the connection has to outlive the call.
QCoro::Task<void> resumeOn(remote::RemoteConnection *c) { co_await c->call(QStringLiteral("auth.resume"), resumeArgs()); }

// The hook captures the raw pointer, since a shared_ptr kept inside the connection's own callback
// would keep the connection alive for good. It is set before open(), so that the first connect
// resumes the session too. The session is not awaited here; callers wait for its effect through
// synced().
std::shared_ptr<remote::RemoteConnection> signedIn(const QString &url)
{
    auto c = std::make_shared<remote::RemoteConnection>(QUrl(url));
    remote::RemoteConnection *raw = c.get();
    c->setOnConnected([raw] { return resumeOn(raw); });
    c->open();
    return c;
}

// Writes straight to the database, past the server, under the uid that sign-up returned. The
// 20,003 documents are the church, its member, the user, 5,000 people, 5,000 follow-ups and 10,000
// log entries.
void seed(server::PgConnection &db, const QString &uid)
{
    std::vector<WriteOp> ops;
    // Empties ops after the commit, so that the next batch does not write the same documents
    // again.
    auto flush = [&] {
        server::PgStore(db).commit(ops);
        ops.clear();
    };
    // The path is split at each slash, so an id put into it must not contain one.
    auto add = [&](const QString &path, const QVariantMap &data) {
        ops.push_back({WriteOp::Kind::Set, DocumentRef(path.split(u'/')), data});
        if (ops.size() == size_t(WriteBatch::MaxOperations))
            flush();
    };
    add("churches/grace", {{"name", "Grace"}});
    add("churches/grace/members/" + uid, {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}});
    add("users/" + uid, {{"churchId", "grace"}, {"email", Email}});
    for (int i = 0; i < People; ++i)
        add("churches/grace/people/" + personId(i), person(i, 0));
    for (int i = 0; i < Followups; ++i)
        add(QStringLiteral("users/%1/followups/f%2").arg(uid).arg(i),
            {{"title", QStringLiteral("Call %1").arg(i)}, {"personId", personId(i)}, {"completed", i % 3 == 0}});
    // The index wraps at People, which gives each person two entries: l0 and l5000 both belong to
    // person-00000.
    for (int i = 0; i < Logs; ++i)
        add(QStringLiteral("users/%1/shepherding_logs/l%2").arg(uid).arg(i),
            {{"note", QStringLiteral("Visited and prayed, entry %1").arg(i)}, {"personId", personId(i % People)}});
    // Commits what is left over from the last full batch; without it those log entries would be
    // missing.
    flush();
}

// The sequence number ties the answer to the server's last change, which main reads before
// starting the clock. A later number counts as well, so the test is "at least".
bool synced(const remote::ReplicaStore &r, qint64 seq)
{
    return r.syncState() == remote::ReplicaStore::SyncState::Synced && r.waitingCount() == 0 && r.syncedSeq() >= seq;
}

// A write until a listen on the same store delivers it.
double listenDelay(DocumentStore &store, const CollectionRef &people, int run)
{
    QObject context;
    bool seen = false;
    int deliveries = 0;
    const QString id = personId(run % People);
    // Declared after the variables its callback writes to, so it is destroyed before them.
    Subscription sub = store.listen(DocumentRef(people.doc(id)), &context, [&](const DocumentSnapshot &s) {
        ++deliveries;
        seen = s.data.value("lastSyncedRunId").toString() == QStringLiteral("run-%1").arg(run);
    });
    // The first delivery is the document as it stands. Waiting for it keeps the cost of starting
    // the listen out of the figure.
    if (!test::spinUntil([&] { return deliveries > 0; }, 10000))
        die(QStringLiteral("a listen delivered nothing"));
    QElapsedTimer t;
    t.start();
    // The delivery may come while the write is still awaited. The clock stops once both have
    // happened, so the figure is the later of the two.
    test::await(store.set(people.doc(id), person(run % People, run)));
    if (!test::spinUntil([&] { return seen; }, 10000))
        die(QStringLiteral("a listen did not deliver a write"));
    return msSince(t);
}

struct Local {
    double query = 0, listen = 0, batch = 0;
};

// Expects exactly People documents in the collection and keeps it so, as its writes reuse existing
// ids. Listens use runs from 100 and batches runs from 200, apart from the seed's 0 and the
// catch-up's 1000 and up, so with the default Reps no listen finds its marker before the write.
Local measureLocal(DocumentStore &store, const CollectionRef &people)
{
    std::vector<double> query, listen, batch;
    const Query byName = Query(people).orderBy(QStringLiteral("name"));
    for (int rep = 0; rep < Reps; ++rep) {
        QElapsedTimer t;
        t.start();
        const QuerySnapshot snap = test::await(store.query(byName), std::chrono::seconds(60));
        query.push_back(msSince(t));
        if (snap.size() != size_t(People))
            die(QStringLiteral("the query returned %1 people").arg(snap.size()));
        listen.push_back(listenDelay(store, people, 100 + rep));
        WriteBatch b;
        // The start moves by 997 each time and wraps: rep 1 writes persons 997 to 1446, rep 5
        // writes 4985 to 4999 and then 0 to 434. The batch is built before the clock restarts, so
        // building it is not timed.
        for (int k = 0; k < BatchSize; ++k)
            b.set(people.doc(personId((rep * 997 + k) % People)), person(k, 200 + rep));
        t.start();
        test::await(store.commit(std::move(b)), std::chrono::seconds(60));
        batch.push_back(msSince(t));
    }
    return {median(query), median(listen), median(batch)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // An unset or unreadable variable gives 0 and leaves the default.
    if (const int reps = qEnvironmentVariableIntValue("BENCH_REPLICA_REPS"); reps > 0)
        Reps = reps;
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        die(QStringLiteral("no temporary folder"));
    test::PgCluster pg;
    pg.setDurable(true);
    if (!pg.start() || !pg.createDatabase(QStringLiteral("corvane")))
        die(pg.failure());
    try {
        auto server = test::startServer(pg.conninfo(QStringLiteral("corvane")));
        auto db = server::PgConnection::open(pg.conninfo(QStringLiteral("corvane")));
        QString uid;
        {
            auto c = test::connectTo(server->url());
            const QCborMap session = test::await(c->call(QStringLiteral("auth.signUp"),
                                                          QCborMap{{QStringLiteral("email"), Email},
                                                                   {QStringLiteral("password"), Password}}))
                                         .toMap();
            uid = session.value(QStringLiteral("uid")).toString();
            Token = session.value(QStringLiteral("token")).toString();
        }
        // An answer that is not a map turns into an empty one, so a bad reply shows up here as
        // empty strings.
        if (uid.isEmpty() || Token.isEmpty())
            die(QStringLiteral("sign-up failed"));
        seed(*db, uid);
        const CollectionRef people({"churches", "grace", "people"});

        // ---- a fresh replica until complete ----------------------------------------
        std::vector<double> initial;
        const QString kept = tmp.filePath(QStringLiteral("replica"));
        for (int rep = 0; rep < SyncReps; ++rep) {
            // Each run gets a folder of its own, so every replica starts from nothing. The last
            // one goes into the kept folder, which the catch-up and the offline measurements open
            // again.
            const QString folder = rep + 1 == SyncReps ? kept : tmp.filePath(QStringLiteral("fresh-%1").arg(rep));
            const qint64 end = server::PgStore(*db).lastSeq();
            QElapsedTimer t;
            t.start();
            auto replica = remote::ReplicaStore::open(folder, signedIn(server->url()));
            if (!test::spinUntil([&] { return synced(*replica, end); }, 120000))
                die(QStringLiteral("the replica did not complete"));
            // Taken before the check below, whose query would otherwise be part of the figure.
            initial.push_back(msSince(t));
            if (test::await(replica->query(Query(people))).size() != size_t(People))
                die(QStringLiteral("the replica misses people"));
        }

        // ---- 1,000 changes by others while closed -----------------------------------
        std::vector<double> catchup;
        for (int rep = 0; rep < SyncReps; ++rep) {
            // Each change is a commit of its own, made while no replica is open.
            for (int i = 0; i < Changes; ++i)
                server::PgStore(*db).commit({{WriteOp::Kind::Set, DocumentRef(people.doc(personId(i * 5 % People))),
                                              person(i, 1000 + rep)}});
            // Read after the changes, so that reaching it means the replica has them.
            const qint64 end = server::PgStore(*db).lastSeq();
            QElapsedTimer t;
            t.start();
            auto replica = remote::ReplicaStore::open(kept, signedIn(server->url()));
            if (!test::spinUntil([&] { return synced(*replica, end); }, 120000))
                die(QStringLiteral("the replica did not catch up"));
            catchup.push_back(msSince(t));
        }

        // ---- reads, listens and writes: replica next to embedded ---------------------
        Local embedded, replicaLocal;
        {
            auto store = EmbeddedStore::open(tmp.filePath(QStringLiteral("embedded")));
            for (int from = 0; from < People; from += WriteBatch::MaxOperations) {
                WriteBatch b;
                for (int i = from; i < from + WriteBatch::MaxOperations; ++i)
                    b.set(people.doc(personId(i)), person(i, 0));
                test::await(store->commit(std::move(b)), std::chrono::seconds(60));
            }
            embedded = measureLocal(*store, people);
        }
        {
            // Offline, so that the figures are the replica's own work.
            auto replica = remote::ReplicaStore::open(kept, nullptr);
            // The kept folder already holds the 5,000 people from the syncs, so it needs no fill
            // like the embedded store's.
            replicaLocal = measureLocal(*replica, people);
        }
        figure("replica.query5000_vs_embedded_ratio", replicaLocal.query / embedded.query);
        figure("replica.listen_vs_embedded_ratio", replicaLocal.listen / embedded.listen);
        figure("replica.batch450_vs_embedded_ratio", replicaLocal.batch / embedded.batch);
        figure("replica.initial_sync5000_ms", median(initial), "ms");
        figure("replica.catchup1000_ms", median(catchup), "ms");
        // A ratio moves when either side does; these medians show which one it was.
        std::fprintf(stderr, "bench_replica: query %.2f / %.2f ms, listen %.2f / %.2f ms, batch %.2f / %.2f ms\n",
                     replicaLocal.query, embedded.query, replicaLocal.listen, embedded.listen, replicaLocal.batch,
                     embedded.batch);
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
