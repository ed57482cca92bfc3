#pragma once

#include "platform/remote/remote_connection.h"
#include "platform/store/document_store.h"

#include <memory>

namespace corvane::remote {

// The document store on the team server, over a RemoteConnection. Keeps the
// store contract as the embedded store does; the server decides what the
// signed-in user may read and write. While the connection is down every call
// fails at once with "unavailable"; listens stay and resume after a reconnect
// (delivering only when their result differs from the last one delivered).
class RemoteStore : public DocumentStore {
public:
    explicit RemoteStore(std::shared_ptr<RemoteConnection> connection);
    ~RemoteStore() override;

    RemoteConnection &connection() { return *m_connection; }

    QCoro::Task<DocumentSnapshot> get(DocumentRef ref) override;
    QCoro::Task<QuerySnapshot> query(Query query) override;

    QCoro::Task<void> set(DocumentRef ref, QVariantMap data) override;
    QCoro::Task<void> setMerge(DocumentRef ref, QVariantMap data) override;
    QCoro::Task<void> update(DocumentRef ref, QVariantMap fields) override;
    QCoro::Task<void> create(DocumentRef ref, QVariantMap data) override;
    QCoro::Task<void> remove(DocumentRef ref) override;
    QCoro::Task<DocumentRef> add(CollectionRef collection, QVariantMap data) override;
    QCoro::Task<void> commit(WriteBatch batch) override;

    Subscription listen(DocumentRef ref, QObject *context, DocumentCallback onNext,
                        ErrorCallback onError = {}) override;
    Subscription listen(Query query, QObject *context, QueryCallback onNext, ErrorCallback onError = {}) override;

    // The pause kept between two deliveries of one listen.
    static constexpr int FrameIntervalMs = 16;

private:
    QCoro::Task<void> write(std::vector<WriteOp> ops);

    std::shared_ptr<RemoteConnection> m_connection;
};

} // namespace corvane::remote
