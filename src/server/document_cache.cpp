/*
 * Keeps whole collections in memory as immutable shared copies, found by name and evicted from the
 * back of a usage list when their estimated cost exceeds the limit. Readers call find() with the
 * number they expect and put() what they had to load. A commit takes a base copy, builds its
 * successor with advanced(), sets the number and offers it to replace(). m_mutex guards the map,
 * the list and the total, while each copy has its own lock for its remembered orders, so sorting
 * and merging never hold up the whole cache.
 */
#include "server/document_cache.h"

#include "platform/store/store_engine.h"
#include "platform/wire/wire.h"

#include <algorithm>
#include <unordered_set>

namespace corvane::server {

namespace {
// What a document holds in memory, roughly: the decoded fields take a few
// times the encoded bytes.
qint64 costOf(const DocumentCache::Doc &d) { return qint64(d.entry.size()) * 4 + 128; }

bool byId(const DocumentCache::DocPtr &a, const DocumentCache::DocPtr &b) { return a->id < b->id; }

bool sameOrder(const std::optional<OrderBy> &a, const std::optional<OrderBy> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->field == b->field && a->descending == b->descending;
}

storerules::SortKey keyOf(const DocumentCache::DocPtr &d) { return {d->id, &d->data}; }

// A copy that already remembers this many orders forgets the one added first, whether or not it
// was used lately.
constexpr size_t KeptOrders = 4;
} // namespace

// Sorts outside the lock, so two readers may sort the same order at once; the second lookup makes
// the later one drop its result and share the first. A reader holding a forgotten order keeps it
// alive through its pointer.
DocumentCache::Collection::Ordered DocumentCache::Collection::ordered(const std::optional<OrderBy> &order) const
{
    {
        std::lock_guard lock(m_memoLock);
        for (const Memo &m : m_memos)
            if (sameOrder(m.order, order))
                return m.docs;
    }
    std::vector<storerules::SortKey> keys;
    keys.reserve(docs.size());
    for (const DocPtr &d : docs)
        keys.push_back(keyOf(d));
    auto sorted = std::make_shared<std::vector<DocPtr>>();
    sorted->reserve(docs.size());
    for (size_t at : storerules::sortedOrder(keys, order))
        sorted->push_back(docs[at]);

    std::lock_guard lock(m_memoLock);
    for (const Memo &m : m_memos)
        if (sameOrder(m.order, order))
            return m.docs; // sorted meanwhile by another reader
    if (m_memos.size() >= KeptOrders)
        m_memos.erase(m_memos.begin());
    m_memos.push_back({order, sorted});
    return sorted;
}

DocumentCache::DocPtr DocumentCache::makeDoc(QString id, QVariantMap data)
{
    auto d = std::make_shared<Doc>();
    // Encoded first, since the next two lines move id and data away.
    d->entry = wire::encodeDocumentEntry(id, data);
    d->id = std::move(id);
    d->data = std::move(data);
    return d;
}

DocumentCache::CollectionPtr DocumentCache::makeCollection(qint64 seq, std::vector<DocPtr> docs)
{
    auto c = std::make_shared<Collection>();
    c->seq = seq;
    // find() searches by halves and advanced() merges, and both give wrong results unless the
    // documents are in id order. Input already in order costs one pass.
    if (!std::is_sorted(docs.begin(), docs.end(), byId))
        std::sort(docs.begin(), docs.end(), byId);
    for (const DocPtr &d : docs)
        c->cost += costOf(*d);
    c->docs = std::move(docs);
    return c;
}

DocumentCache::DocPtr DocumentCache::Collection::find(const QString &id) const
{
    auto it = std::lower_bound(docs.begin(), docs.end(), id, [](const DocPtr &d, const QString &key) { return d->id < key; });
    return it != docs.end() && (*it)->id == id ? *it : nullptr;
}

DocumentCache::CollectionPtr DocumentCache::find(const QString &collection, qint64 seq)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(collection);
    if (it == m_entries.end() || it->second.docs->seq != seq)
        return nullptr;
    // splice() moves the node without invalidating the iterator the entry holds.
    m_lru.splice(m_lru.begin(), m_lru, it->second.lru);
    return it->second.docs;
}

// Leaves the usage list alone, so looking at a copy this way does not protect it from eviction.
DocumentCache::CollectionPtr DocumentCache::current(const QString &collection) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(collection);
    return it == m_entries.end() ? nullptr : it->second.docs;
}

void DocumentCache::put(const QString &collection, CollectionPtr docs)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(collection);
    // An equal number still replaces the copy; a slow reader with an older one changes nothing.
    if (it != m_entries.end() && it->second.docs->seq > docs->seq)
        return;
    storeLocked(collection, std::move(docs));
}

