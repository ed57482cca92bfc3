// Speed of the embedded document store on a people-sized collection, next to
// plain SQLite doing the same disk work. Prints `name: value unit` lines.
//
// The store runs as the app runs it: a real EmbeddedStore in a temporary
// folder, driven from a QCoreApplication event loop, 5,000 people in
// churches/grace/people. Every figure is the median of Reps runs.
//
// The plain SQLite side is what a hand-written table would cost: a separate
// file in the same folder with the same pragmas (WAL, synchronous=FULL), one
// row per person with a name column and the document as a blob of the same
// size, prepared statements, no decoding beyond reading the blob.
//
// `bench_store --breakdown` also prints store.breakdown.* lines: the steps
// behind the figures, timed one by one on a StoreEngine of its own. The
// environment variable BENCH_STORE_REPS sets the runs per figure (a short run
// under valgrind --tool=callgrind, say).

#include "bench_common.h"
#include "platform/error.h"
#include "platform/store/embedded_store.h"
#include "platform/store/store_engine.h"
#include "platform/store/value.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace corvane;

namespace {

constexpr int People = 5000;
constexpr int BatchSize = 450;
// Runs per figure; BENCH_STORE_REPS overrides it (a short run under a profiler).
int Reps = 21;

const QStringList PeoplePath = {QStringLiteral("churches"), QStringLiteral("grace"), QStringLiteral("people")};

[[noreturn]] void die(const QString &why) { bench::die("bench_store", why); }
using bench::figure;
using bench::median;
using bench::msSince;

// ---- the people --------------------------------------------------------------

QString personId(int i) { return QStringLiteral("person-%1").arg(i, 5, 10, QLatin1Char('0')); }

// A person as the sync writes one. `run` changes a few fields, so that each
// batch really replaces the stored documents.
QVariantMap person(int i, int run)
{
    static const char *const first[] = {"Mary", "James", "Patricia", "John", "Jennifer", "Robert", "Linda",
                                        "Michael", "Elizabeth", "William", "Barbara", "David", "Susan", "Richard",
                                        "Jessica", "Joseph", "Sarah", "Thomas", "Karen", "Charles", "Grace",
                                        "Daniel", "Nancy", "Matthew", "Lisa", "Anthony", "Betty", "Mark", "Ruth"};
    static const char *const last[] = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller",
                                       "Davis", "Rodriguez", "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson",
                                       "Anderson", "Thomas", "Taylor", "Moore", "Jackson", "Martin", "Lee",
                                       "Perez", "Thompson", "White", "Harris", "Sanchez", "Clark", "Ramirez",
                                       "Lewis", "Robinson", "Walker", "Young", "Allen", "King", "Wright", "Scott"};
    static const char *const cities[] = {"Springfield", "Riverside", "Fairview", "Franklin", "Greenville",
                                         "Madison", "Clinton", "Georgetown"};
    static const char *const states[] = {"IL", "TX", "OH", "TN", "MO", "KS", "IN", "KY"};
    // Scatter the names so that name order is not id order.
    const quint32 h = quint32(i) * 2654435761u;
    const QString firstName = QString::fromLatin1(first[h % std::size(first)]);
    const QString lastName = QString::fromLatin1(last[(h >> 8) % std::size(last)]);
    const int household = i / 3;
    QVariantMap p;
    p[QStringLiteral("personId")] = personId(i);
    p[QStringLiteral("householdId")] = QStringLiteral("household-%1").arg(household, 5, 10, QLatin1Char('0'));
    p[QStringLiteral("firstName")] = firstName;
    p[QStringLiteral("lastName")] = lastName;
    p[QStringLiteral("name")] = firstName + u' ' + lastName;
    p[QStringLiteral("email")] = QStringLiteral("%1.%2%3@example.org").arg(firstName.toLower(), lastName.toLower()).arg(i);
    p[QStringLiteral("phone")] = QStringLiteral("(555) %1-%2").arg(100 + (h >> 4) % 900).arg(1000 + (h >> 12) % 9000);
    p[QStringLiteral("address")] = QStringLiteral("%1 %2 Street").arg(100 + household % 9000).arg(lastName);
    p[QStringLiteral("city")] = QString::fromLatin1(cities[(h >> 16) % std::size(cities)]);
    p[QStringLiteral("state")] = QString::fromLatin1(states[(h >> 20) % std::size(states)]);
    p[QStringLiteral("zip")] = QStringLiteral("%1").arg(60000 + (h >> 3) % 9999);
    p[QStringLiteral("birthday")] =
        QStringLiteral("%1-%2-%3").arg(1940 + (h >> 5) % 70).arg(1 + (h >> 9) % 12, 2, 10, QLatin1Char('0')).arg(
            1 + (h >> 13) % 28, 2, 10, QLatin1Char('0'));
    p[QStringLiteral("status")] = (i + run) % 10 == 0 ? QStringLiteral("inactive") : QStringLiteral("active");
    p[QStringLiteral("lastSyncedRunId")] = QStringLiteral("run-%1").arg(run, 6, 10, QLatin1Char('0'));
    p[QStringLiteral("updatedAt")] = serverTimestamp();
    return p;
}

