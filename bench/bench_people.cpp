// The people directory's costs. Prints `name: value unit` lines.
//
//   import.rows5000_ms     a 5,000-row people sheet served by a local HTTP
//                          server, imported end to end as the Sync button
//                          does it (fetch, parse, 12 batches, removal pass,
//                          stamp) into a real embedded store; median.
//   import.ui_max_frame_gap_ms
//                          during each import.rows5000_ms run, the longest
//                          time the UI thread's event loop went without
//                          turning (a 4 ms precise timer notes every turn):
//                          the longest a frame could be held; median of the
//                          runs' longest gaps.
//   import.raw_sqlite_ms   the same 5,000 documents (same encoded size) put
//                          into a plain SQLite table in 12 transactions, same
//                          pragmas; median.
//   import.vs_raw_ratio    the first over the second.
//   csv.parse_mb_per_s     reading a 50 MB people sheet (MB of the body as
//                          received, 10^6 bytes) once it is text; median.
//   csv.peak_mem_ratio     peak resident memory added while the body is
//                          decoded to text and read into rows, over the
//                          body's size in bytes: the decoded text (two bytes
//                          per character) counts, the received bytes do not.
//   people.cards5000_ms    5,000 person rows turned into sorted household
//                          cards (dedupe, search for one letter, grouping),
//                          as a keystroke in the search box does; median.
//   people.read5000_ms     5,000 stored person records read into rows, as a
//                          delivery of the live listen does; median.
//   import.rows5000_listening_ms
//                          import.rows5000_ms with the People screen open on
//                          the church (its real state object: the live listen,
//                          rows, household cards): the same import, timed to
//                          the same end; median.
//   import.rows5000_listening_shown_ms
//                          the same, until the screen shows all 5,000 people
//                          (the import's last listen delivery handled); median.
//   import.listen_deliveries
//                          listen results the store handed out during one
//                          such import, the last included (the first, empty
//                          one not counted); median.
//   people.directory_mib   resident memory (after handing free pages back)
//                          once the People screen on 5,000 people has closed
//                          while that church is still set (the shell keeps
//                          the church's people directory for every screen),
//                          less what it was before the screen opened.
//   store.idle_cache_mib   the same once the user has gone back to the first
//                          church: what the 5,000 people leave behind.

#include "bench_common.h"
#include "app_scope.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "platform/registry/platform.h"
#include "platform/store/embedded_store.h"
#include "platform/store/value.h"
#include "screens/people/people_rules.h"
#include "screens/people/people_screen.h"
#include "screens/people/people_sync.h"
#include "services/firestore_paths.h"
#include "support/sheet_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>
#include <sodium.h>
#include <sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace corvane;
using namespace corvane::people;

namespace {

constexpr int People = 5000;
int Reps = 9;

[[noreturn]] void die(const QString &why) { bench::die("bench_people", why); }
using bench::figure;
using bench::median;
using bench::msSince;

// ---- A people sheet ----------------------------------------------------------

const char *const FirstNames[] = {"Mary", "James", "Patricia", "John", "Jennifer", "Robert", "Linda", "Michael",
                                  "Elizabeth", "William", "Barbara", "David", "Susan", "Richard", "Jessica", "Joseph",
                                  "Sarah", "Thomas", "Karen", "Charles", "Grace", "Daniel", "Nancy", "Matthew"};
const char *const LastNames[] = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis",
                                 "Rodriguez", "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson",
                                 "Thomas", "Taylor", "Moore", "Jackson", "Martin", "Lee", "Perez", "Thompson"};
const char *const Cities[] = {"Springfield", "Riverside", "Fairview", "Franklin", "Greenville", "Madison"};

const QByteArray SheetHeader = "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email,Phone,Address,"
                               "City,PostalCode,MemberStatus,Notes\n";

