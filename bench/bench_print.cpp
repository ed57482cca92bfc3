// Printing. Prints `name: value unit` lines:
//
//   print.prayer_month_ms  a month's prayer plan for 2,000 households (three
//                          members each, Auto: every household once in the
//                          month) written as an A4 PDF, from the households
//                          in memory to the closed file. Target: <= 1,000 ms.
//
// Median of Reps runs in a temporary folder, under the offscreen platform
// (fonts as the app has them).

#include "bench_common.h"
#include "screens/prayer/prayer_print.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace corvane;

namespace {
constexpr int Households = 2000;
constexpr int Reps = 7;
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid())
        bench::die("bench_print", QStringLiteral("no temporary folder"));
    QList<prayer::Household> households;
    for (int i = 0; i < Households; ++i) {
        prayer::Household h;
        h.householdId = QStringLiteral("H%1").arg(i);
        h.name = QStringLiteral("Family%1 Household").arg(i);
        for (int m = 0; m < 3; ++m)
            h.members.append({QString(), h.householdId, QStringLiteral("Member%1 Family%2").arg(m).arg(i), m == 2});
        households.append(h);
    }
    std::vector<double> times;
    int pages = 0;
    const QString path = tmp.filePath(QStringLiteral("month.pdf"));
    for (int r = 0; r < Reps; ++r) {
        QElapsedTimer t;
        t.start();
        try {
            pages = prayer::printPrayerMonth(path, pdf::Paper::A4, households, prayer::Plan{}, QDate(2026, 12, 1),
                                             QDate(2026, 12, 1));
        } catch (const std::exception &e) {
            bench::die("bench_print", QString::fromUtf8(e.what()));
        }
        times.push_back(bench::msSince(t));
    }
    std::fprintf(stderr, "bench_print: %d pages, %lld bytes\n", pages, QFileInfo(path).size());
    bench::figure("print.prayer_month_ms", bench::median(times), "ms");
    return 0;
}
