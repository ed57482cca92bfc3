// The prayer screen's costs. Prints `name: value unit` lines.
//
//   prayer.households5000_ms   5,000 stored person records (2,000 households,
//                              a third of them children, half with a
//                              household name) read and built into the sorted
//                              household list, as a delivery of the people
//                              listen does; median of 21 runs.
//   prayer.households5000_cpu_ms  the same runs in CPU time of the thread (on
//                              a busy machine, the wall time includes waits
//                              for a core).
//   prayer.day_ms              the households of one day taken from that list
//                              (positions and the households copied out),
//                              the slowest of four plans (Auto, Auto on
//                              weekdays, 3 a day, 50 a day); each plan's
//                              figure is the mean over the 366 days of 2028.
//   prayer.requests_listen_ms  with the Prayer screen open on a church of
//                              5,000 person prayer requests (nine in ten
//                              answered) in a real embedded store: from the
//                              add of one more shared request until the
//                              screen's listen has handled its delivery and
//                              the Team badge is recounted; median of 15.

#include "bench_common.h"
#include "records/church_session.h"
#include "corvane_app.h"
#include "platform/registry/platform.h"
#include "platform/store/value.h"
#include "records/prayer_rotation.h"
#include "screens/prayer/prayer_screen.h"
#include "records/store_paths.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QStandardPaths>

#include <ctime>

using namespace corvane;
using namespace corvane::prayer;
using bench::figure;
using bench::median;
using bench::msSince;

namespace {

[[noreturn]] void die(const QString &why) { bench::die("bench_prayer", why); }

// The CPU time this thread has used: what a figure costs without the other
// work of a busy machine.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

const char *const FirstNames[] = {"Mary", "James", "Patricia", "John", "Jennifer", "Robert", "Linda", "Michael",
                                  "Elizabeth", "William", "Barbara", "David", "Susan", "Richard", "Jessica", "Joseph"};
const char *const LastNames[] = {"Smith", "Johnson", "Williams", "Brown", "Jones", "Garcia", "Miller", "Davis",
                                 "Rodriguez", "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson", "Anderson"};

std::vector<DocumentSnapshot> peopleDocs(int count)
{
    std::vector<DocumentSnapshot> docs;
    for (int i = 0; i < count; ++i) {
        const quint32 h = quint32(i) * 2654435761u;
        const int household = int(qint64(i) * 2000 / count);
        const QString last = QString::fromLatin1(LastNames[household % std::size(LastNames)]);
        QVariantMap data{
            {"personId", QString("P-%1").arg(100000 + i)},
            {"name", QString::fromLatin1(FirstNames[h % std::size(FirstNames)]) + ' ' + last},
            {"householdId", QString("H-%1").arg(household)},
            {"householdName", household % 2 ? QString("The %1 Family").arg(last) : QString()},
            {"isChild", i % 3 == 2},
        };
        docs.push_back({doc({"churches", "c", "people", QString("d%1").arg(i)}), true, data});
    }
    // The listen delivers them by name.
    std::stable_sort(docs.begin(), docs.end(), [](const DocumentSnapshot &a, const DocumentSnapshot &b) {
        return a.data.value("name").toString() < b.data.value("name").toString();
    });
    return docs;
}

void rotationFigures()
{
    const std::vector<DocumentSnapshot> docs = peopleDocs(5000);
    std::vector<double> times;
    std::vector<double> cpuTimes;
    QList<Household> households;
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer t;
        const double cpu = threadCpuMs();
        t.start();
        households = buildHouseholdsFromPeopleDocs(docs);
        times.push_back(msSince(t));
        cpuTimes.push_back(threadCpuMs() - cpu);
    }
    if (households.size() != 2000)
        die(QString("expected 2000 households, built %1").arg(households.size()));
    figure("prayer.households5000_ms", median(times), "ms");
    figure("prayer.households5000_cpu_ms", median(cpuTimes), "ms");

