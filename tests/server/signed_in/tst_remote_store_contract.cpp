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
    auto server = test::startServer(pg.conninfo("corvane"));
    auto connection = test::connectTo(server->url());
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
