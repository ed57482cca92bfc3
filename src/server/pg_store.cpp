#include "server/pg_store.h"

#include "platform/store/store_engine.h"

#include <QSet>

#include <algorithm>
#include <future>
#include <tuple>
#include <unordered_map>

namespace corvane::server {

namespace {

// Migrations of the document tables, in order; each runs once.
const char *const Migrations[] = {
    R"(create table corvane_documents (
         collection text not null,
         id text not null,
         data bytea not null,
         created_at timestamptz not null default now(),
         updated_at timestamptz not null default now(),
         primary key (collection, id)))",
    R"(create table corvane_changes (
         seq bigint primary key,
         at timestamptz not null default now(),
         docs bytea not null))",
    R"(create sequence corvane_changes_seq)",
    // The number of the last commit that touched each collection: readers
    // holding a copy of a collection compare it with theirs.
    R"(create table corvane_collection_seq (
         collection text primary key,
         seq bigint not null))",
    // Room left in each page for a document's next version: most writes
    // change documents that are there, and a new version on the same page
    // needs no new index entry (pages already full keep to the old rule
    // until they are rewritten).
    R"(alter table corvane_documents set (fillfactor = 70))",
    // Batches a client sent with an id of its own, and how each ended: the
    // commit's number, or the refusal's code and text. A batch sent again
    // (its answer lost) is answered from here instead of applied twice.
    R"(create table corvane_batches (
         uid text not null,
         batch text not null,
         at timestamptz not null default now(),
         seq bigint,
         code text,
         text text,
         primary key (uid, batch)))",
};

std::pair<QString, QString> split(const QString &docPath)
{
    const int slash = docPath.lastIndexOf(u'/');
    return {docPath.left(slash), docPath.mid(slash + 1)};
}

