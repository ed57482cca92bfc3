#pragma once

#include "platform/store/refs.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane::server {

// The documents of recently read collections, kept in this server's memory
// between reads, shared by its workers.
//
// Each copy carries the change number its collection was at when it was read
// (corvane_collection_seq; every commit that touches a collection sets it, in
// the commit's own transaction). A reader first asks the database for the
// collection's number and uses the copy only when the two are the same, so a
// write through any server, committed before the read began, is never
// missed. A commit through this server brings the copy forward itself when
// the copy was current just before it, so a read after one's own write needs
// no reload.
//
// Copies are immutable and handed out shared: a reader keeps what it took
// while a commit replaces the entry. The least recently used collections are
// dropped beyond the size given (an estimate of the memory held).
class DocumentCache {
public:
    struct Doc {
        QString id;
        QVariantMap data;
        QByteArray entry; // the document as a query's answer lists it
    };
    using DocPtr = std::shared_ptr<const Doc>;
    struct Collection {
        qint64 seq = 0;
        std::vector<DocPtr> docs; // by id
        qint64 cost = 0;
        DocPtr find(const QString &id) const;

        // Every document in a query's order (its filters aside): sorted once
        // per order and kept with the copy; a commit's copy takes the orders
        // over, with only the changed documents placed anew.
        using Ordered = std::shared_ptr<const std::vector<DocPtr>>;
        Ordered ordered(const std::optional<OrderBy> &order) const;

    private:
        friend class DocumentCache;
        struct Memo {
            std::optional<OrderBy> order;
            Ordered docs;
        };
        mutable std::mutex m_memoLock;
        mutable std::vector<Memo> m_memos; // the few orders asked for, newest last
    };
    using CollectionPtr = std::shared_ptr<const Collection>;

    // One change to a collection: the document as committed, or null when it
    // was deleted.
    using Change = std::pair<QString, DocPtr>;

    explicit DocumentCache(qint64 maxBytes) : m_maxBytes(maxBytes) {}

    static DocPtr makeDoc(QString id, QVariantMap data);
    static CollectionPtr makeCollection(qint64 seq, std::vector<DocPtr> docs);

    // The copy of `collection` at change number `seq`, or null.
    CollectionPtr find(const QString &collection, qint64 seq);
    // The copy of `collection` at whatever number it has, or null.
    CollectionPtr current(const QString &collection) const;
    // Keeps a copy just read (not one older than what is kept).
    void put(const QString &collection, CollectionPtr docs);

    // A commit's effect, in two steps so that the work can be done while the
    // database writes: `base` with the changes made (its number still to be
    // set), then that copy kept in place of `base` if `base` is still there.
    static std::shared_ptr<Collection> advanced(const Collection &base, std::vector<Change> changes);
    void replace(const QString &collection, const CollectionPtr &base, CollectionPtr next);
    // Drops a copy older than `seq` (one that a commit made stale).
    void dropOlderThan(const QString &collection, qint64 seq);

    qint64 cost() const;
    size_t collections() const;

private:
    struct Entry {
        CollectionPtr docs;
        std::list<QString>::iterator lru;
    };
    void dropLocked(std::unordered_map<QString, Entry>::iterator it);
    void storeLocked(const QString &collection, CollectionPtr docs);

    mutable std::mutex m_mutex;
    const qint64 m_maxBytes;
    qint64 m_cost = 0;
    std::unordered_map<QString, Entry> m_entries;
    std::list<QString> m_lru; // most recently used first
};

} // namespace corvane::server
