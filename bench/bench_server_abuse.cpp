// The team server's ordinary clients while a few others try to use it up:
// 200 signed-in clients read documents (about one get per client per second)
// while, all at once,
//   - one connection floods sign-ups (real Argon2id hashes), four at a time,
//   - one sends 15 MB frames of a million small items, one after the other
//     (signed in: before that, the server takes no frame over 64 KiB; and
//     connecting again whenever the server ends its connection),
//   - one signs in and then never reads, asking for a 1 MB document every
//     10 ms (and connects again whenever the server closes it),
//   - 1,000 connections are open and never sign in (each opened again when
//     the server closes it).
// Everything runs on this machine: the server as its own program, the
// abusers on a thread of their own beside the ordinary clients.
//
// BENCH_ABUSE_PARTS (e.g. "signups,frames,slow,idle", the default; "none")
// picks the abusers, to see what each costs the others.
//
// Prints server.abuse.bystander_p99_ms (the 99th percentile of the ordinary
// clients' get round trips while the abuse runs, BENCH_ABUSE_SECS seconds,
// 40 by default) and server.abuse.peak_rss_mib (the server's peak resident
// memory over the whole run).

#include "bench_common.h"
#include "platform/error.h"
#include "platform/remote/remote_store.h"
#include "platform/wire/wire.h"
#include "server/pg.h"
#include "server/pg_store.h"
#include "server/server_accounts.h"
#include "server/server_harness.h"
#include "support/pg_cluster.h"
#include "support/test_support.h"

#include <QCborStreamWriter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>

#include <sodium.h>
#include <sys/resource.h>

#include <atomic>

using namespace corvane;

namespace {

constexpr int Clients = 200;
constexpr int Idle = 1000;

[[noreturn]] void die(const QString &why) { bench::die("bench_server_abuse", why); }

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Client {
    QString uid;
    QString token;
    std::shared_ptr<remote::RemoteConnection> connection;
    std::unique_ptr<remote::RemoteStore> store;
    bool busy = false;
};

struct Gets {
    std::vector<double> ms;
    int errors = 0;
    QString firstError;
};

QCoro::Task<void> timedGet(Client *c, Gets *gets, DocumentRef ref, const bool *counting)
{
    c->busy = true;
    QElapsedTimer t;
    t.start();
    try {
        co_await c->store->get(std::move(ref));
        if (*counting)
            gets->ms.push_back(bench::msSince(t));
    } catch (const Error &e) {
        if (*counting && gets->errors++ == 0)
            gets->firstError = e.code() + u' ' + e.message();
    }
    c->busy = false;
}

QCoro::Task<void> resume(remote::RemoteConnection *c, QCborMap args)
{
    co_await c->call(QStringLiteral("auth.resume"), std::move(args));
}

// A commit of a million small maps in lists of 20000: about 14 MB.
QByteArray expandingFrame(qint64 id)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    w.startMap(3);
    w.append(QLatin1String("id"));
    w.append(id);
    w.append(QLatin1String("op"));
    w.append(QLatin1String("store.commit"));
    w.append(QLatin1String("args"));
    w.startMap(1);
    w.append(QLatin1String("writes"));
    w.startArray(1);
    w.startMap(3);
    w.append(QLatin1String("kind"));
    w.append(QLatin1String("set"));
    w.append(QLatin1String("path"));
    w.startArray(2);
    w.append(QLatin1String("big"));
    w.append(QLatin1String("one"));
    w.endArray();
    w.append(QLatin1String("data"));
    w.startMap(50);
    for (int k = 0; k < 50; ++k) {
        w.append(QStringLiteral("l%1").arg(k));
        w.startArray(20000);
        for (int i = 0; i < 20000; ++i) {
            w.startMap(1);
            w.append(QLatin1String("k"));
            w.append(QLatin1String("abcdefghijk"));
            w.endMap();
        }
        w.endArray();
    }
    w.endMap();
    w.endMap();
    w.endArray();
    w.endMap();
    w.endMap();
    return out;
}

// What the abusers did, read once they have stopped.
struct AbuseCounts {
    std::atomic<int> signUps{0}, signUpsRefused{0}, bigFrames{0}, bigClosed{0}, slowClosed{0}, idleClosed{0};
};