// Array parameters in PostgreSQL's text form: each element quoted, with
// backslash and quote escaped (values, never SQL).
QString quoted(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out.append(u'"');
    for (QChar c : s) {
        if (c == u'"' || c == u'\\')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

QString textArray(const QStringList &items)
{
    QStringList q;
    q.reserve(items.size());
    for (const QString &s : items)
        q.append(quoted(s));
    return u'{' + q.join(u',') + u'}';
}

void check(const QString &why)
{
    if (!why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
}

} // namespace

void PgStore::migrate(PgConnection &db)
{
    db.transaction([&] {
        // One server migrates at a time; the others wait here and then find
        // nothing left to do.
        db.exec("select pg_advisory_xact_lock(7301, 1)");
        db.exec("create table if not exists corvane_schema (component text primary key, version int not null)");
        auto r = db.exec("select version from corvane_schema where component = 'documents'");
        int version = r.rows() ? int(r.integer(0, 0)) : 0;
        const int target = int(std::size(Migrations));
        for (; version < target; ++version)
            db.exec(Migrations[version]);
        db.exec("insert into corvane_schema values ('documents', $1) "
                "on conflict (component) do update set version = excluded.version",
                {target});
    });
}

QString PgStore::unstorableReason(const QStringList &segments)
{
    for (const QString &s : segments)
        if (!s.isValidUtf16() || s.contains(QChar(0)))
            return QStringLiteral("A path segment holds characters the server cannot store.");
    return {};
}

std::optional<QVariantMap> PgStore::read(const QString &docPath)
{
    const auto [coll, id] = split(docPath);
    const auto r = m_db.exec("select data from corvane_documents where collection = $1 and id = $2", {coll, id},
                             /*binary*/ true);
    if (!r.rows())
        return std::nullopt;
    return value::decode(r.bytes(0, 0));
}

DocumentSnapshot PgStore::get(const DocumentRef &ref)
{
    check(ref.invalidReason());
    check(unstorableReason(ref.segments()));
    DocumentSnapshot snap;
    snap.ref = ref;
    if (auto data = read(ref.path())) {
        snap.exists = true;
        snap.data = std::move(*data);
    }
    return snap;
}

DocumentCache::CollectionPtr PgStore::load(const QString &collection)
{
    // The collection's number and its documents in one statement, so both
    // come from one snapshot: the row without an id carries the number.
    const auto r = m_db.exec("select null::text, null::bytea, "
                             "coalesce((select seq from corvane_collection_seq where collection = $1), 0)::text "
                             "union all "
                             "select id, data, null from corvane_documents where collection = $1",
                             {collection}, /*binary*/ true);
    qint64 seq = -1;
    std::vector<DocumentCache::DocPtr> docs;
    docs.reserve(size_t(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        if (r.isNull(i, 0))
            seq = r.text(i, 2).toLongLong();
        else
            docs.push_back(DocumentCache::makeDoc(r.text(i, 0), value::decode(r.bytes(i, 1))));
    }
    auto out = DocumentCache::makeCollection(seq, std::move(docs));
    if (m_cache && seq >= 0)
        m_cache->put(collection, out);
    return out;
}

std::vector<DocumentCache::DocPtr> PgStore::query(const Query &query)
{
    check(storerules::validateQuery(query));
    check(unstorableReason(query.collection().segments()));
    const QString coll = query.collection().path();
    DocumentCache::CollectionPtr all;
    if (m_cache) {
        const auto r = m_db.exec("select seq from corvane_collection_seq where collection = $1", {coll});
        all = m_cache->find(coll, r.rows() ? r.integer(0, 0) : 0);
    }
    if (!all)
        all = load(coll);

    // The copy's documents in the query's order (sorted once per copy and
    // order), those that match.
    const DocumentCache::Collection::Ordered ordered = all->ordered(query.order());
    std::vector<DocumentCache::DocPtr> out;
    out.reserve(ordered->size());
    for (const DocumentCache::DocPtr &d : *ordered)
        if (storerules::matches(d->data, query))
            out.push_back(d);
    return out;
}

PgStore::Changes PgStore::changesOf(const std::vector<std::pair<QString, std::optional<QVariantMap>>> &stored)
{
    Changes byCollection;
    for (const auto &[path, data] : stored) {
        auto [coll, id] = split(path);
        byCollection[coll].emplace_back(id, data ? DocumentCache::makeDoc(id, *data) : nullptr);
    }
    return byCollection;
}

std::vector<PgStore::Prepared> PgStore::prepareCopies(Changes changes) const
{
    std::vector<Prepared> out;
    for (auto &[coll, docs] : changes)
        if (DocumentCache::CollectionPtr base = m_cache->current(coll))
            out.push_back({coll, base, DocumentCache::advanced(*base, std::move(docs))});
    return out;
}

PgStore::Committed PgStore::commit(std::vector<WriteOp> ops, const Check &checkBatch, const ConflictCheck &checkConflict,
                                   std::vector<PgConnection::Statement> alsoInTransaction)
{
    const size_t alsoCount = alsoInTransaction.size();
    if (ops.size() > size_t(WriteBatch::MaxOperations))
        throw Error::service(codes::InvalidArgument,
                             QStringLiteral("A batch can hold at most %1 writes; this one has %2.")
                                 .arg(WriteBatch::MaxOperations)
                                 .arg(ops.size()));
    for (const WriteOp &op : ops) {
        check(storerules::validateWrite(op));
        check(unstorableReason(op.ref.segments()));
    }
    if (ops.empty())
        return {};

    // Every document the batch touches, each once, sorted (a collection's
    // documents together).
    std::vector<QString> opPaths, paths;
    opPaths.reserve(ops.size());
    {
        std::unordered_map<QString, bool> seen;
        for (const WriteOp &op : ops) {
            opPaths.push_back(op.ref.path());
            if (seen.emplace(opPaths.back(), true).second)
                paths.push_back(opPaths.back());
        }
        std::sort(paths.begin(), paths.end());
    }

    // What the commit did, for this server's copies once it has committed:
    // each collection's number before it, and each document as stored.
    std::vector<std::pair<QString, qint64>> previous;
    std::vector<std::pair<QString, std::optional<QVariantMap>>> stored;
    std::vector<Prepared> prepared;
    std::future<std::vector<Prepared>> copies; // (waited for when dropped: after `stored`)
    // BEGIN goes with the first statements and COMMIT with the last: a
    // commit takes two round trips to the database (three when this
    // server's copies are not current).
    auto inTransaction = [&]() -> Committed {
        // A lock on each path (a document not there yet included), then what
        // the paths hold: two merges into one document never lose each
        // other's fields, and a create sees any insert first. A lock covers
        // one of 64 buckets of a collection's ids, so a batch of hundreds
        // takes a few dozen (each lock takes a slot of the database's shared
        // lock table, which a few big batches could otherwise fill); writes
        // to other documents of one bucket only wait their turn. Locks are
        // taken in one order, by key, so two writers cannot deadlock.
        QStringList colls, ids;
        for (const QString &path : paths) {
            const auto [coll, id] = split(path);
            colls.append(coll);
            ids.append(id);
        }
        const QString allColls = textArray(colls), allIds = textArray(ids);
        QStringList distinct;
        for (const QString &c : std::as_const(colls))
            if (!distinct.contains(c)) // (paths are sorted: a collection's come together)
                distinct.append(c);
        // The time the batch's server timestamps take is read once the locks
        // are held, so a document's times never go back.
        std::vector<PgConnection::Statement> opening{
            {"BEGIN"},
            {"with keys as (select distinct (hashtextextended(c, 0) & ~63::bigint) | (hashtextextended(i, 0) & 63) as k "
             "              from unnest($1::text[], $2::text[]) as t(c, i)), "
             "     locked as (select count(pg_advisory_xact_lock(k)) from (select k from keys order by k) as o) "
             "select (extract(epoch from clock_timestamp()) * 1000000)::bigint from locked",
             {allColls, allIds}}};
        if (m_cache)
            opening.push_back({"select collection, seq from corvane_collection_seq where collection = any($1::text[])",
                               {textArray(distinct)}});
        const std::vector<PgConnection::Result> opened = m_db.execAll(opening);
        const qint64 now = opened[1].integer(0, 0);
        std::unordered_map<QString, QVariantMap> before;
        // Every writer takes those locks before it reads, so what the paths
        // hold cannot change until this commit ends. When this server's copy
        // of each collection is current (its number unchanged, read now,
        // under the locks), the documents come from the copy; otherwise they
        // are read, each row locked too.
        bool fromCopies = false;
        if (m_cache) {
            const PgConnection::Result &r = opened[2];
            std::unordered_map<QString, qint64> seqs;
            for (int i = 0; i < r.rows(); ++i)
                seqs.emplace(r.text(i, 0), r.integer(i, 1));
            std::unordered_map<QString, DocumentCache::CollectionPtr> copies;
            fromCopies = true;
            for (const QString &c : std::as_const(distinct)) {
                const auto seq = seqs.find(c);
                DocumentCache::CollectionPtr copy = m_cache->find(c, seq == seqs.end() ? 0 : seq->second);
                if (!copy) {
                    fromCopies = false;
                    break;
                }
                copies.emplace(c, std::move(copy));
            }
            if (fromCopies)
                for (size_t i = 0; i < paths.size(); ++i)
                    if (const DocumentCache::DocPtr d = copies.at(colls[qsizetype(i)])->find(ids[qsizetype(i)]))
                        before.emplace(paths[i], d->data);
        }
        if (!fromCopies) {
            // One index lookup per path (a join could scan every church's
            // documents to lock a few).
            const auto r = m_db.exec("select d.collection || '/' || d.id, d.data "
                                     "from unnest($1::text[], $2::text[]) as k(c, i) cross join lateral "
                                     "(select * from corvane_documents d where d.collection = k.c and d.id = k.i "
                                     " for update) as d",
                                     {allColls, allIds}, /*binary*/ true);
            for (int i = 0; i < r.rows(); ++i)
                before.emplace(r.text(i, 0), value::decode(r.bytes(i, 1)));
        }
        auto storedBefore = [&](const QString &path) -> std::optional<QVariantMap> {
            if (auto it = before.find(path); it != before.end())
                return it->second;
            return std::nullopt;
        };

        struct Pending {
            QString path;
            std::optional<QVariantMap> data; // after the batch so far
            bool insertOnly = false;         // first touched by a create
            bool fromStored = true;          // built on what the document held
        };
        std::vector<Pending> pending;
        std::unordered_map<QString, size_t> index;
        // Writes that cannot be done as asked; answered after the checks.
        std::vector<std::pair<QString, Error>> conflicts;

        for (size_t n = 0; n < ops.size(); ++n) {
            WriteOp &op = ops[n];
            const QString &path = opPaths[n];
            auto found = index.find(path);
            const bool first = found == index.end();
            if (first) {
                index.emplace(path, pending.size());
                pending.push_back({path, storedBefore(path), op.kind == WriteOp::Kind::Create});
            }
            Pending &p = pending[first ? pending.size() - 1 : found->second];
            // What the document holds right now, within this batch.
            const std::optional<QVariantMap> current = p.data;
            switch (op.kind) {
            case WriteOp::Kind::Set:
                p.data = storerules::resolveMarkers(std::move(op.data), now);
                p.fromStored = false;
                break;
            case WriteOp::Kind::SetMerge:
                p.data = storerules::merge(current.value_or(QVariantMap()), op.data, now);
                break;
            case WriteOp::Kind::Update:
                if (!current) {
                    conflicts.emplace_back(path, Error::service(codes::NotFound,
                                                                QStringLiteral("No document to update: %1").arg(path)));
                    break;
                }
                p.data = storerules::update(*current, op.data, now);
                break;
            case WriteOp::Kind::Create:
                if (current) {
                    conflicts.emplace_back(path, Error::service(codes::AlreadyExists,
                                                                QStringLiteral("Document already exists: %1").arg(path)));
                    break;
                }
                p.data = storerules::resolveMarkers(std::move(op.data), now);
                p.fromStored = false;
                break;
            case WriteOp::Kind::Delete:
                p.data = std::nullopt;
                p.fromStored = false;
                break;
            }
        }

        // Encoded before anything is written: a failure writes nothing. A
        // document too big from what was sent alone is refused at once; one
        // that is too big only with what it held is told only to a caller
        // the checks let through (its size would say it exists).
        std::vector<QByteArray> blobs(pending.size());
        auto checkSizes = [&](bool fromStored) {
            for (size_t i = 0; i < pending.size(); ++i) {
                if (!pending[i].data || pending[i].fromStored != fromStored)
                    continue;
                blobs[i] = value::encode(*pending[i].data);
                if (m_maxDocumentBytes > 0 && blobs[i].size() > m_maxDocumentBytes)
                    throw Error::service(codes::ResourceExhausted,
                                         QStringLiteral("A document may hold at most %1 bytes; %2 has %3.")
                                             .arg(m_maxDocumentBytes)
                                             .arg(pending[i].path)
                                             .arg(blobs[i].size()));
            }
        };
        checkSizes(false);

        // The rules see every write with the document before the batch.
        std::unordered_map<QString, std::optional<QVariantMap>> seen;
        Lookup lookup = [&](const QString &docPath) -> std::optional<QVariantMap> {
            if (index.count(docPath))
                return storedBefore(docPath);
            if (auto it = seen.find(docPath); it != seen.end())
                return it->second;
            return seen.emplace(docPath, read(docPath)).first->second;
        };
        if (!conflicts.empty()) {
            // Said only to a caller who may know what the document holds.
            if (checkConflict)
                for (const auto &[path, error] : conflicts)
                    checkConflict(path, storedBefore(path), lookup);
            throw conflicts.front().second;
        }
        if (checkBatch) {
            QSet<QString> locked;
            ListLookup list = [&](const QString &collection) {
                if (!locked.contains(collection)) {
                    m_db.exec("select pg_advisory_xact_lock(7302, hashtext($1))", {collection});
                    locked.insert(collection);
                }
                const auto r = m_db.exec("select id, data from corvane_documents where collection = $1 order by id",
                                         {collection}, /*binary*/ true);
                QList<std::pair<QString, QVariantMap>> out;
                out.reserve(r.rows());
                for (int i = 0; i < r.rows(); ++i)
                    out.append({r.text(i, 0), value::decode(r.bytes(i, 1))});
                return out;
            };
            std::vector<Written> written;
            written.reserve(pending.size());
            for (const Pending &p : pending)
                written.push_back({p.path, storedBefore(p.path), p.data});
            checkBatch(written, lookup, list);
        }

        checkSizes(true);

        // The writes, a statement per kind: creates (an insert, which fails
        // should the document be there after all), sets, deletes.
        // The documents go as one binary value each statement cuts up by
        // offset and length (no text form of every byte on the way).
        struct Rows {
            QStringList colls, ids, starts, lengths;
            QByteArray bytes;
            void add(const QString &coll, const QString &id, const QByteArray &blob)
            {
                colls.append(coll);
                ids.append(id);
                starts.append(QString::number(bytes.size() + 1));
                lengths.append(QString::number(blob.size()));
                bytes.append(blob);
            }
            QVariantList params() const
            {
                return {textArray(colls), textArray(ids), bytes, u'{' + starts.join(u',') + u'}',
                        u'{' + lengths.join(u',') + u'}'};
            }
        };
        Rows inserts, sets;
        QStringList delC, delI;
        Committed out;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Pending &p = pending[i];
            const auto [coll, id] = split(p.path);
            if (p.data && p.insertOnly) {
                inserts.add(coll, id, blobs[i]);
            } else if (p.data) {
                sets.add(coll, id, blobs[i]);
            } else if (!p.insertOnly || before.count(p.path)) {
                delC.append(coll);
                delI.append(id);
            }
            out.paths.push_back(p.path);
        }
        for (size_t i = 0; i < pending.size(); ++i)
            if (!pending[i].insertOnly || pending[i].data || before.count(pending[i].path))
                stored.emplace_back(pending[i].path, pending[i].data);

        // The writes, then the commit's number, and COMMIT, in one go. Its
        // number is taken last and held to the commit (numbers follow commit
        // order): the change row, each collection's number with what it was,
        // and the NOTIFY with the new number, in one statement.
        QVariantList changed;
        QStringList collections;
        for (const QString &p : out.paths) {
            changed.append(p);
            const QString coll = split(p).first;
            if (!collections.contains(coll))
                collections.append(coll);
        }
        std::vector<PgConnection::Statement> closing;
        if (!inserts.colls.isEmpty())
            closing.push_back({"insert into corvane_documents (collection, id, data) "
                               "select k.c, k.i, substring($3::bytea from k.s for k.n) "
                               "from unnest($1::text[], $2::text[], $4::int[], $5::int[]) as k(c, i, s, n)",
                               inserts.params()});
        if (!delC.isEmpty())
            closing.push_back({"delete from corvane_documents d using unnest($1::text[], $2::text[]) as k(c, i) "
                               "where d.collection = k.c and d.id = k.i",
                               {textArray(delC), textArray(delI)}});
        if (!sets.colls.isEmpty())
            closing.push_back({"insert into corvane_documents (collection, id, data) "
                               "select k.c, k.i, substring($3::bytea from k.s for k.n) "
                               "from unnest($1::text[], $2::text[], $4::int[], $5::int[]) as k(c, i, s, n) "
                               "on conflict (collection, id) do update set data = excluded.data, updated_at = now()",
                               sets.params()});
        closing.push_back({"select pg_advisory_xact_lock(7301, 2)"});
        closing.push_back({
            "with ch as (insert into corvane_changes (seq, docs) values (nextval('corvane_changes_seq'), $1) "
            "            returning seq), "
            "     prev as (select collection, seq from corvane_collection_seq where collection = any($2::text[])), "
            "     up as (insert into corvane_collection_seq (collection, seq) "
            "            select c, (select seq from ch) from unnest($2::text[]) as c "
            "            on conflict (collection) do update set seq = excluded.seq), "
            "     note as (select pg_notify($3, (select seq from ch)::text)) " // (run once: it is volatile)
            "select (select seq from ch), c, coalesce((select seq from prev where prev.collection = c), 0) "
            "from unnest($2::text[]) as c, note",
            {value::encode(QVariantMap{{QStringLiteral("p"), changed}}), textArray(collections),
             QString::fromLatin1(ChangeChannel)}});
        for (PgConnection::Statement &also : alsoInTransaction)
            closing.push_back(std::move(also));
        closing.push_back({"COMMIT"});
        // The new copies of the collections are made on a thread of their
        // own meanwhile: the writes and the commit take the database a while.
        if (m_cache)
            copies = std::async(std::launch::async, [this, &stored] { return prepareCopies(changesOf(stored)); });
        const std::vector<PgConnection::Result> closed = m_db.execAll(closing);
        const PgConnection::Result &numbered = closed[closed.size() - 2 - alsoCount];
        out.seq = numbered.integer(0, 0);
        for (int i = 0; i < numbered.rows(); ++i)
            previous.emplace_back(numbered.text(i, 1), numbered.integer(i, 2));
        return out;
    };
    Committed committed;
    try {
        committed = inTransaction();
    } catch (...) {
        m_db.rollback();
        throw;
    }
    // (Failing to make them only leaves the collections to be read again.)
    if (copies.valid()) {
        try {
            prepared = copies.get();
        } catch (...) {
            prepared.clear();
        }
    }

    // Committed: each prepared copy replaces the one it was made from if that
    // was current just before this commit; any other copy is stale now.
    if (m_cache) {
        for (const auto &[coll, seq] : previous) {
            auto it = std::find_if(prepared.begin(), prepared.end(), [&](const Prepared &p) { return p.collection == coll; });
            if (it != prepared.end() && it->base->seq == seq) {
                it->next->seq = committed.seq;
                m_cache->replace(coll, it->base, std::move(it->next));
            } else {
                m_cache->dropOlderThan(coll, committed.seq);
            }
        }
    }
    committed.leftovers = std::make_shared<std::tuple<std::vector<WriteOp>, decltype(stored), decltype(prepared)>>(
        std::move(ops), std::move(stored), std::move(prepared));
    return committed;
}

std::vector<PgStore::ChangeRow> PgStore::changesAfter(qint64 seq, int limit)
{
    const auto r = m_db.exec("select seq, docs from corvane_changes where seq > $1 order by seq limit $2",
                             {seq, limit});
    std::vector<ChangeRow> out;
    out.reserve(r.rows());
    for (int i = 0; i < r.rows(); ++i) {
        ChangeRow row{r.integer(i, 0), {}};
        for (const QVariant &p : value::decode(r.bytes(i, 1)).value(QStringLiteral("p")).toList())
            row.paths.push_back(p.toString());
        out.push_back(std::move(row));
    }
    return out;
}

bool PgStore::isMigrated(PgConnection &db)
{
    if (db.exec("select to_regclass('corvane_schema') is null").text(0, 0) == QLatin1String("t"))
        return false;
    const auto r = db.exec("select version from corvane_schema where component = 'documents'");
    return r.rows() == 1 && r.integer(0, 0) == qint64(std::size(Migrations));
}

qint64 PgStore::firstSeq()
{
    return m_db.exec("select coalesce(min(seq), 0) from corvane_changes").integer(0, 0);
}

qint64 PgStore::lastSeq()
{
    const auto r = m_db.exec("select coalesce(max(seq), 0) from corvane_changes");
    return r.integer(0, 0);
}

void PgStore::pruneChanges(int olderThanSecs)
{
    // The newest row stays: a server starting up reads its number as the
    // log's end.
    m_db.exec("delete from corvane_changes where at < now() - make_interval(secs => $1) "
              "and seq < (select max(seq) from corvane_changes)",
              {olderThanSecs});
}

} // namespace corvane::server
