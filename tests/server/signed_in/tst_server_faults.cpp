// Faults under a running team server: the server killed during a big batch,
// PostgreSQL restarted under it, and a client's network dropping. Clients are
// the app's own RemoteConnection and RemoteStore; each comes back by itself.
#include "../server_harness.h"
#include "support/test_support.h"

#include "server/pg_store.h"

#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <signal.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Password = QStringLiteral("correct horse battery");

// A TCP relay between clients and the server that can drop every
// connection and then cut each new one at once: the client's network gone.
class Relay : public QObject {
public:
    Relay(quint16 upstream) : m_upstream(upstream)
    {
        connect(&m_listener, &QTcpServer::newConnection, this, &Relay::accept);
        m_listener.listen(QHostAddress::LocalHost);
        m_port = m_listener.serverPort();
    }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }
    void drop()
    {
        m_down = true;
        for (auto &[a, b] : m_pairs) {
            a->abort();
            b->abort();
            a->deleteLater();
            b->deleteLater();
        }
        m_pairs.clear();
    }
    void restore() { m_down = false; }
    // Connections cut while down.
    int refused() const { return m_refused; }

private:
    void accept()
    {
        while (QTcpSocket *client = m_listener.nextPendingConnection()) {
            if (m_down) {
                ++m_refused;
                client->abort();
                client->deleteLater();
                continue;
            }
            auto *server = new QTcpSocket(this);
            client->setParent(this);
            m_pairs.emplace_back(client, server);
            auto pipe = [](QTcpSocket *from, QTcpSocket *to) {
                connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
                connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
            };
            pipe(client, server);
            pipe(server, client);
            // What the client sent before the server answered waits in its buffer.
            connect(server, &QTcpSocket::connected, client, [client, server] { server->write(client->readAll()); });
            server->connectToHost(QHostAddress::LocalHost, m_upstream);
        }
    }

    QTcpServer m_listener;
    quint16 m_upstream;
    quint16 m_port = 0;
    bool m_down = false;
    int m_refused = 0;
    std::vector<std::pair<QTcpSocket *, QTcpSocket *>> m_pairs;
};

// A client that signs in again after every reconnect, as the app does.
struct Client {
    std::shared_ptr<remote::RemoteConnection> connection;
    std::unique_ptr<remote::RemoteStore> store;
    QString uid;
    int connects = 0;

    Client(const QString &url, const QString &email, bool signUpFirst)
    {
        connection = connectTo(url);
        if (signUpFirst)
            uid = signUp(*connection, email, Password);
        else
            uid = await(connection->call("auth.signIn", QCborMap{{"email", email}, {"password", Password}}))
                      .toMap()
                      .value("uid")
                      .toString();
        // (Built outside the coroutine: GCC 12 miscompiles literals inside one.)
        const QString op = "auth.signIn";
        const QCborMap args{{"email", email}, {"password", Password}};
        auto *c = connection.get();
        int *count = &connects;
        connection->setOnConnected([c, op, args, count]() -> QCoro::Task<void> {
            ++*count;
            co_await c->call(op, args);
        });
        store = std::make_unique<remote::RemoteStore>(connection);
    }
};

struct DocWatch {
    QObject context;
    QList<DocumentSnapshot> seen;
    QStringList errors;
    Subscription sub;
    DocWatch(remote::RemoteStore &store, const DocumentRef &ref)
    {
        sub = store.listen(ref, &context, [this](const DocumentSnapshot &s) { seen.append(s); },
                           [this](const Error &e) { errors.append(e.code()); });
    }
    QVariant last(const char *field) const { return seen.isEmpty() ? QVariant() : seen.last().data.value(field); }
};

} // namespace

