// The follow-up list, the shepherding log and the person picker. Prints
// `name: value unit` lines.
//
//   followups.filter5000_ms  5,000 follow-ups listed by the Follow Ups
//                            screen's real state on a real embedded store;
//                            one keystroke of search (the next letter of a
//                            name, or deleting it again), until the list
//                            model has the matching rows; median of 40.
//   log.listen10000_ms       10,000 log entries listed by the Shepherding Log
//                            screen's real state; one entry added through the
//                            store, from the write's start until the list
//                            model shows the new row (the store's commit, the
//                            listen's new result, its reading and the model's
//                            update); median of 15.
//   log.listen10000_read_ms  within that, the screen's own part: the delivery
//                            read into records, sorted, filtered and applied
//                            to the model; median of the same runs.
//   picker.match5000_ms      5,000 people in the person field's picker; one
//                            keystroke (a letter added to the text), until the
//                            suggestion rows are updated; median of 200.

#include "bench_common.h"
#include "records/church_session.h"
#include "records/note_collection.h"
#include "common/dates.h"
#include "corvane_app.h"
#include "platform/registry/platform.h"
#include "platform/store/value.h"
#include "screens/followups/followups_screen.h"
#include "screens/shepherding_log/shepherding_log_screen.h"
#include "services/person_picker.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;
using bench::figure;
using bench::median;
using bench::msSince;