// Leaves `base` untouched and the result's seq at 0. From documents a, b, d and the changes "b
// deleted, c written, c written again", it makes a, the second c, d. The sort must be stable, or
// the two writes of c could swap and the older one win.
std::shared_ptr<DocumentCache::Collection> DocumentCache::advanced(const Collection &base, std::vector<Change> changes)
{
    // A merge of two lists by id.
    std::stable_sort(changes.begin(), changes.end(), [](const Change &a, const Change &b) { return a.first < b.first; });
    std::vector<DocPtr> docs;
    docs.reserve(base.docs.size() + changes.size());
    auto old = base.docs.begin();
    for (auto ch = changes.begin(); ch != changes.end(); ++ch) {
        if (std::next(ch) != changes.end() && std::next(ch)->first == ch->first)
            continue; // the last change to a document is the one that holds
        while (old != base.docs.end() && (*old)->id < ch->first)
            docs.push_back(*old++);
        // The old version is passed over for an update and a deletion alike; a deletion then adds
        // nothing in its place.
        if (old != base.docs.end() && (*old)->id == ch->first)
            ++old;
        if (ch->second)
            docs.push_back(ch->second);
    }
    docs.insert(docs.end(), old, base.docs.cend());
    auto next = std::make_shared<Collection>();
    for (const DocPtr &d : docs)
        next->cost += costOf(*d);
    next->docs = std::move(docs);

    // The orders the base was read in: the untouched documents keep their
    // places, the changed ones are sorted and merged in.
    std::vector<Collection::Memo> memos;
    {
        std::lock_guard lock(base.m_memoLock);
        memos = base.m_memos;
    }
    if (memos.empty())
        return next;
    // Includes deleted ids, so those documents drop out of the remembered orders too.
    std::unordered_set<QString> touched;
    for (const Change &ch : changes)
        touched.insert(ch.first);
    std::vector<DocPtr> placed;
    // Looked up in the new copy, which gives the final version and null for a deleted document.
    for (const QString &id : touched)
        if (DocPtr d = next->find(id))
            placed.push_back(std::move(d));
    for (const Collection::Memo &m : memos) {
        // Each document's order value looked up once.
        struct Keyed {
            QVariant value;
            DocPtr doc;
        };
        const QString field = m.order ? m.order->field : QString();
        const bool descending = m.order && m.order->descending;
        auto valueOf = [&](const DocPtr &d) { return m.order ? d->data.value(field) : QVariant(); };
        auto less = [&](const QVariant &av, const DocPtr &a, const QVariant &bv, const DocPtr &b) {
            return storerules::before(av, a->id, bv, b->id, descending);
        };
        std::vector<Keyed> sortedPlaced;
        sortedPlaced.reserve(placed.size());
        for (const DocPtr &d : placed)
            sortedPlaced.push_back({valueOf(d), d});
        std::sort(sortedPlaced.begin(), sortedPlaced.end(),
                  [&](const Keyed &a, const Keyed &b) { return less(a.value, a.doc, b.value, b.doc); });
        auto merged = std::make_shared<std::vector<DocPtr>>();
        merged->reserve(m.docs->size() + placed.size());
        // With a, b, c ordered by the values 1, 2, 3 and b changed to 5, a is copied, the old b
        // skipped, c copied, and the new b appended by the loop after this one.
        auto next_ = sortedPlaced.cbegin();
        for (const DocPtr &d : *m.docs) {
            if (touched.count(d->id))
                continue;
            if (next_ != sortedPlaced.cend()) {
                const QVariant v = valueOf(d);
                while (next_ != sortedPlaced.cend() && less(next_->value, next_->doc, v, d))
                    merged->push_back((next_++)->doc);
            }
            merged->push_back(d);
        }
        for (; next_ != sortedPlaced.cend(); ++next_)
            merged->push_back(next_->doc);
        // No lock is needed here: no other thread can see `next` yet.
        next->m_memos.push_back({m.order, std::move(merged)});
    }
    return next;
}

void DocumentCache::replace(const QString &collection, const CollectionPtr &base, CollectionPtr next)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(collection);
    // Compares the pointer, not the number: the successor was built from exactly this base and
    // would lose whatever another copy holds.
    if (it == m_entries.end() || it->second.docs != base)
        return; // replaced or dropped meanwhile: leave that as it is
    storeLocked(collection, std::move(next));
}

void DocumentCache::dropOlderThan(const QString &collection, qint64 seq)
{
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(collection);
    if (it != m_entries.end() && it->second.docs->seq < seq)
        dropLocked(it);
}

qint64 DocumentCache::cost() const
{
    std::lock_guard lock(m_mutex);
    return m_cost;
}

size_t DocumentCache::collections() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void DocumentCache::dropLocked(std::unordered_map<QString, Entry>::iterator it)
{
    // The cost and the list position are read through the entry, so the entry itself goes last.
    m_cost -= it->second.docs->cost;
    m_lru.erase(it->second.lru);
    m_entries.erase(it);
}

void DocumentCache::storeLocked(const QString &collection, CollectionPtr docs)
{
    // The old copy goes even when the new one proves too large to keep, so a replaced state is not
    // served again.
    if (auto it = m_entries.find(collection); it != m_entries.end())
        dropLocked(it);
    if (docs->cost > m_maxBytes)
        return;
    m_cost += docs->cost;
    m_lru.push_front(collection);
    m_entries.emplace(collection, Entry{std::move(docs), m_lru.begin()});
    // The new copy is at the front and fits by itself, so this stops before reaching it. With a
    // limit of 100, copies of 60 and 30 held and 40 added, dropping the 30 at the back brings 130
    // down to 100.
    while (m_cost > m_maxBytes && !m_lru.empty())
        dropLocked(m_entries.find(m_lru.back()));
}

} // namespace corvane::server
