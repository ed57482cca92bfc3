/*
 * Keeps a replica's bookkeeping in the store's own SQLite database: batches waiting for the
 * server, batches it refused, and a small key-value table. A batch enters through enqueue(), comes
 * back in order from queued(), and leaves through dequeue() or, when the server turns it down,
 * through refuse(), which moves it to a second table until forget(). The methods share one
 * borrowed connection, so their changes join whatever transaction is open on it. A failed SQLite
 * call ends in fail(), which throws the connection's last error as an Error.
 */
#include "platform/store/replica_journal.h"

#include "platform/error.h"
#include "platform/store/value.h"

#include <QScopeGuard>
#include <sqlite3.h>

namespace corvane {

namespace {

// A statement prepared for one use, finalized when it goes.
struct Statement {
    sqlite3_stmt *st = nullptr;
    // Slot i - 1 holds the bytes of parameter i, so a statement can have at most six. They are
    // bound with SQLITE_STATIC, which makes SQLite read them in place: they have to stay here
    // unchanged until the statement is finalized.
    QByteArray keep[6];
    ~Statement() { sqlite3_finalize(st); }
    void text(int i, const QString &s)
    {
        keep[i - 1] = value::storedText(s);
        sqlite3_bind_text(st, i, keep[i - 1].constData(), int(keep[i - 1].size()), SQLITE_STATIC);
    }
    void blob(int i, const QByteArray &b)
    {
        keep[i - 1] = b;
        sqlite3_bind_blob(st, i, keep[i - 1].constData(), int(keep[i - 1].size()), SQLITE_STATIC);
    }
    void integer(int i, qint64 n) { sqlite3_bind_int64(st, i, n); }
    QString columnText(int col) const
    {
        const char *p = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        // Text that cannot be decoded becomes an empty string here instead of an error.
        return value::textFromStored(p ? p : "", sqlite3_column_bytes(st, col)).value_or(QString());
    }
    QByteArray columnBlob(int col) const
    {
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(st, col)), sqlite3_column_bytes(st, col));
    }
};

} // namespace

ReplicaJournal::ReplicaJournal(sqlite3 *db) : m_db(db)
{
    // With AUTOINCREMENT a number is not given out again after its row is deleted, so a number
    // kept by a caller cannot come to mean a later batch.
    exec("CREATE TABLE IF NOT EXISTS replica_queue ("
         " n INTEGER PRIMARY KEY AUTOINCREMENT, batch TEXT NOT NULL, writes BLOB NOT NULL)");
    exec("CREATE TABLE IF NOT EXISTS replica_refused ("
         " n INTEGER PRIMARY KEY AUTOINCREMENT, batch TEXT NOT NULL, at INTEGER NOT NULL,"
         " code TEXT NOT NULL, text TEXT NOT NULL, writes BLOB NOT NULL)");
    exec("CREATE TABLE IF NOT EXISTS replica_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
}

void ReplicaJournal::exec(const char *sql)
{
    char *msg = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK)
        fail(sql);
}

void ReplicaJournal::fail(const char *what)
{
    // This is the most recent error on the connection, so fail() has to run before another SQLite
    // call on m_db replaces it.
    const int rc = sqlite3_errcode(m_db);
    const QString text = QStringLiteral("Replica error in %1: %2.")
                             .arg(QString::fromUtf8(what), QString::fromUtf8(sqlite3_errmsg(m_db)));
    // The low byte of an extended code is its primary code: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff gives 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        throw Error::service(codes::DataLoss, text);
    case SQLITE_FULL:
        throw Error::service(codes::ResourceExhausted, text);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
        throw Error::service(codes::Unavailable, text);
    default:
        throw Error::service(codes::Internal, text);
    }
}

// Expands to a declaration followed by an if, so it needs a block of its own scope and cannot be
// the lone body of a condition. When preparing fails, the SQL text itself names the failed step.
#define PREPARE(stmt, sql)                                                                                   \
    Statement stmt;                                                                                          \
    if (sqlite3_prepare_v2(m_db, sql, -1, &stmt.st, nullptr) != SQLITE_OK)                                  \
        fail(sql);

