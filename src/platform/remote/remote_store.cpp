/*
 * Turns store operations into requests on the shared connection, and server listens into paced
 * deliveries on the caller's context object. A listen's result is decoded in the connection's
 * callback, parked in a shared ListenState, and handed over by a timer that drops repeats and
 * works out the changes. The connection's callbacks, the timer and the subscription's handle share
 * that state, so clearing its alive flag silences them together. Single-document writes and
 * batches meet in write(), which sends one commit request.
 */
#include "platform/remote/remote_store.h"

#include "platform/store/query_changes.h"
#include "platform/store/store_engine.h"
#include "platform/wire/wire.h"

#include <QElapsedTimer>
#include <QTimer>

namespace corvane::remote {

namespace {

// What one listen keeps on the client: the latest result not yet delivered,
// and when the last delivery was, so that deliveries keep their pace.
template<typename Snapshot>
struct ListenState {
    // Cleared by cancel() or by the first error, and never set again. A posted timer checks it
    // before calling out, so nothing is delivered after either.
    bool alive = true;
    QPointer<QObject> context;
    std::function<void(const Snapshot &)> onNext;
    ErrorCallback onError;
    // A newer result overwrites one not yet delivered, so a burst of results costs one delivery,
    // of the latest.
    std::optional<Snapshot> waiting;
    // Kept for two uses: to drop a result equal to the last one, and as the base the next changes
    // are counted from.
    std::optional<Snapshot> delivered;
    bool scheduled = false;
    QElapsedTimer lastDelivery;
    // Weak, because the callbacks handed to the connection hold this state; a strong pointer back
    // would tie the two together in a cycle.
    std::weak_ptr<RemoteConnection> connection;
    quint64 handle = 0;
};

template<typename Snapshot>
class Handle : public Subscription::Handle {
public:
    explicit Handle(std::shared_ptr<ListenState<Snapshot>> state) : m_state(std::move(state)) {}
    void cancel() override
    {
        // The flag goes down first, so a timer already posted finds the listen dead. If the
        // connection is gone there is nothing left to remove.
        m_state->alive = false;
        m_state->waiting.reset();
        if (auto c = m_state->connection.lock())
            c->removeListen(m_state->handle);
    }

private:
    std::shared_ptr<ListenState<Snapshot>> m_state;
};

// Hands the waiting result over through the context's event loop: at most
// one delivery per turn, none within FrameIntervalMs of the previous one.
template<typename Snapshot, typename Prepare>
void schedule(const std::shared_ptr<ListenState<Snapshot>> &state, Prepare prepare)
{
    // One pending timer is enough: it takes whatever is in waiting when it fires, including
    // results that came after it was set.
    if (state->scheduled || !state->alive || !state->context)
        return;
    state->scheduled = true;
    int delay = 0;
    if (state->lastDelivery.isValid()) {
        const qint64 sinceNs = state->lastDelivery.nsecsElapsed();
        // Rounded up to whole milliseconds so that the timer does not aim short of the gap. With
        // 5.2 ms gone, 10.8 ms are left and the delay is 11. Before the first delivery
        // lastDelivery is not valid and the delay stays 0.
        const qint64 gapNs = qint64(RemoteStore::FrameIntervalMs) * 1'000'000;
        if (sinceNs < gapNs)
            delay = int((gapNs - sinceNs + 999'999) / 1'000'000);
    }
    // The context is the timer's context object too: if it is destroyed first, Qt drops the call.
    QTimer::singleShot(delay, Qt::PreciseTimer, state->context.data(), [state, prepare] {
        state->scheduled = false;
        if (!state->alive || !state->waiting)
            return;
        Snapshot next = std::move(*state->waiting);
        state->waiting.reset();
        if (state->delivered && *state->delivered == next)
            return; // the same result again (after a reconnect)
        // Must come before delivered is replaced, since prepare compares the new result with the
        // previous one.
        prepare(next, state->delivered);
        state->delivered = next;
        // The state is complete before onNext runs, so a callback that cancels the listen finds
        // nothing half done. Time spent inside the callback counts towards the gap.
        state->lastDelivery.start();
        state->onNext(next);
    });
}

template<typename Snapshot>
void deliverError(const std::shared_ptr<ListenState<Snapshot>> &state, const Error &error)
{
    if (!state->alive || !state->context)
        return;
    // Posted rather than called at once, so the receiver is not entered from within the
    // connection's callback. The listen may be cancelled in between, hence the second check of
    // alive.
    QTimer::singleShot(0, state->context.data(), [state, error] {
        if (!state->alive)
            return;
        // An error ends the listen: a result still waiting for its turn is not delivered, and a
        // second error is not reported.
        state->alive = false;
        if (state->onError)
            state->onError(error);
    });
}

std::vector<WriteOp> single(WriteOp::Kind kind, DocumentRef ref, QVariantMap data)
{
    std::vector<WriteOp> ops(1);
    ops[0].kind = kind;
    ops[0].ref = std::move(ref);
    ops[0].data = std::move(data);
    return ops;
}

// (Outside the coroutines: GCC 12 cannot put QStringLiteral in one.)
const QString kStoreGet = QStringLiteral("store.get");
const QString kStoreQuery = QStringLiteral("store.query");
const QString kStoreCommit = QStringLiteral("store.commit");
QCborMap queryArgs(const Query &q) { return QCborMap{{QStringLiteral("query"), wire::fromQuery(q)}}; }
Error tooBig(int size)
{
    return Error::service(codes::InvalidArgument, QStringLiteral("A batch can hold at most %1 writes; this one has %2.")
                                                      .arg(WriteBatch::MaxOperations)
                                                      .arg(size));
}
Error invalid(const QString &why) { return Error::service(codes::InvalidArgument, why); }

QCborMap pathArgs(const DocumentRef &ref) { return QCborMap{{QStringLiteral("path"), wire::fromSegments(ref.segments())}}; }

} // namespace

RemoteStore::RemoteStore(std::shared_ptr<RemoteConnection> connection) : m_connection(std::move(connection)) {}

RemoteStore::~RemoteStore() = default;

QCoro::Task<DocumentSnapshot> RemoteStore::get(DocumentRef ref)
{
    const QCborValue result = co_await m_connection->call(kStoreGet, pathArgs(ref));
    co_return wire::toDocument(ref, result);
}

// The answer comes as raw bytes and is decoded straight into documents. The snapshot's changes are
// not filled in here, as they have a meaning just between deliveries of a listen.
QCoro::Task<QuerySnapshot> RemoteStore::query(Query query)
{
    const QByteArray answer = co_await m_connection->callForFrame(kStoreQuery, queryArgs(query));
    QuerySnapshot snap;
    snap.docs = wire::decodeDocumentsAnswer(query.collection(), answer);
    co_return snap;
}

QCoro::Task<void> RemoteStore::write(std::vector<WriteOp> ops)
{
    // Written straight to CBOR: a batch of hundreds of documents is the
    // biggest request the app sends.
    co_await m_connection->callEncoded(kStoreCommit, wire::encodeWriteArgs(ops));
}

// Not a coroutine itself: the arguments move into the write list and write()'s task is passed on.
// The other single writes below work the same way.
QCoro::Task<void> RemoteStore::set(DocumentRef ref, QVariantMap data)
{
    return write(single(WriteOp::Kind::Set, std::move(ref), std::move(data)));
}

QCoro::Task<void> RemoteStore::setMerge(DocumentRef ref, QVariantMap data)
{
    return write(single(WriteOp::Kind::SetMerge, std::move(ref), std::move(data)));
}

QCoro::Task<void> RemoteStore::update(DocumentRef ref, QVariantMap fields)
{
    return write(single(WriteOp::Kind::Update, std::move(ref), std::move(fields)));
}

QCoro::Task<void> RemoteStore::create(DocumentRef ref, QVariantMap data)
{
    return write(single(WriteOp::Kind::Create, std::move(ref), std::move(data)));
}

QCoro::Task<void> RemoteStore::remove(DocumentRef ref)
{
    return write(single(WriteOp::Kind::Delete, std::move(ref), QVariantMap()));
}

// The id is made here, so the reference is known without asking the server. It is copied into the
// write because it is still needed after the await.
QCoro::Task<DocumentRef> RemoteStore::add(CollectionRef collection, QVariantMap data)
{
    if (QString why = collection.invalidReason(); !why.isEmpty())
        throw invalid(why);
    DocumentRef ref = collection.doc(StoreEngine::newId());
    co_await write(single(WriteOp::Kind::Create, ref, std::move(data)));
    co_return ref;
}

QCoro::Task<void> RemoteStore::commit(WriteBatch batch)
{
    // Checked here so that an oversized batch fails without a request. As this is a coroutine, the
    // error reaches the caller when the task is awaited.
    if (batch.size() > WriteBatch::MaxOperations)
        throw tooBig(batch.size());
    if (batch.empty())
        co_return;
    co_await write(batch.ops());
}

Subscription RemoteStore::listen(DocumentRef ref, QObject *context, DocumentCallback onNext, ErrorCallback onError)
{
    auto state = std::make_shared<ListenState<DocumentSnapshot>>();
    state->context = context;
    state->onNext = std::move(onNext);
    state->onError = std::move(onError);
    state->connection = m_connection;
    auto noPrepare = [](DocumentSnapshot &, const std::optional<DocumentSnapshot> &) {};
    state->handle = m_connection->addListen(
        QStringLiteral("store.listenDoc"), pathArgs(ref),
        [state, ref, noPrepare](const QCborValue &snapshot) {
            // A result that cannot be decoded ends the listen through the caller's onError instead
            // of throwing into the connection's code.
            try {
                state->waiting = wire::toDocument(ref, snapshot);
            } catch (const Error &e) {
                deliverError(state, e);
                return;
            }
            schedule(state, noPrepare);
        },
        [state](const Error &e) { deliverError(state, e); });
    return Subscription(std::make_unique<Handle<DocumentSnapshot>>(state));
}

Subscription RemoteStore::listen(Query query, QObject *context, QueryCallback onNext, ErrorCallback onError)
{
    auto state = std::make_shared<ListenState<QuerySnapshot>>();
    state->context = context;
    state->onNext = std::move(onNext);
    state->onError = std::move(onError);
    state->connection = m_connection;
    // Each delivery carries the changes since the one before.
    auto withChanges = [](QuerySnapshot &next, const std::optional<QuerySnapshot> &previous) {
        // The first delivery has no previous result, so it is compared with an empty list and its
        // documents count as changes.
        next.changes = storerules::changesBetween(previous ? previous->docs : std::vector<DocumentSnapshot>{},
                                                  next.docs);
    };
    const CollectionRef collection = query.collection();
    state->handle = m_connection->addListen(
        QStringLiteral("store.listenQuery"), QCborMap{{QStringLiteral("query"), wire::fromQuery(query)}},
        [state, collection, withChanges](const QCborValue &snapshot) {
            QuerySnapshot next;
            try {
                next.docs = wire::toDocuments(collection, snapshot);
            } catch (const Error &e) {
                deliverError(state, e);
                return;
            }
            state->waiting = std::move(next);
            schedule(state, withChanges);
        },
        [state](const Error &e) { deliverError(state, e); });
    return Subscription(std::make_unique<Handle<QuerySnapshot>>(state));
}

} // namespace corvane::remote
