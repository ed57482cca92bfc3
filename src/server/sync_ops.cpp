/*
 * Keeps a client's replica in step with the database: snapshotPage() hands out the whole readable
 * state page by page, pull() the changes after a sequence number, and push() applies a client's
 * batch of writes. The number a snapshot or a pull answers with is where the next pull starts.
 * Reads pass through checkRead() for each document, and writes go through commitWrites(). push()
 * also keeps each batch's outcome in corvane_batches, where recorded() finds it when the batch is
 * sent again, until pruneBatches() drops the row.
 */
#include "server/sync_ops.h"

#include "platform/wire/wire.h"
#include "server/access_rules.h"
#include "server/pg_store.h"
#include "server/store_writes.h"

#include <QCborArray>

#include <algorithm>
#include <unordered_map>

namespace corvane::server::sync {

namespace {

const QString kSince = QStringLiteral("since");
const QString kUpTo = QStringLiteral("upTo");
const QString kChanges = QStringLiteral("changes");
const QString kMore = QStringLiteral("more");
const QString kSnapshot = QStringLiteral("snapshot");
const QString kSeq = QStringLiteral("seq");
const QString kDocs = QStringLiteral("docs");
const QString kNext = QStringLiteral("next");

// A text array parameter in PostgreSQL's text form (values, never SQL).
QString textArray(const QStringList &items)
{
    QString out = QStringLiteral("{");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out.append(u',');
        // Each item is quoted, so commas, braces and the word NULL inside it stay plain text. The
        // items a"b and c give {"a\"b","c"}, and an empty list gives {}.
        out.append(u'"');
        for (QChar c : items[i]) {
            if (c == u'"' || c == u'\\')
                out.append(u'\\');
            out.append(c);
        }
        out.append(u'"');
    }
    out.append(u'}');
    return out;
}

std::pair<QString, QString> split(const QString &docPath)
{
    const qsizetype slash = docPath.lastIndexOf(u'/');
    return {docPath.left(slash), docPath.mid(slash + 1)};
}

// Reads for the rules, each document once per request.
struct Lookup {
    PgStore &store;
    std::unordered_map<QString, std::optional<QVariantMap>> seen;
    DocLookup fn()
    {
        // A document that was not found is remembered as well, so it is not read twice either. The
        // function returned holds this, so the Lookup must outlive it.
        return [this](const QString &path) -> std::optional<QVariantMap> {
            if (auto it = seen.find(path); it != seen.end())
                return it->second;
            return seen.emplace(path, store.read(path)).first->second;
        };
    }
};

// The churches the caller has a membership record in.
QStringList churchesOf(PgConnection &db, const QString &uid)
{
    // The % in the pattern also matches slashes, so the length test is what keeps out deeper
    // collections: churches/c1/members has 3 parts and yields c1, while churches/c1/x/members has
    // 4.
    const auto r = db.exec("select split_part(collection, '/', 2) from corvane_documents "
                           "where id = $1 and collection like 'churches/%/members' "
                           "and array_length(string_to_array(collection, '/'), 1) = 3",
                           {uid});
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out.append(r.text(i, 0));
    return out;
}

// Whether the caller would hold this document were he allowed to read it:
// his own tree and the churches he belongs to. A removal is sent for these
// only, so that a pull says nothing of anyone else's documents.
bool inScope(const QString &path, const QString &uid, const QStringList &churches)
{
    const QString own = QStringLiteral("users/") + uid;
    if (path == own || path.startsWith(own + u'/'))
        return true;
    for (const QString &c : churches) {
        // The slash added for the prefix test keeps church c1 from taking in churches/c10.
        const QString root = QStringLiteral("churches/") + c;
        if (path == root || path.startsWith(root + u'/'))
            return true;
    }
    return false;
}

QCborArray change(const QString &path, const std::optional<QVariantMap> &data)
{
    return QCborArray{wire::fromSegments(path.split(u'/')), data ? QCborValue(wire::fromMap(*data)) : QCborValue(nullptr)};
}

Error invalid(const QString &why) { return Error::service(codes::InvalidArgument, why); }

} // namespace

