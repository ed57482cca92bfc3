// Backups of the embedded store. Prints `name: value unit` lines:
//
//   backup.store5000_ms    one backup (SQLite's online backup into a new file,
//                          the copy made self-contained and renamed into
//                          place) of a church with 5,000 people, 5,000
//                          follow-ups and 10,000 log entries, while a live
//                          listen on the people is open. Target: <= 500 ms.
//   backup.inspect5000_ms  the check of that file before a restore (integrity
//                          of every page, every document decoded).
//   backup.restore5000_ms  the restore of that file into the running store,
//                          until the open listen has delivered the result.
//
// The store runs as the app runs it: a real EmbeddedStore in a temporary
// folder, driven from a QCoreApplication event loop. Medians of Reps runs.

#include "bench_common.h"
#include "platform/error.h"
#include "platform/store/embedded_store.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace corvane;

namespace {

constexpr int People = 5000;
constexpr int FollowUps = 5000;
constexpr int LogEntries = 10000;
constexpr int Reps = 7;

[[noreturn]] void die(const QString &why) { bench::die("bench_backup", why); }

QString pad(int i) { return QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')); }

QVariantMap personData(int i)
{
    return {{QStringLiteral("firstName"), QStringLiteral("First%1").arg(i)},
            {QStringLiteral("lastName"), QStringLiteral("Family%1").arg(i / 3)},
            {QStringLiteral("householdId"), QStringLiteral("household-%1").arg(i / 3)},
            {QStringLiteral("email"), QStringLiteral("person%1@example.org").arg(i)},
            {QStringLiteral("phone"), QStringLiteral("(555) 010-%1").arg(i % 10000, 4, 10, QLatin1Char('0'))},
            {QStringLiteral("address"), QStringLiteral("%1 Elm Street").arg(100 + i / 3)},
            {QStringLiteral("city"), QStringLiteral("Springfield")},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("updatedAt"), serverTimestamp()}};
}

QVariantMap noteData(int i, const char *kind)
{
    return {{QStringLiteral("personId"), QStringLiteral("person-%1").arg(pad(i % People))},
            {QStringLiteral("title"), QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(i)},
            {QStringLiteral("notes"), QStringLiteral("Visited after the service; asked to pray for the family's move.")},
            {QStringLiteral("createdAt"), serverTimestamp()}};
}

void seed(EmbeddedStore &store)
{
    struct Part {
        QStringList collection;
        int count;
        std::function<QVariantMap(int)> data;
        const char *prefix;
    };
    const std::vector<Part> parts = {
        {{"churches", "grace", "people"}, People, [](int i) { return personData(i); }, "person-"},
        {{"users", "elder", "followups"}, FollowUps, [](int i) { return noteData(i, "Follow up"); }, "followup-"},
        {{"users", "elder", "shepherding_logs"}, LogEntries, [](int i) { return noteData(i, "Visit"); }, "log-"},
    };
    for (const Part &part : parts) {
        for (int from = 0; from < part.count; from += WriteBatch::MaxOperations) {
            WriteBatch batch;
            for (int i = from; i < std::min(part.count, from + WriteBatch::MaxOperations); ++i) {
                QStringList segs = part.collection;
                segs.append(QLatin1String(part.prefix) + pad(i));
                batch.set(DocumentRef(segs), part.data(i));
            }
            test::await(store.commit(batch));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        die(QStringLiteral("no temporary folder"));

    try {
        auto store = EmbeddedStore::open(tmp.filePath(QStringLiteral("store")));
        seed(*store);

        // The People screen's listen stays open throughout.
        int deliveries = 0;
        size_t lastCount = 0;
        QObject context;
        Subscription listen = store->listen(Query(CollectionRef({"churches", "grace", "people"})), &context,
                                            [&](const QuerySnapshot &snap) {
                                                ++deliveries;
                                                lastCount = snap.docs.size();
                                            });
        if (!test::spinUntil([&] { return deliveries == 1; }, 30000))
            die(QStringLiteral("the listen never delivered"));

        std::vector<double> backups, inspects, restores;
        const QString path = tmp.filePath(QStringLiteral("backup.sqlite"));
        for (int r = 0; r < Reps; ++r) {
            QElapsedTimer t;
            t.start();
            const BackupInfo info = test::await(store->backUp(path), std::chrono::seconds(60));
            backups.push_back(bench::msSince(t));
            if (info.documents != People + FollowUps + LogEntries)
                die(QStringLiteral("the backup holds %1 documents").arg(info.documents));
        }
        std::fprintf(stderr, "bench_backup: %d documents, a backup of %lld bytes\n", People + FollowUps + LogEntries,
                     QFileInfo(path).size());
        for (int r = 0; r < Reps; ++r) {
            QElapsedTimer t;
            t.start();
            test::await(store->inspect(path), std::chrono::seconds(60));
            inspects.push_back(bench::msSince(t));
        }
        for (int r = 0; r < Reps; ++r) {
            // Something to undo first: one person gone.
            test::await(store->remove(DocumentRef({"churches", "grace", "people", "person-00000"})));
            if (!test::spinUntil([&] { return lastCount == size_t(People - 1); }, 30000))
                die(QStringLiteral("the removal never arrived"));
            QElapsedTimer t;
            t.start();
            test::await(store->restore(path), std::chrono::seconds(60));
            if (!test::spinUntil([&] { return lastCount == size_t(People); }, 30000))
                die(QStringLiteral("the restore never reached the listen"));
            restores.push_back(bench::msSince(t));
        }
        bench::figure("backup.store5000_ms", bench::median(backups), "ms");
        bench::figure("backup.inspect5000_ms", bench::median(inspects), "ms");
        bench::figure("backup.restore5000_ms", bench::median(restores), "ms");
    } catch (const Error &e) {
        die(e.displayText());
    }
    return 0;
}