DocumentRef personRef(int i)
{
    QStringList segs = PeoplePath;
    segs.append(personId(i));
    return DocumentRef(segs);
}

WriteBatch batchOf(int from, int count, int run)
{
    WriteBatch b;
    for (int k = 0; k < count; ++k) {
        const int i = (from + k) % People;
        b.set(personRef(i), person(i, run));
    }
    return b;
}

// ---- plain SQLite ------------------------------------------------------------

class Raw {
public:
    explicit Raw(const QString &path, bool fullSync = true)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            die(QStringLiteral("cannot open %1").arg(path));
        exec("PRAGMA journal_mode=WAL");
        exec(fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        exec("CREATE TABLE people (coll TEXT NOT NULL, id TEXT NOT NULL, name TEXT NOT NULL, data BLOB NOT NULL,"
             " PRIMARY KEY (coll, id)) WITHOUT ROWID");
        m_upsert = prepare("INSERT OR REPLACE INTO people (coll, id, name, data) VALUES (?1, ?2, ?3, ?4)");
        m_update = prepare("UPDATE people SET data = ?3 WHERE coll = ?1 AND id = ?2");
        m_select = prepare("SELECT id, data FROM people WHERE coll = ?1 ORDER BY name, id");
    }
    ~Raw()
    {
        for (sqlite3_stmt *st : {m_upsert, m_update, m_select})
            sqlite3_finalize(st);
        sqlite3_close_v2(m_db);
    }

    struct Row {
        QByteArray id, name, data;
    };

    // One transaction of INSERT OR REPLACE.
    void write(const std::vector<Row> &rows)
    {
        exec("BEGIN IMMEDIATE");
        for (const Row &r : rows) {
            bindText(m_upsert, 1, m_coll);
            bindText(m_upsert, 2, r.id);
            bindText(m_upsert, 3, r.name);
            sqlite3_bind_blob(m_upsert, 4, r.data.constData(), int(r.data.size()), SQLITE_STATIC);
            step(m_upsert);
        }
        exec("COMMIT");
    }

    // One row's blob replaced, committed on its own.
    void update(const Row &r)
    {
        bindText(m_update, 1, m_coll);
        bindText(m_update, 2, r.id);
        sqlite3_bind_blob(m_update, 3, r.data.constData(), int(r.data.size()), SQLITE_STATIC);
        step(m_update);
        if (sqlite3_changes(m_db) != 1)
            die(QStringLiteral("raw update changed %1 rows").arg(sqlite3_changes(m_db)));
    }

