// The store contract, run against RemoteStore -> corvane-server ->
// PostgreSQL, as a signed-in user writing below their own tree.
#include "../server_harness.h"
#include "support/store_contract.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QTest>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace corvane;
    test::PgCluster pg;
    if (!pg.start() || !pg.createDatabase("corvane")) {
        qCritical("PostgreSQL: %s", qPrintable(pg.failure()));
        return 1;
    }
    // The server as its own program, as the app meets it.
    test::ServerProcess server;
    if (!server.start(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n[database]\nconninfo = %1\n")
                          .arg(pg.conninfo("corvane")))) {
        qCritical("corvane-server: %s", qPrintable(server.output()));
        return 1;
    }
    auto connection = test::connectTo(server.url());
    const QString uid = test::signUp(*connection, QStringLiteral("contract@example.org"));
    if (uid.isEmpty())
        return 1;
    int run = 0;
    test::StoreContract contract(
        [connection](const QString &) -> std::unique_ptr<DocumentStore> {
            return std::make_unique<remote::RemoteStore>(connection);
        },
        [&] { return QStringList{"users", uid, "contract", QString::number(++run)}; });
    return QTest::qExec(&contract, argc, argv);
}