std::vector<ReplicaJournal::Queued> ReplicaJournal::queued()
{
    PREPARE(s, "SELECT n, batch, writes FROM replica_queue ORDER BY n");
    std::vector<Queued> out;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(s.st, 0), s.columnText(1), s.columnBlob(2)});
    if (rc != SQLITE_DONE)
        fail("reading the upload queue");
    return out;
}

qint64 ReplicaJournal::enqueue(const QString &batch, const QByteArray &writes)
{
    PREPARE(s, "INSERT INTO replica_queue (batch, writes) VALUES (?1, ?2)");
    s.text(1, batch);
    s.blob(2, writes);
    if (sqlite3_step(s.st) != SQLITE_DONE)
        fail("queueing a write");
    // The row id belongs to the connection, not to the statement, so it is read before anything
    // else can insert.
    return sqlite3_last_insert_rowid(m_db);
}

void ReplicaJournal::dequeue(qint64 number)
{
    // A number that is not in the queue deletes nothing and is no error.
    PREPARE(s, "DELETE FROM replica_queue WHERE n = ?1");
    s.integer(1, number);
    if (sqlite3_step(s.st) != SQLITE_DONE)
        fail("taking a write off the queue");
}

void ReplicaJournal::refuse(const Queued &queued, const QString &code, const QString &text, qint64 atMicros)
{
    // A savepoint works on its own and also inside an open transaction, where BEGIN would fail. It
    // ties the insert and the delete together, so a batch is never lost or in both tables.
    exec("SAVEPOINT refuse");
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE after it
    // takes it off.
    auto undo = qScopeGuard([this] { sqlite3_exec(m_db, "ROLLBACK TO refuse; RELEASE refuse", nullptr, nullptr, nullptr); });
    {
        PREPARE(s, "INSERT INTO replica_refused (batch, at, code, text, writes) VALUES (?1, ?2, ?3, ?4, ?5)");
        s.text(1, queued.batch);
        s.integer(2, atMicros);
        s.text(3, code);
        s.text(4, text);
        s.blob(5, queued.writes);
        if (sqlite3_step(s.st) != SQLITE_DONE)
            fail("keeping a refused write");
    }
    dequeue(queued.number);
    exec("RELEASE refuse");
    undo.dismiss();
}

std::vector<ReplicaJournal::Refused> ReplicaJournal::refused()
{
    PREPARE(s, "SELECT n, batch, at, code, text, writes FROM replica_refused ORDER BY n");
    std::vector<Refused> out;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
        out.push_back({sqlite3_column_int64(s.st, 0), s.columnText(1), sqlite3_column_int64(s.st, 2), s.columnText(3),
                       s.columnText(4), s.columnBlob(5)});
    if (rc != SQLITE_DONE)
        fail("reading the refused writes");
    return out;
}

void ReplicaJournal::forget(qint64 refusedNumber)
{
    PREPARE(s, "DELETE FROM replica_refused WHERE n = ?1");
    s.integer(1, refusedNumber);
    if (sqlite3_step(s.st) != SQLITE_DONE)
        fail("forgetting a refused write");
}

QString ReplicaJournal::meta(const QString &key)
{
    PREPARE(s, "SELECT value FROM replica_meta WHERE key = ?1");
    s.text(1, key);
    const int rc = sqlite3_step(s.st);
    if (rc == SQLITE_ROW)
        return s.columnText(0);
    if (rc != SQLITE_DONE)
        fail("reading the replica's state");
    return {};
}

void ReplicaJournal::setMeta(const QString &key, const QString &value)
{
    PREPARE(s, "INSERT OR REPLACE INTO replica_meta (key, value) VALUES (?1, ?2)");
    s.text(1, key);
    s.text(2, value);
    if (sqlite3_step(s.st) != SQLITE_DONE)
        fail("writing the replica's state");
}

std::vector<QString> ReplicaJournal::documentPaths()
{
    // Reads the table StoreEngine::open() creates. The query has no ORDER BY, so callers should
    // not rely on the order of the paths.
    PREPARE(s, "SELECT coll, id FROM docs");
    std::vector<QString> out;
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW)
        out.push_back(s.columnText(0) + u'/' + s.columnText(1));
    if (rc != SQLITE_DONE)
        fail("listing the replica's documents");
    return out;
}

#undef PREPARE

} // namespace corvane
