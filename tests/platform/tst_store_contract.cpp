// The store contract, run against the embedded store.
#include "platform/store/embedded_store.h"
#include "support/store_contract.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

// The contract needs a function that opens a store in a given folder, so main() is written out
// here instead of coming from a QTest macro.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    corvane::test::StoreContract contract([](const QString &folder) -> std::unique_ptr<corvane::DocumentStore> {
        return corvane::EmbeddedStore::open(folder);
    });
    return QTest::qExec(&contract, argc, argv);
}
