/*
 * Stores documents as encoded blobs in one SQLite table, keyed by collection path and id, and
 * answers reads, queries and atomic batches of writes on it. The storerules functions hold the
 * semantics without touching the database: they validate, apply a write to a document's fields,
 * filter and sort. StoreEngine::open() locks and checks the file before it changes anything, then
 * prepares the statements the reads and commits share. Queries load whole collections into a
 * cache, which commit() updates only after SQLite has committed. Backups copy the database page by
 * page, and restore() accepts a file only after inspectBackup() has passed it.
 */
#include "platform/store/store_engine.h"

#include "platform/clock.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>
#include <sqlite3.h>

#include <QScopeGuard>

#include <algorithm>
#include <cstdio>

namespace corvane {
namespace {

constexpr int ApplicationId = 0x43525631; // "CRV1"

QString docPath(const QString &collection, const QString &id) { return collection + u'/' + id; }

} // namespace

// ---- rules -----------------------------------------------------------------

namespace storerules {

// Returns the reason a write is refused, or an empty string when it is acceptable. commit() runs
// this over the whole batch before it computes anything, so one bad write stops them all.
QString validateWrite(const WriteOp &op)
{
    if (QString why = op.ref.invalidReason(); !why.isEmpty())
        return why;
    if (op.kind == WriteOp::Kind::Delete)
        return {};
    const bool allowMarkers = true;
    if (QString why = value::validate(op.data, allowMarkers); !why.isEmpty())
        return why;
    if (op.kind == WriteOp::Kind::Set || op.kind == WriteOp::Kind::Create) {
        // deleteField() only means something in a merge or an update.
        std::function<bool(const QVariantMap &)> hasDelete = [&](const QVariantMap &m) {
            for (auto it = m.cbegin(); it != m.cend(); ++it) {
                const auto k = value::kindOf(it.value());
                if (k == value::Kind::DeleteField)
                    return true;
                if (k == value::Kind::Map && hasDelete(it.value().toMap()))
                    return true;
            }
            return false;
        };
        if (hasDelete(op.data))
            return QStringLiteral("deleteField() can only be used in a merge or an update.");
    }
    return {};
}

QString validateQuery(const Query &query)
{
    if (QString why = query.collection().invalidReason(); !why.isEmpty())
        return why;
    // The limit is checked before the loop, so an oversized query costs no per-filter work.
    if (query.filters().size() > size_t(MaxFilters))
        return QStringLiteral("A query has at most %1 filters, not %2.").arg(MaxFilters).arg(query.filters().size());
    for (const Filter &f : query.filters()) {
        if (f.field.isEmpty())
            return QStringLiteral("A filter needs a field name.");
        const auto k = value::kindOf(f.value);
        if (k == value::Kind::Unsupported || k == value::Kind::ServerTimestamp || k == value::Kind::DeleteField)
            return QStringLiteral("Unsupported filter value for \"%1\".").arg(f.field);
        // The value is wrapped in a one-field map because value::validate() takes a document's
        // fields. The false turns markers down, which would have no meaning in a comparison.
        if (QString why = value::validate(QVariantMap{{f.field, f.value}}, false); !why.isEmpty())
            return why;
    }
    if (query.order() && query.order()->field.isEmpty())
        return QStringLiteral("An order needs a field name.");
    return {};
}

namespace {

// Turns one value into what is stored: a server timestamp marker becomes the commit's time, a map
// is resolved field by field, and anything else is normalized. The callers take deleteField() out
// beforehand, as it stands for no value.
QVariant resolveValue(const QVariant &v, qint64 now)
{
    switch (value::kindOf(v)) {
    case value::Kind::ServerTimestamp:
        return value::fromTimestamp(Timestamp{now});
    case value::Kind::Map:
        return resolveMarkers(v.toMap(), now);
    default:
        return value::normalize(v);
    }
}

} // namespace

QVariantMap resolveMarkers(QVariantMap &&data, qint64 now)
{
    // Changed where it stands when no one else holds it: a document's fields
    // are kept, only the markers and the odd number type are replaced.
    for (auto it = data.begin(); it != data.end();) {
        QVariant &v = it.value();
        const value::Kind kind = value::kindOf(v);
        if (kind == value::Kind::DeleteField) {
            // erase() returns the following entry, so the loop must not advance again, or it would
            // skip a field.
            it = data.erase(it);
            continue;
        }
        // Only a value that really holds a QVariantMap can be edited through its data pointer. A
        // value of kind Map in another type goes to resolveValue() below, which converts it with
        // toMap().
        if (kind == value::Kind::Map && v.typeId() == QMetaType::QVariantMap) {
            auto *inner = static_cast<QVariantMap *>(v.data());
            *inner = resolveMarkers(std::move(*inner), now);
        } else if (kind != value::Kind::String) {
            v = resolveValue(v, now);
        }
        ++it;
    }
    // A named rvalue reference is an lvalue, so the move is what hands the map on without sharing
    // or copying it.
    return std::move(data);
}

QVariantMap resolveMarkers(const QVariantMap &data, qint64 now)
{
    return resolveMarkers(QVariantMap(data), now); // (the copy parts from `data` where it changes)
}

// Merges deeply: maps on both sides are combined key by key, and anything else in the patch
// replaces what was there. With base {a: {x: 1, y: 2}} and patch {a: {y: 3}} the result is {a: {x:
// 1, y: 3}}. A deleteField() removes its key at whatever depth of nested maps it stands, and
// fields the patch does not name are kept.
QVariantMap merge(const QVariantMap &base, const QVariantMap &patch, qint64 now)
{
    QVariantMap out = base;
    for (auto it = patch.cbegin(); it != patch.cend(); ++it) {
        const auto kind = value::kindOf(it.value());
        if (kind == value::Kind::DeleteField) {
            out.remove(it.key());
        } else if (kind == value::Kind::Map) {
            const QVariant existing = out.value(it.key());
            // An empty map in the patch leaves an existing map as it is, since there is nothing to
            // merge into it. Where the stored value is missing or not a map, the patch's map is
            // taken whole, without its deleteField() entries.
            if (value::kindOf(existing) == value::Kind::Map)
                out.insert(it.key(), merge(existing.toMap(), it.value().toMap(), now));
            else
                out.insert(it.key(), resolveMarkers(it.value().toMap(), now));
        } else {
            out.insert(it.key(), resolveValue(it.value(), now));
        }
    }
    return out;
}

// Replaces the named top-level fields and keeps the others. Unlike merge(), a map replaces the old
// map completely: base {a: {x: 1, y: 2}} with fields {a: {y: 3}} gives {a: {y: 3}}. Keys are used
// whole, so a dot in one does not lead into a nested map.
QVariantMap update(const QVariantMap &base, const QVariantMap &fields, qint64 now)
{
    QVariantMap out = base;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (value::kindOf(it.value()) == value::Kind::DeleteField)
            out.remove(it.key());
        else
            out.insert(it.key(), resolveValue(it.value(), now));
    }
    return out;
}

// A document must pass all filters; a query without filters matches everything. A missing field
// fails its filter, and so does a value of another kind, so a number is never compared with a
// string.
bool matches(const QVariantMap &data, const Query &query)
{
    for (const Filter &f : query.filters()) {
        const auto it = data.constFind(f.field);
        if (it == data.cend())
            return false;
        const auto k = value::kindOf(it.value());
        if (k != value::kindOf(f.value))
            return false;
        const int c = value::compare(it.value(), f.value);
        // Equal needs a comparison of exactly 0; the other case lets 0 and above through. For a
        // filter value of 5, a stored 5 passes both, a stored 7 passes only the second and a
        // stored 3 neither.
        if (f.op == Filter::Op::Equal ? c != 0 : c < 0)
            return false;
    }
    return true;
}

// Returns positions in `docs`, not documents: for order values 3, 1, 2 the result is 1, 2, 0, and
// descending it is 0, 2, 1. The SortKey pointers are borrowed, so the documents must stay in place
// during the call; without an order they are not followed at all.
std::vector<size_t> sortedOrder(const std::vector<SortKey> &docs, const std::optional<OrderBy> &order)
{
    // Ids compare as strings do: by code point. Each document's order value
    // and id are looked up once, not on every comparison.
    struct Key {
        QVariant value;
        QVariant id;
        size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(docs.size());
    const QString field = order ? order->field : QString();
    for (size_t i = 0; i < docs.size(); ++i)
        keys.push_back({order ? docs[i].data->value(field) : QVariant(), QVariant(docs[i].id), i});
    const bool desc = order && order->descending;
    std::sort(keys.begin(), keys.end(), [desc](const Key &a, const Key &b) {
        int c = value::compare(a.value, b.value);
        // Equal order values are decided by id, which makes the result the same on each run
        // although std::sort is not stable. Descending reverses the ids too, not just the values.
        if (c == 0)
            c = value::compare(a.id, b.id);
        return desc ? c > 0 : c < 0;
    });
    std::vector<size_t> out;
    out.reserve(keys.size());
    for (const Key &k : keys)
        out.push_back(k.at);
    return out;
}

void sort(std::vector<DocumentSnapshot> &docs, const Query &query)
{
    std::vector<SortKey> keys;
    keys.reserve(docs.size());
    for (const DocumentSnapshot &d : docs)
        keys.push_back({d.id(), &d.data});
    // The keys point into `docs`, so the whole order has to be known before the first document is
    // moved out below. Each position occurs once in it, so no document is moved twice.
    const std::vector<size_t> order = sortedOrder(keys, query.order());
    std::vector<DocumentSnapshot> sorted;
    sorted.reserve(docs.size());
    for (size_t at : order)
        sorted.push_back(std::move(docs[at]));
    docs = std::move(sorted);
}

// Tells whether a comes strictly before b; two equal positions give false both ways. This overload
// and the two below have to agree with sortedOrder(), or a document placed with before() would
// land somewhere other than where a full sort puts it.
bool before(const QVariant &aValue, const QString &aId, const QVariant &bValue, const QString &bId, bool descending)
{
    // As sortedOrder() compares.
    int c = value::compare(aValue, bValue);
    if (c == 0)
        c = value::compare(QVariant(aId), QVariant(bId));
    return descending ? c > 0 : c < 0;
}

bool before(const SortKey &a, const SortKey &b, const std::optional<OrderBy> &order)
{
    return before(order ? a.data->value(order->field) : QVariant(), a.id,
                  order ? b.data->value(order->field) : QVariant(), b.id, order && order->descending);
}

bool before(const DocumentSnapshot &a, const DocumentSnapshot &b, const Query &query)
{
    // With no order in the query c stays 0 and desc stays false, which leaves plain ascending ids.
    int c = 0;
    bool desc = false;
    if (query.order()) {
        desc = query.order()->descending;
        c = value::compare(a.data.value(query.order()->field), b.data.value(query.order()->field));
    }
    if (c == 0)
        c = value::compare(QVariant(a.id()), QVariant(b.id()));
    return desc ? c > 0 : c < 0;
}

} // namespace storerules

// ---- engine ----------------------------------------------------------------

namespace {

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close_v2(db); }
};

