#pragma once

#include "platform/remote/remote_connection.h"
#include "platform/store/document_store.h"
#include "platform/store/store_engine.h"

#include <QDateTime>
#include <QObject>

#include <memory>
#include <vector>

namespace corvane {
class Clock;
class EmbeddedStore;
} // namespace corvane

namespace corvane::remote {

// A document as the server has it now (see the source).
struct ServerDoc;

// A write the team server refused, kept with what was written so that
// nothing typed is lost: the user may copy it or write it again.
struct RefusedWrite {
    qint64 number = 0;     // to forget it by
    qint64 atMicros = 0;   // when the refusal came
    QString code;          // "permission-denied", "already-exists", ...
    QString text;          // the server's text
    std::vector<WriteOp> writes;
};

// The team server's documents, local first: a replica of what the signed-in
// user may read (the church's records the rules let him see and his own
// users/{uid}/...) in an embedded store of its own, kept in step with the
// server in the background.
//
//  - Every query and listen is answered from the replica, as the embedded
//    store answers them, connected or not; so is every get of a document
//    the replica holds or has a write of waiting. A get of one it does not
//    hold asks the server while connected (a church the user is joining),
//    and answers from the replica otherwise.
//  - A write is applied to the replica and put on the upload queue in one
//    local transaction; the call returns then, without the network.
//    serverTimestamp() is this computer's time until the server's arrives.
//  - Uploads go in the order the writes were made, each batch with an id of
//    its own: the server applies a batch at most once, so a batch sent again
//    after a lost answer is not applied twice.
//  - What others change arrives as the server's changes after the last one
//    applied (or a fresh snapshot when the server's log no longer reaches
//    back that far); writes still queued stay on top of what arrives.
//  - A write the server refuses is taken off the queue and kept, with its
//    data (refusedWrites()); the replica goes back to the server's state.
// Lives on the thread that created it.
class ReplicaStore final : public QObject, public DocumentStore {
    Q_OBJECT
public:
    // Opens (or creates) the replica in `folder` (a folder of its own, only
    // its owner can read), kept in step over `connection` (none: not synced).
    // Throws as EmbeddedStore::open does.
    static std::unique_ptr<ReplicaStore> open(const QString &folder, std::shared_ptr<RemoteConnection> connection,
                                              const Clock *clock = nullptr);
    ~ReplicaStore() override;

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

    enum class SyncState {
        Offline, // the server is out of reach
        Syncing, // uploading or pulling
        Synced,  // nothing waiting, everything the server had pulled
    };
    SyncState syncState() const { return m_state; }
    // Batches of writes waiting for the server.
    int waitingCount() const { return m_waiting; }
    // Whether writes may still wait for the server (also while the queue is
    // still being read, after opening).
    bool mayHaveWaiting() const { return !m_loaded || m_waiting > 0; }
    // When the replica last was in step with the server (invalid: never).
    QDateTime lastSynced() const { return m_lastSynced; }
    // The server's last change this replica holds.
    qint64 syncedSeq() const { return m_seq; }
    QString filePath() const;

    // Starts syncing now (after a sign-in on a connection already up).
    void syncNow();

    // Writes the server refused, oldest first; and forgetting one.
    QCoro::Task<std::vector<RefusedWrite>> refusedWrites();
    QCoro::Task<void> forgetRefused(qint64 number);

    // How many documents a snapshot asks for per page.
    static constexpr int SnapshotPage = 2000;
    // A pause before trying again after the server was busy.
    static constexpr int RetryMs = 1000;

signals:
    // syncState, waitingCount, lastSynced or syncedSeq changed.
    void statusChanged();
    // The server refused a batch (refusedWrites() lists it): its code and
    // text, the path of its first record, and what was written, as text a
    // person can keep ("path" then "field: value" lines for each write).
    void writesRefused(const QString &code, const QString &text, const QString &record, const QString &written);

private:
    struct Local;
    ReplicaStore(std::unique_ptr<EmbeddedStore> store, std::shared_ptr<RemoteConnection> connection);

    QCoro::Task<void> write(std::vector<WriteOp> ops);
    QCoro::Task<void> load();
    void setState(SyncState state);
    void wantSync(bool pull);
    QCoro::Task<void> syncLoop();
    // One queued batch up; false when it must wait (the connection dropped).
    QCoro::Task<bool> pushFront();
    QCoro::Task<bool> pullChanges();
    QCoro::Task<bool> takeSnapshot();
    QCoro::Task<void> restoreServerState(std::vector<DocumentRef> refs);
    // A job on the replica's worker; false (logged) when it failed.
    QCoro::Task<bool> runJob(std::function<std::vector<StoreEngine::Change>(StoreEngine &)> job);
    // The server's documents into the replica (see applyJob in the source).
    QCoro::Task<bool> applyServer(std::vector<ServerDoc> docs, qint64 seq, bool snapshot);
    void openPokes();

    std::unique_ptr<EmbeddedStore> m_store;
    std::shared_ptr<Local> m_local; // worker thread only
    std::shared_ptr<RemoteConnection> m_connection;
    quint64 m_pokes = 0; // the listen that says when to pull
    SyncState m_state = SyncState::Offline;
    int m_waiting = 0;
    qint64 m_seq = 0;
    QDateTime m_lastSynced;
    bool m_loaded = false;
    bool m_running = false;
    bool m_pushWanted = true;
    bool m_pullWanted = true;
};

} // namespace corvane::remote
