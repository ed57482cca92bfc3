#include "server/pg_store.h"

#include "platform/store/store_engine.h"

#include <algorithm>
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

// A bytea element, already quoted: "\\x<hex>".
QString byteaElement(const QByteArray &bytes)
{
    return QStringLiteral("\"\\\\x") + QString::fromLatin1(bytes.toHex()) + u'"';
}

QString rawArray(const QStringList &quotedItems) { return u'{' + quotedItems.join(u',') + u'}'; }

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

std::vector<DocumentSnapshot> PgStore::query(const Query &query)
{
    check(storerules::validateQuery(query));
    check(unstorableReason(query.collection().segments()));
    const auto r = m_db.exec("select id, data from corvane_documents where collection = $1",
                             {query.collection().path()}, /*binary*/ true);
    std::vector<DocumentSnapshot> out;
    out.reserve(r.rows());
    const QStringList base = query.collection().segments();
    for (int i = 0; i < r.rows(); ++i) {
        QVariantMap data = value::decode(r.bytes(i, 1));
        if (!storerules::matches(data, query))
            continue;
        QStringList segs = base;
        segs.append(r.text(i, 0));
        out.push_back(DocumentSnapshot{DocumentRef(std::move(segs)), true, std::move(data)});
    }
    storerules::sort(out, query);
    return out;
}

PgStore::Committed PgStore::commit(const std::vector<WriteOp> &ops, const Check &checkBatch)
{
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

    // Every document the batch touches, each once, in a fixed order (locks
    // taken in one order by every writer cannot deadlock).
    std::vector<QString> paths;
    {
        std::unordered_map<QString, bool> seen;
        for (const WriteOp &op : ops)
            if (seen.emplace(op.ref.path(), true).second)
                paths.push_back(op.ref.path());
        std::sort(paths.begin(), paths.end());
    }

    return m_db.transaction([&] {
        const qint64 now = m_db.exec("select (extract(epoch from clock_timestamp()) * 1000000)::bigint").integer(0, 0);

        // A lock on each path (a document not there yet included) and on each
        // existing row, then what they hold: two merges into one document
        // never lose each other's fields, and a create sees any insert first.
        QStringList colls, ids;
        for (const QString &path : paths) {
            const auto [coll, id] = split(path);
            colls.append(coll);
            ids.append(id);
        }
        const QString allPaths = textArray(QStringList(paths.begin(), paths.end()));
        const QString allColls = textArray(colls), allIds = textArray(ids);
        m_db.exec("select count(pg_advisory_xact_lock(hashtextextended(p, 0))) "
                  "from unnest($1::text[]) with ordinality as t(p, n)",
                  {allPaths});
        std::unordered_map<QString, QVariantMap> before;
        {
            const auto r = m_db.exec("select d.collection || '/' || d.id, d.data from corvane_documents d "
                                     "join unnest($1::text[], $2::text[]) as k(c, i) on d.collection = k.c and d.id = k.i "
                                     "for update of d",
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
        };
        std::vector<Pending> pending;
        std::unordered_map<QString, size_t> index;

        for (const WriteOp &op : ops) {
            const QString path = op.ref.path();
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
                p.data = storerules::resolveMarkers(op.data, now);
                break;
            case WriteOp::Kind::SetMerge:
                p.data = storerules::merge(current.value_or(QVariantMap()), op.data, now);
                break;
            case WriteOp::Kind::Update:
                if (!current)
                    throw Error::service(codes::NotFound, QStringLiteral("No document to update: %1").arg(path));
                p.data = storerules::update(*current, op.data, now);
                break;
            case WriteOp::Kind::Create:
                if (current)
                    throw Error::service(codes::AlreadyExists, QStringLiteral("Document already exists: %1").arg(path));
                p.data = storerules::resolveMarkers(op.data, now);
                break;
            case WriteOp::Kind::Delete:
                p.data = std::nullopt;
                break;
            }
        }

        // Encoded before anything is written: a failure writes nothing.
        std::vector<QByteArray> blobs(pending.size());
        for (size_t i = 0; i < pending.size(); ++i) {
            if (!pending[i].data)
                continue;
            blobs[i] = value::encode(*pending[i].data);
            if (m_maxDocumentBytes > 0 && blobs[i].size() > m_maxDocumentBytes)
                throw Error::service(codes::ResourceExhausted,
                                     QStringLiteral("A document may hold at most %1 bytes; %2 has %3.")
                                         .arg(m_maxDocumentBytes)
                                         .arg(pending[i].path)
                                         .arg(blobs[i].size()));
        }

        if (checkBatch) {
            // The rules see every write with the document before the batch.
            std::unordered_map<QString, std::optional<QVariantMap>> seen;
            Lookup lookup = [&](const QString &docPath) -> std::optional<QVariantMap> {
                if (index.count(docPath))
                    return storedBefore(docPath);
                if (auto it = seen.find(docPath); it != seen.end())
                    return it->second;
                return seen.emplace(docPath, read(docPath)).first->second;
            };
            std::vector<Written> written;
            written.reserve(pending.size());
            for (const Pending &p : pending)
                written.push_back({p.path, storedBefore(p.path), p.data});
            checkBatch(written, lookup);
        }

        // The writes, a statement per kind: creates (an insert, which fails
        // should the document be there after all), sets, deletes.
        QStringList insC, insI, upC, upI, delC, delI;
        QStringList insData, upData;
        Committed out;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Pending &p = pending[i];
            const auto [coll, id] = split(p.path);
            if (p.data && p.insertOnly) {
                insC.append(coll);
                insI.append(id);
                insData.append(byteaElement(blobs[i]));
            } else if (p.data) {
                upC.append(coll);
                upI.append(id);
                upData.append(byteaElement(blobs[i]));
            } else if (!p.insertOnly || before.count(p.path)) {
                delC.append(coll);
                delI.append(id);
            }
            out.paths.push_back(p.path);
        }
        if (!insC.isEmpty())
            m_db.exec("insert into corvane_documents (collection, id, data) "
                      "select * from unnest($1::text[], $2::text[], $3::bytea[])",
                      {textArray(insC), textArray(insI), rawArray(insData)});
        if (!upC.isEmpty())
            m_db.exec("insert into corvane_documents (collection, id, data) "
                      "select * from unnest($1::text[], $2::text[], $3::bytea[]) "
                      "on conflict (collection, id) do update set data = excluded.data, updated_at = now()",
                      {textArray(upC), textArray(upI), rawArray(upData)});
        if (!delC.isEmpty())
            m_db.exec("delete from corvane_documents d using unnest($1::text[], $2::text[]) as k(c, i) "
                      "where d.collection = k.c and d.id = k.i",
                      {textArray(delC), textArray(delI)});

        // Taken last and held to the commit: numbers follow commit order.
        QVariantList changed;
        for (const QString &p : out.paths)
            changed.append(p);
        m_db.exec("select pg_advisory_xact_lock(7301, 2)");
        out.seq = m_db.exec("insert into corvane_changes (seq, docs) values (nextval('corvane_changes_seq'), $1) "
                            "returning seq",
                            {value::encode(QVariantMap{{QStringLiteral("p"), changed}})})
                      .integer(0, 0);
        m_db.exec("select pg_notify($1, $2)", {QString::fromLatin1(ChangeChannel), QString::number(out.seq)});
        return out;
    });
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
