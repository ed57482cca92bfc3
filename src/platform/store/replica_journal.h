#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct sqlite3;

namespace corvane {

// A replica's own tables, in its store file beside the documents: the upload
// queue (written in the same transaction as the write it carries), the
// writes its server refused, and what it knows of the server (the last
// change number it applied). Used on the store's worker thread only, on the
// engine's connection (StoreEngine::handle()): inside a commit's transaction
// (StoreEngine::commit's alsoInTransaction) or on its own. The writes travel
// as bytes their owner encodes (CBOR, for the wire). Throws corvane::Error
// (kind Service) on failures.
class ReplicaJournal {
public:
    explicit ReplicaJournal(sqlite3 *db);
    ReplicaJournal(const ReplicaJournal &) = delete;
    ReplicaJournal &operator=(const ReplicaJournal &) = delete;

    // A batch of writes waiting for the server, in the order it was made.
    struct Queued {
        qint64 number = 0; // its place in the queue
        QString batch;     // the id the server knows it by
        QByteArray writes;
    };
    std::vector<Queued> queued();
    qint64 enqueue(const QString &batch, const QByteArray &writes);
    void dequeue(qint64 number);

    // A batch the server refused, kept with its writes until the user lets
    // it go.
    struct Refused {
        qint64 number = 0;
        QString batch;
        qint64 atMicros = 0;
        QString code;
        QString text;
        QByteArray writes;
    };
    // Moves a queued batch to the refused ones.
    void refuse(const Queued &queued, const QString &code, const QString &text, qint64 atMicros);
    std::vector<Refused> refused();
    void forget(qint64 refusedNumber);

    // What the replica remembers: "seq" (the server's last change applied),
    // "uid". Empty when unset.
    QString meta(const QString &key);
    void setMeta(const QString &key, const QString &value);

    // Every document path the replica holds ("coll/id").
    std::vector<QString> documentPaths();

private:
    void exec(const char *sql);
    [[noreturn]] void fail(const char *what);

    sqlite3 *m_db;
};

} // namespace corvane
