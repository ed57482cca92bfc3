// The team server under a church-sized crowd: 200 clients (separate
// connections, each signed in) in 10 churches, each listening on its church's
// people and its own follow-ups, doing mixed reads and writes for a minute
// (BENCH_LOAD_SECS to change it); admins keep changing people, which every
// member's listen must hear. Then the server is killed and started again, and
// the time until every client's listens deliver again is taken.
//
// Prints server.load200.write_p99_ms (a write's round trip),
// server.load200.fanout_p99_ms (from a person written to each member's listen
// delivering it), server.load200.errors, server.load200.rss_mib (the server's
// peak resident memory) and server.reconnect_ms.

#include "bench_common.h"
#include "platform/error.h"
#include "platform/remote/remote_store.h"
#include "server/pg.h"
#include "server/pg_store.h"
#include "server/server_accounts.h"
#include "server/server_harness.h"
#include "support/pg_cluster.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <sodium.h>

#include <csignal>

using namespace corvane;

namespace {

// Loads one live server process from clients that all sit in this process. main seeds accounts and
// documents straight through the database, gives each client a connection and a store, and opens
// its two listens. A 50 ms timer then starts timedWrite and timedRead coroutines whose outcomes
// gather in one Stats, while the people listens add their delivery times to it. The figures are
// copied out before the server is killed, so errors of the outage stay out of them. After the
// restart, each client's lastMarker tells when its people listen has caught up.
constexpr int Clients = 200;
constexpr int Churches = 10;
constexpr int PeoplePerChurch = 40;

[[noreturn]] void die(const QString &why) { bench::die("bench_server_load", why); }

// Wall-clock time rather than a QElapsedTimer, because the value is stored in a document and
// compared again when a listen delivers it. Writer and listener are both in this process, so they
// read the same clock.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Nearest-rank percentile. The samples come by value, so sorting leaves the caller's order alone.
double percentile(std::vector<double> v, double p)
{
    // An empty series gives 0; going on would also wrap v.size() - 1 round to a huge index.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // With 200 samples and p = 0.99 this is 0.99 * 199 + 0.5 = 197.51, cut to index 197, the 198th
    // smallest.
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Filled through pointers and references by the coroutines and the listen callbacks, so it has to
// outlive both.
struct Stats {
    std::vector<double> writes;
    std::vector<double> fanout;
    int errors = 0;
    QStringList firstErrors;
    void error(const QString &what)
    {
        // Every error is counted, but just the first five texts are kept for the messages on
        // stderr.
        ++errors;
        if (firstErrors.size() < 5)
            firstErrors.append(what);
    }
};

// Kept behind a unique_ptr: callbacks and coroutines hold its plain address, which must not change
// when the vector grows, and its QObject member can be neither copied nor moved.
struct Client {
    int index = 0;
    QString uid;
    QString token;
    QString church;
    bool admin = false;
    std::shared_ptr<remote::RemoteConnection> connection;
    std::unique_ptr<remote::RemoteStore> store;
    QObject context;
    Subscription people;
    Subscription followups;
    qint64 lastMarker = 0; // the newest "marker" field its people listen saw
    // Requests begun and not yet ended. The timer reads it to hold a client at four, and main
    // waits for it to reach 0 before taking the figures.
    int inFlight = 0;
    int ops = 0;
};

// The batch is taken by value so that the coroutine's own frame keeps it after the caller has
// returned. A write that fails with an Error adds to the errors but not to the times, so the
// percentile covers successful writes only.
QCoro::Task<void> timedWrite(Client *c, Stats *stats, WriteBatch batch)
{
    ++c->inFlight;
    QElapsedTimer t;
    t.start();
    try {
        co_await c->store->commit(std::move(batch));
        stats->writes.push_back(bench::msSince(t));
    } catch (const Error &e) {
        stats->error(e.code() + u' ' + e.message());
    }
    --c->inFlight;
}

// Keeps no time in spite of its name: reads are there as load, and just their errors are recorded.
QCoro::Task<void> timedRead(Client *c, Stats *stats, DocumentRef ref)
{
    ++c->inFlight;
    try {
        co_await c->store->get(std::move(ref));
    } catch (const Error &e) {
        stats->error(e.code() + u' ' + e.message());
    }
    --c->inFlight;
}

// A plain function with op and args by value, so that both live in the coroutine frame until the
// call ends. In a coroutine lambda, captures would live in the lambda object instead and could be
// gone on resumption. The connection is a bare pointer and must outlive the call.
QCoro::Task<void> resume(remote::RemoteConnection *c, QString op, QCborMap args)
{
    co_await c->call(std::move(op), std::move(args));
}

// Padded to three digits, so 7 gives p007. Seeding, load and the marks after the kill all build
// ids here and so meet the same documents.
QString personId(int i) { return QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0')); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    // An unset, unreadable, zero or negative value leaves the 60 seconds in place.
    if (const int s = qEnvironmentVariableIntValue("BENCH_LOAD_SECS"); s > 0)
        seconds = s;

    test::PgCluster pg;
    pg.setDurable(true);
    if (!pg.start() || !pg.createDatabase(QStringLiteral("corvane")))
        die(pg.failure());
    const QString conninfo = pg.conninfo(QStringLiteral("corvane"));
    // Everyone comes from 127.0.0.1 here: the limit per address is the total's.
    const QString config = QStringLiteral("[server]\nlisten = 127.0.0.1:%1\nworkers = 4\n[database]\nconninfo = %2\n"
                                          "[limits]\nconnections_per_address = 2000\n");
    auto server = std::make_unique<test::ServerProcess>();
    // Port 0 lets the system choose a free port.
    if (!server->start(config.arg(0).arg(conninfo)))
        die(QStringLiteral("the server did not start: ") + server->output());
    // Kept for the second start: the clients go on using the URL they were opened with, so the
    // server has to come back on the same port.
    const quint16 port = QUrl(server->url()).port();

    std::vector<std::unique_ptr<Client>> clients;
    Stats stats;
    try {
        // Accounts and churches straight in the database (the server would
        // spend a minute on 200 Argon2id hashes otherwise); clients resume
        // their sessions by token.
        auto db = server::PgConnection::open(conninfo);
        // The lowest costs libsodium allows for this hash. The clients sign in by token, so no
        // password is checked during the run.
        server::AccountsConfig cheap{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
        server::ServerAccounts accounts(*db, cheap);
        std::vector<WriteOp> setup;
        const QVariant t = serverTimestamp();
        for (int i = 0; i < Clients; ++i) {
            auto c = std::make_unique<Client>();
            c->index = i;
            const auto session = accounts.signUp(QStringLiteral("user%1@example.org").arg(i), QStringLiteral("load password"));
            c->uid = session.uid;
            c->token = session.token;
            // 200 clients over 10 churches make 20 in each; client 23, for one, joins church3.
            c->church = QStringLiteral("church%1").arg(i % Churches);
            // Clients 0 to 9 land in churches 0 to 9, so each church gets exactly one admin, and
            // clients[k] is the admin of church k, which createdBy below relies on.
            c->admin = i < Churches;
            const QString role = c->admin ? QStringLiteral("admin") : QStringLiteral("member");
            setup.push_back({WriteOp::Kind::Set, doc({"churches", c->church, "members", c->uid}),
                             {{"role", role}, {"isAdmin", c->admin}, {"isPastor", c->admin}, {"name", role},
                              {"joinedAt", t}, {"updatedAt", t}}});
            setup.push_back({WriteOp::Kind::Set, doc({"users", c->uid}), {{"churchId", c->church}, {"updatedAt", t}}});
            clients.push_back(std::move(c));
        }
        for (int k = 0; k < Churches; ++k) {
            const QString church = QStringLiteral("church%1").arg(k);
            setup.push_back({WriteOp::Kind::Set, doc({"churches", church}),
                             {{"name", church}, {"createdAt", t}, {"createdBy", clients[k]->uid}}});
            // Three people to a household: p000 to p002 share h0, and p039 is alone in h13. Marker
            // 0 means not yet changed by the load, as the listen callback measures only values
            // above 0.
            for (int p = 0; p < PeoplePerChurch; ++p)
                setup.push_back({WriteOp::Kind::Set, doc({"churches", church, "people", personId(p)}),
                                 {{"name", QStringLiteral("Person %1").arg(p)}, {"householdId", QStringLiteral("h%1").arg(p / 3)},
                                  {"marker", 0}}});
        }
        // Works on the database directly and not through the server, which is why it can still
        // write further down while the server is dead.
        server::PgStore store(*db);
        // The 200 * 2 + 10 * 41 = 810 operations go out as 400, 400 and 10; the min stops the last
        // slice at the end.
        for (size_t from = 0; from < setup.size(); from += 400)
            store.commit(std::vector<WriteOp>(setup.begin() + qsizetype(from),
                                              setup.begin() + qsizetype(std::min(setup.size(), from + 400))));

        // Connected, signed in (again after any reconnect), listening.
        for (auto &c : clients) {
            c->connection = std::make_shared<remote::RemoteConnection>(QUrl(server->url()));
            const QString op = QStringLiteral("auth.resume");
            const QCborMap args{{QStringLiteral("token"), c->token}};
            // A bare pointer, since the connection keeps the hook: a shared_ptr captured there
            // would make the connection own itself and never be freed.
            auto *conn = c->connection.get();
            // Set before open(), so that the first connect already runs it.
            c->connection->setOnConnected([conn, op, args] { return resume(conn, op, args); });
            c->connection->open();
            c->store = std::make_unique<remote::RemoteStore>(c->connection);
        }
        if (!test::spinUntil([&] { return std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->connection->isConnected(); }); }, 60000))
            die(QStringLiteral("the clients did not connect"));
        // Signed in before the first listen (the hook's own resume may still be on its way).
        for (auto &c : clients)
            test::await(c->connection->call(QStringLiteral("auth.resume"), QCborMap{{QStringLiteral("token"), c->token}}));
        for (auto &c : clients) {
            // The callbacks outlive this pass of the loop, so they capture the client's own
            // address, not the loop variable.
            Client *cp = c.get();
            auto onError = [&stats](const Error &e) { stats.error(QStringLiteral("listen: ") + e.code() + u' ' + e.message()); };
            cp->people = cp->store->listen(
                Query(collection({"churches", cp->church, "people"})), &cp->context,
                [cp, &stats](const QuerySnapshot &s) {
                    // Read once before the loop, so walking a long change list does not add to the
                    // later samples.
                    const qint64 now = nowMs();
                    for (const DocumentChange &ch : s.changes) {
                        const qint64 marker = ch.doc.data.value(QStringLiteral("marker")).toLongLong();
                        // A document that arrives as Added may carry a marker written long before,
                        // which would measure its age and not its delivery. A change marked 1000
                        // and seen at 1040 counts as 40 ms.
                        if (marker > 0 && ch.type != DocumentChange::Type::Added)
                            stats.fanout.push_back(double(now - marker));
                        cp->lastMarker = std::max(cp->lastMarker, marker);
                    }
                    // The whole result is read as well, so lastMarker does not depend on how a
                    // delivery words its changes, such as the first one after a reconnect.
                    for (const DocumentSnapshot &d : s.docs)
                        cp->lastMarker = std::max(cp->lastMarker, d.data.value(QStringLiteral("marker")).toLongLong());
                },
                onError);
            // Its deliveries are ignored; it is there as load on the server, though its errors
            // count.
            cp->followups = cp->store->listen(Query(collection({"users", cp->uid, "followups"})), &cp->context,
                                              [](const QuerySnapshot &) {}, onError);
        }
        test::spin(2000); // the first deliveries settle
        stats.fanout.clear();

        // ---- the mixed load ------------------------------------------------------
        // Each client acts every ~1 s (admins every ~2 s change a person of
        // their church); nobody has more than 4 requests waiting.
        QElapsedTimer run;
        run.start();
        QTimer tick;
        tick.setInterval(50);
        auto *rng = QRandomGenerator::global();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            for (auto &c : clients) {
                // With 20 ticks a second the 190 members start about 190 operations and the 10
                // admins about 5 writes. Each of those 5 concerns the 20 listens of one church, so
                // about 100 deliveries a second are to be expected.
                const int chance = c->admin ? 25 : 50; // in 1000, per 50 ms
                // A client at its limit skips its turn and does not catch up later, so a slow
                // server gets fewer requests instead of an ever longer queue.
                if (c->inFlight >= 4 || int(rng->bounded(1000)) >= chance)
                    continue;
                ++c->ops;
                // For members, 50 in 100 read a person, 15 read a follow-up and 35 write one.
                const int pick = int(rng->bounded(100));
                if (c->admin) {
                    WriteBatch b;
                    // The marker is taken as the batch is built, so the fan-out time spans the way
                    // to the server, the commit and the delivery.
                    b.set(doc({"churches", c->church, "people", personId(int(rng->bounded(PeoplePerChurch)))}),
                          {{"marker", nowMs()}, {"updatedAt", serverTimestamp()}}, true);
                    // The returned task is dropped: a QCoro task starts at once and runs on
                    // without its handle, so the tick does not wait for the reply.
                    timedWrite(c.get(), &stats, std::move(b));
                } else if (pick < 50) {
                    timedRead(c.get(), &stats, doc({"churches", c->church, "people", personId(int(rng->bounded(PeoplePerChurch)))}));
                } else if (pick < 65) {
                    timedRead(c.get(), &stats, doc({"users", c->uid, "followups", QStringLiteral("f%1").arg(rng->bounded(5))}));
                } else {
                    WriteBatch b;
                    // Just five ids per user, so the load soon rewrites the same documents; the
                    // growing ops number keeps each title new.
                    b.set(doc({"users", c->uid, "followups", QStringLiteral("f%1").arg(rng->bounded(5))}),
                          {{"title", QStringLiteral("Call %1").arg(c->ops)}, {"completed", false}, {"updatedAt", serverTimestamp()}});
                    timedWrite(c.get(), &stats, std::move(b));
                }
            }
        });
        tick.start();
        test::spinUntil([&] { return run.elapsed() >= seconds * 1000; }, seconds * 1000 + 5000);
        tick.stop();
        // Requests still under way get up to 30 s to end, so that their times and errors count
        // below.
        test::spinUntil([&] { return std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->inFlight == 0; }); }, 30000);
        test::spin(500); // the last deliveries

        const double writeP99 = percentile(stats.writes, 0.99), fanoutP99 = percentile(stats.fanout, 0.99);
        const int errors = stats.errors;
        const size_t writes = stats.writes.size(), deliveries = stats.fanout.size();
        // Stays 0 where /proc has no such file. From a line such as "VmHWM:  20480 kB" the label
        // is cut off and 20480 kept. It has to be read before the kill, as the entry goes with the
        // process, and it covers the server process but not PostgreSQL.
        qint64 hwmKib = 0;
        {
            QFile status(QStringLiteral("/proc/%1/status").arg(server->process().processId()));
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray &line : status.readAll().split('\n'))
                    if (line.startsWith("VmHWM:"))
                        hwmKib = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }

        // ---- the server comes back ---------------------------------------------------
        ::kill(pid_t(server->process().processId()), SIGKILL);
        // The old process must be gone before the new one can take over its port.
        server->process().waitForFinished(10000);
        // Each client has to have seen the break first, so that what is timed below is a real
        // reconnect.
        if (!test::spinUntil([&] { return std::none_of(clients.begin(), clients.end(), [](auto &c) { return c->connection->isConnected(); }); }, 10000))
            die(QStringLiteral("the clients did not notice the server going"));
        // Later than the markers of the load, and written while no server runs. A client whose
        // lastMarker reaches it must therefore have had a delivery from the new server.
        const qint64 marker = nowMs();
        std::vector<WriteOp> marks;
        for (int k = 0; k < Churches; ++k)
            marks.push_back({WriteOp::Kind::Set, doc({"churches", QStringLiteral("church%1").arg(k), "people", personId(0)}),
                             {{"name", QStringLiteral("Person 0")}, {"marker", marker}}});
        store.commit(marks);
        server = std::make_unique<test::ServerProcess>();
        if (!server->start(config.arg(port).arg(conninfo)))
            die(QStringLiteral("the server did not start again: ") + server->output());
        // Begins after start() has returned, so the server's own start-up is not part of
        // reconnect_ms.
        QElapsedTimer back;
        back.start();
        if (!test::spinUntil([&] { return std::all_of(clients.begin(), clients.end(), [marker](auto &c) { return c->lastMarker >= marker; }); }, 60000)) {
            // The two counts tell clients that never got their connection back from those that did
            // but whose listens stayed silent.
            int connected = 0, caught = 0;
            for (auto &c : clients) {
                connected += c->connection->isConnected();
                caught += c->lastMarker >= marker;
            }
            die(QStringLiteral("the listens did not deliver after the server came back (%1 connected, %2 delivered; "
                               "%3 errors, e.g. %4; %5 writes before)")
                    .arg(connected)
                    .arg(caught)
                    .arg(stats.errors)
                    .arg(stats.firstErrors.join(QStringLiteral("; ")))
                    .arg(writes));
        }
        const double reconnect = bench::msSince(back);

        // These texts may also stem from the outage, so they can appear next to an error figure of
        // 0.
        if (!stats.firstErrors.isEmpty())
            std::fprintf(stderr, "bench_server_load: errors, e.g. %s\n", qPrintable(stats.firstErrors.join(QStringLiteral("; "))));
        std::fprintf(stderr, "bench_server_load: %zu writes, %zu deliveries in %d s\n", writes, deliveries, seconds);
        bench::figure("server.load200.write_p99_ms", writeP99, "ms");
        bench::figure("server.load200.fanout_p99_ms", fanoutP99, "ms");
        bench::figure("server.load200.errors", errors);
        bench::figure("server.load200.rss_mib", double(hwmKib) / 1024.0, "MiB");
        bench::figure("server.reconnect_ms", reconnect, "ms");
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    // stats was declared after clients and is destroyed before them, so the listens whose
    // callbacks refer to it are dropped here first.
    for (auto &c : clients) {
        c->people = {};
        c->followups = {};
    }
    return 0;
}