// One row of a sheet as the template fills it: a few cells quoted, as the
// spreadsheet service writes cells holding commas.
QByteArray sheetRow(int i)
{
    const quint32 h = quint32(i) * 2654435761u;
    const QByteArray first = FirstNames[h % std::size(FirstNames)];
    const QByteArray last = LastNames[(h >> 8) % std::size(LastNames)];
    const int household = i / 3;
    QByteArray row;
    row += "P-" + QByteArray::number(100000 + i) + ",H-" + QByteArray::number(household) + ",";
    row += (i % 2 ? "The " + last + " Family" : QByteArray()) + ",";
    row += first + "," + last + "," + (i % 3 == 2 ? "Yes" : "No") + ",";
    row += first.toLower() + "." + last.toLower() + QByteArray::number(i) + "@example.org,";
    row += "(555) " + QByteArray::number(100 + (h >> 4) % 900) + "-" + QByteArray::number(1000 + (h >> 12) % 9000) + ",";
    row += "\"" + QByteArray::number(100 + household % 9000) + " " + last + " Street, Apt " + QByteArray::number(i % 40)
           + "\",";
    row += QByteArray(Cities[(h >> 16) % std::size(Cities)]) + "," + QByteArray::number(10000 + (h >> 8) % 89999) + ",";
    row += (i % 4 ? "Member" : "Regular attender") + QByteArray(",");
    row += (i % 10 == 0 ? "\"Prefers \"\"Bob\"\", calls on Sunday\"" : QByteArray()) + "\n";
    return row;
}

QByteArray sheet(int rows)
{
    QByteArray out = SheetHeader;
    for (int i = 0; i < rows; ++i)
        out += sheetRow(i);
    return out;
}

// ---- import.rows5000_ms ------------------------------------------------------

struct ImportFigures {
    double ms = 0;
    double maxFrameGapMs = 0;
};

ImportFigures importMedian(const QTemporaryDir &dir)
{
    test::SheetServer server;
    server.setRoute(QStringLiteral("/spreadsheets/d/bench/export?format=csv&gid=0"), test::SheetReply::csv(sheet(People)));

    DeploymentConfig config;
    config.dataDir = dir.filePath(QStringLiteral("store"));
    config.prefsDir = dir.filePath(QStringLiteral("prefs"));
    config.sheetsBaseUrl = server.baseUrl().toString();
    config.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    config.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    auto platform = EmbeddedPlatform::open(config);
    const PlatformServices &services = platform->services();
    const User user = test::await(services.identity->createAccount(QStringLiteral("admin@example.org"),
                                                                   QStringLiteral("secret-pass")));

    std::vector<double> times;
    std::vector<double> gaps;
    for (int rep = 0; rep < Reps; ++rep) {
        // Each run into a church of its own: every record is new, and the
        // removal pass reads all 5,000 and finds nothing to remove.
        const QString church = QStringLiteral("bench%1").arg(rep);
        test::await(services.store->setMerge(FirestorePaths::member(church, user.uid), {{"role", "admin"}}));
        PeopleSyncJob job;
        job.services = services;
        job.user = user;
        job.churchId = church;
        job.sheetId = QStringLiteral("bench");
        job.gid = 0;
        // The UI thread's turns while the import runs.
        QElapsedTimer sinceTurn;
        double longestGap = 0;
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        turns.setInterval(4);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, msSince(sinceTurn));
            sinceTurn.restart();
        });
        QElapsedTimer t;
        t.start();
        sinceTurn.start();
        turns.start();
        const int written = test::await(syncPeopleSheet(job, nullptr, nullptr));
        turns.stop();
        times.push_back(msSince(t));
        gaps.push_back(std::max(longestGap, msSince(sinceTurn)));
        if (written != People)
            die(QStringLiteral("import wrote %1 rows").arg(written));
        const auto check = test::await(services.store->query(Query(FirestorePaths::people(AppScope{user.uid, church}))));
        if (int(check.size()) != People)
            die(QStringLiteral("store holds %1 people").arg(check.size()));
    }
    return {median(times), median(gaps)};
}