QCborMap pull(WorkerScope &s, qint64 since, int maxRows)
{
    if (s.uid.isEmpty())
        throw Error::service(QStringLiteral("unauthenticated"), QStringLiteral("Please sign in first."));
    if (since < 0)
        throw invalid(QStringLiteral("\"since\" is a change number."));
    PgStore store(s.db, 0, s.cache);
    const QCborMap takeSnapshot{{kSnapshot, true}};
    if (since == 0)
        return takeSnapshot;
    // The rows are taken to be in ascending order. A gap at the front is not enough for a
    // snapshot, since numbers can be skipped: with since 10 and a first row of 15, the pull goes
    // on if the log still begins at 5 and gives way to a snapshot if it begins at 12.
    const std::vector<PgStore::ChangeRow> rows = store.changesAfter(since, maxRows);
    // Rows before the oldest one kept may have been pruned: what changed
    // then is no longer known.
    if (!rows.empty() && rows.front().seq > since + 1 && store.firstSeq() > since + 1)
        return takeSnapshot;

    // Each document once, in the order of its last change.
    std::unordered_map<QString, qint64> last;
    // Later rows overwrite earlier ones. If row 5 names a and b and row 7 names a, then b is
    // listed at 5 and a at 7.
    for (const PgStore::ChangeRow &row : rows)
        for (const QString &p : row.paths)
            last[p] = row.seq;
    std::vector<std::pair<qint64, QString>> order;
    order.reserve(last.size());
    for (const auto &[path, seq] : last)
        order.emplace_back(seq, path);
    std::sort(order.begin(), order.end());

    // Used with a count of three slashes below, so that churches/c1/members/u1 matches but a
    // longer path with the same ending does not.
    const QString ownMembership = QStringLiteral("/members/") + s.uid;
    QStringList colls, ids;
    for (const auto &[seq, path] : order) {
        // His own membership changed: what he may read may have changed
        // anywhere in that church.
        if (path.startsWith(QLatin1String("churches/")) && path.endsWith(ownMembership)
            && path.count(u'/') == 3)
            return takeSnapshot;
        const auto [c, i] = split(path);
        colls.append(c);
        ids.append(i);
    }

    std::unordered_map<QString, QVariantMap> now;
    if (!order.empty()) {
        // The two arrays are paired by position, so colls and ids must be filled together. A key
        // without a document yields no row, and its absence from now is how the loop below knows a
        // deletion.
        const auto r = s.db.exec("select d.collection || '/' || d.id, d.data "
                                 "from unnest($1::text[], $2::text[]) as k(c, i) cross join lateral "
                                 "(select * from corvane_documents d where d.collection = k.c and d.id = k.i) as d",
                                 {textArray(colls), textArray(ids)}, /*binary*/ true);
        for (int i = 0; i < r.rows(); ++i)
            now.emplace(r.text(i, 0), value::decode(r.bytes(i, 1)));
    }

    const Caller caller = callerOf(s);
    const QStringList churches = churchesOf(s.db, s.uid);
    Lookup lookup{store, {}};
    QCborArray changes;
    for (const auto &[seq, path] : order) {
        std::optional<QVariantMap> data;
        if (auto it = now.find(path); it != now.end())
            data = it->second;
        // A deleted document and one the caller may not read take the same path from here: a
        // removal if it is in scope, silence if not.
        const bool readable = data && checkRead(caller, path, data, lookup.fn()).isEmpty();
        if (readable)
            changes.append(change(path, data));
        else if (inScope(path, s.uid, churches))
            changes.append(change(path, std::nullopt));
    }
    // The number of the last row read, even if nothing in it was shown to the caller, so that the
    // next pull moves past it. A pull that fills maxRows exactly reports more, and the one after
    // may then be empty.
    const qint64 upTo = rows.empty() ? since : rows.back().seq;
    return QCborMap{{kUpTo, upTo}, {kChanges, changes}, {kMore, int(rows.size()) >= maxRows}};
}

QCborMap snapshotPage(WorkerScope &s, const QStringList &after, int limit)
{
    if (s.uid.isEmpty())
        throw Error::service(QStringLiteral("unauthenticated"), QStringLiteral("Please sign in first."));
    // A document's path alternates collection and id, so its number of segments is even: users/u1
    // has 2.
    if (!after.isEmpty() && after.size() % 2 != 0)
        throw invalid(QStringLiteral("\"after\" is a document's path."));
    // A limit of at least 1 also ensures that a full page has a last row for next to name.
    limit = std::clamp(limit, 1, SnapshotPageDocs);
    PgStore store(s.db, 0, s.cache);
    // The log's end first: whatever changes while the pages are read is
    // pulled after them.
    const qint64 seq = store.lastSeq();
    const QStringList churches = churchesOf(s.db, s.uid);
    QStringList roots;
    for (const QString &c : churches)
        roots.append(QStringLiteral("churches/%1/").arg(c));
    QString afterColl, afterId;
    if (!after.isEmpty()) {
        const auto [c, i] = split(after.join(u'/'));
        afterColl = c;
        afterId = i;
    }
    // Paging goes by the last key rather than an offset, so documents added or deleted between two
    // pages do not shift the rest. The roots end in a slash for the same reason as in inScope().
    const auto r = s.db.exec(
        "select collection, id, data from corvane_documents "
        "where ((collection = 'users' and id = $1) or starts_with(collection, $2) "
        "       or (collection = 'churches' and id = any($3::text[])) "
        "       or exists (select 1 from unnest($4::text[]) as p where starts_with(collection, p))) "
        "  and (collection, id) > ($5::text, $6::text) "
        "order by collection, id limit $7::int",
        {s.uid, QStringLiteral("users/%1/").arg(s.uid), textArray(churches), textArray(roots), afterColl, afterId,
         limit},
        /*binary*/ true);
    const Caller caller = callerOf(s);
    Lookup lookup{store, {}};
    QCborArray docs;
    QString lastPath;
    for (int i = 0; i < r.rows(); ++i) {
        // Set before the read check, so next names the last row fetched even when it was withheld.
        // Otherwise a page full of unreadable documents would leave the client with nowhere to go
        // on from.
        lastPath = r.text(i, 0) + u'/' + r.text(i, 1);
        const std::optional<QVariantMap> data = value::decode(r.bytes(i, 2));
        if (checkRead(caller, lastPath, data, lookup.fn()).isEmpty())
            docs.append(change(lastPath, data));
    }
    return QCborMap{{kSeq, seq},
                    {kDocs, docs},
                    {kNext, r.rows() >= limit ? QCborValue(wire::fromSegments(lastPath.split(u'/')))
                                              : QCborValue(nullptr)}};
}

