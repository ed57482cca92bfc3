// Visitation coverage. Prints `name: value unit` lines:
//
//   coverage.households2000_ms  the coverage rows of a church of 2,000
//                               households (6,000 people) from 10,000 log
//                               entries, as the Coverage tab computes them on
//                               each delivery: every entry read from its
//                               stored fields (LogEntry::fromData), the last
//                               contact per person, the households grouped
//                               from the people directory's rows, the rows
//                               ordered. Target: <= 50 ms.
//
// Median of Reps runs, on the UI thread's code as it is (no store: the
// deliveries' documents are in memory already when the screen gets them).

#include "bench_common.h"
#include "records/people_rules.h"
#include "screens/shepherding_log/coverage_rules.h"
#include "records/log_entry_record.h"
#include "platform/store/value.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>
#include <vector>

using namespace corvane;

namespace {

constexpr int Households = 2000;
constexpr int People = Households * 3;
constexpr int Entries = 10000;
constexpr int Reps = 21;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QDate today(2026, 12, 15);
    const qint64 now = QDateTime(today, QTime(9, 0)).toMSecsSinceEpoch() * 1000;

    std::vector<std::unique_ptr<people::PersonRow>> owned;
    QList<const people::PersonRow *> rows;
    for (int i = 0; i < People; ++i) {
        const QString household = QStringLiteral("H%1").arg(i / 3, 5, 10, QLatin1Char('0'));
        auto r = std::make_unique<people::PersonRow>(people::PersonRow::fromData(
            {{QStringLiteral("name"), QStringLiteral("Person %1 Family%2").arg(i).arg(i / 3)},
             {QStringLiteral("householdId"), household},
             {QStringLiteral("householdName"), QStringLiteral("The Family%1").arg(i / 3)},
             {QStringLiteral("isChild"), i % 3 == 2}}));
        r->docId = QStringLiteral("person-%1").arg(i);
        rows.append(r.get());
        owned.push_back(std::move(r));
    }
    // Entries about two thirds of the households, spread over two years.
    std::vector<std::pair<QString, QVariantMap>> docs;
    docs.reserve(Entries);
    for (int i = 0; i < Entries; ++i) {
        const quint32 h = quint32(i) * 2654435761u;
        const int person = int(h % quint32(People * 2 / 3));
        const QDate day = today.addDays(-qint64(h % 730));
        docs.emplace_back(QString::number(1700000000000000LL + i),
                          QVariantMap{{QStringLiteral("personId"), QStringLiteral("person-%1").arg(person)},
                                      {QStringLiteral("name"), QStringLiteral("Person %1").arg(person)},
                                      {QStringLiteral("kind"), QStringLiteral("Visit")},
                                      {QStringLiteral("note"), QStringLiteral("Coffee after the service.")},
                                      {QStringLiteral("when"), value::fromTimestamp(Timestamp{
                                                                   QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch() * 1000})}});
    }

    std::vector<double> times;
    size_t shown = 0;
    for (int r = 0; r < Reps; ++r) {
        QElapsedTimer t;
        t.start();
        shepherding::LastContacts contacts;
        for (const auto &[id, data] : docs) {
            const shepherding::LogEntry e = shepherding::LogEntry::fromData(id, data, now);
            contacts.add(e.personId.trimmed(), e.day());
        }
        const auto households = people::groupByHousehold(people::dedupePeopleByPersonId(rows));
        const auto out = shepherding::computeCoverage(households, contacts, today, 0);
        times.push_back(bench::msSince(t));
        shown = out.size();
    }
    if (shown != size_t(Households))
        bench::die("bench_coverage", QStringLiteral("%1 households, not %2").arg(shown).arg(Households));
    bench::figure("coverage.households2000_ms", bench::median(times), "ms");
    return 0;
}