// ---- import.rows5000_listening_ms, store.idle_cache_mib -----------------------

qint64 statusKb(const char *field);

// Resident memory once the allocator has handed its free pages back.
double residentMib()
{
    malloc_trim(0);
    return double(statusKb("VmRSS:")) / 1024.0;
}

struct ListeningFigures {
    double importMs = 0;
    double shownMs = 0;
    double deliveries = 0;
    double directoryMib = 0;
    double idleCacheMib = 0;
};

ListeningFigures listeningFigures(const QTemporaryDir &dir)
{
    test::SheetServer server;
    server.setRoute(QStringLiteral("/spreadsheets/d/bench/export?format=csv&gid=0"), test::SheetReply::csv(sheet(People)));

    DeploymentConfig config;
    config.dataDir = dir.filePath(QStringLiteral("store-listening"));
    config.prefsDir = dir.filePath(QStringLiteral("prefs-listening"));
    config.sheetsBaseUrl = server.baseUrl().toString();
    config.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    config.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    auto platform = EmbeddedPlatform::open(config);
    const PlatformServices &services = platform->services();
    auto *store = dynamic_cast<EmbeddedStore *>(services.store);
    if (!store)
        die(QStringLiteral("not the embedded store"));
    const User user = test::await(services.identity->createAccount(QStringLiteral("admin@example.org"),
                                                                   QStringLiteral("secret-pass")));
    QQmlEngine engine;
    CorvaneApp *app = CorvaneApp::install(&engine, services);

    // The People screen on a church, its first loads done.
    auto openScreen = [&](const QString &church) {
        app->scope()->setChurch(user.uid, church);
        auto state = std::make_unique<PeopleScreenState>();
        state->start(app);
        if (!test::spinUntil([&] {
                return !state->loadingConfig() && !state->loadingRole()
                       && state->bodyState() != PeopleScreenState::BodyState::Loading;
            }, 30000))
            die(QStringLiteral("the People screen did not load"));
        return state;
    };
    auto shows = [](PeopleScreenState &state, int people) {
        int n = 0;
        for (const auto &g : state.households()->groups())
            n += int(g.members.size());
        return n == people;
    };

    std::vector<double> times, shownTimes, deliveries;
    for (int rep = 0; rep < Reps; ++rep) {
        const QString church = QStringLiteral("listening%1").arg(rep);
        test::await(services.store->setMerge(FirestorePaths::member(church, user.uid), {{"role", "admin"}}));
        test::await(services.store->setMerge(FirestorePaths::peopleConfig(church),
                                              {{"sheetId", "bench"}, {"gid", qint64(0)}}));
        auto state = openScreen(church);
        test::spin(40); // past the pacing of the first delivery
        PeopleSyncJob job;
        job.services = services;
        job.user = user;
        job.churchId = church;
        job.sheetId = QStringLiteral("bench");
        job.gid = 0;
        const quint64 before = store->deliveryCount();
        QElapsedTimer t;
        t.start();
        const int written = test::await(syncPeopleSheet(job, QPointer<QObject>(state.get()), state.get()));
        times.push_back(msSince(t));
        if (!test::spinUntil([&] { return shows(*state, People); }, 30000))
            die(QStringLiteral("the People screen never showed the import"));
        shownTimes.push_back(msSince(t));
        deliveries.push_back(double(store->deliveryCount() - before));
        if (written != People)
            die(QStringLiteral("import wrote %1 rows").arg(written));
    }

    // Memory: open the screen on a church of 5,000 and close it again. A
    // first round on a small church makes what any first opening makes.
    ListeningFigures out;
    out.importMs = median(times);
    out.shownMs = median(shownTimes);
    out.deliveries = median(deliveries);
    // Both churches are written in batches only, so that nothing has read
    // them into memory yet.
    {
        const CsvTable table = parseCsv(QString::fromUtf8(sheet(People)));
        const ColumnMap columns = mapColumns(table.row(0));
        for (const QString &church : {QStringLiteral("small"), QStringLiteral("idle")}) {
            const CollectionRef people = FirestorePaths::people(AppScope{user.uid, church});
            const int rows = church == u"small" ? 30 : People;
            WriteBatch batch;
            for (int r = 1; r <= rows; ++r) {
                auto rec = buildPersonRecord(table, r, columns);
                batch.set(people.doc(rec->docId), rec->data);
                if (batch.size() == SyncBatchSize || r == rows) {
                    test::await(services.store->commit(std::move(batch)));
                    batch = WriteBatch();
                }
            }
            test::await(services.store->setMerge(FirestorePaths::member(church, user.uid), {{"role", "admin"}}));
        }
    }
    openScreen(QStringLiteral("small")).reset();
    test::await(store->cacheStats());
    test::spin(50);
    const double before = residentMib();
    {
        auto state = openScreen(QStringLiteral("idle"));
        if (!shows(*state, People))
            die(QStringLiteral("the People screen does not show the church"));
    }
    test::spin(50);
    out.directoryMib = residentMib() - before;
    app->scope()->setChurch(user.uid, QStringLiteral("small"));
    test::spin(50);
    const auto cache = test::await(store->cacheStats()); // after the directory's listen ended
    test::spin(50);
    out.idleCacheMib = residentMib() - before;
    std::fprintf(stderr, "bench_people: after leaving the church of 5,000 the store holds %d collections, %zu documents\n",
                 cache.collections, cache.documents);
    return out;
}