namespace {

// How the batch ended the first time, if it was sent before.
std::optional<QCborMap> recorded(PgConnection &db, const QString &uid, const QString &batch)
{
    const auto r = db.exec("select seq, code, text from corvane_batches where uid = $1 and batch = $2", {uid, batch});
    if (!r.rows())
        return std::nullopt;
    // A stored code means the batch was refused, and the same refusal is thrown again. Callers
    // must therefore expect this function to throw as well as return.
    if (!r.isNull(0, 1))
        throw Error::service(r.text(0, 1), r.text(0, 2));
    return QCborMap{{kSeq, r.isNull(0, 0) ? 0 : r.integer(0, 0)}};
}

// Failures that say nothing of the batch itself: it may be sent again.
bool isPassing(const Error &e)
{
    // push() asks this before it stores a failure. A passing one kept in the table would be the
    // batch's answer on every later try.
    return e.code() == QLatin1String(codes::Unavailable) || e.code() == QLatin1String(codes::Internal)
           || e.code() == QLatin1String("aborted") || e.code() == QLatin1String("unauthenticated")
           || e.code().isEmpty();
}

} // namespace

QCborMap push(WorkerScope &s, const QString &batch, std::vector<WriteOp> ops)
{
    if (s.uid.isEmpty())
        throw Error::service(QStringLiteral("unauthenticated"), QStringLiteral("Please sign in first."));
    if (batch.isEmpty() || batch.size() > MaxBatchIdLength)
        throw invalid(QStringLiteral("A batch needs an id of 1 to %1 characters.").arg(MaxBatchIdLength));
    if (ops.empty())
        throw invalid(QStringLiteral("A batch needs at least one write."));
    if (auto first = recorded(s.db, s.uid, batch))
        return *first;
    try {
        // The record is written in the commit's own transaction, so writes and record stand or
        // fall together. If the same batch is committed twice at once, the key on uid and batch
        // lets one insert through, and the other's writes are undone with it.
        std::vector<PgConnection::Statement> also{
            {"insert into corvane_batches (uid, batch, seq) values ($1, $2, currval('corvane_changes_seq'))",
             {s.uid, batch}}};
        const PgStore::Committed committed = commitWrites(s, std::move(ops), {}, std::move(also));
        return QCborMap{{kSeq, committed.seq}};
    } catch (const Error &e) {
        if (isPassing(e))
            throw;
        // Sent twice at once: the other one's outcome is the batch's.
        if (auto first = recorded(s.db, s.uid, batch))
            return *first;
        // Whichever row was there first stays, and reading it back gives both senders the same
        // outcome. Normally that read throws the refusal just stored, and the plain rethrow is
        // left for when no row is found.
        s.db.exec("insert into corvane_batches (uid, batch, code, text) values ($1, $2, $3, $4) "
                  "on conflict (uid, batch) do nothing",
                  {s.uid, batch, e.code(), e.message()});
        if (auto first = recorded(s.db, s.uid, batch))
            return *first;
        throw;
    }
}

void pruneBatches(PgConnection &db, int olderThanSecs)
{
    // Once its row is gone, a batch sent again counts as new and is applied, so the age given here
    // bounds how long a client may safely repeat one.
    db.exec("delete from corvane_batches where at < now() - make_interval(secs => $1)", {olderThanSecs});
}

} // namespace corvane::server::sync
