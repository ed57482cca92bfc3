// The team server next to the embedded store: the same people-sized batch and
// query through RemoteStore -> corvane-server -> PostgreSQL (all on this
// machine, over loopback and a unix socket) as through EmbeddedStore, and how
// long one write takes to reach listens on 50 other connected clients.
// Prints `name: value unit` lines; every figure is the median of Reps runs.
//
// PostgreSQL is a throwaway cluster with fsync on, as the embedded store
// syncs its commits too. The server runs as its own program.

#include "bench_common.h"
#include "platform/error.h"
#include "platform/remote/remote_store.h"
#include "platform/store/embedded_store.h"
#include "server/server_harness.h"
#include "support/pg_cluster.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace corvane;

namespace {

// The fill in measure goes through batchOf, which wraps at People, so a last batch that ran past
// the end would rewrite the first people and add none.
constexpr int People = 5000;
constexpr int BatchSize = 450;
constexpr int Listeners = 50;
// main replaces it when BENCH_SERVER_REPS is a positive number.
int Reps = 11;

[[noreturn]] void die(const QString &why) { bench::die("bench_server", why); }
using bench::figure;
using bench::median;
using bench::msSince;

// Padded to five digits, so that ids sort as text in the order of their numbers.
QString personId(int i) { return QStringLiteral("person-%1").arg(i, 5, 10, QLatin1Char('0')); }

// A person about as big as the sync writes one; `run` changes a field.
QVariantMap person(int i, int run)
{
    static const char *const first[] = {"Mary", "James", "Patricia", "John", "Jennifer", "Robert", "Linda",
                                        "Michael", "Elizabeth", "William", "Barbara", "David", "Susan", "Ruth"};
    static const char *const last[] = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller",
                                       "Davis", "Rodriguez", "Martinez", "Wilson", "Anderson", "Taylor", "Lee"};
    // Scatters neighbouring numbers over the tables; the unsigned product simply wraps at 32 bits.
    // It depends on i alone, so both stores get the same people in every run. Person 0 hashes to 0
    // and becomes Mary Smith with the phone (555) 100-1000.
    const quint32 h = quint32(i) * 2654435761u;
    const QString firstName = QString::fromLatin1(first[h % std::size(first)]);
    // Uses higher bits than the first name does, so that the two names do not change in step.
    const QString lastName = QString::fromLatin1(last[(h >> 8) % std::size(last)]);
    QVariantMap p;
    p[QStringLiteral("personId")] = personId(i);
    p[QStringLiteral("householdId")] = QStringLiteral("household-%1").arg(i / 3, 5, 10, QLatin1Char('0'));
    p[QStringLiteral("firstName")] = firstName;
    p[QStringLiteral("lastName")] = lastName;
    p[QStringLiteral("name")] = firstName + u' ' + lastName;
    p[QStringLiteral("email")] = QStringLiteral("%1.%2%3@example.org").arg(firstName.toLower(), lastName.toLower()).arg(i);
    p[QStringLiteral("phone")] = QStringLiteral("(555) %1-%2").arg(100 + (h >> 4) % 900).arg(1000 + (h >> 12) % 9000);
    p[QStringLiteral("address")] = QStringLiteral("%1 %2 Street").arg(100 + i % 9000).arg(lastName);
    p[QStringLiteral("city")] = QStringLiteral("Springfield");
    p[QStringLiteral("state")] = QStringLiteral("IL");
    p[QStringLiteral("zip")] = QStringLiteral("%1").arg(60000 + (h >> 3) % 9999);
    // The inactive tenth moves with the run: persons 9, 19, 29 in run 1, persons 8, 18, 28 in run
    // 2.
    p[QStringLiteral("status")] = (i + run) % 10 == 0 ? QStringLiteral("inactive") : QStringLiteral("active");
    p[QStringLiteral("lastSyncedRunId")] = QStringLiteral("run-%1").arg(run, 6, 10, QLatin1Char('0'));
    p[QStringLiteral("updatedAt")] = serverTimestamp();
    return p;
}

// Wraps past the last person: from 4985 a count of 450 takes persons 4985 to 4999, then 0 to 434.
// The count must not exceed People, or the batch would hold a person twice.
WriteBatch batchOf(const CollectionRef &people, int from, int count, int run)
{
    WriteBatch b;
    for (int k = 0; k < count; ++k)
        b.set(people.doc(personId((from + k) % People)), person((from + k) % People, run));
    return b;
}

struct Timings {
    double batch = 0;
    double query = 0;
};