// Checks the store on a connection that cannot write: read-only, the shared
// memory file (when there is one) only read, and no checkpoint on close. A
// refused store thus keeps its file, its write-ahead log (the newest
// committed data a recovery needs) and its -shm byte for byte.
void checkBeforeWriting(const QString &path, const QString &notAStore)
{
    // toEncoded() escapes characters such as ? and # in the path, so the first bare question mark
    // is the one that starts SQLite's parameters.
    QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
    if (QFileInfo::exists(path + QStringLiteral("-shm")))
        uri += "&readonly_shm=1";
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    // SQLite usually hands out a connection even when opening fails, and it has to be closed too,
    // so it gets its owner before the result is looked at.
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (opened != SQLITE_OK)
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot open the store file %1: %2.")
                                                     .arg(path, QString::fromUtf8(sqlite3_errstr(opened))));
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db.get(), 2000);

    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), "PRAGMA application_id", -1, &st, nullptr);
    int appId = 0;
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
        appId = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && rc != SQLITE_OK)
        throw Error::service(codes::DataLoss, notAStore);

    int objects = 0;
    rc = sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master", -1, &st, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
        objects = sqlite3_column_int(st, 0);
    // A failed prepare sets the statement to null, and finalizing null does nothing, so the
    // earlier, already finalized statement cannot be finalized a second time.
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW)
        throw Error::service(codes::DataLoss, notAStore);
    // A database without any objects passes whatever its id is: that is the state of the empty
    // file open() has just created. Once there is a table, the id has to be the store's.
    if (objects > 0 && appId != ApplicationId)
        throw Error::service(codes::DataLoss, notAStore);

    if (objects > 0) {
        QString result;
        // quick_check leaves out the comparison of indexes with their tables, which makes it
        // cheaper at each start than the integrity_check a backup goes through. An intact file
        // gives the single row "ok"; when the statement fails, the result stays empty and the file
        // is refused as well.
        rc = sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &st, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        if (result != QLatin1String("ok"))
            throw Error::service(codes::DataLoss, notAStore);
    }
}

} // namespace