namespace {

const char *const Program = "bench_followups";

const QStringList FirstNames{"Ann", "Bo", "Cy", "Dana", "Eli", "Faith", "Gus", "Hope", "Ivy", "Joel",
                             "Kara", "Liam", "Mae", "Noah", "Olive", "Paul", "Quinn", "Ruth", "Sam", "Tess"};
const QStringList LastNames{"Lee", "Chen", "Park", "Roe", "Ray", "Fox", "Hill", "Stone", "Wells", "Young"};

QString nameFor(int i)
{
    return FirstNames.at(i % FirstNames.size()) + QLatin1Char(' ') + LastNames.at((i / 7) % LastNames.size())
           + QStringLiteral(" %1").arg(i);
}

void writeAll(DocumentStore *store, const CollectionRef &col, int count,
              const std::function<QVariantMap(int)> &make)
{
    for (int start = 0; start < count; start += 500) {
        WriteBatch batch;
        for (int i = start; i < std::min(count, start + 500); ++i)
            batch.set(col.doc(QStringLiteral("d%1").arg(i, 6, 10, QLatin1Char('0'))), make(i));
        await(store->commit(std::move(batch)), std::chrono::seconds(60));
    }
}

double filterFigure(PlatformFixture &f, CorvaneApp *app, const QString &uid)
{
    const qint64 now = f.clock().nowMicros();
    writeAll(f.services().store, followups::followUpsOf(uid), 5000, [&](int i) {
        const QString id = QStringLiteral("d%1").arg(i, 6, 10, QLatin1Char('0'));
        const qint64 due = now + qint64(i - 2500) * 3600LL * 1000000LL;
        return QVariantMap{{"id", id},
                           {"personId", ""},
                           {"name", nameFor(i)},
                           {"note", QStringLiteral("Follow up about the visit, week %1").arg(i % 52)},
                           {"dueDate", value::fromTimestamp({due})},
                           {"createdAt", value::fromTimestamp({now})},
                           {"updatedAt", value::fromTimestamp({now})},
                           {"completed", i % 5 == 0}};
    });
    FollowUpsScreenState screen;
    screen.start(app);
    if (!spinUntil([&] { return screen.items()->count() == 5000; }, 60000))
        bench::die(Program, QStringLiteral("the follow-ups did not list"));

    // A person types "ho", "hop", "hope", then deletes back, over and over.
    const QStringList steps{"h", "ho", "hop", "hope", "hop", "ho", "h", ""};
    std::vector<double> times;
    for (int i = 0; i < 40; ++i) {
        const QString text = steps.at(i % steps.size());
        QElapsedTimer t;
        t.start();
        screen.setSearchText(text);
        times.push_back(msSince(t));
    }
    return median(times);
}

struct ListenFigures {
    double endToEnd = 0;
    double read = 0;
};

ListenFigures listenFigure(PlatformFixture &f, CorvaneApp *app, const QString &uid)
{
    const qint64 now = f.clock().nowMicros();
    const CollectionRef col = shepherding::logEntriesOf(uid);
    writeAll(f.services().store, col, 10000, [&](int i) {
        const QString id = QStringLiteral("d%1").arg(i, 6, 10, QLatin1Char('0'));
        const qint64 when = now - qint64(i) * 24LL * 3600LL * 1000000LL / 4;
        return QVariantMap{{"id", id},
                           {"personId", ""},
                           {"name", nameFor(i)},
                           {"kind", i % 3 ? QStringLiteral("Coffee") : QStringLiteral("Phone call")},
                           {"note", QStringLiteral("Talked about family and work, entry %1").arg(i)},
                           {"when", value::fromTimestamp({when})},
                           {"isPrivate", i % 4 == 0},
                           {"createdAt", value::fromTimestamp({now})},
                           {"updatedAt", value::fromTimestamp({now})}};
    });
    ShepherdingLogScreenState screen;
    screen.start(app);
    if (!spinUntil([&] { return screen.items()->count() == 10000; }, 60000))
        bench::die(Program, QStringLiteral("the log did not list"));

    std::vector<double> ends, reads;
    for (int run = 0; run < 15; ++run) {
        // One lone write, as a user makes it: past the store's pacing of the
        // previous delivery (at most one per frame while commits keep coming).
        spin(40);
        const int before = screen.items()->count();
        const QString id = QStringLiteral("new%1").arg(run);
        QElapsedTimer t;
        t.start();
        await(f.services().store->set(col.doc(id), {{"id", id},
                                                    {"name", "Newcomer " + id},
                                                    {"note", "Welcome"},
                                                    {"when", value::fromTimestamp({now + 1000})},
                                                    {"createdAt", value::fromTimestamp({now})},
                                                    {"updatedAt", value::fromTimestamp({now})}}));
        if (!spinUntil([&] { return screen.items()->count() == before + 1; }, 10000))
            bench::die(Program, QStringLiteral("the new entry did not show"));
        ends.push_back(msSince(t));
    }

    // The reading alone: the same delivery handed to the screen again, with
    // one document changed, as the listen hands it.
    QuerySnapshot snap = await(f.services().store->query(Query(col).orderBy(QStringLiteral("when"), true)),
                               std::chrono::seconds(60));
    for (int run = 0; run < 15; ++run) {
        QuerySnapshot next = snap;
        DocumentSnapshot &changed = next.docs.at(size_t(run));
        changed.data.insert(QStringLiteral("note"), QStringLiteral("Changed %1").arg(run));
        next.changes = {DocumentChange{DocumentChange::Type::Modified, changed, run, run}};
        QElapsedTimer t;
        t.start();
        app->logEntries()->onDelivery(next);
        reads.push_back(msSince(t));
    }
    return {median(ends), median(reads)};
}

double matchFigure()
{
    QList<picker::PersonLite> people;
    for (int i = 0; i < 5000; ++i)
        people.append({QStringLiteral("p%1").arg(i), nameFor(i), {}});
    PersonPickerState p;
    p.setPeople(people);
    const QStringList steps{"", "h", "ho", "hop", "hope", "hope ", "hope w", "hope we"};
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
        const QString text = QStringLiteral("Ann Lee, ") + steps.at(i % steps.size());
        QElapsedTimer t;
        t.start();
        p.edit(text);
        times.push_back(msSince(t));
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication qapp(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    const double match = matchFigure();

    PlatformFixture f;
    QQmlEngine engine;
    CorvaneApp *app = CorvaneApp::install(&engine, f.services());
    const QString uid = f.createAccount(QStringLiteral("bench@grace.org"));
    app->session()->setChurch(uid, QStringLiteral("grace"));

    const double filter = filterFigure(f, app, uid);
    const ListenFigures listen = listenFigure(f, app, uid);
    app->finishPendingWrites(std::chrono::seconds(5));

    figure("followups.filter5000_ms", filter, "ms");
    figure("log.listen10000_ms", listen.endToEnd, "ms");
    figure("log.listen10000_read_ms", listen.read, "ms");
    figure("picker.match5000_ms", match, "ms");
    return 0;
}
