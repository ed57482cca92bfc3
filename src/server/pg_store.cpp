#include "server/pg_store.h"

#include "platform/store/store_engine.h"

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
    const auto r = m_db.exec("select data from corvane_documents where collection = $1 and id = $2", {coll, id});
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
                             {query.collection().path()});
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

    return m_db.transaction([&] {
        const qint64 now = m_db.exec("select (extract(epoch from clock_timestamp()) * 1000000)::bigint").integer(0, 0);

        struct Pending {
            QString path;
            std::optional<QVariantMap> before; // as stored before the batch
            bool beforeKnown = false;
            std::optional<QVariantMap> data;   // after the batch so far
            bool insertOnly = false;           // first touched by a create
        };
        std::vector<Pending> pending;
        std::unordered_map<QString, size_t> index;

        auto stored = [&](Pending &p) {
            if (!p.beforeKnown) {
                const auto [coll, id] = split(p.path);
                // The row lock, and a lock on the path for a document not there yet:
                // two merges into one document never lose each other's fields.
                m_db.exec("select pg_advisory_xact_lock(hashtextextended($1, 0))", {p.path});
                const auto r = m_db.exec(
                    "select data from corvane_documents where collection = $1 and id = $2 for update", {coll, id});
                if (r.rows())
                    p.before = value::decode(r.bytes(0, 0));
                p.beforeKnown = true;
            }
        };

        for (const WriteOp &op : ops) {
            const QString path = op.ref.path();
            auto found = index.find(path);
            const bool first = found == index.end();
            if (first) {
                index.emplace(path, pending.size());
                pending.push_back({path, std::nullopt, false, std::nullopt, op.kind == WriteOp::Kind::Create});
            }
            Pending &p = pending[first ? pending.size() - 1 : found->second];
            // What the document holds right now, within this batch.
            std::optional<QVariantMap> current;
            if (op.kind != WriteOp::Kind::Set && op.kind != WriteOp::Kind::Delete) {
                if (first) {
                    stored(p);
                    current = p.before;
                } else {
                    current = p.data;
                }
            } else if (first) {
                p.data = std::nullopt;
            }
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
                if (auto it = index.find(docPath); it != index.end()) {
                    Pending &p = pending[it->second];
                    stored(p);
                    return p.before;
                }
                if (auto it = seen.find(docPath); it != seen.end())
                    return it->second;
                return seen.emplace(docPath, read(docPath)).first->second;
            };
            std::vector<Written> written;
            written.reserve(pending.size());
            for (Pending &p : pending) {
                stored(p);
                written.push_back({p.path, p.before, p.data});
            }
            checkBatch(written, lookup);
        }

        Committed out;
        QVariantList paths;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Pending &p = pending[i];
            const auto [coll, id] = split(p.path);
            if (p.insertOnly) {
                // A create: an insert, which fails when another writer got there first.
                if (p.data) {
                    m_db.exec("insert into corvane_documents (collection, id, data) values ($1, $2, $3)",
                              {coll, id, blobs[i]});
                } else if (m_db.exec("select 1 from corvane_documents where collection = $1 and id = $2",
                                     {coll, id}).rows()) {
                    throw Error::service(codes::AlreadyExists,
                                         QStringLiteral("Document already exists: %1").arg(p.path));
                }
            } else if (p.data) {
                m_db.exec("insert into corvane_documents (collection, id, data) values ($1, $2, $3) "
                          "on conflict (collection, id) do update set data = excluded.data, updated_at = now()",
                          {coll, id, blobs[i]});
            } else {
                m_db.exec("delete from corvane_documents where collection = $1 and id = $2", {coll, id});
            }
            paths.append(p.path);
            out.paths.push_back(p.path);
        }

        // Taken last and held to the commit: numbers follow commit order.
        m_db.exec("select pg_advisory_xact_lock(7301, 2)");
        out.seq = m_db.exec("insert into corvane_changes (seq, docs) values (nextval('corvane_changes_seq'), $1) "
                            "returning seq",
                            {value::encode(QVariantMap{{QStringLiteral("p"), paths}})})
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

qint64 PgStore::lastSeq()
{
    const auto r = m_db.exec("select coalesce(max(seq), 0) from corvane_changes");
    return r.integer(0, 0);
}

void PgStore::pruneChanges(int olderThanSecs)
{
    m_db.exec("delete from corvane_changes where at < now() - make_interval(secs => $1)", {olderThanSecs});
}

} // namespace corvane::server