std::unique_ptr<StoreEngine> StoreEngine::open(const QString &folder, const Clock *clock)
{
    // Every member's details are in here: the folder is its owner's alone.
    if (folder.isEmpty() || (!files::makePrivateFolder(folder) && !QFileInfo(folder).isDir()))
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot create the store folder %1.").arg(folder));

    // From here on the engine owns what has been opened, so a throw further down closes the
    // database and gives up the lock through the destructor.
    std::unique_ptr<StoreEngine> e(new StoreEngine());
    if (clock) {
        // A clock passed in is borrowed and must outlive the engine; only the fallback is owned.
        e->m_clock = clock;
    } else {
        e->m_ownClock = std::make_unique<SystemClock>();
        e->m_clock = e->m_ownClock.get();
    }

    const QString dir = QDir(folder).absolutePath();
    e->m_lock = std::make_unique<QLockFile>(dir + QStringLiteral("/store.lock"));
    // With 0 a lock does not become stale by age. The store stays open far longer than QLockFile's
    // default of 30 seconds, after which another process could have taken the lock over.
    e->m_lock->setStaleLockTime(0);
    // The lock comes before any look at the store file, so no second engine can be creating or
    // changing it during the checks below. A timeout of 0 fails at once instead of waiting.
    if (!e->m_lock->tryLock(0)) {
        if (e->m_lock->error() == QLockFile::LockFailedError)
            throw Error::service(codes::FailedPrecondition,
                                 QStringLiteral("The store in %1 is already in use by another Corvane process.").arg(dir));
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot lock the store folder %1.").arg(dir));
    }
    files::makePrivateFile(dir + QStringLiteral("/store.lock"));

    e->m_path = dir + QStringLiteral("/store.sqlite");
    const QString notAStore =
        QStringLiteral("The store file %1 is not a Corvane store or is damaged; it was left as it is.").arg(e->m_path);

    // Look at the header before SQLite touches the file: a file that is not a
    // database must stay exactly as it is.
    QFileInfo info(e->m_path);
    // A missing or empty file counts as a new store and skips the header check.
    if (info.exists() && info.size() > 0) {
        QFile f(e->m_path);
        if (!f.open(QIODevice::ReadOnly))
            throw Error::service(codes::Unavailable, QStringLiteral("Cannot read the store file %1.").arg(e->m_path));
        // The explicit length of 16 includes the closing zero byte that belongs to SQLite's
        // header. A shorter file gives fewer bytes and so does not match.
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            throw Error::service(codes::DataLoss, notAStore);
    }

    // Private from the first byte: SQLite gives the -wal and -shm files it
    // creates the mode of the store file. Files left by an older version are
    // narrowed too.
    files::createPrivateFile(e->m_path);
    files::makePrivateFile(e->m_path + QStringLiteral("-wal"));
    files::makePrivateFile(e->m_path + QStringLiteral("-shm"));

    // This connection is closed again when the call returns, before the writing one is opened.
    checkBeforeWriting(e->m_path, notAStore);

    int rc = sqlite3_open_v2(e->m_path.toUtf8().constData(), &e->m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
        throw Error::service(codes::Unavailable,
                             QStringLiteral("Cannot open the store file %1: %2.")
                                 .arg(e->m_path, QString::fromUtf8(sqlite3_errstr(rc))));
    sqlite3_busy_timeout(e->m_db, 2000);

    // In WAL mode, FULL syncs the log at each commit, so a commit that has returned also survives
    // a power cut. The size limit cuts the log file back after a checkpoint instead of leaving it
    // at its largest size.
    e->exec("PRAGMA journal_mode=WAL");
    e->exec("PRAGMA synchronous=FULL");
    e->exec(QByteArray("PRAGMA journal_size_limit=" + QByteArray::number(JournalSizeLimit)).constData());
    e->exec("PRAGMA application_id=1129469489"); // ApplicationId
    // The number is only raised here: a file that already has this version or a higher one keeps
    // it.
    if (e->pragmaInt("PRAGMA user_version") < SchemaVersion)
        e->exec(QByteArray("PRAGMA user_version=" + QByteArray::number(SchemaVersion)).constData());
    // WITHOUT ROWID stores the rows in the order of the key itself, so the documents of a
    // collection lie together and m_selectAll reads them as one range.
    e->exec("CREATE TABLE IF NOT EXISTS docs ("
            " coll TEXT NOT NULL, id TEXT NOT NULL, data BLOB NOT NULL,"
            " PRIMARY KEY (coll, id)) WITHOUT ROWID");

    // The persistent flag tells SQLite that these statements are kept for long. They live as long
    // as the engine and are shared by its calls, so each use has to leave them reset, which Binder
    // takes care of.
    auto prepare = [&](const char *sql, sqlite3_stmt **st) {
        const int r = sqlite3_prepare_v3(e->m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr);
        if (r != SQLITE_OK)
            e->fail(QStringLiteral("prepare"), r);
    };
    prepare("SELECT data FROM docs WHERE coll = ?1 AND id = ?2", &e->m_select);
    prepare("SELECT id, data FROM docs WHERE coll = ?1", &e->m_selectAll);
    prepare("INSERT OR REPLACE INTO docs (coll, id, data) VALUES (?1, ?2, ?3)", &e->m_upsert);
    prepare("DELETE FROM docs WHERE coll = ?1 AND id = ?2", &e->m_delete);
    static_assert(ApplicationId == 1129469489);
    return e;
}

StoreEngine::~StoreEngine()
{
    // The statements go before the connection they belong to. A statement not prepared yet, after
    // a failure in open(), is null and finalizing it does nothing.
    for (sqlite3_stmt *st : {m_select, m_selectAll, m_upsert, m_delete})
        sqlite3_finalize(st);
    if (m_db)
        sqlite3_close_v2(m_db);
}

void StoreEngine::exec(const char *sql)
{
    char *msg = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &msg);
    sqlite3_free(msg);
    if (rc != SQLITE_OK)
        fail(QString::fromUtf8(sql), rc);
}