// The abusers, on their own thread with its own event loop, until `stop`.
void abuse(const QString &url, const QString &slowToken, const QString &bigToken, const QStringList &slowDoc,
           std::atomic<bool> *ready, std::atomic<bool> *stop, AbuseCounts *counts)
{
    const QStringList parts = qEnvironmentVariable("BENCH_ABUSE_PARTS", QStringLiteral("signups,frames,slow,idle"))
                                  .split(u',', Qt::SkipEmptyParts);
    QEventLoop loop;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (stop->load())
            loop.quit();
    });
    watch.start(50);

    // The idle ones, opened in steps so that the server's accept queue keeps up.
    std::vector<std::unique_ptr<test::RawWebSocket>> idle(parts.contains(QLatin1String("idle")) ? Idle : 0);
    for (int i = 0; i < int(idle.size()); ++i) {
        idle[size_t(i)] = std::make_unique<test::RawWebSocket>(url, false);
        if (i % 50 == 49)
            idle[size_t(i)]->waitOpen();
    }
    QTimer reopen;
    QObject::connect(&reopen, &QTimer::timeout, [&] {
        for (auto &s : idle)
            if (s->disconnected()) {
                ++counts->idleClosed;
                s = std::make_unique<test::RawWebSocket>(url, false);
            }
    });
    reopen.start(500);

    // Sign-ups, four in flight.
    test::RawWebSocket flood(url);
    flood.waitOpen();
    qint64 nextSignUp = 1;
    auto signUp = [&] {
        flood.request(nextSignUp, QStringLiteral("auth.signUp"),
                      QCborMap{{QStringLiteral("email"), QStringLiteral("flood%1@example.org").arg(nextSignUp)},
                               {QStringLiteral("password"), QStringLiteral("flood password %1").arg(nextSignUp)}});
        ++nextSignUp;
    };
    for (int i = 0; i < 4 && parts.contains(QLatin1String("signups")); ++i)
        signUp();
    qsizetype floodRead = 0;

    // 15 MB frames, the next once the last is answered.
    const QByteArray big = expandingFrame(1);
    std::unique_ptr<test::RawWebSocket> bigSender;
    qsizetype bigRead = 0;
    auto connectBig = [&] {
        bigSender = std::make_unique<test::RawWebSocket>(url);
        bigSender->waitOpen();
        bigSender->request(2, QStringLiteral("auth.resume"), QCborMap{{QStringLiteral("token"), bigToken}});
        bigSender->answer(2);
        bigRead = bigSender->frames.size();
        if (parts.contains(QLatin1String("frames")))
            bigSender->sendFrame(big);
    };
    connectBig();

    // The one that never reads.
    std::unique_ptr<test::RawWebSocket> slow;
    qint64 slowId = 10;
    auto connectSlow = [&] {
        slow = std::make_unique<test::RawWebSocket>(url, false);
        slow->waitOpen();
        slow->request(1, QStringLiteral("auth.resume"), QCborMap{{QStringLiteral("token"), slowToken}});
        slow->pauseReading();
    };
    connectSlow();

    QTimer drive;
    QObject::connect(&drive, &QTimer::timeout, [&] {
        for (; floodRead < flood.frames.size(); ++floodRead) {
            const QCborMap m = QCborValue::fromCbor(flood.frames[floodRead]).toMap();
            (m.contains(QStringLiteral("result")) ? counts->signUps : counts->signUpsRefused)++;
            signUp();
        }
        if (flood.frames.size() > 64) {
            floodRead -= flood.frames.size();
            flood.frames.clear();
        }
        if (bigSender->disconnected()) {
            ++counts->bigClosed;
            connectBig();
        } else if (bigSender->frames.size() > bigRead) {
            bigRead = bigSender->frames.size();
            ++counts->bigFrames;
            bigSender->sendFrame(big);
        }
        if (!parts.contains(QLatin1String("slow"))) {
            // (left alone)
        } else if (slow->disconnected()) {
            ++counts->slowClosed;
            connectSlow();
        } else {
            slow->request(++slowId, QStringLiteral("store.get"), QCborMap{{QStringLiteral("path"), wire::fromSegments(slowDoc)}});
        }
    });
    drive.start(10);
    ready->store(true);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 40;
    if (const int s = qEnvironmentVariableIntValue("BENCH_ABUSE_SECS"); s > 0)
        seconds = s;
    // Room for 1,200 sockets here (and as many on the server's side).
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    test::PgCluster pg;
    pg.setDurable(true);
    if (!pg.start() || !pg.createDatabase(QStringLiteral("corvane")))
        die(pg.failure());
    const QString conninfo = pg.conninfo(QStringLiteral("corvane"));
    // Everyone comes from 127.0.0.1 here: the limit per address is the total's.
    auto server = std::make_unique<test::ServerProcess>();
    if (!server->start(QStringLiteral("[server]\nlisten = 127.0.0.1:0\nworkers = 4\n[database]\nconninfo = %1\n"
                                      "[limits]\nconnections_per_address = 2000\n")
                           .arg(conninfo)))
        die(QStringLiteral("the server did not start: ") + server->output());
    const qint64 pid = server->process().processId();

    std::vector<std::unique_ptr<Client>> clients;
    Gets gets;
    bool counting = false;
    AbuseCounts counts;
    try {
        // Accounts and documents straight in the database.
        auto db = server::PgConnection::open(conninfo);
        server::AccountsConfig cheap{crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
        server::ServerAccounts accounts(*db, cheap);
        std::vector<WriteOp> setup;
        for (int i = 0; i < Clients + 2; ++i) {
            const auto session = accounts.signUp(QStringLiteral("user%1@example.org").arg(i), QStringLiteral("bench password"));
            auto c = std::make_unique<Client>();
            c->uid = session.uid;
            c->token = session.token;
            for (int n = 0; n < 5; ++n)
                setup.push_back({WriteOp::Kind::Set, doc({"users", c->uid, "notes", QStringLiteral("n%1").arg(n)}),
                                 {{"title", QStringLiteral("Note %1").arg(n)}, {"text", QString(400, u'x')}}});
            clients.push_back(std::move(c));
        }
        // The last account is the one that never reads (its document is
        // 1 MB), the one before it sends the big frames.
        const std::unique_ptr<Client> slowAccount = std::move(clients.back());
        clients.pop_back();
        const std::unique_ptr<Client> bigAccount = std::move(clients.back());
        clients.pop_back();
        const QStringList slowDoc{"users", slowAccount->uid, "big", "one"};
        setup.push_back({WriteOp::Kind::Set, DocumentRef(slowDoc), {{"text", QString(1000 * 1000, u'y')}}});
        server::PgStore store(*db);
        for (size_t from = 0; from < setup.size(); from += 400)
            store.commit(std::vector<WriteOp>(setup.begin() + qsizetype(from),
                                              setup.begin() + qsizetype(std::min(setup.size(), from + 400))));

        for (auto &c : clients) {
            c->connection = std::make_shared<remote::RemoteConnection>(QUrl(server->url()));
            auto *conn = c->connection.get();
            const QCborMap args{{QStringLiteral("token"), c->token}};
            c->connection->setOnConnected([conn, args] { return resume(conn, args); });
            c->connection->open();
            c->store = std::make_unique<remote::RemoteStore>(c->connection);
        }
        if (!test::spinUntil([&] { return std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->connection->isConnected(); }); }, 60000))
            die(QStringLiteral("the clients did not connect"));

        // The abuse starts, and once it is all under way the clients' gets count.
        std::atomic<bool> ready{false}, stop{false};
        const QString url = server->url();
        const QString slowToken = slowAccount->token, bigToken = bigAccount->token;
        QThread *abusers = QThread::create([&] { abuse(url, slowToken, bigToken, slowDoc, &ready, &stop, &counts); });
        abusers->start();
        if (!test::spinUntil([&] { return ready.load(); }, 120000))
            die(QStringLiteral("the abusers did not start"));

        auto *rng = QRandomGenerator::global();
        QTimer tick;
        tick.setInterval(50);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            for (auto &c : clients) {
                if (c->busy || rng->bounded(20) != 0) // about once a second each
                    continue;
                timedGet(c.get(), &gets, doc({"users", c->uid, "notes", QStringLiteral("n%1").arg(rng->bounded(5))}), &counting);
            }
        });
        tick.start();
        test::spin(2000); // under way
        counting = true;
        QElapsedTimer run;
        run.start();
        test::spinUntil([&] { return run.elapsed() >= seconds * 1000; }, seconds * 1000 + 5000);
        counting = false;
        tick.stop();
        const qint64 peakKib = test::peakRssKib(pid);
        stop = true;
        abusers->wait();
        delete abusers;
        test::spinUntil([&] { return std::none_of(clients.begin(), clients.end(), [](auto &c) { return c->busy; }); }, 30000);

        std::fprintf(stderr,
                     "bench_server_abuse: %zu gets (%d failed%s%s) in %d s; abuse: %d sign-ups done, %d refused; "
                     "%d big frames refused, their sender closed %d times; the non-reader closed %d times; "
                     "idle connections closed %d times\n",
                     gets.ms.size(), gets.errors, gets.errors ? ", e.g. " : "", qPrintable(gets.firstError), seconds,
                     counts.signUps.load(), counts.signUpsRefused.load(), counts.bigFrames.load(),
                     counts.bigClosed.load(), counts.slowClosed.load(), counts.idleClosed.load());
        if (gets.ms.empty())
            die(QStringLiteral("no get was answered"));
        bench::figure("server.abuse.bystander_p99_ms", percentile(gets.ms, 0.99), "ms");
        bench::figure("server.abuse.bystander_p50_ms", percentile(gets.ms, 0.50), "ms");
        bench::figure("server.abuse.peak_rss_mib", double(peakKib) / 1024.0, "MiB");
    } catch (const std::exception &e) {
        die(QString::fromUtf8(e.what()));
    }
    return 0;
}
