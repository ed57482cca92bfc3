// The home dashboard's costs. Prints `name: value unit` lines.
//
//   dashboard.load_ms     home opened on a church of 5,000 people (2,000
//                         households), with 5,000 follow-ups (half of them
//                         open) and 10,000 log entries of the user in a real
//                         embedded store, and a 500-row sermon sheet on a
//                         local HTTP server: from the home screen's state
//                         starting until all four summaries are set (two
//                         store queries, the household count over the people
//                         directory, the sermon configuration read and the
//                         sheet's fetch and parse); median of 15 openings.
//                         The shell's people directory has read the church
//                         before (it does so when the church is set).
//   dashboard.load_cpu_ms the same openings in CPU time of the whole process
//                         (the store's and the server's threads included):
//                         on a busy machine the wall time includes waits for
//                         a core.
//   dashboard.return_ms   back on home from Follow Ups: the follow-up
//                         counts loaded again; median of 15.

#include "bench_common.h"
#include "records/church_session.h"
#include "common/dates.h"
#include "corvane_app.h"
#include "platform/registry/platform.h"
#include "platform/store/value.h"
#include "records/followup_record.h"
#include "screens/home/home_screen.h"
#include "records/log_entry_record.h"
#include "records/store_paths.h"
#include "services/people_directory.h"
#include "support/platform_fixture.h"
#include "support/sheet_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QStandardPaths>

#include <ctime>
#include <functional>

using namespace corvane;
using bench::figure;
using bench::median;
using bench::msSince;

namespace {

double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

[[noreturn]] void die(const QString &why) { bench::die("bench_dashboard", why); }

constexpr int People = 5000;
constexpr int FollowUps = 5000;
constexpr int LogEntries = 10000;
constexpr int SermonRows = 500;
constexpr int Runs = 15;

const QString Church = QStringLiteral("grace");

// Writes `count` documents in batches of the store's largest size.
void writeAll(DocumentStore *store, const CollectionRef &into, int count,
              const std::function<QVariantMap(int)> &dataOf)
{
    for (int start = 0; start < count; start += WriteBatch::MaxOperations) {
        WriteBatch batch;
        for (int i = start; i < std::min(count, start + WriteBatch::MaxOperations); ++i)
            batch.set(into.doc(QString("d%1").arg(i, 6, 10, QChar('0'))), dataOf(i));
        test::await(store->commit(std::move(batch)));
    }
}

QByteArray sermonSheet(int year)
{
    QByteArray csv = "Sermon Calendar\n\nDate,Series Title,Sermon Title,Scripture,Preacher,Notes\n";
    // Weekly from the year's first Sunday on, across years as the sheet grows.
    QDate day(year, 1, 1);
    day = dates::nextSunday(day);
    for (int i = 0; i < SermonRows; ++i, day = dates::addDays(day, 7))
        csv += QString("%1/%2/%3,Series %4,Sermon %5,John %6:1-10,Preacher %7,\"Notes, with a comma\"\n")
                   .arg(day.month())
                   .arg(day.day())
                   .arg(day.year())
                   .arg(i / 8)
                   .arg(i)
                   .arg(i % 21 + 1)
                   .arg(i % 5)
                   .toUtf8();
    return csv;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication qapp(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    test::SheetServer server;
    test::PlatformFixture f(QDateTime(QDate(2026, 3, 11), QTime(9, 0)));
    // The platform hands the app its own copy of the configuration.
    const_cast<DeploymentConfig *>(f.services().config)->sheetsBaseUrl = server.baseUrl().toString();
    server.setRoute(QStringLiteral("/spreadsheets/d/sermons/export?format=csv&gid=3"),
                    test::SheetReply::csv(sermonSheet(2025)));

    QQmlEngine engine;
    CorvaneApp *app = CorvaneApp::install(&engine, f.services());
    const QString uid = f.createAccount(QStringLiteral("pastor@grace.org"));
    DocumentStore *store = f.services().store;
    const QDate today = dates::today(*f.services().clock);

    writeAll(store, collection({"churches", Church, "people"}), People, [](int i) {
        return QVariantMap{{"personId", QString("P-%1").arg(i)},
                           {"name", QString("Person %1 Family%2").arg(i).arg(i * 2000 / People)},
                           {"householdId", QString("H-%1").arg(i * 2000 / People)},
                           {"isChild", i % 3 == 2}};
    });
    writeAll(store, followups::followUpsOf(uid), FollowUps, [&](int i) {
        return QVariantMap{{"id", QString::number(i)},
                           {"name", "Ann Lee"},
                           {"note", "Call about the visit"},
                           {"dueDate", value::fromTimestamp({dates::startOfDayMicros(dates::addDays(today, i % 60 - 20))})},
                           {"completed", i % 2 == 0},
                           {"createdAt", value::fromTimestamp({dates::startOfDayMicros(today)})}};
    });
    writeAll(store, shepherding::logEntriesOf(uid), LogEntries, [&](int i) {
        return QVariantMap{{"id", QString::number(i)},
                           {"name", "Bo Chen"},
                           {"type", "Visit"},
                           {"note", "Coffee after the service"},
                           {"when", value::fromTimestamp({dates::startOfDayMicros(dates::addDays(today, -(i % 400)))})},
                           {"isPrivate", false}};
    });
    test::await(store->set(StorePaths::sermonConfig(Church), {{"sheetId", "sermons"}, {"gid", 3}}));
    test::await(store->set(StorePaths::user(uid), {{"churchId", Church}}));
    app->session()->setChurch(uid, Church);
    if (!test::spinUntil([&] { return app->people()->count() == People; }, 60000))
        die("the people directory did not read the church");

    std::vector<double> opens;
    std::vector<double> openCpu;
    std::vector<double> returns;
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer t;
        const double cpu = processCpuMs();
        t.start();
        HomeScreenState home;
        home.start(app);
        if (!test::spinUntil([&] { return home.loadsRunning() == 0; }, 30000))
            die("the summaries did not load");
        opens.push_back(msSince(t));
        openCpu.push_back(processCpuMs() - cpu);
        if (home.followUpsSubtitle() == u"0 due in 7 days" || !home.shepherdingSubtitle().startsWith(u"Last 7 days: ")
            || !home.prayerSubtitle().endsWith(u" today") || !home.sermonSubtitle().contains(u" • Preacher "))
            die("unexpected summaries: " + home.followUpsSubtitle() + " | " + home.shepherdingSubtitle() + " | "
                + home.prayerSubtitle() + " | " + home.sermonSubtitle());

        home.openCard(QStringLiteral("Follow Ups"));
        t.restart();
        home.returned();
        if (!test::spinUntil([&] { return home.loadsRunning() == 0; }, 30000))
            die("the follow-up counts did not load again");
        returns.push_back(msSince(t));
    }
    figure("dashboard.load_ms", median(opens), "ms");
    figure("dashboard.load_cpu_ms", median(openCpu), "ms");
    figure("dashboard.return_ms", median(returns), "ms");
    return 0;
}
