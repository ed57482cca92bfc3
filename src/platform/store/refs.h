#pragma once

#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace corvane {

// Paths alternate collection / document: "users" / uid / "settings" / "app".
// Refs are plain values; they hold the segments as given. A segment that is
// empty or holds "/" makes the ref invalid, and every operation on an invalid
// ref fails with "invalid-argument" (it never splits into more segments).
// So does one with an id (any segment) longer than MaxIdBytes or a whole
// path longer than MaxPathBytes, in UTF-8: a database keeps a document's
// collection and id in one index entry, which has room for about 2700 bytes.

inline constexpr qsizetype MaxIdBytes = 1500;
inline constexpr qsizetype MaxPathBytes = 2048;

class DocumentRef;

class CollectionRef {
public:
    CollectionRef() = default;
    explicit CollectionRef(QStringList segments) : m_segments(std::move(segments)) {}
    static CollectionRef root(const QString &name) { return CollectionRef({name}); }

    DocumentRef doc(const QString &id) const;
    // The document that holds this collection; invalid for a top-level one.
    DocumentRef parent() const;

    const QStringList &segments() const { return m_segments; }
    QString path() const { return m_segments.join(u'/'); }
    QString id() const { return m_segments.isEmpty() ? QString() : m_segments.last(); }
    // Empty when valid, else why not.
    QString invalidReason() const;
    bool isValid() const { return invalidReason().isEmpty(); }

    friend bool operator==(const CollectionRef &a, const CollectionRef &b) { return a.m_segments == b.m_segments; }

private:
    QStringList m_segments;
};

class DocumentRef {
public:
    DocumentRef() = default;
    explicit DocumentRef(QStringList segments) : m_segments(std::move(segments)) {}

    CollectionRef collection(const QString &name) const;
    CollectionRef parent() const;

    const QStringList &segments() const { return m_segments; }
    QString path() const { return m_segments.join(u'/'); }
    QString id() const { return m_segments.isEmpty() ? QString() : m_segments.last(); }
    QString invalidReason() const;
    bool isValid() const { return invalidReason().isEmpty(); }

    friend bool operator==(const DocumentRef &a, const DocumentRef &b) { return a.m_segments == b.m_segments; }

private:
    QStringList m_segments;
};

// Shorthand: doc({"churches", id, "members", uid}).
inline DocumentRef doc(QStringList segments) { return DocumentRef(std::move(segments)); }
inline CollectionRef collection(QStringList segments) { return CollectionRef(std::move(segments)); }

struct Filter {
    enum class Op { Equal, GreaterOrEqual };
    QString field;
    Op op = Op::Equal;
    QVariant value;
};

struct OrderBy {
    QString field;
    bool descending = false;
};

// A query over one collection: equality and greater-or-equal filters on
// top-level fields, and at most one order field. Without an order the result
// is in document id order.
class Query {
public:
    Query() = default;
    Query(CollectionRef collection) : m_collection(std::move(collection)) {}

    Query where(const QString &field, const QVariant &equals) const;
    Query whereGreaterOrEqual(const QString &field, const QVariant &value) const;
    Query orderBy(const QString &field, bool descending = false) const;

    const CollectionRef &collection() const { return m_collection; }
    const std::vector<Filter> &filters() const { return m_filters; }
    const std::optional<OrderBy> &order() const { return m_order; }

private:
    CollectionRef m_collection;
    std::vector<Filter> m_filters;
    std::optional<OrderBy> m_order;
};

struct DocumentSnapshot {
    DocumentRef ref;
    bool exists = false;
    QVariantMap data; // empty when the document does not exist

    QString id() const { return ref.id(); }
    QVariant get(const QString &field) const { return data.value(field); }
    friend bool operator==(const DocumentSnapshot &a, const DocumentSnapshot &b)
    {
        return a.ref == b.ref && a.exists == b.exists && a.data == b.data;
    }
};

// How one document of a listened query's result changed. Changes are listed
// so that they can be applied one after the other to the previous result:
// oldIndex is the document's place in the list before this change is applied
// (-1 when added), newIndex its place right after (-1 when removed).
struct DocumentChange {
    enum class Type { Added, Modified, Removed };
    Type type = Type::Added;
    DocumentSnapshot doc; // the new state; for a removal, the last one delivered
    int oldIndex = -1;
    int newIndex = -1;
    friend bool operator==(const DocumentChange &a, const DocumentChange &b)
    {
        return a.type == b.type && a.doc == b.doc && a.oldIndex == b.oldIndex && a.newIndex == b.newIndex;
    }
};

struct QuerySnapshot {
    std::vector<DocumentSnapshot> docs;
    // For a listen: what changed since its previous delivery (on the first
    // delivery, every document added), removals first. Empty for a one-time
    // query. Not part of the result's equality.
    std::vector<DocumentChange> changes;
    size_t size() const { return docs.size(); }
    bool empty() const { return docs.empty(); }
    friend bool operator==(const QuerySnapshot &a, const QuerySnapshot &b) { return a.docs == b.docs; }
};

} // namespace corvane
