#pragma once

#include "platform/error.h"
#include "platform/store/refs.h"
#include "platform/store/value.h"

#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace corvane {

// One write inside a batch.
struct WriteOp {
    enum class Kind { Set, SetMerge, Update, Create, Delete };
    Kind kind = Kind::Set;
    DocumentRef ref;
    QVariantMap data;
};

// Sets and deletes collected and committed at once: all of them, or none.
class WriteBatch {
public:
    static constexpr int MaxOperations = 500;

    WriteBatch &set(const DocumentRef &ref, const QVariantMap &data, bool merge = false)
    {
        m_ops.push_back({merge ? WriteOp::Kind::SetMerge : WriteOp::Kind::Set, ref, data});
        return *this;
    }
    WriteBatch &update(const DocumentRef &ref, const QVariantMap &fields)
    {
        m_ops.push_back({WriteOp::Kind::Update, ref, fields});
        return *this;
    }
    WriteBatch &create(const DocumentRef &ref, const QVariantMap &data)
    {
        m_ops.push_back({WriteOp::Kind::Create, ref, data});
        return *this;
    }
    WriteBatch &remove(const DocumentRef &ref)
    {
        m_ops.push_back({WriteOp::Kind::Delete, ref, {}});
        return *this;
    }
    int size() const { return int(m_ops.size()); }
    bool empty() const { return m_ops.empty(); }
    const std::vector<WriteOp> &ops() const { return m_ops; }

private:
    std::vector<WriteOp> m_ops;
};

// A live listen. It stays open while this object lives; destroying it (or
// calling cancel()) stops deliveries at once, including any already queued.
class Subscription {
public:
    class Handle {
    public:
        virtual ~Handle() = default;
        virtual void cancel() = 0;
    };

    Subscription() = default;
    explicit Subscription(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
    Subscription(Subscription &&) noexcept = default;
    Subscription &operator=(Subscription &&other) noexcept
    {
        cancel();
        m_handle = std::move(other.m_handle);
        return *this;
    }
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (m_handle) {
            m_handle->cancel();
            m_handle.reset();
        }
    }
    bool isActive() const { return bool(m_handle); }

private:
    std::unique_ptr<Handle> m_handle;
};

using DocumentCallback = std::function<void(const DocumentSnapshot &)>;
using QueryCallback = std::function<void(const QuerySnapshot &)>;
using ErrorCallback = std::function<void(const Error &)>;

// The document store every part of the app talks to.
//
// Semantics every implementation keeps (the contract suite states them):
//  - get: a snapshot; a missing document has exists == false and no data.
//  - set replaces the document. With merge, maps merge deeply, a null
//    overwrites, deleteField() removes the field; the document is created when
//    missing.
//  - update changes the named top-level fields of an existing document and
//    fails "not-found" when it is missing.
//  - create writes a new document and fails "already-exists" when one is there.
//  - remove deletes; deleting a missing document is not an error.
//  - add creates a document under a new 20-character [A-Za-z0-9] id.
//  - query: equality and greater-or-equal filters match values of the same
//    kind only (numbers compare numerically); documents lacking the order
//    field are kept and sort as null; ties order by document id in the
//    order's direction.
//  - listen: the current result first, then the whole new result after
//    committed changes that alter it; deliveries arrive through the event
//    loop of the listener's thread, never inside the call that wrote, and
//    never after the context is destroyed or the subscription cancelled.
//    Bursts of commits are coalesced: at most one delivery per turn of that
//    event loop and one per frame interval (16 ms) while commits keep coming;
//    the last state is always delivered. A query delivery carries the changes
//    since the listen's previous delivery (QuerySnapshot::changes, as
//    storerules::changesBetween computes them).
//  - commit: a batch of at most 500 operations, all or nothing.
//  - serverTimestamp() becomes the store's time at commit.
//  - Every failure is a corvane::Error of kind Service with a code.
class DocumentStore {
public:
    virtual ~DocumentStore() = default;

    virtual QCoro::Task<DocumentSnapshot> get(DocumentRef ref) = 0;
    virtual QCoro::Task<QuerySnapshot> query(Query query) = 0;

    virtual QCoro::Task<void> set(DocumentRef ref, QVariantMap data) = 0;
    virtual QCoro::Task<void> setMerge(DocumentRef ref, QVariantMap data) = 0;
    virtual QCoro::Task<void> update(DocumentRef ref, QVariantMap fields) = 0;
    virtual QCoro::Task<void> create(DocumentRef ref, QVariantMap data) = 0;
    virtual QCoro::Task<void> remove(DocumentRef ref) = 0;
    virtual QCoro::Task<DocumentRef> add(CollectionRef collection, QVariantMap data) = 0;
    virtual QCoro::Task<void> commit(WriteBatch batch) = 0;

    virtual Subscription listen(DocumentRef ref, QObject *context, DocumentCallback onNext,
                                ErrorCallback onError = {}) = 0;
    virtual Subscription listen(Query query, QObject *context, QueryCallback onNext,
                                ErrorCallback onError = {}) = 0;
};

} // namespace corvane