int StoreEngine::pragmaInt(const char *sql)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr);
    int out = 0;
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
        out = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        fail(QString::fromUtf8(sql), rc);
    return out;
}

void StoreEngine::fail(const QString &what, int rc) const
{
    // The connection's message says more than the code's general text, but it describes the latest
    // call, so fail() has to follow the failed one directly.
    const QString text = QStringLiteral("Store error in %1 (%2): %3.")
                             .arg(m_path, what, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
    switch (rc & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        throw Error::service(codes::DataLoss, text);
    case SQLITE_FULL:
        throw Error::service(QStringLiteral("resource-exhausted"), text);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
        throw Error::service(codes::Unavailable, text);
    default:
        throw Error::service(codes::Internal, text);
    }
}

namespace {

// Binds parameters of one of the engine's shared statements for a single use. `keep` holds the
// bytes SQLite reads in place, for at most three parameters. At the end of the scope the statement
// is reset, which ends its read and makes it ready for the next caller, and the bindings are
// cleared before the bytes they point to are gone.
struct Binder {
    sqlite3_stmt *st;
    QByteArray keep[3] = {};
    void text(int i, const QString &s)
    {
        keep[i - 1] = value::storedText(s);
        sqlite3_bind_text(st, i, keep[i - 1].constData(), int(keep[i - 1].size()), SQLITE_STATIC);
    }
    void blob(int i, const QByteArray &b)
    {
        keep[i - 1] = b;
        sqlite3_bind_blob(st, i, keep[i - 1].constData(), int(keep[i - 1].size()), SQLITE_STATIC);
    }
    ~Binder()
    {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
};

QByteArray columnBlob(sqlite3_stmt *st, int col)
{
    const void *p = sqlite3_column_blob(st, col);
    const int n = sqlite3_column_bytes(st, col);
    return QByteArray(static_cast<const char *>(p), n);
}

} // namespace

std::optional<QVariantMap> StoreEngine::readDocument(const QString &collection, const QString &id)
{
    // Only a completely loaded collection can say that a document does not exist. Otherwise the
    // single row is read from SQLite, without loading the collection or counting as a use of it in
    // the idle list.
    if (auto it = m_collections.find(collection); it != m_collections.end() && it->second.complete) {
        auto d = it->second.docs.find(id);
        if (d == it->second.docs.end())
            return std::nullopt;
        return d->second;
    }
    Binder b{m_select};
    b.text(1, collection);
    b.text(2, id);
    const int rc = sqlite3_step(m_select);
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW)
        fail(QStringLiteral("read"), rc);
    // The result is built from a copy of the blob before Binder resets the statement, which would
    // invalidate SQLite's pointer.
    return value::decode(columnBlob(m_select, 0));
}

void StoreEngine::retain(const QString &collection)
{
    // Counts the listens on a collection. With the first one it leaves the idle list, so
    // touchIdle() can no longer drop it; it may not even be loaded yet.
    if (m_listens[collection]++ == 0)
        m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), collection), m_idle.end());
}