    // The collection ordered by name: ids and blobs read out.
    std::vector<std::pair<QByteArray, QByteArray>> selectOrdered()
    {
        std::vector<std::pair<QByteArray, QByteArray>> out;
        out.reserve(People);
        bindText(m_select, 1, m_coll);
        int rc;
        while ((rc = sqlite3_step(m_select)) == SQLITE_ROW) {
            const char *id = reinterpret_cast<const char *>(sqlite3_column_text(m_select, 0));
            const int idLen = sqlite3_column_bytes(m_select, 0);
            const char *data = static_cast<const char *>(sqlite3_column_blob(m_select, 1));
            const int dataLen = sqlite3_column_bytes(m_select, 1);
            out.emplace_back(QByteArray(id, idLen), QByteArray(data, dataLen));
        }
        if (rc != SQLITE_DONE)
            die(QStringLiteral("raw select: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_reset(m_select);
        return out;
    }

private:
    void exec(const char *sql)
    {
        char *msg = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &msg) != SQLITE_OK)
            die(QStringLiteral("raw %1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(msg)));
    }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            die(QStringLiteral("raw prepare %1: %2").arg(QString::fromUtf8(sql), QString::fromUtf8(sqlite3_errmsg(m_db))));
        return st;
    }
    static void bindText(sqlite3_stmt *st, int i, const QByteArray &s)
    {
        sqlite3_bind_text(st, i, s.constData(), int(s.size()), SQLITE_STATIC);
    }
    void step(sqlite3_stmt *st)
    {
        if (sqlite3_step(st) != SQLITE_DONE)
            die(QStringLiteral("raw write: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        sqlite3_reset(st);
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_upsert = nullptr;
    sqlite3_stmt *m_update = nullptr;
    sqlite3_stmt *m_select = nullptr;
    const QByteArray m_coll = PeoplePath.join(u'/').toUtf8();
};

// The row plain SQLite stores for a person: the same encoded document.
Raw::Row rawRow(int i, int run)
{
    const QVariantMap doc = storerules::resolveMarkers(person(i, run), QDateTime::currentMSecsSinceEpoch() * 1000);
    return {personId(i).toUtf8(), doc.value(QStringLiteral("name")).toString().toUtf8(), value::encode(doc)};
}

std::vector<Raw::Row> rawRows(int from, int count, int run)
{
    std::vector<Raw::Row> rows;
    rows.reserve(count);
    for (int k = 0; k < count; ++k)
        rows.push_back(rawRow((from + k) % People, run));
    return rows;
}

// Median over Reps of what `run(rep)` reports in milliseconds.
template<typename F>
double medianOf(F run)
{
    std::vector<double> v;
    for (int rep = 0; rep < Reps; ++rep)
        v.push_back(run(rep));
    return median(v);
}

template<typename F>
double timed(F &&work)
{
    QElapsedTimer t;
    t.start();
    work();
    return msSince(t);
}

// Where the time of the figures above goes, step by step, on a StoreEngine of
// its own (the synchronous engine the store runs on its worker thread) and on
// the rules and encoding it calls. Printed with --breakdown.
void breakdown(const QString &dir, EmbeddedStore &store)
{
    // -- the fixed cost of one call through the store's worker thread and back.
    const DocumentRef someone = personRef(0);
    const double roundTrip = medianOf([&](int) {
        return timed([&] {
            if (!test::await(store.get(someone)).exists)
                die(QStringLiteral("person 0 is missing"));
        });
    });

    auto engine = StoreEngine::open(dir + QStringLiteral("/engine"));
    const Query people = Query(CollectionRef(PeoplePath)).orderBy(QStringLiteral("name"));
    int run = 1;
    for (int from = 0; from < People; from += WriteBatch::MaxOperations)
        engine->commit(batchOf(from, WriteBatch::MaxOperations, run).ops());
    auto nextOps = [&](int rep) -> std::vector<WriteOp> { return batchOf((rep * 997) % People, BatchSize, ++run).ops(); };

    // -- a batch of 450 sets, before the collection was ever queried: every set
    //    also reads and decodes the document it replaces.
    const double engineUncached = medianOf([&](int rep) {
        const auto ops = nextOps(rep);
        return timed([&] { engine->commit(ops); });
    });
    const auto ops = nextOps(0);
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    const double validate = medianOf([&](int) {
        return timed([&] {
            for (const WriteOp &op : ops)
                if (!storerules::validateWrite(op).isEmpty())
                    die(QStringLiteral("invalid write"));
        });
    });
    std::vector<QVariantMap> resolved(ops.size());
    const double resolve = medianOf([&](int) {
        return timed([&] {
            for (size_t k = 0; k < ops.size(); ++k)
                resolved[k] = storerules::resolveMarkers(ops[k].data, now);
        });
    });
    std::vector<QByteArray> blobs(ops.size());
    const double encode = medianOf([&](int) {
        return timed([&] {
            for (size_t k = 0; k < ops.size(); ++k)
                blobs[k] = value::encode(resolved[k]);
        });
    });
    const double decode = medianOf([&](int) {
        return timed([&] {
            for (const QByteArray &b : blobs)
                if (value::decode(b).isEmpty())
                    die(QStringLiteral("empty decode"));
        });
    });

    // -- SQLite alone, with and without the fsync at commit.
    Raw full(dir + QStringLiteral("/raw-full.sqlite"), true), off(dir + QStringLiteral("/raw-off.sqlite"), false);
    for (int from = 0; from < People; from += WriteBatch::MaxOperations) {
        const auto rows = rawRows(from, WriteBatch::MaxOperations, 1);
        full.write(rows);
        off.write(rows);
    }
    double rawFull = 0, rawOff = 0, oneFull = 0, oneOff = 0;
    {
        std::vector<double> f, o, f1, o1;
        for (int rep = 0; rep < Reps; ++rep) {
            const auto rows = rawRows((rep * 997) % People, BatchSize, ++run);
            f.push_back(timed([&] { full.write(rows); }));
            o.push_back(timed([&] { off.write(rows); }));
            // (A row rewritten with the bytes it holds costs SQLite no write.)
            const Raw::Row one = rawRow((rep * 241) % People, ++run);
            f1.push_back(timed([&] { full.update(one); }));
            o1.push_back(timed([&] { off.update(one); }));
        }
        rawFull = median(f), rawOff = median(o), oneFull = median(f1), oneOff = median(o1);
    }

    // -- the ordered query over the engine's in-memory copy.
    QuerySnapshot warm = engine->query(people);
    const double engineCached = medianOf([&](int rep) {
        const auto ops = nextOps(rep);
        return timed([&] { engine->commit(ops); });
    });
    QuerySnapshot last;
    const double engineQuery = medianOf([&](int) { return timed([&] { last = engine->query(people); }); });
    // The steps of StoreEngine::query: one snapshot per document, then the sort.
    std::vector<std::pair<QString, QVariantMap>> docs;
    for (const DocumentSnapshot &d : last.docs)
        docs.emplace_back(d.id(), d.data);
    std::sort(docs.begin(), docs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<DocumentSnapshot> unsorted;
    const double build = medianOf([&](int) {
        return timed([&] {
            unsorted.clear();
            unsorted.reserve(docs.size());
            const QStringList base = people.collection().segments();
            for (const auto &[id, data] : docs) {
                if (!storerules::matches(data, people))
                    continue;
                QStringList segs = base;
                segs.append(id);
                unsorted.push_back(DocumentSnapshot{DocumentRef(std::move(segs)), true, data});
            }
        });
    });
    const double sort = medianOf([&](int) {
        std::vector<DocumentSnapshot> v = unsorted;
        return timed([&] { storerules::sort(v, people); });
    });
    // The same order with each document's order value and id looked up once
    // rather than on every comparison; checked against the order sort() gives.
    std::vector<DocumentSnapshot> expected = unsorted;
    storerules::sort(expected, people);
    const double keyedSort = medianOf([&](int) {
        std::vector<DocumentSnapshot> v = unsorted;
        const double ms = timed([&] {
            const QString field = people.order()->field;
            const bool desc = people.order()->descending;
            struct Key {
                QVariant value;
                QVariant id;
                size_t at;
            };
            std::vector<Key> keys;
            keys.reserve(v.size());
            for (size_t k = 0; k < v.size(); ++k)
                keys.push_back({v[k].data.value(field), QVariant(v[k].id()), k});
            std::sort(keys.begin(), keys.end(), [desc](const Key &a, const Key &b) {
                int c = value::compare(a.value, b.value);
                if (c == 0)
                    c = value::compare(a.id, b.id);
                return desc ? c > 0 : c < 0;
            });
            std::vector<DocumentSnapshot> sorted;
            sorted.reserve(v.size());
            for (const Key &k : keys)
                sorted.push_back(std::move(v[k.at]));
            v = std::move(sorted);
        });
        if (v != expected)
            die(QStringLiteral("the keyed sort gave another order"));
        return ms;
    });
    const double copy = medianOf([&](int) {
        return timed([&] {
            QuerySnapshot c = last;
            if (c.size() != last.size())
                die(QStringLiteral("copy"));
        });
    });

    // -- a listen's refresh after a one-document merge: commit, query, compare.
    double commitOne = 0, compare = 0;
    {
        std::vector<double> c1, cmp;
        for (int rep = 0; rep < Reps; ++rep) {
            QVariantMap patch;
            patch[QStringLiteral("lastSyncedRunId")] = QStringLiteral("run-%1").arg(++run);
            patch[QStringLiteral("updatedAt")] = serverTimestamp();
            std::vector<WriteOp> one(1);
            one[0] = {WriteOp::Kind::SetMerge, personRef((rep * 241) % People), patch};
            const QuerySnapshot before = engine->query(people);
            c1.push_back(timed([&] { engine->commit(one); }));
            const QuerySnapshot after = engine->query(people);
            cmp.push_back(timed([&] {
                if (after == before)
                    die(QStringLiteral("the merge changed nothing"));
            }));
        }
        commitOne = median(c1), compare = median(cmp);
    }

    figure("store.breakdown.round_trip_get_ms", roundTrip, "ms");
    figure("store.breakdown.batch450.engine_commit_uncached_ms", engineUncached, "ms");
    figure("store.breakdown.batch450.engine_commit_cached_ms", engineCached, "ms");
    figure("store.breakdown.batch450.validate_ms", validate, "ms");
    figure("store.breakdown.batch450.resolve_markers_ms", resolve, "ms");
    figure("store.breakdown.batch450.encode_ms", encode, "ms");
    figure("store.breakdown.batch450.decode_ms", decode, "ms");
    figure("store.breakdown.batch450.sqlite_sync_full_ms", rawFull, "ms");
    figure("store.breakdown.batch450.sqlite_sync_off_ms", rawOff, "ms");
    figure("store.breakdown.commit1.sqlite_sync_full_ms", oneFull, "ms");
    figure("store.breakdown.commit1.sqlite_sync_off_ms", oneOff, "ms");
    figure("store.breakdown.query5000.engine_ms", engineQuery, "ms");
    figure("store.breakdown.query5000.build_snapshots_ms", build, "ms");
    figure("store.breakdown.query5000.sort_ms", sort, "ms");
    figure("store.breakdown.query5000.sort_keys_once_ms", keyedSort, "ms");
    figure("store.breakdown.query5000.copy_result_ms", copy, "ms");
    figure("store.breakdown.listen.engine_commit1_ms", commitOne, "ms");
    figure("store.breakdown.listen.compare_results_ms", compare, "ms");
}

struct Figures {
    double store = 0, raw = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const int reps = qEnvironmentVariableIntValue("BENCH_STORE_REPS"); reps > 0)
        Reps = reps;
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        die(QStringLiteral("no temporary folder"));

    std::unique_ptr<EmbeddedStore> store;
    try {
        store = EmbeddedStore::open(tmp.filePath(QStringLiteral("store")));
    } catch (const Error &e) {
        die(e.message());
    }
    Raw raw(tmp.filePath(QStringLiteral("raw.sqlite")));
    const Query people = Query(CollectionRef(PeoplePath)).orderBy(QStringLiteral("name"));
    int run = 1;

    try {
        {
            qint64 bytes = 0;
            for (int i = 0; i < People; i += 50)
                bytes += rawRow(i, run).data.size();
            std::fprintf(stderr, "bench_store: %d people in %s, about %lld bytes each stored\n", People,
                         qPrintable(PeoplePath.join(u'/')), bytes / (People / 50));
        }
        // Seed both sides with the same 5,000 people.
        for (int from = 0; from < People; from += WriteBatch::MaxOperations) {
            test::await(store->commit(batchOf(from, WriteBatch::MaxOperations, run)));
            raw.write(rawRows(from, WriteBatch::MaxOperations, run));
        }

        // ---- a batch of 450 sets replacing existing people -------------------
        // Nothing has queried the collection yet, as at start-up before the
        // first screen opens; the store keeps no copy of it in memory.
        Figures batch;
        {
            std::vector<double> s, r;
            for (int rep = 0; rep < Reps; ++rep) {
                ++run;
                const int from = (rep * 997) % People;
                WriteBatch b = batchOf(from, BatchSize, run);
                QElapsedTimer t;
                t.start();
                test::await(store->commit(std::move(b)));
                s.push_back(msSince(t));

                const std::vector<Raw::Row> rows = rawRows(from, BatchSize, run);
                t.start();
                raw.write(rows);
                r.push_back(msSince(t));
            }
            batch = {median(s), median(r)};
        }

        // ---- the whole collection ordered by name ----------------------------
        Figures query;
        {
            const QuerySnapshot first = test::await(store->query(people));
            if (first.size() != size_t(People))
                die(QStringLiteral("query returned %1 people").arg(first.size()));
            raw.selectOrdered();
            std::vector<double> s, r;
            for (int rep = 0; rep < Reps; ++rep) {
                QElapsedTimer t;
                t.start();
                const QuerySnapshot snap = test::await(store->query(people));
                s.push_back(msSince(t));
                if (snap.size() != size_t(People))
                    die(QStringLiteral("query returned %1 people").arg(snap.size()));

                t.start();
                const auto rows = raw.selectOrdered();
                r.push_back(msSince(t));
                if (rows.size() != size_t(People))
                    die(QStringLiteral("raw select returned %1 rows").arg(rows.size()));
            }
            query = {median(s), median(r)};
        }

        // ---- a live listen redelivering after a one-document merge ------------
        Figures listen;
        double batchListening = 0;
        {
            QObject context;
            QElapsedTimer clock;
            clock.start();
            int deliveries = 0;
            size_t lastSize = 0;
            qint64 deliveredAt = 0;
            Subscription sub = store->listen(people, &context, [&](const QuerySnapshot &snap) {
                deliveredAt = clock.nsecsElapsed();
                lastSize = snap.size();
                ++deliveries;
            });
            if (!test::spinUntil([&] { return deliveries == 1; }, 30000))
                die(QStringLiteral("the listen never delivered"));

            std::vector<double> s, r;
            for (int rep = 0; rep < Reps; ++rep) {
                // One edit at a time, as a person makes them: the previous
                // delivery is more than a frame interval ago, so the pacing
                // of bursts does not hold this one back.
                const qint64 idleFrom = deliveredAt + EmbeddedStore::FrameIntervalNs + 1'000'000;
                test::spinUntil([&] { return clock.nsecsElapsed() >= idleFrom; }, 1000);
                ++run;
                const int i = (rep * 241) % People;
                QVariantMap patch;
                patch[QStringLiteral("lastSyncedRunId")] = QStringLiteral("run-%1").arg(run, 6, 10, QLatin1Char('0'));
                patch[QStringLiteral("updatedAt")] = serverTimestamp();
                const int before = deliveries;
                const qint64 t0 = clock.nsecsElapsed();
                test::await(store->setMerge(personRef(i), patch));
                if (!test::spinUntil([&] { return deliveries > before; }, 30000))
                    die(QStringLiteral("the listen did not redeliver"));
                s.push_back(double(deliveredAt - t0) / 1e6);
                if (deliveries != before + 1 || lastSize != size_t(People))
                    die(QStringLiteral("unexpected redelivery (%1 deliveries, %2 people)")
                            .arg(deliveries - before)
                            .arg(lastSize));

                const Raw::Row row = rawRow(i, run);
                QElapsedTimer t;
                t.start();
                raw.update(row);
                const auto rows = raw.selectOrdered();
                r.push_back(msSince(t));
                if (rows.size() != size_t(People))
                    die(QStringLiteral("raw select returned %1 rows").arg(rows.size()));
            }
            listen = {median(s), median(r)};

            // The same 450-set batch while the list is open: the commit's job
            // also recomputes and compares the listened result before it ends.
            std::vector<double> b;
            for (int rep = 0; rep < Reps; ++rep) {
                ++run;
                const int before = deliveries;
                WriteBatch wb = batchOf((rep * 997) % People, BatchSize, run);
                QElapsedTimer t;
                t.start();
                test::await(store->commit(std::move(wb)));
                b.push_back(msSince(t));
                if (!test::spinUntil([&] { return deliveries > before; }, 30000))
                    die(QStringLiteral("the listen did not redeliver after a batch"));
            }
            batchListening = median(b);
        }

        figure("store.batch450_ms", batch.store, "ms");
        figure("store.batch450.raw_ms", batch.raw, "ms");
        figure("store.batch450.vs_raw_ratio", batch.store / batch.raw);
        figure("store.batch450.target_ms", 20, "ms");
        figure("store.batch450.while_listening_ms", batchListening, "ms");
        figure("store.query5000_ms", query.store, "ms");
        figure("store.query5000.raw_ms", query.raw, "ms");
        figure("store.query5000.vs_raw_ratio", query.store / query.raw);
        figure("store.query5000.target_ms", 10, "ms");
        figure("store.listen_redelivery_ms", listen.store, "ms");
        figure("store.listen_redelivery.raw_ms", listen.raw, "ms");
        figure("store.listen_redelivery.vs_raw_ratio", listen.store / listen.raw);
        figure("store.listen_redelivery.target_ms", 16, "ms");
        if (app.arguments().contains(QStringLiteral("--breakdown")))
            breakdown(tmp.path(), *store);
    } catch (const Error &e) {
        die(e.message());
    }
    return 0;
}
