// Start-up signed in. Prints `name: value unit` lines.
//
//   startup.signed_in5000_home_ms      the app started as the desktop host
//                                      starts it (the real platform on a data
//                                      folder, the window, the sign-in gate),
//                                      signed in to a church of 5,000 people
//                                      (2,000 households) with 5,000 follow-ups
//                                      and 10,000 log entries of the user and a
//                                      500-row sermon sheet on a local HTTP
//                                      server: from the process's start until
//                                      home shows all four lines; median of 5
//                                      starts, each a process of its own.
//   startup.signed_in5000_peak_rss_mib the peak memory of those processes
//                                      (median).
//
// The parent writes the records once, through the same platform, and keeps
// the sheet server; each start runs this program again with --start.

#include "bench_common.h"
#include "common/dates.h"
#include "corvane_app.h"
#include "platform/registry/app_platform.h"
#include "platform/registry/platform.h"
#include "platform/store/value.h"
#include "records/followup_record.h"
#include "screens/home/home_screen.h"
#include "records/log_entry_record.h"
#include "records/store_paths.h"
#include "support/sheet_server.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

using namespace corvane;
using bench::figure;
using bench::median;

namespace {

// Times whole starts of the app on a prepared data folder, with one program playing two parts. Run
// plainly, main fills the folder through seed, serves the sermon sheet and runs itself again with
// --start, one child after another. Each child goes through start, which opens the platform on
// that folder, shows the window, waits for home and prints two labelled numbers. The parent picks
// these out of the child's standard output by regular expression, so the labels must agree on both
// sides. Seeding has to end before the first child opens the folder, and the sheet server has to
// live until the last one is done.
[[noreturn]] void die(const QString &why) { bench::die("bench_startup", why); }

constexpr int People = 5000;
constexpr int FollowUps = 5000;
constexpr int LogEntries = 10000;
constexpr int SermonRows = 500;
constexpr int Starts = 5;

const QString Church = QStringLiteral("grace");
// Names the sheet id and gid that seed stores in the sermon config; the two must change together.
const QString SermonRoute = QStringLiteral("/spreadsheets/d/sermons/export?format=csv&gid=3");

// Parent and child both build their configuration here, so the child opens the same folders that
// seed filled.
DeploymentConfig configFor(const QString &dataDir, const QString &sheetsBaseUrl)
{
    DeploymentConfig config;
    config.dataDir = dataDir;
    config.prefsDir = dataDir + QStringLiteral("/prefs");
    config.sheetsBaseUrl = sheetsBaseUrl;
    return config;
}

// Splits count documents into batches of at most WriteBatch::MaxOperations and waits for each
// commit before building the next. dataOf gets the running index from 0 to count - 1, and a count
// of 0 writes nothing.
void writeAll(DocumentStore *store, const CollectionRef &into, int count, const std::function<QVariantMap(int)> &dataOf)
{
    for (int start = 0; start < count; start += WriteBatch::MaxOperations) {
        WriteBatch batch;
        // The min shortens the last batch when count is not a multiple of the limit. Ids are
        // padded to six digits, so 42 becomes d000042.
        for (int i = start; i < std::min(count, start + WriteBatch::MaxOperations); ++i)
            batch.set(into.doc(QString("d%1").arg(i, 6, 10, QChar('0'))), dataOf(i));
        test::await(store->commit(std::move(batch)));
    }
}

QByteArray sermonSheet(int year)
{
    // A title and a blank line stand before the column names, which makes them the third line. No
    // field holds a comma, so nothing needs quoting.
    QByteArray csv = "Sermon Calendar\n\nDate,Series Title,Sermon Title,Scripture,Preacher,Notes\n";
    QDate day = dates::nextSunday(QDate(year, 1, 1));
    // One row a week. Row 17 reads Series 2 (17 / 8), Sermon 17, John 18:1-10 and Preacher 2 (17 %
    // 5); the chapter stays within 1 to 21, as many as John has.
    for (int i = 0; i < SermonRows; ++i, day = dates::addDays(day, 7))
        csv += QString("%1/%2/%3,Series %4,Sermon %5,John %6:1-10,Preacher %7,Notes\n")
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

// The user signed in (the session kept in the data folder) to a full church.
void seed(const QString &dataDir)
{
    // Owned by this function, so the platform is closed on return, before a child opens the same
    // folder. The sheet URL is left empty because only records are written here.
    std::unique_ptr<AppPlatform> platform = AppPlatform::open(configFor(dataDir, {}));
    const PlatformServices &s = platform->services();
    const QString uid = test::await(s.identity->createAccount(QStringLiteral("pastor@grace.org"), "secret12")).uid;
    DocumentStore *store = s.store;
    const QDate today = dates::today(*s.clock);
    // i * 2000 / 5000 makes households of three and two in turn: people 0 to 2 fall in H-0, 3 and
    // 4 in H-1, 5 to 7 in H-2. The family name uses the same number, so a household shares it.
    writeAll(store, collection({"churches", Church, "people"}), People, [](int i) {
        return QVariantMap{{"personId", QString("P-%1").arg(i)},
                           {"name", QString("Person %1 Family%2").arg(i).arg(i * 2000 / People)},
                           {"householdId", QString("H-%1").arg(i * 2000 / People)},
                           {"isChild", i % 3 == 2}};
    });
    // Due dates run from 20 days ago to 39 days ahead. Even i are completed, so the open ones lie
    // at odd distances: i = 21 is open and due tomorrow. That leaves open follow-ups 1, 3, 5 and 7
    // days ahead for home's seven-day line.
    writeAll(store, followups::followUpsOf(uid), FollowUps, [&](int i) {
        return QVariantMap{
            {"id", QString::number(i)},
            {"name", "Ann Lee"},
            {"note", "Call about the visit"},
            {"dueDate", value::fromTimestamp({dates::startOfDayMicros(dates::addDays(today, i % 60 - 20))})},
            {"completed", i % 2 == 0},
            {"createdAt", value::fromTimestamp({dates::startOfDayMicros(today)})}};
    });
    // Spread over today and the 399 days before it, 25 entries to a day, so the last seven days
    // have some whenever the benchmark runs.
    writeAll(store, shepherding::logEntriesOf(uid), LogEntries, [&](int i) {
        return QVariantMap{
            {"id", QString::number(i)},
            {"name", "Bo Chen"},
            {"type", "Visit"},
            {"note", "Coffee after the service"},
            {"when", value::fromTimestamp({dates::startOfDayMicros(dates::addDays(today, -(i % 400)))})},
            {"isPrivate", false}};
    });
    test::await(store->set(StorePaths::sermonConfig(Church), {{"sheetId", "sermons"}, {"gid", 3}}));
    test::await(store->set(StorePaths::member(Church, uid),
                           {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Pastor"}}));
    test::await(store->set(StorePaths::user(uid), {{"churchId", Church}, {"name", "Pastor"}}));
}

// One start, as the desktop host makes it: prints `home_ms: N` and
// `peak_kib: N` once home shows its four lines.
int start(int argc, char **argv, const QString &dataDir, const QString &sheetsBaseUrl)
{
    // Started before QGuiApplication is built, so that Qt's own set-up counts too.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    // Qt Quick Controls takes its style when the first QML using it loads, so this has to come
    // before setSource.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Roboto"), 10));
    std::unique_ptr<AppPlatform> platform = AppPlatform::open(configFor(dataDir, sheetsBaseUrl));
    // Declared after the platform and so destroyed before it, while the services its engine was
    // given still exist.
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 900);
    // Has to precede setSource, so that the root document finds the services when it loads.
    CorvaneApp::install(view.engine(), platform->services());
    view.setSource(CorvaneApp::rootUrl());
    if (view.status() == QQuickView::Error)
        die(QStringLiteral("the window did not load"));
    view.show();

    const auto homeShown = [&] {
        // Searched afresh on every check, since the home screen may be created only after the
        // window is up.
        for (HomeScreenState *home : view.rootObject()->findChildren<HomeScreenState *>()) {
            // All four lines must be complete on the same screen object. The last test needs a
            // preacher's name from sermonSheet, so the time includes fetching and reading the
            // sheet. The texts are pieces of the app's own wording: if that changes, the wait runs
            // into its 60 s limit.
            if (home->loadsRunning() == 0 && home->followUpsSubtitle().contains(u" due in 7 days")
                && home->shepherdingSubtitle().startsWith(u"Last 7 days: ") && home->prayerSubtitle().endsWith(u" today")
                && home->sermonSubtitle().contains(u" • Preacher "))
                return true;
        }
        return false;
    };
    if (!test::spinUntil(homeShown, 60000))
        die(QStringLiteral("home did not show its four lines"));
    const qint64 ms = sinceStart.elapsed();
    // ru_maxrss is the highest resident size so far, in KiB on Linux, so the peak covers the time
    // up to home being shown.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("home_ms: %lld\npeak_kib: %ld\n", static_cast<long long>(ms), usage.ru_maxrss);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before the parent's QGuiApplication is made, because start builds its own and a
    // process may have only one.
    if (argc == 4 && qstrcmp(argv[1], "--start") == 0)
        return start(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QGuiApplication qapp(argc, argv);
    QTemporaryDir dir;
    const QString dataDir = dir.path() + QStringLiteral("/data");
    seed(dataDir);

    test::SheetServer server;
    // Begins in January of last year; 500 weekly rows reach more than nine years on, so today lies
    // well inside the sheet.
    server.setRoute(SermonRoute, test::SheetReply::csv(sermonSheet(dates::today(SystemClock()).year() - 1)));

    std::vector<double> homeMs;
    std::vector<double> peakMib;
    // The starts share one data folder, so a later one finds whatever an earlier one left there.
    for (int i = 0; i < Starts; ++i) {
        QProcess p;
        // The child's messages go straight to this program's stderr, which keeps its standard
        // output free for the two numbers.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--start"), dataDir, server.baseUrl().toString()});
        // Waits with the event loop turning, not in a blocking waitForFinished, so the sheet
        // server can answer the child meanwhile. The limit is twice the child's own 60 s, so a
        // child that never shows home reports that itself first.
        if (!test::spinUntil([&] { return p.state() == QProcess::NotRunning; }, 120000))
            die(QStringLiteral("a start did not end"));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        if (p.exitCode() != 0)
            die(QStringLiteral("a start failed: ") + out);
        static const QRegularExpression home(QStringLiteral("home_ms: (\\d+)"));
        static const QRegularExpression peak(QStringLiteral("peak_kib: (\\d+)"));
        homeMs.push_back(home.match(out).captured(1).toDouble());
        // From KiB to MiB: 204800 becomes 200.
        peakMib.push_back(peak.match(out).captured(1).toDouble() / 1024.0);
    }
    figure("startup.signed_in5000_home_ms", median(homeMs), "ms");
    figure("startup.signed_in5000_peak_rss_mib", median(peakMib), "MiB");
    return 0;
}
