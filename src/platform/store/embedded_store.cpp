#include "platform/store/embedded_store.h"

#include "platform/store/query_changes.h"
#include "platform/store/store_engine.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <variant>

namespace corvane {

// One live listen. The callbacks, the context and the pacing fields are
// touched on the owner's thread only; the result fields on the worker thread
// only.
//
// Deliveries are paced on the owner's thread: a commit that concerns the
// listen only wakes it (once, however many commits land meanwhile); the owner
// then asks the worker for one fresh result, no sooner than FrameIntervalNs
// after the previous delivery began and no sooner than twice what the
// previous callback took after it returned. One refresh is in flight at a
// time, so a burst of commits gives a few deliveries, the last of them the
// final state.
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
    std::atomic<bool> wakePosted{false}; // a wake-up is on its way to the owner
    QMetaObject::Connection contextGone;

    // owner thread
    bool dirty = false;      // commits landed since the last refresh was asked for
    bool inFlight = false;   // a refresh is queued or running
    bool timerArmed = false;
    bool delivering = false; // inside the callback (which may spin a nested event loop)
    qint64 notBeforeNs = 0;  // on EmbeddedStore::m_pace

    // worker thread
    bool registered = false;
    bool delivered = false;
    bool failed = false;
    DocumentSnapshot lastDoc;
    std::vector<DocumentSnapshot> lastDocs;
    // Queries: the documents commits touched since the last refresh; past
    // ManyChanges of them the refresh simply runs the query again.
    QSet<QString> touched;
    bool touchedMany = false;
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
        if (m_store)
            m_store->stopListen(m_listener);
        else
            m_listener->cancelled = true;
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
    m_pace.start();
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
        if (!m_listeners->byId.empty() && !changes.empty())
            wake(changes);
        return true;
    });
}

QFuture<EmbeddedStore::Result<bool>> EmbeddedStore::startRun(EngineJob job)
{
    return onWorker<bool>(&m_worker, [this, job = std::move(job)] {
        auto changes = job(*m_engine);
        if (!m_listeners->byId.empty() && !changes.empty())
            wake(changes);
        return true;
    });
}

QCoro::Task<void> EmbeddedStore::run(EngineJob job)
{
    auto future = startRun(std::move(job));
    auto out = co_await future;
    out.take();
}

QFuture<EmbeddedStore::Result<EmbeddedStore::CacheStats>> EmbeddedStore::startCacheStats()
{
    StoreEngine *engine = m_engine.get();
    return onWorker<CacheStats>(&m_worker, [engine] { return engine->cacheStats(); });
}

QCoro::Task<EmbeddedStore::CacheStats> EmbeddedStore::cacheStats()
{
    auto future = startCacheStats();
    auto out = co_await future;
    co_return out.take();
}

void EmbeddedStore::wake(const std::vector<StoreEngine::Change> &changes)
{
    QSet<QString> collections, docs;
    for (const auto &c : changes) {
        collections.insert(c.collection);
        docs.insert(c.collection + u'/' + c.id);
    }
    for (auto &[id, l] : m_listeners->byId) {
        if (l->failed || l->cancelled)
            continue;
        if (!(l->isQuery ? collections.contains(l->collectionPath) : docs.contains(l->docPath)))
            continue;
        if (l->isQuery && !l->touchedMany) {
            for (const auto &c : changes)
                if (c.collection == l->collectionPath)
                    l->touched.insert(c.id);
            if (l->touched.size() > ManyChanges) {
                l->touchedMany = true;
                l->touched.clear();
            }
        }
        postWake(l);
    }
}

void EmbeddedStore::wakeAll()
{
    for (auto &[id, l] : m_listeners->byId) {
        if (l->failed || l->cancelled)
            continue;
        // Every document may differ: run the query again.
        l->touchedMany = true;
        l->touched.clear();
        postWake(l);
    }
}

void EmbeddedStore::postWake(const std::shared_ptr<Listener> &l)
{
    if (l->wakePosted.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this, keep = l] {
        keep->wakePosted = false;
        keep->dirty = true;
        pace(keep);
    }, Qt::QueuedConnection);
}

void EmbeddedStore::pace(const std::shared_ptr<Listener> &l)
{
    if (l->cancelled || l->inFlight || l->timerArmed || l->delivering || !l->dirty)
        return;
    const qint64 wait = l->notBeforeNs - m_pace.nsecsElapsed();
    if (wait > 0) {
        l->timerArmed = true;
        const std::chrono::milliseconds ms((wait + 999999) / 1000000);
        QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, l] {
            l->timerArmed = false;
            pace(l);
        });
        return;
    }
    l->dirty = false;
    l->inFlight = true;
    m_worker.start([this, l] { refresh(l); });
}

template<typename Snapshot, typename Callback>
void EmbeddedStore::deliver(const std::shared_ptr<Listener> &l, const Callback &callback, const Snapshot &snap)
{
    l->inFlight = false;
    if (!l->cancelled && l->context && callback) {
        const qint64 start = m_pace.nsecsElapsed();
        ++m_deliveries;
        l->delivering = true;
        callback(snap);
        l->delivering = false;
        const qint64 end = m_pace.nsecsElapsed();
        // While commits keep coming, leave the thread at least twice as long
        // for other work as this delivery took: a slow listener (a screen
        // rebuilding thousands of rows) gets fewer, fuller deliveries.
        l->notBeforeNs = std::max(start + FrameIntervalNs, end + 2 * (end - start));
    }
    pace(l);
}

