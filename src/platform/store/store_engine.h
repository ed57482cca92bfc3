#pragma once

#include "platform/store/document_store.h"
#include "platform/store/store_backups.h"

#include <QLockFile>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

class Clock;

// The synchronous heart of the embedded store: documents in one SQLite file
// (WAL, fsync on commit, the log truncated to JournalSizeLimit after each
// checkpoint), with an in-memory copy of the collections in use: every
// collection with a live listen (retain/release), and the few that one-time
// queries read last. Not thread-safe: EmbeddedStore drives it from one worker
// thread. Throws corvane::Error (kind Service) on every failure.
class StoreEngine {
public:
    // Opens (or creates) <folder>/store.sqlite and takes <folder>/store.lock.
    //  - "failed-precondition": another process has the folder open;
    //  - "data-loss": the file is not a Corvane store or is damaged (the file
    //    is left untouched);
    //  - "unavailable": the folder or file cannot be opened.
    static std::unique_ptr<StoreEngine> open(const QString &folder, const Clock *clock = nullptr);
    ~StoreEngine();

    StoreEngine(const StoreEngine &) = delete;
    StoreEngine &operator=(const StoreEngine &) = delete;

    DocumentSnapshot get(const DocumentRef &ref);
    QuerySnapshot query(const Query &query);

    // A document changed by a commit: its collection path and id.
    struct Change {
        QString collection;
        QString id;
    };
    // Applies the writes atomically. Returns the documents that changed.
    std::vector<Change> commit(const std::vector<WriteOp> &ops);
    // The same, with `alsoInTransaction` run inside the commit's transaction
    // after the writes (its statements on handle(); throwing undoes the
    // writes too). `bounded`: at most WriteBatch::MaxOperations writes (a
    // replica applying what its server holds takes any number).
    std::vector<Change> commit(const std::vector<WriteOp> &ops, const std::function<void()> &alsoInTransaction,
                               bool bounded = true);
    // The SQLite connection, for tables that live beside the documents and
    // change with them (a replica's upload queue); worker thread only.
    sqlite3 *handle() const { return m_db; }

    // A new 20-character [A-Za-z0-9] document id.
    static QString newId();

    // A live listen on a query of this collection starts / ends. The copy of
    // a collection with listens stays in memory; when the last one ends it is
    // dropped at once.
    void retain(const QString &collection);
    void release(const QString &collection);

    // Collections read by one-time queries only are kept in a small set of the
    // most recently used: at most IdleCollections of them, and beyond the one
    // read last, at most IdleDocuments documents in all.
    static constexpr int IdleCollections = 4;
    static constexpr size_t IdleDocuments = 2000;
    // The write-ahead log's size once a checkpoint has copied it back.
    static constexpr int JournalSizeLimit = 1024 * 1024;

    struct CacheStats {
        int collections = 0;
        size_t documents = 0;
    };
    CacheStats cacheStats() const;

    QString filePath() const { return m_path; }

    // The version of the file's layout (PRAGMA user_version) this engine
    // writes; a file of a later version is never restored.
    static constexpr int SchemaVersion = 1;

    // Backups (see StoreBackups for the failures). backUp copies the store
    // with SQLite's online backup between two commits; inspectBackup reads a
    // file only; restore replaces every document in one transaction and
    // drops the in-memory copies, so the next read sees the restored state.
    BackupInfo backUp(const QString &path);
    static BackupInfo inspectBackup(const QString &path);
    BackupInfo restore(const QString &path);

private:
    StoreEngine() = default;

    struct Collection {
        bool complete = false;
        // id -> data, for every document of the collection when complete.
        std::map<QString, QVariantMap> docs;
    };

    void exec(const char *sql);
    int pragmaInt(const char *sql);
    [[noreturn]] void fail(const QString &what, int rc) const;
    Collection &loadCollection(const QString &path);
    // Marks a collection without listens as read just now and drops the
    // least recently read ones beyond the limits.
    void touchIdle(const QString &path);
    std::optional<QVariantMap> readDocument(const QString &collection, const QString &id);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_selectAll = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_delete = nullptr;
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    const Clock *m_clock = nullptr;
    std::unique_ptr<Clock> m_ownClock;
    std::unordered_map<QString, Collection> m_collections;
    std::unordered_map<QString, int> m_listens; // collection -> live listens
    std::vector<QString> m_idle;                // cached without listens, most recent last
};

// Rules shared by every store implementation: validating writes, merging,
// filtering and ordering. Pure functions of values.
namespace storerules {

// A query has at most this many filters.
inline constexpr int MaxFilters = 100;

// Checks a write; returns an error text or "".
QString validateWrite(const WriteOp &op);
QString validateQuery(const Query &query);

// Replaces serverTimestamp() markers by the given time and drops deleteField()
// markers (for set and create).
QVariantMap resolveMarkers(const QVariantMap &data, qint64 nowMicros);
QVariantMap resolveMarkers(QVariantMap &&data, qint64 nowMicros);
// Deep merge of `patch` into `base` (maps merge, other values replace, a null
// overwrites, deleteField() removes, serverTimestamp() becomes now).
QVariantMap merge(const QVariantMap &base, const QVariantMap &patch, qint64 nowMicros);
// Top-level update: named fields replace or are removed.
QVariantMap update(const QVariantMap &base, const QVariantMap &fields, qint64 nowMicros);

bool matches(const QVariantMap &data, const Query &query);
// Sorts snapshots by the query's order (or by id), ties by id in the order's
// direction.
void sort(std::vector<DocumentSnapshot> &docs, const Query &query);
// The same order for documents held elsewhere: indexes into `docs`.
struct SortKey {
    QString id;
    const QVariantMap *data;
};
std::vector<size_t> sortedOrder(const std::vector<SortKey> &docs, const std::optional<OrderBy> &order);
// Whether `a` comes before `b` in that order.
bool before(const SortKey &a, const SortKey &b, const std::optional<OrderBy> &order);
// The same with each document's order value looked up already (null without
// an order field).
bool before(const QVariant &aValue, const QString &aId, const QVariant &bValue, const QString &bId, bool descending);
// Whether `a` comes before `b` in that order.
bool before(const DocumentSnapshot &a, const DocumentSnapshot &b, const Query &query);

} // namespace storerules
} // namespace corvane
