// The store contract, run against ReplicaStore: connected to corvane-server
// (PostgreSQL behind it) as a signed-in user writing below his own tree; with
// no server at all; and offline at first, the connection coming up while
// the case runs. Every call is answered by the replica all the same.
#include "../server_harness.h"
#include "support/store_contract.h"
#include "support/test_support.h"

#include "platform/remote/replica_store.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

namespace {

// Used both for the sign-up in main and for each later sign-in, so the uid in the document paths
// belongs to the account that is signed in.
const QString Email = QStringLiteral("replica-contract@example.org");

QCborMap signInArgs()
{
    return QCborMap{{QStringLiteral("email"), Email}, {QStringLiteral("password"), QStringLiteral("correct horse battery")}};
}

QCoro::Task<void> signInOn(corvane::remote::RemoteConnection *c) { co_await c->call(QStringLiteral("auth.signIn"), signInArgs()); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace corvane;
    test::PgCluster pg;
    if (!pg.start() || !pg.createDatabase("corvane")) {
        qCritical("PostgreSQL: %s", qPrintable(pg.failure()));
        return 1;
    }
    test::ServerProcess server;
    // Port 0 lets the system pick a free port, so the address is known only from server.url() once
    // start has succeeded.
    if (!server.start(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n[database]\nconninfo = %1\n")
                          .arg(pg.conninfo("corvane")))) {
        qCritical("corvane-server: %s", qPrintable(server.output()));
        return 1;
    }
    auto connection = test::connectTo(server.url());
    const QString uid = test::signUp(*connection, Email);
    if (uid.isEmpty())
        return 1;
    int run = 0;
    // The counter is shared by the three contracts and never reset: calls give
    // users/<uid>/contract/1, then /2, so no case or later pass meets records left by an earlier
    // one.
    auto root = [&] { return QStringList{"users", uid, "contract", QString::number(++run)}; };

    test::StoreContract online(
        [connection](const QString &folder) -> std::unique_ptr<DocumentStore> {
            return remote::ReplicaStore::open(folder, connection);
        },
        root);
    test::StoreContract offline(
        [](const QString &folder) -> std::unique_ptr<DocumentStore> { return remote::ReplicaStore::open(folder, nullptr); },
        root);
    const QString url = server.url();
    test::StoreContract offlineThenOnline(
        [url](const QString &folder) -> std::unique_ptr<DocumentStore> {
            auto later = std::make_shared<remote::RemoteConnection>(QUrl(url));
            remote::RemoteConnection *raw = later.get();
            // Set before open(), so the first connect already signs in. The callback is stored in
            // the connection itself; capturing `later` instead of raw would make a reference
            // cycle.
            later->setOnConnected([raw] { return signInOn(raw); });
            auto replica = remote::ReplicaStore::open(folder, later);
            // With the replica as context, the timer is dropped if a case destroys the replica
            // within 30 ms, and raw is not used afterwards.
            QTimer::singleShot(30, replica.get(), [raw] { raw->open(); });
            return replica;
        },
        root);
    // All three passes run even when one fails; failures of 1, 0 and 2 give exit code 3.
    int failed = QTest::qExec(&online, argc, argv);
    failed += QTest::qExec(&offline, argc, argv);
    failed += QTest::qExec(&offlineThenOnline, argc, argv);
    return failed;
}