// Fills the collection first, untimed, with run 1. The timed batches then overwrite people that
// exist, so the count stays at People, and each uses a new run number, so that it changes every
// document it writes.
Timings measure(DocumentStore &store, const CollectionRef &people)
{
    int run = 1;
    for (int from = 0; from < People; from += WriteBatch::MaxOperations)
        test::await(store.commit(batchOf(people, from, WriteBatch::MaxOperations, run)), std::chrono::seconds(60));
    std::vector<double> batch, query;
    const Query byName = Query(people).orderBy(QStringLiteral("name"));
    for (int rep = 0; rep < Reps; ++rep) {
        // Starts move by 997, more than a batch's 450, so batches in a row touch different people.
        // Built before the clock starts, so that just the commit is timed.
        WriteBatch b = batchOf(people, (rep * 997) % People, BatchSize, ++run);
        QElapsedTimer t;
        t.start();
        test::await(store.commit(std::move(b)), std::chrono::seconds(60));
        batch.push_back(msSince(t));
        // The same timer restarts, so each query is timed alone, right after a commit that changed
        // 450 of the documents it reads.
        t.start();
        const QuerySnapshot snap = test::await(store.query(byName), std::chrono::seconds(60));
        query.push_back(msSince(t));
        // Checked after the time is taken. A short or long result would make the figure one for a
        // different query.
        if (snap.size() != size_t(People))
            die(QStringLiteral("the query returned %1 people").arg(snap.size()));
    }
    return {median(batch), median(query)};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const int reps = qEnvironmentVariableIntValue("BENCH_SERVER_REPS"); reps > 0)
        Reps = reps;
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        die(QStringLiteral("no temporary folder"));

    // Declared before the server, so it is destroyed after it and the database outlasts the
    // program that uses it.
    test::PgCluster pg;
    pg.setDurable(true);
    if (!pg.start() || !pg.createDatabase(QStringLiteral("corvane")))
        die(pg.failure());
    // It listens on port 0, for which the system picks a free port, so the address has to come
    // from server.url() once it has started.
    test::ServerProcess server;
    // Every listener signs in from 127.0.0.1: past the limit per client address.
    if (!server.start(QStringLiteral("[server]\nlisten = 127.0.0.1:0\nworkers = 2\n[database]\nconninfo = %1\n"
                                     "[accounts]\nsign_ins_per_client = 1000\n")
                          .arg(pg.conninfo(QStringLiteral("corvane")))))
        die(QStringLiteral("the server did not start: ") + server.output());

    try {
        Timings embedded;
        {
            // The block closes the embedded store before the remote one is measured.
            auto store = EmbeddedStore::open(tmp.filePath(QStringLiteral("store")));
            embedded = measure(*store, collection({QStringLiteral("churches"), QStringLiteral("grace"),
                                                   QStringLiteral("people")}));
        }

        auto connection = test::connectTo(server.url());
        const QString uid = test::signUp(*connection, QStringLiteral("bench@example.org"));
        if (uid.isEmpty())
            die(QStringLiteral("sign-up failed"));
        remote::RemoteStore remoteStore(connection);
        // No church membership is set up here, so the people go under the user's own path. The
        // documents are the same as in the embedded store.
        const Timings remote = measure(remoteStore, collection({QStringLiteral("users"), uid, QStringLiteral("people")}));

        // ---- one write reaching listens on 50 other clients ---------------------
        const QString password = QStringLiteral("correct horse battery");
        std::vector<std::shared_ptr<remote::RemoteConnection>> others;
        std::vector<std::unique_ptr<remote::RemoteStore>> stores;
        for (int i = 0; i < Listeners; ++i) {
            others.push_back(test::connectTo(server.url()));
            // Every listener signs in to the one account, since the note they listen to lies under
            // its uid. The password has to be the one test::signUp gave that account.
            test::await(others.back()->call(QStringLiteral("auth.signIn"),
                                            QCborMap{{QStringLiteral("email"), QStringLiteral("bench@example.org")},
                                                     {QStringLiteral("password"), password}}),
                        std::chrono::seconds(60));
            stores.push_back(std::make_unique<remote::RemoteStore>(others.back()));
        }
        const auto notes = collection({QStringLiteral("users"), uid, QStringLiteral("notes")});
        const auto target = notes.doc(QStringLiteral("shared"));
        // Written before the listens start, so that their first delivery already carries the value
        // 0.
        test::await(remoteStore.set(target, {{QStringLiteral("v"), 0}}));
        QObject context;
        // Starts at -1, which no write uses, so a listen that has not delivered yet cannot pass
        // for one at 0. Like context it is declared before subs, and so outlives them.
        std::vector<qint64> seen(Listeners, -1);
        std::vector<Subscription> subs;
        for (int i = 0; i < Listeners; ++i)
            subs.push_back(stores[i]->listen(Query(notes), &context, [&seen, i](const QuerySnapshot &s) {
                // An empty snapshot leaves the -1 in place. The collection holds the one shared
                // note, so the first document is the one meant.
                if (!s.empty())
                    seen[i] = s.docs[0].data.value(QStringLiteral("v")).toLongLong();
            }));
        // Equality is enough, as the next value is not written until every listen has the current
        // one.
        auto allAt = [&](qint64 v) { return std::all_of(seen.begin(), seen.end(), [v](qint64 s) { return s == v; }); };
        if (!test::spinUntil([&] { return allAt(0); }, 30000))
            die(QStringLiteral("the listens did not start"));
        std::vector<double> fanout;
        // Counts from 1, because 0 is the value the listens started with and would be found at
        // once.
        for (int rep = 1; rep <= Reps; ++rep) {
            test::spin(30); // past the listens' pacing of the previous delivery
            QElapsedTimer t;
            t.start();
            // Not awaited yet: the clock runs from sending the write until the slowest of the 50
            // listens has it, whether or not the writer has its own answer by then.
            auto write = remoteStore.set(target, {{QStringLiteral("v"), rep}});
            if (!test::spinUntil([&] { return allAt(rep); }, 30000))
                die(QStringLiteral("a write did not reach every listen"));
            fanout.push_back(msSince(t));
            // Awaited outside the timing, so that a failed write is reported and the next one does
            // not overlap it.
            test::await(std::move(write));
        }

        figure("server.batch450_ms", remote.batch, "ms");
        figure("server.query5000_ms", remote.query, "ms");
        figure("server.batch450_vs_embedded_ratio", remote.batch / embedded.batch);
        figure("server.query5000_vs_embedded_ratio", remote.query / embedded.query);
        figure("server.listen_fanout_ms", median(fanout), "ms");
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