    const Plan plans[] = {{0, false}, {0, true}, {3, false}, {50, false}};
    double slowest = 0;
    qsizetype listed = 0;
    for (const Plan &plan : plans) {
        QElapsedTimer t;
        t.start();
        int days = 0;
        for (QDate d(2028, 1, 1); d.year() == 2028; d = d.addDays(1), ++days) {
            QList<Household> day;
            for (int i : householdsForDay(int(households.size()), d, plan))
                day.append(households.at(i));
            listed += day.size();
        }
        slowest = std::max(slowest, msSince(t) / days);
    }
    if (listed == 0)
        die("no households listed");
    figure("prayer.day_ms", slowest, "ms");
}

double requestsListenFigure()
{
    test::PlatformFixture f;
    QQmlEngine engine;
    CorvaneApp *app = CorvaneApp::install(&engine, f.services());
    const QString uid = f.createAccount("pastor@grace.org");
    DocumentStore *store = f.services().store;
    test::await(store->set(StorePaths::user(uid), {{"churchId", "grace"}, {"name", "Paul"}}));
    test::await(store->set(StorePaths::member("grace", uid), {{"role", "pastor"}}));
    const CollectionRef requests = collection({"churches", "grace", "prayer_requests"});
    for (int start = 0; start < 5000; start += WriteBatch::MaxOperations) {
        WriteBatch batch;
        for (int i = start; i < std::min(5000, start + WriteBatch::MaxOperations); ++i) {
            batch.set(requests.doc(QString("r%1").arg(i, 5, 10, QChar('0'))),
                      {{"personId", QString("P-%1").arg(100000 + i % 2500)},
                       {"householdId", QString("H-%1").arg(i % 1000)},
                       {"personName", "Ann Lee"},
                       {"text", QString("Request %1: healing, work and family").arg(i)},
                       {"visibility", i % 4 ? "team" : "private"},
                       {"createdByUid", i % 7 ? "someone" : uid},
                       {"createdByName", "Someone"},
                       {"answered", i % 10 != 0},
                       {"createdAt", QVariant::fromValue(Timestamp{1'700'000'000'000'000LL + i * 1000000LL})},
                       {"answeredAt", i % 10 ? QVariant::fromValue(Timestamp{1'710'000'000'000'000LL + i}) : QVariant()},
                       {"answerNote", QVariant()}});
        }
        test::await(store->commit(std::move(batch)));
    }
    app->session()->setChurch(uid, "grace");
    PrayerScreenState screen;
    screen.start(app);
    if (!test::spinUntil([&] { return screen.requestsState() == PrayerScreenState::RequestsState::Ready; }, 20000))
        die("the prayer requests did not load");

    std::vector<double> times;
    QElapsedTimer t;
    int target = -1;
    double recounted = -1;
    // Noted when the badge changes, not when this loop next looks.
    QObject::connect(&screen, &PrayerScreenState::teamChanged, [&] {
        if (recounted < 0 && screen.unseenCount() == target)
            recounted = msSince(t);
    });
    for (int run = 0; run < 15; ++run) {
        // One lone add, as a user makes it: past the store's pacing of the
        // previous delivery (at most one per frame while commits keep coming).
        test::spin(40);
        const int before = screen.unseenCount();
        target = before + 1;
        recounted = -1;
        t.start();
        auto add = store->add(requests, {{"personId", "P-100001"},
                                         {"text", "One more"},
                                         {"visibility", "team"},
                                         {"createdByUid", "someone"},
                                         {"answered", false},
                                         {"createdAt", serverTimestamp()}});
        if (!test::spinUntil([&] { return recounted >= 0; }, 10000))
            die("the badge did not count the new request");
        times.push_back(recounted);
        test::await(std::move(add));
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    rotationFigures();
    figure("prayer.requests_listen_ms", requestsListenFigure(), "ms");
    return 0;
}