// ---- import.raw_sqlite_ms ----------------------------------------------------

double rawMedian(const QTemporaryDir &dir)
{
    // The documents the import writes, encoded as the store encodes them.
    const CsvTable table = parseCsv(QString::fromUtf8(sheet(People)));
    QStringList headers = table.row(0);
    const ColumnMap columns = mapColumns(headers);
    std::vector<std::pair<QByteArray, QByteArray>> docs;
    for (int r = 1; r < table.rowCount(); ++r) {
        auto rec = buildPersonRecord(table, r, columns);
        rec->data.insert(QStringLiteral("syncRunId"), QStringLiteral("1700000000000"));
        rec->data.insert(QStringLiteral("syncedAt"), value::fromTimestamp(Timestamp{1700000000000000}));
        docs.emplace_back(rec->docId.toUtf8(), value::encode(rec->data));
    }

    std::vector<double> times;
    for (int rep = 0; rep < Reps; ++rep) {
        const QString path = dir.filePath(QStringLiteral("raw%1.sqlite").arg(rep));
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            die(QStringLiteral("raw open"));
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE people(id TEXT PRIMARY KEY, data BLOB) WITHOUT ROWID", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt *put = nullptr;
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO people(id, data) VALUES(?1, ?2)", -1, &put, nullptr);

        QElapsedTimer t;
        t.start();
        for (size_t i = 0; i < docs.size();) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (size_t end = std::min(docs.size(), i + SyncBatchSize); i < end; ++i) {
                sqlite3_bind_text(put, 1, docs[i].first.constData(), int(docs[i].first.size()), SQLITE_STATIC);
                sqlite3_bind_blob(put, 2, docs[i].second.constData(), int(docs[i].second.size()), SQLITE_STATIC);
                if (sqlite3_step(put) != SQLITE_DONE)
                    die(QStringLiteral("raw insert: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
                sqlite3_reset(put);
            }
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                die(QStringLiteral("raw commit"));
        }
        times.push_back(msSince(t));
        sqlite3_finalize(put);
        sqlite3_close_v2(db);
    }
    return median(times);
}

// ---- csv ---------------------------------------------------------------------

qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the high-water mark of resident memory to what is resident now.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

void csvFigures()
{
    QByteArray body;
    body.reserve(52 * 1000 * 1000);
    body += SheetHeader;
    for (int i = 0; body.size() < 50 * 1000 * 1000; ++i)
        body += sheetRow(i);
    const double mb = double(body.size()) / 1e6;

    // Memory first, on a quiet heap.
    {
        if (!resetPeak())
            die(QStringLiteral("cannot reset the resident-memory peak"));
        const qint64 before = statusKb("VmRSS:");
        QString text = QString::fromUtf8(body);
        const CsvTable table = parseCsv(text);
        const qint64 peak = statusKb("VmHWM:");
        if (table.rowCount() < 2)
            die(QStringLiteral("no rows"));
        std::fprintf(stderr, "bench_people: 50 MB sheet: %d rows, peak +%lld KiB\n", table.rowCount(),
                     (long long)(peak - before));
        figure("csv.peak_mem_ratio", double(peak - before) * 1024.0 / double(body.size()));
    }

    const QString text = QString::fromUtf8(body);
    std::vector<double> rates;
    for (int rep = 0; rep < 5; ++rep) {
        QElapsedTimer t;
        t.start();
        const CsvTable table = parseCsv(text);
        const double ms = msSince(t);
        if (table.rowCount() < 2)
            die(QStringLiteral("no rows"));
        rates.push_back(mb / (ms / 1000.0));
    }
    figure("csv.parse_mb_per_s", median(rates), "MB/s");
}

// ---- people.cards5000_ms -------------------------------------------------------

void cardFigures()
{
    const CsvTable table = parseCsv(QString::fromUtf8(sheet(People)));
    const ColumnMap columns = mapColumns(table.row(0));
    std::vector<QVariantMap> records;
    for (int r = 1; r < table.rowCount(); ++r)
        records.push_back(buildPersonRecord(table, r, columns)->data);

    std::vector<double> reads;
    QList<PersonRow> rows;
    for (int rep = 0; rep < 21; ++rep) {
        QElapsedTimer t;
        t.start();
        QList<PersonRow> fresh;
        fresh.reserve(qsizetype(records.size()));
        for (const QVariantMap &r : records)
            fresh.append(PersonRow::fromData(r));
        reads.push_back(msSince(t));
        rows = std::move(fresh);
    }
    QList<const PersonRow *> ptrs;
    for (const PersonRow &r : std::as_const(rows))
        ptrs.append(&r);

    std::vector<double> times;
    int households = 0;
    for (int rep = 0; rep < 21; ++rep) {
        QElapsedTimer t;
        t.start();
        const QList<HouseholdGroup> groups = householdCards(ptrs, QStringLiteral("a"));
        times.push_back(msSince(t));
        households = int(groups.size());
    }
    std::fprintf(stderr, "bench_people: %d households shown for the search \"a\"\n", households);
    figure("people.cards5000_ms", median(times), "ms");
    figure("people.read5000_ms", median(reads), "ms");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    if (const char *reps = std::getenv("BENCH_PEOPLE_REPS"))
        Reps = std::max(1, std::atoi(reps));
    QTemporaryDir dir;
    if (!dir.isValid())
        die(QStringLiteral("no temporary folder"));

    // The memory figure first, while the heap holds nothing to reuse.
    csvFigures();
    const ImportFigures plain = importMedian(dir);
    const double import = plain.ms;
    const double raw = rawMedian(dir);
    const ListeningFigures listening = listeningFigures(dir);
    figure("import.rows5000_ms", import, "ms");
    figure("import.ui_max_frame_gap_ms", plain.maxFrameGapMs, "ms");
    figure("import.raw_sqlite_ms", raw, "ms");
    figure("import.vs_raw_ratio", import / raw);
    figure("import.rows5000_listening_ms", listening.importMs, "ms");
    figure("import.listening_vs_plain_ratio", listening.importMs / import);
    figure("import.rows5000_listening_shown_ms", listening.shownMs, "ms");
    figure("import.listen_deliveries", listening.deliveries);
    figure("people.directory_mib", listening.directoryMib, "MiB");
    figure("store.idle_cache_mib", listening.idleCacheMib, "MiB");
    cardFigures();
    return 0;
}