void StoreEngine::release(const QString &collection)
{
    auto it = m_listens.find(collection);
    // Two retains need two releases: the first takes the count from 2 to 1 and returns here. A
    // collection without listens is ignored.
    if (it == m_listens.end() || --it->second > 0)
        return;
    m_listens.erase(it);
    // The collection is dropped at once and does not pass through the idle list, so the next query
    // on it reads from SQLite again.
    m_collections.erase(collection);
    // The pages SQLite cached while the collection was read go with it; the
    // next read fills the cache again.
    if (m_db)
        sqlite3_db_release_memory(m_db);
}

// Marks a loaded collection as the most recently read and drops older ones when the cache is too
// large. Collections with listens are left out of this list, so they are neither limited nor
// dropped by it.
void StoreEngine::touchIdle(const QString &path)
{
    if (m_listens.count(path))
        return;
    // Removing the old entry before appending keeps each path in the list once, with the least
    // recently read in front.
    m_idle.erase(std::remove(m_idle.begin(), m_idle.end(), path), m_idle.end());
    m_idle.push_back(path);
    size_t documents = 0;
    for (const QString &p : m_idle)
        documents += m_collections[p].docs.size();
    // Drop from the least recently read, never the one read now.
    while (m_idle.size() > 1
           && (m_idle.size() > size_t(IdleCollections) || documents > IdleDocuments + m_collections[path].docs.size())) {
        documents -= m_collections[m_idle.front()].docs.size();
        m_collections.erase(m_idle.front());
        m_idle.erase(m_idle.begin());
    }
}

StoreEngine::CacheStats StoreEngine::cacheStats() const
{
    CacheStats s;
    for (const auto &[path, c] : m_collections) {
        if (!c.complete)
            continue;
        ++s.collections;
        s.documents += c.docs.size();
    }
    return s;
}

StoreEngine::Collection &StoreEngine::loadCollection(const QString &path)
{
    // Creates an incomplete entry when there is none. Each way out below either completes it or
    // erases it, so a partly read collection is never taken for the whole one.
    Collection &c = m_collections[path];
    if (c.complete) {
        touchIdle(path);
        return c;
    }
    c.docs.clear();
    Binder b{m_selectAll};
    b.text(1, path);
    int rc;
    try {
        while ((rc = sqlite3_step(m_selectAll)) == SQLITE_ROW) {
            const char *id = reinterpret_cast<const char *>(sqlite3_column_text(m_selectAll, 0));
            const int idLen = sqlite3_column_bytes(m_selectAll, 0);
            std::optional<QString> docId = value::textFromStored(id, idLen);
            // An unreadable id ends the load with data-loss; leaving the row out would make the
            // document look deleted.
            if (!docId)
                throw Error::service(codes::DataLoss,
                                     QStringLiteral("A document id in %1 is damaged and cannot be read.").arg(path));
            c.docs.emplace(std::move(*docId), value::decode(columnBlob(m_selectAll, 1)));
        }
    } catch (...) {
        m_collections.erase(path);
        throw;
    }
    if (rc != SQLITE_DONE) {
        m_collections.erase(path);
        fail(QStringLiteral("query"), rc);
    }
    // Set only after SQLite has reported the end of the rows, and before touchIdle() counts the
    // documents.
    c.complete = true;
    touchIdle(path);
    return c;
}

