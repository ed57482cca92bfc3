#pragma once

#include "platform/store/document_store.h"
#include "server/document_cache.h"
#include "server/pg.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace corvane::server {

// The documents in PostgreSQL, as the server reads and writes them. Plain
// synchronous calls on one connection (one per worker thread). Filtering and
// ordering are the embedded store's own rules (storerules), so both engines
// give the same results.
//
// Tables (created by migrate()):
//   corvane_schema     (component, version)             applied migrations
//   corvane_documents  (collection, id, data, created_at, updated_at)
//   corvane_changes    (seq, at, docs)                   one row per commit
//   corvane_collection_seq (collection, seq)             last commit per collection
//   corvane_batches    (uid, batch, at, seq, code, text) batches a client numbered,
//                                                        with their outcome
// Every commit appends its changed documents to corvane_changes and sends one
// NOTIFY on ChangeChannel carrying the new sequence number. Commits take their
// sequence number under a transaction-long lock, so sequence order is commit
// order and a reader that catches up from its last number misses nothing.
class PgStore {
public:
    static constexpr const char *ChangeChannel = "corvane_changes";

    // Creates or brings the tables up to date; safe to run from several
    // servers at once.
    static void migrate(PgConnection &db);
    // Whether the tables are there and at this program's version.
    static bool isMigrated(PgConnection &db);

    // With a cache, reads use its copies where they are current and commits
    // bring them forward (see document_cache.h).
    PgStore(PgConnection &db, qint64 maxDocumentBytes = 0, DocumentCache *cache = nullptr)
        : m_db(db), m_maxDocumentBytes(maxDocumentBytes), m_cache(cache)
    {
    }

    std::optional<QVariantMap> read(const QString &docPath);
    DocumentSnapshot get(const DocumentRef &ref);
    // Every matching document, filtered and ordered.
    std::vector<DocumentCache::DocPtr> query(const Query &query);

    // A write of a batch, as it will be stored (markers resolved).
    struct Written {
        QString path;
        std::optional<QVariantMap> before;
        std::optional<QVariantMap> after;
    };
    // Reads documents as they were before the batch (inside its transaction).
    using Lookup = std::function<std::optional<QVariantMap>(const QString &docPath)>;
    // Every document of a collection (id, data), as committed. The first call
    // for a collection takes a lock on it that is held to the end of the
    // transaction, so two batches that decide from one collection's whole
    // list are decided one after the other, each seeing the other's outcome.
    using ListLookup = std::function<QList<std::pair<QString, QVariantMap>>(const QString &collectionPath)>;
    // Called inside the transaction with the batch's effect, before anything
    // is written; throwing aborts the batch.
    using Check = std::function<void(const std::vector<Written> &, const Lookup &, const ListLookup &)>;
    // Called instead of Check when a write cannot be done as asked (a create
    // over a document that is there, an update of one that is not), once for
    // each such document with what it holds; throwing answers the batch
    // instead of "already-exists" or "not-found".
    using ConflictCheck = std::function<void(const QString &docPath, const std::optional<QVariantMap> &data,
                                             const Lookup &)>;

    struct Committed {
        qint64 seq = 0;
        std::vector<QString> paths; // changed documents
        // What the commit made and no longer needs (the writes, the copies
        // it replaced), freed with the last holder: a caller can keep it
        // until its answer is on the way.
        std::shared_ptr<void> leftovers;
    };
    // The batch as one transaction. Throws "invalid-argument", "not-found",
    // "already-exists", "resource-exhausted" (a document beyond the size
    // limit), or what the checks throw. Only what holds whatever is stored
    // comes before the checks ("invalid-argument", a document too big from
    // what was sent alone): what a refused caller hears says nothing of the
    // documents.
    // alsoInTransaction: statements run after the commit's number is taken
    // and before COMMIT (currval('corvane_changes_seq') is that number); a
    // failing one aborts the batch.
    Committed commit(std::vector<WriteOp> ops, const Check &check = {}, const ConflictCheck &conflict = {},
                     std::vector<PgConnection::Statement> alsoInTransaction = {});

    // The committed changes after `seq`, in order: (seq, document paths).
    struct ChangeRow {
        qint64 seq = 0;
        std::vector<QString> paths;
    };
    std::vector<ChangeRow> changesAfter(qint64 seq, int limit = 1000);
    qint64 lastSeq();
    // Drops change rows older than the given age.
    void pruneChanges(int olderThanSecs);
    // The oldest change row still kept (0: none).
    qint64 firstSeq();

    // Paths must be text PostgreSQL keeps exactly: "" or why not.
    static QString unstorableReason(const QStringList &segments);

private:
    // A collection's documents as stored now, with its number.
    DocumentCache::CollectionPtr load(const QString &collection);
    // A commit's new copies of the collections this server holds: the
    // documents as the commit stores them (null data: deleted), then the
    // copies made with them.
    struct Prepared {
        QString collection;
        DocumentCache::CollectionPtr base;
        std::shared_ptr<DocumentCache::Collection> next;
    };
    using Changes = std::unordered_map<QString, std::vector<DocumentCache::Change>>; // by collection
    static Changes changesOf(const std::vector<std::pair<QString, std::optional<QVariantMap>>> &stored);
    std::vector<Prepared> prepareCopies(Changes changes) const;

    PgConnection &m_db;
    qint64 m_maxDocumentBytes = 0;
    DocumentCache *m_cache = nullptr;
};

} // namespace corvane::server
