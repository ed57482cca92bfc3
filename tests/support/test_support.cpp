/*
 * Lets a plain test body drive coroutine tasks through the event loop, and alter an embedded
 * store's file from outside. Void tasks go through detail::run, which calls timedOut when the
 * limit passes. Breaking reads first queries through the store, then renames its table over a
 * second SQLite connection.
 */
#include "support/test_support.h"

#include "platform/error.h"
#include "platform/store/embedded_store.h"
#include "platform/store/store_engine.h"

#include <sqlite3.h>

namespace corvane::test {

bool spinUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // A last check, so a condition met during the final pass still counts.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

void spin(int ms)
{
    QTest::qWait(ms);
}

namespace detail {
void timedOut(std::chrono::milliseconds limit)
{
    const QByteArray message = "await: the task did not finish within " + QByteArray::number(qint64(limit.count())) + " ms";
    QTest::qFail(message.constData(), __FILE__, __LINE__);
    // qFail only records the failure and returns; the throw is what leaves the test body.
    throw AwaitTimedOut(message.toStdString());
}
} // namespace detail

void await(QCoro::Task<void> &&task, std::chrono::milliseconds limit)
{
    detail::run<void>(std::move(task), limit);
}

QString failureCode(QCoro::Task<void> &&task)
{
    try {
        await(std::move(task));
    } catch (const corvane::Error &e) {
        // An error without a code still yields non-empty text, so empty means success.
        return e.code().isEmpty() ? QStringLiteral("<app:%1>").arg(e.message()) : e.code();
    }
    return {};
}

QString execStoreSql(DocumentStore *store, const QByteArray &sql)
{
    auto *embedded = dynamic_cast<EmbeddedStore *>(store);
    if (!embedded)
        return QStringLiteral("not the embedded store");
    sqlite3 *db = nullptr;
    if (sqlite3_open(embedded->filePath().toUtf8().constData(), &db) != SQLITE_OK) {
        // A failed open usually still leaves a handle to close.
        sqlite3_close(db);
        return QStringLiteral("cannot open the store's file");
    }
    sqlite3_busy_timeout(db, 2000);
    char *msg = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &msg);
    QString why = rc == SQLITE_OK ? QString() : QString::fromUtf8(msg ? msg : "failed");
    sqlite3_free(msg);
    sqlite3_close(db);
    return why;
}

QString breakStoreReads(DocumentStore *store, bool broken)
{
    if (broken) {
        // These reads need the table, so they precede the rename. Each i names another collection:
        // scratch/0/c, then scratch/1/c.
        for (int i = 0; i < StoreEngine::IdleCollections; ++i)
            await(store->query(Query(collection({QStringLiteral("scratch"), QString::number(i), QStringLiteral("c")}))));
    }
    return execStoreSql(store, broken ? "ALTER TABLE docs RENAME TO docs_away" : "ALTER TABLE docs_away RENAME TO docs");
}

} // namespace corvane::test