DocumentSnapshot StoreEngine::get(const DocumentRef &ref)
{
    if (QString why = ref.invalidReason(); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
    DocumentSnapshot snap;
    snap.ref = ref;
    // A missing document is no error: the snapshot then carries the reference without data.
    if (auto data = readDocument(ref.parent().path(), ref.id())) {
        snap.exists = true;
        snap.data = std::move(*data);
    }
    return snap;
}

QuerySnapshot StoreEngine::query(const Query &query)
{
    if (QString why = storerules::validateQuery(query); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
    // Loads the whole collection even when the filters keep little of it; matching and sorting
    // happen in memory, and later queries on it are answered from the cache.
    const Collection &c = loadCollection(query.collection().path());
    QuerySnapshot out;
    out.docs.reserve(c.docs.size());
    const QStringList base = query.collection().segments();
    for (const auto &[id, data] : c.docs) {
        if (!storerules::matches(data, query))
            continue;
        QStringList segs = base;
        segs.append(id);
        out.docs.push_back(DocumentSnapshot{DocumentRef(std::move(segs)), true, data});
    }
    storerules::sort(out.docs, query);
    return out;
}

std::vector<StoreEngine::Change> StoreEngine::commit(const std::vector<WriteOp> &ops)
{
    // The empty function is false when tested, so nothing else runs in the transaction.
    return commit(ops, {});
}

std::vector<StoreEngine::Change> StoreEngine::commit(const std::vector<WriteOp> &ops,
                                                     const std::function<void()> &alsoInTransaction, bool bounded)
{
    if (bounded && ops.size() > size_t(WriteBatch::MaxOperations))
        throw Error::service(codes::InvalidArgument,
                             QStringLiteral("A batch can hold at most %1 writes; this one has %2.")
                                 .arg(WriteBatch::MaxOperations)
                                 .arg(ops.size()));
    for (const WriteOp &op : ops)
        if (QString why = storerules::validateWrite(op); !why.isEmpty())
            throw Error::service(codes::InvalidArgument, why);

    // Read once for the batch, so all server timestamps in one commit are equal.
    const qint64 now = m_clock->nowMicros();

    // The new state of every touched document, in first-touch order.
    struct Pending {
        QString collection, id;
        std::optional<QVariantMap> data;
    };
    std::vector<Pending> pending;
    std::unordered_map<QString, size_t> index;

    for (const WriteOp &op : ops) {
        const QString coll = op.ref.parent().path();
        const QString id = op.ref.id();
        const QString key = docPath(coll, id);
        auto found = index.find(key);
        // Only merges, updates and creates depend on what is stored now.
        std::optional<QVariantMap> current;
        // A write sees what earlier writes of the same batch did. A Delete followed by a Create of
        // one document works, as the pending state is empty; a Delete followed by an Update throws
        // not-found. Nothing has been written at this point, so such a throw leaves no trace.
        if (op.kind != WriteOp::Kind::Set && op.kind != WriteOp::Kind::Delete)
            current = found != index.end() ? pending[found->second].data : readDocument(coll, id);
        std::optional<QVariantMap> next;
        switch (op.kind) {
        case WriteOp::Kind::Set:
            next = storerules::resolveMarkers(op.data, now);
            break;
        case WriteOp::Kind::SetMerge:
            // Merging into a missing document starts from an empty one and so creates it.
            next = storerules::merge(current.value_or(QVariantMap()), op.data, now);
            break;
        case WriteOp::Kind::Update:
            if (!current)
                throw Error::service(codes::NotFound, QStringLiteral("No document to update: %1").arg(key));
            next = storerules::update(*current, op.data, now);
            break;
        case WriteOp::Kind::Create:
            if (current)
                throw Error::service(codes::AlreadyExists, QStringLiteral("Document already exists: %1").arg(key));
            next = storerules::resolveMarkers(op.data, now);
            break;
        case WriteOp::Kind::Delete:
            break;
        }
        if (found != index.end()) {
            pending[found->second].data = std::move(next);
        } else {
            // pending.size() is the position the entry is about to get, so the index has to be
            // filled before the push.
            index.emplace(key, pending.size());
            pending.push_back({coll, id, std::move(next)});
        }
    }

    // Encode before the transaction: an encoding failure writes nothing.
    std::vector<QByteArray> blobs(pending.size());
    for (size_t i = 0; i < pending.size(); ++i)
        if (pending[i].data)
            blobs[i] = value::encode(*pending[i].data);

    // IMMEDIATE takes the write lock now, so a busy database fails here and not halfway through
    // the writes. It stands outside the try because without a transaction there is nothing to roll
    // back.
    exec("BEGIN IMMEDIATE");
    try {
        for (size_t i = 0; i < pending.size(); ++i) {
            sqlite3_stmt *st = pending[i].data ? m_upsert : m_delete;
            // Made anew for each document, so the shared statement is reset before the next pass
            // and before COMMIT.
            Binder b{st};
            b.text(1, pending[i].collection);
            b.text(2, pending[i].id);
            if (pending[i].data)
                b.blob(3, blobs[i]);
            const int rc = sqlite3_step(st);
            if (rc != SQLITE_DONE)
                fail(QStringLiteral("write"), rc);
        }
        // Runs after the documents are written, on the same transaction: if it throws, they are
        // rolled back with it. It must not use BEGIN, which SQLite refuses inside a transaction; a
        // savepoint, as in ReplicaJournal::refuse(), nests.
        if (alsoInTransaction)
            alsoInTransaction();
        exec("COMMIT");
    } catch (...) {
        // The result is ignored, as SQLite may already have rolled back by itself after errors
        // such as a full disk, and the first error is the one to report.
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }

    std::vector<Change> changes;
    changes.reserve(pending.size());
    for (Pending &p : pending) {
        // The cache changes only now, after COMMIT, so a failed commit leaves it matching the
        // file. Collections that are not loaded are skipped and read fresh when needed. The lookup
        // has to come before the move of p.collection below.
        if (auto it = m_collections.find(p.collection); it != m_collections.end()) {
            if (p.data)
                it->second.docs.insert_or_assign(p.id, std::move(*p.data));
            else
                it->second.docs.erase(p.id);
        }
        changes.push_back({std::move(p.collection), std::move(p.id)});
    }
    return changes;
}

// Twenty characters out of 62 give about 119 random bits from the system's generator, so ids are
// not checked against existing documents. bounded(62) yields 0 to 61, which leaves out the
// string's closing zero.
QString StoreEngine::newId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    auto *rng = QRandomGenerator::system();
    for (int i = 0; i < 20; ++i)
        id.append(QLatin1Char(alphabet[rng->bounded(62)]));
    return id;
}

// ---- backups ---------------------------------------------------------------

namespace {

// A backup's failure: a full disk, a damaged or foreign file, or no access.
[[noreturn]] void backupFailure(int rc, const QString &text)
{
    switch (rc & 0xff) {
    case SQLITE_FULL:
        throw Error::service(codes::ResourceExhausted, text);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        throw Error::service(codes::DataLoss, text);
    default:
        throw Error::service(codes::Unavailable, text);
    }
}

void execOn(sqlite3 *db, const QByteArray &sql, const QString &failure)
{
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        backupFailure(sqlite3_extended_errcode(db), failure + QStringLiteral(" (%1)").arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

// The last segment of a collection's path: "churches/grace/people" -> "people".
QString collectionName(const char *path, int len)
{
    const QByteArray p(path, len);
    const qsizetype slash = p.lastIndexOf('/');
    return QString::fromUtf8(slash < 0 ? p : p.mid(slash + 1));
}

// Documents per collection name, read with `db`. With `decode`, every document
// is decoded as the store would read it (a file whose documents cannot be
// read is not a usable backup).
void countDocuments(sqlite3 *db, BackupInfo &info, bool decode, const QString &refused)
{
    sqlite3_stmt *st = nullptr;
    // Without `decode` there is one row per collection path, with its count; with it, one row per
    // document, each counting 1. Paths with the same last segment add up in both cases: 3
    // documents in churches/a/people and 2 in churches/b/people make 5 for "people".
    const char *sql = decode ? "SELECT coll, data FROM docs" : "SELECT coll, count(*) FROM docs GROUP BY coll";
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        throw Error::service(codes::DataLoss, refused);
    }
    auto done = qScopeGuard([st] { sqlite3_finalize(st); });
    QByteArray lastColl;
    QString lastName;
    info.counts.clear();
    info.documents = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const char *coll = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
        const int collLen = sqlite3_column_bytes(st, 0);
        if (!coll)
            throw Error::service(codes::DataLoss, refused);
        // The name is worked out again only when the path differs from the previous row's. The
        // path is kept as a copy because SQLite's pointer ends with the next step.
        if (lastColl.size() != collLen || memcmp(lastColl.constData(), coll, size_t(collLen)) != 0) {
            lastColl = QByteArray(coll, collLen);
            lastName = collectionName(coll, collLen);
        }
        int n = 1;
        if (decode) {
            try {
                value::decode(columnBlob(st, 1));
            } catch (const Error &) {
                // The decoder's own error is replaced, so the user reads that the file is no
                // usable backup.
                throw Error::service(codes::DataLoss, refused);
            }
        } else {
            n = sqlite3_column_int(st, 1);
        }
        info.counts[lastName] += n;
        info.documents += n;
    }
    if (rc != SQLITE_DONE)
        throw Error::service(codes::DataLoss, refused);
}

// Opens a file for reading only; nothing is written to it, not even a
// checkpoint of its write-ahead log at close.
std::unique_ptr<sqlite3, CloseDb> openReadOnly(const QString &path)
{
    QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
    // Asked for only when the file exists, because with read-only shared memory SQLite could not
    // create a missing one.
    if (QFileInfo::exists(path + QStringLiteral("-shm")))
        uri += "&readonly_shm=1";
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (rc != SQLITE_OK)
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot open %1: %2.")
                                                     .arg(QDir::toNativeSeparators(path), QString::fromUtf8(sqlite3_errstr(rc))));
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(db.get(), 2000);
    return db;
}

// One integer of a one-row statement, or `fallback` when the statement fails
// or gives no row.
std::optional<qint64> readInt(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *st = nullptr;
    // Stays empty on failure, so a caller can tell a missing table from a stored 0 and choose its
    // own default.
    std::optional<qint64> out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return out;
}

} // namespace

