/*
 * Serves queries and listens from a local embedded store and uploads writes in the background, so
 * both work while offline. A write commits its documents and an upload queue entry together;
 * wantSync then starts syncLoop, which pushes the queue from the front and pulls the server's
 * changes, laying unsent writes over them. The journal and queue in Local are touched by jobs
 * passed to m_store->run, while the counters and flags of ReplicaStore change outside those jobs.
 * Syncing waits until load() has read the queue, and m_running keeps it to one loop at a time.
 */
#include "platform/remote/replica_store.h"

#include "platform/clock.h"
#include "platform/store/embedded_store.h"
#include "platform/store/replica_journal.h"
#include "platform/store/store_engine.h"
#include "platform/wire/ops.h"
#include "platform/wire/wire.h"

#include <QCborArray>
#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <deque>

namespace corvane::remote {

// A document as the server has it now (nullopt: gone or not the user's).
struct ServerDoc {
    DocumentRef ref;
    std::optional<QVariantMap> data;
};

namespace {
Q_LOGGING_CATEGORY(lcReplica, "corvane.replica")

const QString kBatch = QStringLiteral("batch");
const QString kWrites = QStringLiteral("writes");
const QString kSince = QStringLiteral("since");
const QString kUpTo = QStringLiteral("upTo");
const QString kChanges = QStringLiteral("changes");
const QString kMore = QStringLiteral("more");
const QString kSnapshot = QStringLiteral("snapshot");
const QString kSeq = QStringLiteral("seq");
const QString kDocs = QStringLiteral("docs");
const QString kNext = QStringLiteral("next");
const QString kAfter = QStringLiteral("after");
const QString kLimit = QStringLiteral("limit");
const QString kPath = QStringLiteral("path");
const QString kSeqKey = QStringLiteral("seq");
const QString kPush = QString::fromLatin1(wire::ops::SyncPush);
const QString kPull = QString::fromLatin1(wire::ops::SyncPull);
const QString kSnapshotOp = QString::fromLatin1(wire::ops::SyncSnapshot);
const QString kListenOp = QString::fromLatin1(wire::ops::SyncListen);
const QString kGet = QString::fromLatin1(wire::ops::StoreGet);

// A batch as the queue keeps it: {"writes": [...]}, the arguments of a
// commit (written straight to CBOR: a write and its queue entry commit
// together, so this is on every write's way).
QByteArray encodeWrites(const std::vector<WriteOp> &ops) { return wire::encodeWriteArgs(ops); }

// Keeps the order of the writes, which matters when a batch touches a document twice. Bytes
// without a "writes" array give an empty list.
std::vector<WriteOp> decodeWrites(const QByteArray &bytes)
{
    std::vector<WriteOp> out;
    for (const QCborValue &w : QCborValue::fromCbor(bytes).toMap().value(kWrites).toArray())
        out.push_back(wire::toWrite(w));
    return out;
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

// A request's arguments (outside the coroutines: GCC 12 cannot build an
// initializer list in one).
QCborMap pathArgs(const DocumentRef &ref) { return QCborMap{{kPath, wire::fromSegments(ref.segments())}}; }
QCborMap pullArgs(qint64 since) { return QCborMap{{kSince, since}}; }
QCborMap snapshotArgs(const QCborValue &after, int limit) { return QCborMap{{kAfter, after}, {kLimit, limit}}; }
// {"batch": id, "writes": [...]}: the queue's {"writes": [...]} with the id
// put in front, its bytes as they are.
QByteArray pushArgs(const QString &batch, const QByteArray &writes)
{
    // The one-entry map has a one-byte head, so swapping that byte and inserting a key and value
    // turns it into a map of two without decoding the writes. For batch "ab" and no writes, A1 66
    // "writes" 80 becomes A2 65 "batch" 62 "ab" 66 "writes" 80.
    Q_ASSERT(writes.startsWith(char(0xA1))); // a map of one entry
    QByteArray out;
    out.reserve(writes.size() + batch.size() + 16);
    out.append(char(0xA2)); // a map of two
    out.append(QCborValue(kBatch).toCbor());
    out.append(QCborValue(batch).toCbor());
    out.append(writes.constData() + 1, writes.size() - 1);
    return out;
}

// What a refused batch wrote, as text a person can keep.
QString writtenText(const std::vector<WriteOp> &ops)
{
    // A std::function rather than a plain lambda, because it calls itself for the items of arrays
    // and maps.
    std::function<QString(const QVariant &)> text = [&](const QVariant &v) -> QString {
        switch (value::kindOf(v)) {
        case value::Kind::Null:
            return QStringLiteral("null");
        case value::Kind::Timestamp:
            return value::timestamp(v)->toDateTime().toString(Qt::ISODate);
        case value::Kind::ServerTimestamp:
            return QStringLiteral("(the time it was saved)");
        case value::Kind::Array: {
            QStringList items;
            for (const QVariant &item : v.toList())
                items.append(text(item));
            return u'[' + items.join(QStringLiteral(", ")) + u']';
        }
        case value::Kind::Map: {
            QStringList items;
            const QVariantMap m = v.toMap();
            for (auto it = m.cbegin(); it != m.cend(); ++it)
                items.append(it.key() + QStringLiteral(": ") + text(it.value()));
            return u'{' + items.join(QStringLiteral(", ")) + u'}';
        }
        default:
            return v.toString();
        }
    };
    // One line for the document's path, then an indented line for each field. Setting name to Anna
    // and tags to [x, null] on people/a gives "people/a", "  name: Anna" and "  tags: [x, null]".
    // Fields the write would remove are left out.
    QStringList lines;
    for (const WriteOp &op : ops) {
        lines.append(op.kind == WriteOp::Kind::Delete ? op.ref.path() + QStringLiteral(" (deleted)") : op.ref.path());
        for (auto it = op.data.cbegin(); it != op.data.cend(); ++it)
            if (value::kindOf(it.value()) != value::Kind::DeleteField)
                lines.append(QStringLiteral("  ") + it.key() + QStringLiteral(": ") + text(it.value()));
    }
    return lines.join(u'\n');
}

// A line in the log (outside the coroutines: GCC 12 cannot put __func__,
// which the logging macros use, in one).
void note(const char *what, const Error &e, bool warn = false)
{
    if (warn)
        qCWarning(lcReplica) << what << e.code() << e.message();
    else
        qCInfo(lcReplica) << what << e.code() << e.message();
}

// Failures that say nothing of the batch: it goes up again later.
bool isPassing(const Error &e)
{
    // The resource-exhausted code covers two cases, told apart by the message text: "Too many..."
    // or "...busy..." passes with time, while another message counts as a lasting refusal. The
    // server's wording therefore decides whether a batch is kept or refused.
    const QString &code = e.code();
    if (code == QLatin1String(codes::ResourceExhausted))
        return e.message().startsWith(QLatin1String("Too many")) || e.message().contains(QLatin1String("busy"));
    // An error without a code counts as passing as well. What is not listed here, such as an
    // invalid argument, is final: pushFront takes the batch out of the queue.
    return code.isEmpty() || code == QLatin1String(codes::Unavailable) || code == QLatin1String(codes::Internal)
           || code == QLatin1String("aborted") || code == QLatin1String("unauthenticated")
           || code == QLatin1String("cancelled") || code == QLatin1String("deadline-exceeded");
}

std::vector<ServerDoc> readChanges(const QCborValue &list)
{
    std::vector<ServerDoc> out;
    for (const QCborValue &c : list.toArray()) {
        // Each entry is a pair: the path's segments, then the document's data or null. Null leaves
        // data empty, which applyJob turns into a delete unless a queued write says otherwise.
        const QCborArray pair = c.toArray();
        ServerDoc d{DocumentRef(wire::toSegments(pair.at(0))), std::nullopt};
        if (!pair.at(1).isNull())
            d.data = wire::toMap(pair.at(1));
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace

// The replica's side of the worker thread: its journal and the upload queue
// as written there, with the writes read.
struct ReplicaStore::Local {
    // Null until loadJob has run; the other jobs that touch the journal rely on it being there.
    std::unique_ptr<ReplicaJournal> journal;
    struct Queued {
        // The same batch in two forms: entry holds the bytes to send, ops the decoded writes for
        // laying over server documents.
        ReplicaJournal::Queued entry;
        std::vector<WriteOp> ops;
    };
    // Mirrors the journal's queue in the same order, with the next batch to send in front. Jobs
    // change the journal first and this second, so an exception from the journal leaves the batch
    // here as it was.
    std::deque<Queued> queue;
    // May be null, and now() then falls back to ownClock. A clock given here has to outlive this
    // state.
    const Clock *clock = nullptr;
    SystemClock ownClock;

    qint64 now() const { return clock ? clock->nowMicros() : ownClock.nowMicros(); }

    // The document as the server has it with the queued writes on top, as
    // they will apply once the server takes them.
    std::optional<QVariantMap> withQueued(const QString &path, std::optional<QVariantMap> doc) const
    {
        // Read once, so that time markers resolved in this pass get the same value.
        const qint64 t = now();
        // Replays the queue oldest first, because a later write builds on the earlier ones.
        // Starting from {a: 1}, an Update of b to 2 gives {a: 1, b: 2}, a Delete then leaves
        // nothing, and a Create of {c: 3} gives {c: 3}.
        for (const Queued &q : queue) {
            for (const WriteOp &op : q.ops) {
                if (op.ref.path() != path)
                    continue;
                switch (op.kind) {
                case WriteOp::Kind::Set:
                    doc = storerules::resolveMarkers(op.data, t);
                    break;
                case WriteOp::Kind::SetMerge:
                    doc = storerules::merge(doc.value_or(QVariantMap()), op.data, t);
                    break;
                case WriteOp::Kind::Update:
                    // An update of a document that is not there changes nothing; it must not bring
                    // the document into being.
                    if (doc)
                        doc = storerules::update(*doc, op.data, t);
                    break;
                case WriteOp::Kind::Create:
                    // A create does not replace a document that is already there, for example one
                    // the server has since sent.
                    if (!doc)
                        doc = storerules::resolveMarkers(op.data, t);
                    break;
                case WriteOp::Kind::Delete:
                    doc.reset();
                    break;
                }
            }
        }
        return doc;
    }

    QSet<QString> queuedPaths() const
    {
        QSet<QString> out;
        for (const Queued &q : queue)
            for (const WriteOp &op : q.ops)
                out.insert(op.ref.path());
        return out;
    }
};

// ---- worker jobs (plain functions: GCC 12 mishandles coroutine parameters
// captured by lambdas inside the coroutine) ----------------------------------

namespace {

// Filled in by the job and read after the await. It is held by shared_ptr on both sides, so the
// job can still write to it if the waiting coroutine has gone.
struct Loaded {
    int waiting = 0;
    qint64 seq = 0;
};

template<typename L>
EmbeddedStore::EngineJob loadJob(std::shared_ptr<L> local, std::shared_ptr<Loaded> out)
{
    return [local, out](StoreEngine &engine) {
        local->journal = std::make_unique<ReplicaJournal>(engine.handle());
        for (ReplicaJournal::Queued &q : local->journal->queued()) {
            // Decoded before q is moved from on the next line.
            std::vector<WriteOp> ops = decodeWrites(q.writes);
            local->queue.push_back({std::move(q), std::move(ops)});
        }
        out->waiting = int(local->queue.size());
        // Text that is not a number reads as 0, and the next pull then starts from 0.
        out->seq = local->journal->meta(QStringLiteral("seq")).toLongLong();
        return std::vector<StoreEngine::Change>();
    };
}

template<typename L>
EmbeddedStore::EngineJob writeJob(std::shared_ptr<L> local, std::vector<WriteOp> ops)
{
    return [local, ops = std::move(ops)](StoreEngine &engine) {
        // Made once and stored with the batch, so a batch sent again after a lost answer carries
        // the same id.
        const QString batch = StoreEngine::newId();
        QByteArray writes;
        qint64 number = 0;
        // (Encoded once the engine has checked the writes.)
        auto changes = engine.commit(ops, [&] {
            writes = encodeWrites(ops);
            number = local->journal->enqueue(batch, writes);
        });
        // Reached only if the commit succeeded. A write the engine rejects throws before this, and
        // neither its documents nor a queue entry stay behind in memory.
        local->queue.push_back({ReplicaJournal::Queued{number, batch, writes}, ops});
        return changes;
    };
}

template<typename L, typename Q>
EmbeddedStore::EngineJob frontJob(std::shared_ptr<L> local, std::shared_ptr<std::optional<Q>> out, std::shared_ptr<int> left)
{
    // Copies the front batch but leaves it in the queue, since it must survive a failed upload;
    // doneJob takes it out. The count is returned through left even when the queue is empty.
    return [local, out, left](StoreEngine &) {
        if (!local->queue.empty())
            *out = local->queue.front();
        *left = int(local->queue.size());
        return std::vector<StoreEngine::Change>();
    };
}

template<typename L>
EmbeddedStore::EngineJob doneJob(std::shared_ptr<L> local, qint64 number, std::optional<Error> refusal, qint64 at)
{
    return [local, number, refusal, at](StoreEngine &) {
        // The number ties the outcome to the batch it belongs to. If the front is now another
        // batch, or there is none, nothing is removed.
        if (local->queue.empty() || local->queue.front().entry.number != number)
            return std::vector<StoreEngine::Change>();
        // A refused batch moves to the journal's refused list with the reason and time, so
        // refusedWrites can still show it. An accepted one is just dropped from the queue.
        if (refusal)
            local->journal->refuse(local->queue.front().entry, refusal->code(), refusal->message(), at);
        else
            local->journal->dequeue(number);
        local->queue.pop_front();
        return std::vector<StoreEngine::Change>();
    };
}

// The server's documents into the replica, the queued writes kept on top;
// with `seq` >= 0 the replica then holds the server's changes up to it.
// A snapshot also removes what the server no longer lists.
template<typename L>
EmbeddedStore::EngineJob applyJob(std::shared_ptr<L> local, std::vector<ServerDoc> docs, qint64 seq, bool snapshot)
{
    return [local, docs = std::move(docs), seq, snapshot](StoreEngine &engine) {
        const QSet<QString> queued = local->queuedPaths();
        // These writes go straight to the engine and not through writeJob, so documents that came
        // from the server are not queued to go back up.
        std::vector<WriteOp> ops;
        ops.reserve(docs.size());
        QSet<QString> listed;
        auto put = [&](const DocumentRef &ref, std::optional<QVariantMap> data) {
            const QString path = ref.path();
            // Without this a pull would undo edits not sent yet. If the server has {name: A} and a
            // queued Update sets phone to 1, the replica stores {name: A, phone: 1}.
            if (queued.contains(path))
                data = local->withQueued(path, std::move(data));
            WriteOp op;
            op.ref = ref;
            if (data) {
                // Written as the whole document, since the server's state and the queued writes
                // are already merged in data.
                op.kind = WriteOp::Kind::Set;
                op.data = std::move(*data);
            } else {
                op.kind = WriteOp::Kind::Delete;
            }
            ops.push_back(std::move(op));
        };
        for (const ServerDoc &d : docs) {
            if (snapshot)
                listed.insert(d.ref.path());
            put(d.ref, d.data);
        }
        // What the replica holds but the snapshot does not list is put as gone. Going through
        // put() matters: a document with a queued Create or Set is rebuilt from it and stays,
        // though the server has not seen it yet.
        if (snapshot)
            for (const QString &path : local->journal->documentPaths())
                if (!listed.contains(path))
                    put(DocumentRef(path.split(u'/')), std::nullopt);
        return engine.commit(ops, [&] {
            // Stored in the same commit as the documents, so after a crash the number cannot claim
            // changes that were not written. A negative seq leaves the stored number as it is.
            if (seq >= 0)
                local->journal->setMeta(QStringLiteral("seq"), QString::number(seq));
        }, /*bounded*/ false);
    };
}

struct LocalRead {
    DocumentSnapshot doc;
    bool queued = false; // a write of it waits for the server
};

template<typename L>
EmbeddedStore::EngineJob readJob(std::shared_ptr<L> local, DocumentRef ref, std::shared_ptr<LocalRead> out)
{
    return [local, ref = std::move(ref), out](StoreEngine &engine) {
        out->doc = engine.get(ref);
        // Asked only for a missing document. One that is missing because of an unsent Delete must
        // not be fetched from the server again, or it would seem to come back.
        if (!out->doc.exists)
            out->queued = local->queuedPaths().contains(ref.path());
        return std::vector<StoreEngine::Change>();
    };
}

template<typename L>
EmbeddedStore::EngineJob refusedJob(std::shared_ptr<L> local, std::shared_ptr<std::vector<RefusedWrite>> out)
{
    return [local, out](StoreEngine &) {
        for (const ReplicaJournal::Refused &r : local->journal->refused())
            out->push_back({r.number, r.atMicros, r.code, r.text, decodeWrites(r.writes)});
        return std::vector<StoreEngine::Change>();
    };
}

template<typename L>
EmbeddedStore::EngineJob forgetJob(std::shared_ptr<L> local, qint64 number)
{
    return [local, number](StoreEngine &) {
        local->journal->forget(number);
        return std::vector<StoreEngine::Change>();
    };
}

} // namespace

// ---- the store ---------------------------------------------------------------

std::unique_ptr<ReplicaStore> ReplicaStore::open(const QString &folder, std::shared_ptr<RemoteConnection> connection,
                                                 const Clock *clock)
{
    auto store = EmbeddedStore::open(folder, clock);
    std::unique_ptr<ReplicaStore> replica(new ReplicaStore(std::move(store), std::move(connection)));
    replica->m_local->clock = clock;
    // Started without being awaited, before the caller gets the store, so its job is handed over
    // ahead of a write's job, which needs the journal it creates.
    QCoro::connect(replica->load(), replica.get(), [] {});
    return replica;
}

ReplicaStore::ReplicaStore(std::unique_ptr<EmbeddedStore> store, std::shared_ptr<RemoteConnection> connection)
    : m_store(std::move(store)), m_local(std::make_shared<Local>()), m_connection(std::move(connection))
{
    // The connection may be null; the store then works locally and its writes stay in the queue.
    // Each time the connection comes up a full sync is asked for, which also picks up what was
    // written while offline.
    if (m_connection)
        connect(m_connection.get(), &RemoteConnection::connectedChanged, this, [this](bool up) {
            if (up) {
                syncNow();
            } else {
                setState(SyncState::Offline);
            }
        });
}

ReplicaStore::~ReplicaStore()
{
    if (m_connection && m_pokes)
        m_connection->removeListen(m_pokes);
}

QString ReplicaStore::filePath() const { return m_store->filePath(); }

QCoro::Task<void> ReplicaStore::load()
{
    // The object can be destroyed while a coroutine waits. The guard is taken before the first
    // await, and members are touched again only after checking it; the coroutines below keep to
    // the same rule.
    QPointer<ReplicaStore> self(this);
    auto loaded = std::make_shared<Loaded>();
    try {
        co_await m_store->run(loadJob(m_local, loaded));
    } catch (const Error &e) {
        // m_loaded stays false after this, so wantSync starts no sync loop on a queue that could
        // not be read.
        note("cannot read the upload queue", e, true);
        co_return;
    }
    if (!self)
        co_return;
    m_waiting = loaded->waiting;
    m_seq = loaded->seq;
    m_loaded = true;
    emit statusChanged();
    // If the connection came up while the queue was being read, the sync asked for then was held
    // back by m_loaded, so it is started here.
    if (m_connection && m_connection->isConnected())
        syncNow();
}

QCoro::Task<DocumentSnapshot> ReplicaStore::get(DocumentRef ref)
{
    QPointer<ReplicaStore> self(this);
    auto read = std::make_shared<LocalRead>();
    co_await m_store->run(readJob(m_local, ref, read));
    if (read->doc.exists || read->queued || !self || !m_connection || !m_connection->isConnected())
        co_return read->doc;
    // Not here, and no write of it waiting: a document the replica does not
    // hold (another church's, one the user may not read) or not yet. The
    // server says what it is, and whether he may see it.
    std::optional<Error> failure;
    DocumentSnapshot remote;
    try {
        const QCborValue result = co_await m_connection->call(kGet, pathArgs(ref));
        remote = wire::toDocument(ref, result);
    } catch (const Error &e) {
        failure = e;
    }
    if (!failure)
        co_return remote;
    // A passing failure tells nothing about the document, so the caller gets the local answer,
    // that it does not exist here. A lasting one, such as a refusal to show it, is thrown. A
    // document fetched this way is returned without being stored in the replica.
    if (isPassing(*failure))
        co_return read->doc;
    throw *failure;
}
QCoro::Task<QuerySnapshot> ReplicaStore::query(Query query) { return m_store->query(std::move(query)); }

Subscription ReplicaStore::listen(DocumentRef ref, QObject *context, DocumentCallback onNext, ErrorCallback onError)
{
    return m_store->listen(std::move(ref), context, std::move(onNext), std::move(onError));
}

Subscription ReplicaStore::listen(Query query, QObject *context, QueryCallback onNext, ErrorCallback onError)
{
    return m_store->listen(std::move(query), context, std::move(onNext), std::move(onError));
}

QCoro::Task<void> ReplicaStore::write(std::vector<WriteOp> ops)
{
    QPointer<ReplicaStore> self(this);
    auto job = writeJob(m_local, std::move(ops));
    co_await m_store->run(std::move(job));
    if (!self)
        co_return;
    // Counted only after the local commit, as a rejected write throws at the await above. The task
    // finishes here without waiting for the server, so a later refusal is reported by
    // writesRefused and not to this caller.
    ++m_waiting;
    emit statusChanged();
    // Asks for a push only; syncLoop adds the pull after it.
    wantSync(false);
}

QCoro::Task<void> ReplicaStore::set(DocumentRef ref, QVariantMap data)
{
    return write(single(WriteOp::Kind::Set, std::move(ref), std::move(data)));
}

QCoro::Task<void> ReplicaStore::setMerge(DocumentRef ref, QVariantMap data)
{
    return write(single(WriteOp::Kind::SetMerge, std::move(ref), std::move(data)));
}

QCoro::Task<void> ReplicaStore::update(DocumentRef ref, QVariantMap fields)
{
    return write(single(WriteOp::Kind::Update, std::move(ref), std::move(fields)));
}

QCoro::Task<void> ReplicaStore::create(DocumentRef ref, QVariantMap data)
{
    return write(single(WriteOp::Kind::Create, std::move(ref), std::move(data)));
}

QCoro::Task<void> ReplicaStore::remove(DocumentRef ref)
{
    return write(single(WriteOp::Kind::Delete, std::move(ref), QVariantMap()));
}

QCoro::Task<DocumentRef> ReplicaStore::add(CollectionRef collection, QVariantMap data)
{
    if (QString why = collection.invalidReason(); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
    // The id is made locally, so adding works offline and the reference stays the same once the
    // server has the document.
    DocumentRef ref = collection.doc(StoreEngine::newId());
    co_await write(single(WriteOp::Kind::Create, ref, std::move(data)));
    co_return ref;
}

QCoro::Task<void> ReplicaStore::commit(WriteBatch batch)
{
    if (batch.empty())
        return m_store->commit(std::move(batch)); // nothing to send
    return write(batch.ops());
}

// ---- sync --------------------------------------------------------------------

void ReplicaStore::setState(SyncState state)
{
    // Signals a change of state only. Callers that changed a counter or m_lastSynced emit
    // statusChanged themselves.
    if (m_state == state)
        return;
    m_state = state;
    emit statusChanged();
}

void ReplicaStore::syncNow()
{
    m_pushWanted = true;
    m_pullWanted = true;
    openPokes();
    wantSync(true);
}

void ReplicaStore::openPokes()
{
    // A handle of 0 means that no listen is open, so repeated calls of syncNow do not add a second
    // one.
    if (!m_connection || m_pokes)
        return;
    QPointer<ReplicaStore> self(this);
    m_pokes = m_connection->addListen(
        kListenOp, QCborMap(),
        [self](const QCborValue &seq) {
            // With m_seq at 40, a notice of 40 is already covered and ignored, while 41 starts a
            // pull. A notice of 0 pulls whatever m_seq is.
            if (self && (seq.toInteger() == 0 || seq.toInteger() > self->m_seq))
                self->wantSync(true);
        },
        [self](const Error &e) {
            // Ended by the server (the session is over): opened again at the
            // next sign-in.
            qCInfo(lcReplica) << "change notices ended:" << e.message();
            if (self)
                self->m_pokes = 0;
        });
}

void ReplicaStore::wantSync(bool pull)
{
    if (pull)
        m_pullWanted = true;
    else
        m_pushWanted = true;
    // While a loop runs, setting the flag is enough, because the loop reads it again. When not
    // loaded or not connected the request is not lost either: load() and the connected signal call
    // syncNow.
    if (m_running || !m_loaded || !m_connection || !m_connection->isConnected())
        return;
    // Set before syncLoop() is called, because a QCoro task begins running at once and not when it
    // is awaited.
    m_running = true;
    QCoro::connect(syncLoop(), this, [] {});
}

QCoro::Task<void> ReplicaStore::syncLoop()
{
    QPointer<ReplicaStore> self(this);
    setState(SyncState::Syncing);
    bool ok = true;
    // The flags are read again on each round, so a write or notice that arrives during an await is
    // handled before the loop ends.
    while (ok && (m_pushWanted || m_pullWanted)) {
        if (m_pushWanted) {
            // Cleared before the work, not after, so that a request made during it sets the flag
            // again and is seen on the next round. The pull below does the same.
            m_pushWanted = false;
            while (ok && m_waiting > 0) {
                ok = co_await pushFront();
                if (!self)
                    co_return;
            }
            // The server's own values (its timestamps) of what went up.
            m_pullWanted = true;
        }
        if (ok && m_pullWanted) {
            m_pullWanted = false;
            ok = co_await pullChanges();
            if (!self)
                co_return;
        }
    }
    // Lowered before the signals below, so that a slot which asks for a sync can start a new loop.
    m_running = false;
    if (ok) {
        // The clock gives microseconds and Qt wants milliseconds.
        m_lastSynced = QDateTime::fromMSecsSinceEpoch(m_local->now() / 1000);
        setState(m_waiting > 0 ? SyncState::Syncing : SyncState::Synced);
        emit statusChanged();
        // Catches work that came in after the loop last looked, for instance from a slot of
        // statusChanged. If a slot has already started a loop, wantSync just returns.
        if (m_waiting > 0 || m_pushWanted || m_pullWanted)
            wantSync(true);
        co_return;
    }
    // No timer is needed here: the connected signal starts the next sync.
    if (!m_connection->isConnected()) {
        setState(SyncState::Offline);
        co_return;
    }
    // Connected but refused for now (busy, or not signed in yet): again later.
    setState(SyncState::Offline);
    // Tied to this object, so the timer ends with it. If the connection has dropped by then, the
    // retry is left to the connected signal. syncNow sets both flags again, which the failed loop
    // had cleared.
    QTimer::singleShot(RetryMs, this, [this] {
        if (m_connection->isConnected())
            syncNow();
    });
}

// Sends the front batch and takes it out of the queue once the server has accepted or finally
// refused it. False stops the loop: a passing failure, a failed local job, or the object gone. A
// refusal gives true, so one bad batch does not hold up those behind it.
QCoro::Task<bool> ReplicaStore::pushFront()
{
    QPointer<ReplicaStore> self(this);
    auto front = std::make_shared<std::optional<Local::Queued>>();
    auto left = std::make_shared<int>(0);
    const bool read = co_await runJob(frontJob(m_local, front, left));
    if (!read || !self)
        co_return false;
    // Sets the count to what the queue really holds, which also ends the caller's loop over
    // m_waiting.
    if (!*front) {
        m_waiting = 0;
        emit statusChanged();
        co_return true;
    }
    const Local::Queued queued = **front;
    // Kept for after the handler, because C++ does not allow co_await inside a catch block and a
    // refusal needs more awaits.
    std::optional<Error> failure;
    const QByteArray args = pushArgs(queued.entry.batch, queued.entry.writes);
    try {
        const QCborValue answer = co_await m_connection->callEncoded(kPush, args);
        Q_UNUSED(answer);
    } catch (const Error &e) {
        failure = e;
    }
    if (!self)
        co_return false;
    // The batch is still at the front and goes up again, in its old place and with its old id, at
    // the next sync.
    if (failure && isPassing(*failure))
        co_return false;
    const qint64 at = m_local->now();
    const bool done = co_await runJob(doneJob(m_local, queued.entry.number, failure, at));
    if (!done || !self)
        co_return false;
    m_waiting = std::max(0, m_waiting - 1);
    emit statusChanged();
    if (failure) {
        note("a batch was refused", *failure);
        std::vector<DocumentRef> refs;
        for (const WriteOp &op : queued.ops)
            refs.push_back(op.ref);
        // Has to follow doneJob: while the refused batch was still queued, applyJob would lay its
        // writes over the server's documents again.
        co_await restoreServerState(std::move(refs));
        if (!self)
            co_return false;
        // Sent after the attempt to restore the documents, with the lost content as text. The path
        // is that of the batch's first write, or empty for a batch without writes.
        emit writesRefused(failure->code(), failure->message(), queued.ops.empty() ? QString() : queued.ops.front().ref.path(),
                           writtenText(queued.ops));
    }
    co_return true;
}

// Turns an exception from a job into false and a warning in the log, so the sync steps can stop in
// the ordinary way instead of throwing out of the loop.
QCoro::Task<bool> ReplicaStore::runJob(std::function<std::vector<StoreEngine::Change>(StoreEngine &)> job)
{
    std::optional<Error> failure;
    try {
        co_await m_store->run(std::move(job));
    } catch (const Error &e) {
        failure = e;
    }
    if (failure)
        note("the replica failed", *failure, true);
    co_return !failure;
}

QCoro::Task<bool> ReplicaStore::applyServer(std::vector<ServerDoc> docs, qint64 seq, bool snapshot)
{
    return runJob(applyJob(m_local, std::move(docs), seq, snapshot));
}

QCoro::Task<void> ReplicaStore::restoreServerState(std::vector<DocumentRef> refs)
{
    QPointer<ReplicaStore> self(this);
    std::vector<ServerDoc> docs;
    QSet<QString> seen;
    for (const DocumentRef &ref : refs) {
        // A batch may write one document several times; it is fetched once.
        if (seen.contains(ref.path()))
            continue;
        seen.insert(ref.path());
        bool passing = false;
        ServerDoc doc{ref, std::nullopt};
        try {
            const QCborValue result = co_await m_connection->call(kGet, pathArgs(ref));
            const DocumentSnapshot snap = wire::toDocument(ref, result);
            if (snap.exists)
                doc.data = snap.data;
        } catch (const Error &e) {
            passing = isPassing(e); // else not the user's to read: not his to hold either
        }
        if (!self)
            co_return;
        if (passing)
            co_return; // the next pull brings it back
        docs.push_back(std::move(doc));
    }
    // The -1 leaves the stored sequence number alone: these documents were read one by one and say
    // nothing about other changes up to some point. Writes still queued for them are laid on top
    // again.
    co_await applyServer(std::move(docs), -1, false);
}

// Fetches changes page by page, each request starting where the last applied page ended. From
// m_seq 10, an answer up to 60 with more set is applied, then 60 is asked for; an answer up to 75
// without more leaves m_seq at 75 and ends with true.
QCoro::Task<bool> ReplicaStore::pullChanges()
{
    QPointer<ReplicaStore> self(this);
    while (true) {
        QCborMap answer;
        std::optional<Error> failure;
        try {
            answer = (co_await m_connection->call(kPull, pullArgs(m_seq))).toMap();
        } catch (const Error &e) {
            failure = e;
        }
        if (!self)
            co_return false;
        if (failure) {
            note("pull failed", *failure);
            co_return false;
        }
        // The server can answer that the changes since m_seq will not do and a full snapshot is
        // needed; its result becomes the result of this pull.
        if (answer.value(kSnapshot).toBool())
            co_return co_await takeSnapshot();
        const qint64 upTo = answer.value(kUpTo).toInteger();
        std::vector<ServerDoc> docs = readChanges(answer.value(kChanges));
        const bool applied = co_await applyServer(std::move(docs), upTo, false);
        if (!self || !applied)
            co_return false;
        // Moved only after the page is committed. If applying fails, the next pull asks from the
        // old number and gets the page again.
        if (upTo != m_seq) {
            m_seq = upTo;
            emit statusChanged();
        }
        if (!answer.value(kMore).toBool())
            co_return true;
    }
}

QCoro::Task<bool> ReplicaStore::takeSnapshot()
{
    QPointer<ReplicaStore> self(this);
    // Pages are gathered and applied in one commit, because a document may be removed as unlisted
    // only when the whole list is known. A failure between pages leaves the replica untouched.
    std::vector<ServerDoc> all;
    qint64 seq = -1;
    // Null asks for the first page. After that each answer's "next" is passed back, and the first
    // one that is not an array ends the loop.
    QCborValue after(nullptr);
    while (true) {
        QCborMap page;
        std::optional<Error> failure;
        try {
            page = (co_await m_connection->call(kSnapshotOp, snapshotArgs(after, SnapshotPage))).toMap();
        } catch (const Error &e) {
            failure = e;
        }
        if (!self)
            co_return false;
        if (failure) {
            note("snapshot failed", *failure);
            co_return false;
        }
        // The first page's number is kept, since later pages are read while changes go on. If the
        // first says 100 and the third 104, pulling from 100 also covers what changed on pages
        // already read.
        if (seq < 0)
            seq = page.value(kSeq).toInteger();
        std::vector<ServerDoc> docs = readChanges(page.value(kDocs));
        std::move(docs.begin(), docs.end(), std::back_inserter(all));
        after = page.value(kNext);
        if (!after.isArray())
            break;
    }
    const bool applied = co_await applyServer(std::move(all), seq, true);
    if (!self || !applied)
        co_return false;
    m_seq = seq;
    emit statusChanged();
    // What changed while the pages were read. (A log with nothing in it yet
    // has nothing to pull: the next change is pulled, as a snapshot again.)
    if (seq == 0)
        co_return true;
    co_return co_await pullChanges();
}

QCoro::Task<std::vector<RefusedWrite>> ReplicaStore::refusedWrites()
{
    auto out = std::make_shared<std::vector<RefusedWrite>>();
    co_await m_store->run(refusedJob(m_local, out));
    // Moved explicitly, because returning the pointed-to vector by itself would copy it.
    co_return std::move(*out);
}

// Takes the number that refusedWrites gives with a refused batch. Errors of the journal reach the
// caller here, unlike in the sync steps, which go through runJob.
QCoro::Task<void> ReplicaStore::forgetRefused(qint64 number)
{
    co_await m_store->run(forgetJob(m_local, number));
}

} // namespace corvane::remote
