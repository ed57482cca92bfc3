#pragma once

#include "platform/store/document_store.h"
#include "platform/store/store_backups.h"
#include "platform/store/store_engine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>

#include <QFuture>

#include <atomic>
#include <memory>
#include <variant>

namespace corvane {

class Clock;
class StoreEngine;

// The document store embedded in the process: a SQLite file in a folder that
// one process owns at a time. Every call runs on the store's own worker
// thread, in the order the calls were made, so the UI thread never waits on
// the disk; results and listen deliveries come back through the event loop of
// the thread that owns this object.
//
// Backups run on the same worker thread, between two commits: a copy is
// consistent however busy the store is, and a restore reaches every open
// listen, which then delivers the restored documents.
class EmbeddedStore final : public QObject, public DocumentStore, public StoreBackups {
    Q_OBJECT
public:
    // Opens the store in `folder` (created when missing). Throws corvane::Error:
    // "failed-precondition" when another process has it open, "data-loss" when
    // the file is not a Corvane store or is damaged (left untouched),
    // "unavailable" when it cannot be opened.
    static std::unique_ptr<EmbeddedStore> open(const QString &folder, const Clock *clock = nullptr);
    ~EmbeddedStore() override;

    QString filePath() const { return m_filePath; }

    QCoro::Task<DocumentSnapshot> get(DocumentRef ref) override;
    QCoro::Task<QuerySnapshot> query(Query query) override;
    QCoro::Task<void> set(DocumentRef ref, QVariantMap data) override;
    QCoro::Task<void> setMerge(DocumentRef ref, QVariantMap data) override;
    QCoro::Task<void> update(DocumentRef ref, QVariantMap fields) override;
    QCoro::Task<void> create(DocumentRef ref, QVariantMap data) override;
    QCoro::Task<void> remove(DocumentRef ref) override;
    QCoro::Task<DocumentRef> add(CollectionRef collection, QVariantMap data) override;
    QCoro::Task<void> commit(WriteBatch batch) override;

    Subscription listen(DocumentRef ref, QObject *context, DocumentCallback onNext, ErrorCallback onError = {}) override;
    Subscription listen(Query query, QObject *context, QueryCallback onNext, ErrorCallback onError = {}) override;

    QCoro::Task<BackupInfo> backUp(QString path) override;
    QCoro::Task<BackupInfo> inspect(QString path) override;
    QCoro::Task<BackupInfo> restore(QString path) override;

    // Runs `job` on the store's worker thread with its engine, in order with
    // every other call; the listens its changes concern are then woken as a
    // commit's are. For a store built over this one (a replica's upload
    // queue and what its server sends); the job must not keep the engine.
    using EngineJob = std::function<std::vector<StoreEngine::Change>(StoreEngine &)>;
    QCoro::Task<void> run(EngineJob job);

    // The in-memory copies of collections the store holds now (see
    // StoreEngine): after the calls made before this one.
    using CacheStats = StoreEngine::CacheStats;
    QCoro::Task<CacheStats> cacheStats();

    // How many listen results have been handed to callbacks so far (owner
    // thread; for measurements).
    quint64 deliveryCount() const { return m_deliveries; }

    // Listen deliveries come at most once per frame interval while commits
    // keep coming (see Listener in the source).
    static constexpr qint64 FrameIntervalNs = 16'000'000;

    // What a worker-thread job hands back: its value or its failure.
    template<typename T>
    struct Result {
        std::variant<std::monostate, T, std::exception_ptr> v;
        T take();
    };

private:
    struct Listener;
    struct Listeners;
    class ListenHandle;

    explicit EmbeddedStore(std::unique_ptr<StoreEngine> engine);
    QCoro::Task<void> write(std::vector<WriteOp> ops);
    QFuture<Result<DocumentSnapshot>> startGet(DocumentRef ref);
    QFuture<Result<QuerySnapshot>> startQuery(Query query);
    QFuture<Result<bool>> startCommit(std::vector<WriteOp> ops);
    QFuture<Result<bool>> startRun(EngineJob job);
    QFuture<Result<CacheStats>> startCacheStats();
    enum class BackupJob { BackUp, Inspect, Restore };
    QFuture<Result<BackupInfo>> startBackup(BackupJob job, QString path);
    Subscription startListen(std::shared_ptr<Listener> listener);
    void stopListen(const std::shared_ptr<Listener> &listener);
    // Worker thread: wake the listens a commit concerns; after a restore, all.
    void wake(const std::vector<StoreEngine::Change> &changes);
    void wakeAll();
    void postWake(const std::shared_ptr<Listener> &listener);
    // Owner thread: ask for a fresh result when one is due.
    void pace(const std::shared_ptr<Listener> &listener);
    // Worker thread: recompute a listen's result and deliver it when it changed.
    void refresh(const std::shared_ptr<Listener> &listener);
    // Worker thread: a query listen's last result with the documents that
    // commits touched since brought up to date.
    std::vector<DocumentSnapshot> updatedResult(const Listener &listener);
    static constexpr qsizetype ManyChanges = 2000;
    // Owner thread: hand a result to the listen's callback.
    template<typename Snapshot, typename Callback>
    void deliver(const std::shared_ptr<Listener> &listener, const Callback &callback, const Snapshot &snap);

    std::unique_ptr<StoreEngine> m_engine; // used on the worker thread only
    std::unique_ptr<Listeners> m_listeners; // worker thread only
    QThreadPool m_worker;
    QString m_filePath;
    std::atomic<quint64> m_nextListenerId{0};
    QElapsedTimer m_pace; // owner thread: the clock deliveries are paced on
    quint64 m_deliveries = 0; // owner thread
};

} // namespace corvane