// Builds the copy under a .part name, completes and closes it, and only then renames it to `path`.
// Until the rename each failure leaves through an exception, and the guard removes the partial
// file.
BackupInfo StoreEngine::backUp(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QString failed = QStringLiteral("The backup could not be written to %1").arg(shown);
    // Written beside the target and renamed over it once complete: a failure
    // (a full disk) leaves whatever the target held.
    const QString part = path + QStringLiteral(".part");
    const auto removePart = [part] {
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(part + QLatin1String(suffix));
    };
    // Clears what an interrupted earlier run may have left, since old side files must not be taken
    // for those of the new copy.
    removePart();
    auto cleanup = qScopeGuard(removePart);
    if (!files::createPrivateFile(part))
        throw Error::service(codes::Unavailable, failed + u'.');

    sqlite3 *raw = nullptr;
    // Opened without the CREATE flag: the file has to exist already, with the private mode
    // createPrivateFile() gave it.
    int rc = sqlite3_open_v2(QFile::encodeName(part).constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    std::unique_ptr<sqlite3, CloseDb> dst(raw);
    if (rc != SQLITE_OK)
        backupFailure(rc, failed + u'.');
    sqlite3_backup *copy = sqlite3_backup_init(dst.get(), "main", m_db, "main");
    if (!copy)
        backupFailure(sqlite3_extended_errcode(dst.get()),
                      failed + QStringLiteral(" (%1).").arg(QString::fromUtf8(sqlite3_errmsg(dst.get()))));
    // -1 copies all remaining pages in one call, so no commit of this engine can fall between two
    // parts of the copy.
    rc = sqlite3_backup_step(copy, -1);
    sqlite3_backup_finish(copy);
    if (rc != SQLITE_DONE)
        backupFailure(rc, failed + QStringLiteral(" (%1).").arg(QString::fromUtf8(sqlite3_errstr(rc))));

    // One self-contained file (no write-ahead log beside it) that says when
    // it was taken.
    const qint64 takenMs = m_clock->nowMicros() / 1000;
    // The copied pages carry the store's WAL mode with them, so the copy has to be switched back
    // to a plain journal.
    execOn(dst.get(), "PRAGMA journal_mode=DELETE", failed);
    execOn(dst.get(),
           "CREATE TABLE backup_info (taken_at INTEGER NOT NULL);"
           "INSERT INTO backup_info (taken_at) VALUES (" + QByteArray::number(takenMs) + ")",
           failed);
    // Closed by hand because the result matters before the rename; release() keeps the owner from
    // closing it a second time.
    rc = sqlite3_close_v2(dst.release());
    if (rc != SQLITE_OK)
        backupFailure(rc, failed + u'.');
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0)
        throw Error::service(codes::Unavailable, failed + u'.');
    cleanup.dismiss();
    // The main .part file has its final name by now, so this only clears side files SQLite may
    // have left.
    removePart();
    files::makePrivateFile(path);

    BackupInfo info;
    info.path = path;
    info.takenAt = QDateTime::fromMSecsSinceEpoch(takenMs);
    // Counted in the store itself with the grouped query, which avoids opening the finished copy
    // again.
    countDocuments(m_db, info, false, failed + u'.');
    return info;
}

