#include "platform/store/embedded_store.h"

#include "platform/store/store_engine.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <unordered_map>
#include <variant>

namespace corvane {

// One live listen. The callbacks and the context are touched on the owner's
// thread only; the result fields on the worker thread only.
struct EmbeddedStore::Listener {
    quint64 id = 0;
    bool isQuery = false;
    DocumentRef ref;
    Query query;
    QString collectionPath; // for queries: which collection's changes concern it
    QString docPath;        // for documents

    QPointer<QObject> context;
    DocumentCallback onDocument;
    QueryCallback onQuery;
    ErrorCallback onError;
    std::atomic<bool> cancelled{false};

    // worker thread
    bool delivered = false;
    bool failed = false;
    DocumentSnapshot lastDoc;
    QuerySnapshot lastQuery;
};

struct EmbeddedStore::Listeners {
    std::unordered_map<quint64, std::shared_ptr<Listener>> byId;
};

class EmbeddedStore::ListenHandle final : public Subscription::Handle {
public:
    ListenHandle(EmbeddedStore *store, std::shared_ptr<Listener> listener)
        : m_store(store), m_listener(std::move(listener))
    {
    }
    void cancel() override
    {
        if (m_listener->cancelled.exchange(true))
            return;
        if (!m_store)
            return;
        EmbeddedStore *store = m_store;
        const quint64 id = m_listener->id;
        store->m_worker.start([store, id] { store->m_listeners->byId.erase(id); });
    }

private:
    QPointer<EmbeddedStore> m_store;
    std::shared_ptr<Listener> m_listener;
};

template<typename T>
T EmbeddedStore::Result<T>::take()
{
    if (auto *e = std::get_if<std::exception_ptr>(&v))
        std::rethrow_exception(*e);
    return std::move(std::get<T>(v));
}

namespace {

template<typename T>
using Outcome = EmbeddedStore::Result<T>;

// Runs fn on the store's worker thread. A plain function, not a coroutine:
// GCC 12 mishandles coroutine parameters moved into lambda captures.
template<typename T, typename F>
QFuture<Outcome<T>> onWorker(QThreadPool *pool, F fn)
{
    return QtConcurrent::run(pool, [fn = std::move(fn)]() mutable {
        Outcome<T> out;
        try {
            out.v.template emplace<1>(fn());
        } catch (...) {
            out.v.template emplace<2>(std::current_exception());
        }
        return out;
    });
}

// GCC 12 cannot brace-initialise a vector inside a coroutine; build it here.
std::vector<WriteOp> single(WriteOp::Kind kind, DocumentRef ref, QVariantMap data)
{
    std::vector<WriteOp> ops(1);
    ops[0].kind = kind;
    ops[0].ref = std::move(ref);
    ops[0].data = std::move(data);
    return ops;
}

} // namespace

std::unique_ptr<EmbeddedStore> EmbeddedStore::open(const QString &folder, const Clock *clock)
{
    auto engine = StoreEngine::open(folder, clock);
    return std::unique_ptr<EmbeddedStore>(new EmbeddedStore(std::move(engine)));
}

EmbeddedStore::EmbeddedStore(std::unique_ptr<StoreEngine> engine)
    : m_engine(std::move(engine)), m_listeners(std::make_unique<Listeners>())
{
    m_filePath = m_engine->filePath();
    m_worker.setMaxThreadCount(1);
    m_worker.setExpiryTimeout(-1);
    m_worker.setObjectName(QStringLiteral("corvane-store"));
}

EmbeddedStore::~EmbeddedStore()
{
    // Finish what was asked for, then close the file on the worker thread.
    m_worker.waitForDone();
    m_listeners.reset();
    m_engine.reset();
}

// The jobs are started by plain functions: GCC 12 mishandles coroutine
// parameters captured by lambdas inside the coroutine (they alias the frame's
// copy), so no coroutine below captures its parameters.
QFuture<EmbeddedStore::Result<DocumentSnapshot>> EmbeddedStore::startGet(DocumentRef ref)
{
    StoreEngine *engine = m_engine.get();
    return onWorker<DocumentSnapshot>(&m_worker, [engine, ref = std::move(ref)] { return engine->get(ref); });
}

QFuture<EmbeddedStore::Result<QuerySnapshot>> EmbeddedStore::startQuery(Query query)
{
    StoreEngine *engine = m_engine.get();
    return onWorker<QuerySnapshot>(&m_worker, [engine, query = std::move(query)] { return engine->query(query); });
}

QFuture<EmbeddedStore::Result<bool>> EmbeddedStore::startCommit(std::vector<WriteOp> ops)
{
    return onWorker<bool>(&m_worker, [this, ops = std::move(ops)] {
        auto changes = m_engine->commit(ops);
        if (m_listeners->byId.empty() || changes.empty())
            return true;
        // The writer need not wait for the listens: refresh them as the next
        // job. Commits queued meanwhile land first, and the refresh then
        // delivers their combined result once.
        m_worker.start([this, changes = std::move(changes)] { refreshAfter(changes); });
        return true;
    });
}

void EmbeddedStore::refreshAfter(const std::vector<StoreEngine::Change> &changes)
{
    QSet<QString> collections, docs;
    for (const auto &c : changes) {
        collections.insert(c.collection);
        docs.insert(c.collection + u'/' + c.id);
    }
    std::vector<std::shared_ptr<Listener>> touched;
    for (auto &[id, l] : m_listeners->byId) {
        if (l->failed || l->cancelled)
            continue;
        if (l->isQuery ? collections.contains(l->collectionPath) : docs.contains(l->docPath))
            touched.push_back(l);
    }
    for (auto &l : touched)
        refresh(*l);
}

QCoro::Task<DocumentSnapshot> EmbeddedStore::get(DocumentRef ref)
{
    // Await a named future: GCC 12 mishandles a temporary awaited in place.
    auto future = startGet(std::move(ref));
    auto out = co_await future;
    co_return out.take();
}

QCoro::Task<QuerySnapshot> EmbeddedStore::query(Query query)
{
    auto future = startQuery(std::move(query));
    auto out = co_await future;
    co_return out.take();
}

QCoro::Task<void> EmbeddedStore::write(std::vector<WriteOp> ops)
{
    auto future = startCommit(std::move(ops));
    auto out = co_await future;
    out.take();
}

void EmbeddedStore::refresh(Listener &l)
{
    auto shared = m_listeners->byId.find(l.id);
    if (shared == m_listeners->byId.end())
        return;
    std::shared_ptr<Listener> keep = shared->second;
    try {
        if (l.isQuery) {
            QuerySnapshot snap = m_engine->query(l.query);
            if (l.delivered && snap == l.lastQuery)
                return;
            l.lastQuery = snap;
            l.delivered = true;
            QMetaObject::invokeMethod(this, [keep, snap = std::move(snap)] {
                if (!keep->cancelled && keep->context && keep->onQuery)
                    keep->onQuery(snap);
            }, Qt::QueuedConnection);
        } else {
            DocumentSnapshot snap = m_engine->get(l.ref);
            if (l.delivered && snap == l.lastDoc)
                return;
            l.lastDoc = snap;
            l.delivered = true;
            QMetaObject::invokeMethod(this, [keep, snap = std::move(snap)] {
                if (!keep->cancelled && keep->context && keep->onDocument)
                    keep->onDocument(snap);
            }, Qt::QueuedConnection);
        }
    } catch (const Error &e) {
        // A failed listen reports once and stays silent after.
        l.failed = true;
        Error err = e;
        QMetaObject::invokeMethod(this, [keep, err] {
            if (!keep->cancelled && keep->context && keep->onError)
                keep->onError(err);
        }, Qt::QueuedConnection);
    }
}

Subscription EmbeddedStore::startListen(std::shared_ptr<Listener> listener)
{
    listener->id = ++m_nextListenerId;
    m_worker.start([this, listener] {
        if (listener->cancelled)
            return;
        m_listeners->byId.emplace(listener->id, listener);
        refresh(*listener);
    });
    return Subscription(std::make_unique<ListenHandle>(this, std::move(listener)));
}

Subscription EmbeddedStore::listen(DocumentRef ref, QObject *context, DocumentCallback onNext, ErrorCallback onError)
{
    auto l = std::make_shared<Listener>();
    l->isQuery = false;
    l->ref = ref;
    l->docPath = ref.path();
    l->context = context;
    l->onDocument = std::move(onNext);
    l->onError = std::move(onError);
    return startListen(std::move(l));
}

Subscription EmbeddedStore::listen(Query query, QObject *context, QueryCallback onNext, ErrorCallback onError)
{
    auto l = std::make_shared<Listener>();
    l->isQuery = true;
    l->query = query;
    l->collectionPath = query.collection().path();
    l->context = context;
    l->onQuery = std::move(onNext);
    l->onError = std::move(onError);
    return startListen(std::move(l));
}

QCoro::Task<void> EmbeddedStore::set(DocumentRef ref, QVariantMap data)
{
    auto task = write(single(WriteOp::Kind::Set, std::move(ref), std::move(data)));
    co_await task;
}

QCoro::Task<void> EmbeddedStore::setMerge(DocumentRef ref, QVariantMap data)
{
    auto task = write(single(WriteOp::Kind::SetMerge, std::move(ref), std::move(data)));
    co_await task;
}

QCoro::Task<void> EmbeddedStore::update(DocumentRef ref, QVariantMap fields)
{
    auto task = write(single(WriteOp::Kind::Update, std::move(ref), std::move(fields)));
    co_await task;
}

QCoro::Task<void> EmbeddedStore::create(DocumentRef ref, QVariantMap data)
{
    auto task = write(single(WriteOp::Kind::Create, std::move(ref), std::move(data)));
    co_await task;
}

QCoro::Task<void> EmbeddedStore::remove(DocumentRef ref)
{
    auto task = write(single(WriteOp::Kind::Delete, std::move(ref), {}));
    co_await task;
}

QCoro::Task<DocumentRef> EmbeddedStore::add(CollectionRef collection, QVariantMap data)
{
    if (QString why = collection.invalidReason(); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
    DocumentRef ref = collection.doc(StoreEngine::newId());
    auto task = write(single(WriteOp::Kind::Create, ref, std::move(data)));
    co_await task;
    co_return ref;
}

QCoro::Task<void> EmbeddedStore::commit(WriteBatch batch)
{
    auto task = write(batch.ops());
    co_await task;
}

} // namespace corvane