class TestServerFaults : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;

    void write(const DocumentRef &ref, const QVariantMap &data)
    {
        server::PgStore(*m_db).commit({WriteOp{WriteOp::Kind::Set, ref, data}});
    }

    QString config(quint16 port) const
    {
        return QStringLiteral("[server]\nlisten = 127.0.0.1:%1\nworkers = 2\n[database]\nconninfo = %2\n")
            .arg(port)
            .arg(m_pg.conninfo("corvane"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
    }

    // kill -9 while a 450-document batch is under way: it is stored whole or
    // not at all, the client's call fails "unavailable" at once, and after the
    // server is back the client reconnects by itself and its listen delivers.
    void serverKilledDuringABatch()
    {
        auto server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(config(0)), qPrintable(server->output()));
        const quint16 port = QUrl(server->url()).port();
        Client client(server->url(), "batch@example.org", true);
        const auto people = collection({"users", client.uid, "people"});
        const DocumentRef watched = doc({"users", client.uid, "notes", "n"});
        DocWatch watch(*client.store, watched);
        QTRY_COMPARE(watch.seen.size(), 1);

        WriteBatch batch;
        for (int i = 0; i < 450; ++i)
            batch.set(people.doc(QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'))),
                      {{"name", QStringLiteral("Person %1").arg(i)}, {"n", i}, {"note", QString(200, u'x')}});
        QString code = "pending";
        auto commit = [&](WriteBatch b) -> QCoro::Task<void> {
            try {
                co_await client.store->commit(std::move(b));
                code.clear();
            } catch (const Error &e) {
                code = e.code();
            }
        };
        auto running = commit(batch);
        // Killed once the batch's transaction holds its locks (or at the
        // latest when it is through, should that be quicker than a look).
        auto inTransaction = [&] {
            return m_db->exec("select count(*) from pg_locks where locktype = 'advisory' and granted").integer(0, 0) > 0;
        };
        const bool midBatch = spinUntil([&] { return inTransaction() || code != "pending"; }, 10000) && code == "pending";
        ::kill(pid_t(server->process().processId()), SIGKILL);
        QTRY_COMPARE(code, QStringLiteral("unavailable"));
        QVERIFY(!client.connection->isConnected());
        const Error offline = [&] {
            try {
                await(client.store->get(watched));
            } catch (const Error &e) {
                return e;
            }
            return Error::service("none", "");
        }();
        QCOMPARE(offline.code(), QStringLiteral("unavailable"));
        QVERIFY2(offline.message().contains("Not connected to the team server"), qPrintable(offline.message()));

        // All or nothing, once the database has finished with the dead connection.
        auto stored = [&] {
            return m_db->exec("select count(*) from corvane_documents where collection = $1", {people.path()})
                .integer(0, 0);
        };
        QTRY_VERIFY(m_db->exec("select count(*) from pg_locks where locktype = 'advisory'").integer(0, 0) == 0);
        const qint64 afterKill = stored();
        QVERIFY2(afterKill == 0 || afterKill == 450, qPrintable(QString::number(afterKill)));
        qInfo("killed %s; %lld documents stored", midBatch ? "inside the batch's transaction" : "around the batch", afterKill);

        // Back on the same port: the client returns by itself, signs in, and
        // its listen delivers what was written meanwhile and after.
        write(watched, {{"v", 1}});
        server = std::make_unique<ServerProcess>();
        QVERIFY2(server->start(config(port)), qPrintable(server->output()));
        QTRY_VERIFY_WITH_TIMEOUT(client.connection->isConnected(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(watch.last("v"), QVariant(qint64(1)), 15000);
        write(watched, {{"v", 2}});
        QTRY_COMPARE(watch.last("v"), QVariant(qint64(2)));
        QVERIFY(watch.errors.isEmpty());
        await(client.store->commit(batch), std::chrono::seconds(30));
        QCOMPARE(stored(), qint64(450));
    }

    // PostgreSQL restarted under a running server: the server finds its
    // connections again, and the client (never restarted, still connected)
    // writes at once and hears changes again.
    void databaseRestartedUnderTheServer()
    {
        auto server = startServer(m_pg.conninfo("corvane"));
        Client client(server->url(), "restart@example.org", true);
        const DocumentRef ref = doc({"users", client.uid, "notes", "n"});
        DocWatch watch(*client.store, ref);
        QTRY_COMPARE(watch.seen.size(), 1);

        m_db.reset();
        QVERIFY2(m_pg.restart(), qPrintable(m_pg.failure()));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
        QVERIFY(client.connection->isConnected());
        const int connectsBefore = client.connects;

        // The first write after the restart already goes through.
        await(client.store->set(ref, {{"v", 1}}));
        QTRY_COMPARE_WITH_TIMEOUT(watch.last("v"), QVariant(qint64(1)), 15000);
        // Changes made by others reach the listen too: the server follows the log again.
        write(ref, {{"v", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(watch.last("v"), QVariant(qint64(2)), 15000);
        QCOMPARE(client.connects, connectsBefore);
        QVERIFY(watch.errors.isEmpty());
    }

    // A listen opened while the database is down answers once it is back,
    // with no change in the database to wake it.
    void aListenOpenedWhileTheDatabaseIsDownAnswersWhenItIsBack()
    {
        auto server = startServer(m_pg.conninfo("corvane"));
        Client client(server->url(), "away@example.org", true);
        const DocumentRef ref = doc({"users", client.uid, "notes", "away"});
        m_db.reset();
        QVERIFY2(m_pg.pause(), qPrintable(m_pg.failure()));
        auto resume = qScopeGuard([&] { m_pg.resume(); });
        DocWatch watch(*client.store, ref);
        spin(1500); // its runs fail meanwhile
        QCOMPARE(watch.seen.size(), 0);
        QVERIFY2(m_pg.resume(), qPrintable(m_pg.failure()));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen.size(), 1, 15000);
        QVERIFY(!watch.seen[0].exists);
        QVERIFY(watch.errors.isEmpty());
        write(ref, {{"v", 1}});
        QTRY_COMPARE(watch.last("v"), QVariant(qint64(1)));
    }

    // The client's network drops (every connection cut, new ones refused)
    // for a while: calls fail "unavailable" at once, and when it is back the
    // client reconnects and its listen catches up with what happened.
    void clientNetworkDrops()
    {
        auto server = startServer(m_pg.conninfo("corvane"));
        Relay relay(server->port());
        Client client(relay.url(), "drop@example.org", true);
        const DocumentRef ref = doc({"users", client.uid, "notes", "n"});
        DocWatch watch(*client.store, ref);
        QTRY_COMPARE(watch.seen.size(), 1);

        relay.drop();
        QTRY_VERIFY(!client.connection->isConnected());
        QCOMPARE(failureCode(client.store->set(ref, {{"v", 0}})), QStringLiteral("unavailable"));
        write(ref, {{"v", 1}});
        // Down until several attempts have failed, with growing pauses.
        QTRY_VERIFY_WITH_TIMEOUT(relay.refused() >= 4, 15000);
        QVERIFY(!client.connection->isConnected());

        relay.restore();
        QTRY_VERIFY_WITH_TIMEOUT(client.connection->isConnected(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(watch.last("v"), QVariant(qint64(1)), 10000);
        await(client.store->set(ref, {{"v", 2}}));
        QTRY_COMPARE(watch.last("v"), QVariant(qint64(2)));
        QVERIFY(watch.errors.isEmpty());
    }

    void cleanupTestCase() { m_db.reset(); }
};

QTEST_GUILESS_MAIN(TestServerFaults)
#include "tst_server_faults.moc"