// Goes from cheap checks to costly ones: the header, the application id, the version, the
// integrity of the pages and last the decoding of each document. The file is opened read-only, and
// each refusal is thrown before restore() has touched the store.
BackupInfo StoreEngine::inspectBackup(const QString &path)
{
    const QFileInfo file(path);
    const QString refused =
        QStringLiteral("%1 is not a Corvane backup, or it is damaged. Nothing was changed.").arg(file.fileName());
    if (!file.isFile())
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot read %1.").arg(QDir::toNativeSeparators(path)));
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            throw Error::service(codes::Unavailable,
                                 QStringLiteral("Cannot read %1.").arg(QDir::toNativeSeparators(path)));
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            throw Error::service(codes::DataLoss, refused);
    }
    auto db = openReadOnly(path);
    const std::optional<qint64> appId = readInt(db.get(), "PRAGMA application_id");
    if (!appId)
        throw Error::service(codes::DataLoss, refused);
    if (*appId != ApplicationId)
        throw Error::service(codes::DataLoss, refused);
    // Checked before the integrity and the documents, so a newer backup gets its own message
    // instead of being called damaged by code that may not know its format. An equal or older
    // version goes on.
    if (readInt(db.get(), "PRAGMA user_version").value_or(0) > SchemaVersion)
        throw Error::service(codes::FailedPrecondition,
                             QStringLiteral("%1 was made by a newer version of Corvane. Update Corvane to restore it; "
                                            "nothing was changed.")
                                 .arg(file.fileName()));
    // Every page, index and row: a copy cut short or damaged fails here.
    sqlite3_stmt *st = nullptr;
    QString check;
    // The 1 stops the check at the first problem, as a single one is enough to refuse the file.
    if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check(1)", -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        check = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    if (check != QLatin1String("ok"))
        throw Error::service(codes::DataLoss, refused);

    BackupInfo info;
    info.path = path;
    countDocuments(db.get(), info, true, refused);
    // A file without a backup_info table makes the statement fail, and the file's own time is used
    // instead.
    if (const auto taken = readInt(db.get(), "SELECT taken_at FROM backup_info"))
        info.takenAt = QDateTime::fromMSecsSinceEpoch(*taken);
    else
        info.takenAt = file.lastModified();
    return info;
}

BackupInfo StoreEngine::restore(const QString &path)
{
    // Throws for an unsuitable file before the store's connection is used at all.
    BackupInfo info = inspectBackup(path);
    auto src = openReadOnly(path);
    const QString failed = QStringLiteral("The backup could not be restored; nothing was changed");
    // The direction is the reverse of backUp(): the store is the destination. Whole pages are
    // copied, so the complete database is replaced, not just the docs table.
    sqlite3_backup *copy = sqlite3_backup_init(m_db, "main", src.get(), "main");
    if (!copy)
        backupFailure(sqlite3_extended_errcode(m_db),
                      failed + QStringLiteral(" (%1).").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    // All pages in one step: the store's file takes them in one write
    // transaction, which a failure rolls back.
    const int rc = sqlite3_backup_step(copy, -1);
    sqlite3_backup_finish(copy);
    // What was cached describes the old documents (or, after a failure, may).
    m_collections.clear();
    m_idle.clear();
    if (rc != SQLITE_DONE)
        backupFailure(rc, failed + QStringLiteral(" (%1).").arg(QString::fromUtf8(sqlite3_errstr(rc))));
    // This table came along with the backup's pages. It has to go, because backUp() creates it in
    // its copy with a plain CREATE TABLE, which would fail if the store already had one.
    exec("DROP TABLE IF EXISTS backup_info");
    exec("PRAGMA application_id=1129469489");
    // Raises the number an older backup brought along; inspectBackup() has refused higher ones, so
    // it is not lowered here.
    exec(QByteArray("PRAGMA user_version=" + QByteArray::number(SchemaVersion)).constData());
    return info;
}

} // namespace corvane