QFuture<EmbeddedStore::Result<BackupInfo>> EmbeddedStore::startBackup(BackupJob job, QString path)
{
    switch (job) {
    case BackupJob::BackUp:
        return onWorker<BackupInfo>(&m_worker, [engine = m_engine.get(), path] { return engine->backUp(path); });
    case BackupJob::Inspect:
        // Reads the file only: the store's own thread stays free for its work.
        return onWorker<BackupInfo>(QThreadPool::globalInstance(), [path] { return StoreEngine::inspectBackup(path); });
    case BackupJob::Restore:
        break;
    }
    return onWorker<BackupInfo>(&m_worker, [this, path] {
        BackupInfo info = m_engine->restore(path);
        wakeAll();
        return info;
    });
}

QCoro::Task<BackupInfo> EmbeddedStore::backUp(QString path)
{
    auto future = startBackup(BackupJob::BackUp, std::move(path));
    auto out = co_await future;
    co_return out.take();
}

QCoro::Task<BackupInfo> EmbeddedStore::inspect(QString path)
{
    auto future = startBackup(BackupJob::Inspect, std::move(path));
    auto out = co_await future;
    co_return out.take();
}

QCoro::Task<BackupInfo> EmbeddedStore::restore(QString path)
{
    auto future = startBackup(BackupJob::Restore, std::move(path));
    auto out = co_await future;
    co_return out.take();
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

void EmbeddedStore::refresh(const std::shared_ptr<Listener> &keep)
{
    Listener &l = *keep;
    if (!l.registered || l.failed)
        return;
    try {
        if (l.isQuery) {
            QuerySnapshot snap;
            if (!l.delivered || l.touchedMany)
                snap = m_engine->query(l.query);
            else
                snap.docs = updatedResult(l);
            l.touched.clear();
            l.touchedMany = false;
            if (l.delivered && snap.docs == l.lastDocs) {
                QMetaObject::invokeMethod(this, [this, keep] {
                    keep->inFlight = false;
                    pace(keep);
                }, Qt::QueuedConnection);
                return;
            }
            snap.changes = storerules::changesBetween(l.lastDocs, snap.docs);
            l.lastDocs = snap.docs;
            l.delivered = true;
            QMetaObject::invokeMethod(this, [this, keep, snap = std::move(snap)] {
                deliver(keep, keep->onQuery, snap);
            }, Qt::QueuedConnection);
        } else {
            DocumentSnapshot snap = m_engine->get(l.ref);
            if (l.delivered && snap == l.lastDoc) {
                QMetaObject::invokeMethod(this, [this, keep] {
                    keep->inFlight = false;
                    pace(keep);
                }, Qt::QueuedConnection);
                return;
            }
            l.lastDoc = snap;
            l.delivered = true;
            QMetaObject::invokeMethod(this, [this, keep, snap = std::move(snap)] {
                deliver(keep, keep->onDocument, snap);
            }, Qt::QueuedConnection);
        }
    } catch (const Error &e) {
        // A failed listen reports once and stays silent after.
        l.failed = true;
        Error err = e;
        QMetaObject::invokeMethod(this, [keep, err] {
            keep->inFlight = false;
            if (!keep->cancelled && keep->context && keep->onError)
                keep->onError(err);
        }, Qt::QueuedConnection);
    }
}

void EmbeddedStore::stopListen(const std::shared_ptr<Listener> &l)
{
    if (l->cancelled.exchange(true))
        return;
    disconnect(l->contextGone);
    m_worker.start([this, l] {
        if (!l->registered)
            return;
        l->registered = false;
        m_listeners->byId.erase(l->id);
        // Drop what the listen kept: its last result, and the collection's
        // copy when no other listen needs it.
        l->lastDocs = {};
        l->lastDoc = {};
        if (l->isQuery)
            m_engine->release(l->collectionPath);
    });
}

std::vector<DocumentSnapshot> EmbeddedStore::updatedResult(const Listener &l)
{
    // The touched documents as they are now, those still in the result in
    // its order; merged with the untouched rest of the last result.
    std::vector<DocumentSnapshot> fresh;
    fresh.reserve(size_t(l.touched.size()));
    const CollectionRef collection = l.query.collection();
    for (const QString &id : l.touched) {
        DocumentSnapshot d = m_engine->get(collection.doc(id));
        if (d.exists && storerules::matches(d.data, l.query))
            fresh.push_back(std::move(d));
    }
    storerules::sort(fresh, l.query);
    std::vector<DocumentSnapshot> out;
    out.reserve(l.lastDocs.size() + fresh.size());
    auto next = fresh.begin();
    for (const DocumentSnapshot &d : l.lastDocs) {
        if (l.touched.contains(d.id()))
            continue;
        while (next != fresh.end() && storerules::before(*next, d, l.query))
            out.push_back(std::move(*next++));
        out.push_back(d);
    }
    while (next != fresh.end())
        out.push_back(std::move(*next++));
    return out;
}

Subscription EmbeddedStore::startListen(std::shared_ptr<Listener> listener)
{
    // A listen ends with its context, whoever holds the subscription.
    if (QObject *context = listener->context)
        listener->contextGone = connect(context, &QObject::destroyed, this, [this, l = std::weak_ptr<Listener>(listener)] {
            if (auto keep = l.lock())
                stopListen(keep);
        });
    listener->id = ++m_nextListenerId;
    listener->inFlight = true; // the first result
    m_worker.start([this, listener] {
        if (listener->cancelled)
            return;
        listener->registered = true;
        m_listeners->byId.emplace(listener->id, listener);
        if (listener->isQuery)
            m_engine->retain(listener->collectionPath);
        refresh(listener);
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
