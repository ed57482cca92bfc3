// The sermon feed's costs. Prints `name: value unit` lines.
//
//   sermon.parse500_ms    a sermon sheet of 500 rows (a title line, a blank
//                         line, the header, then rows dated in the sheet's
//                         usual forms, one in five with a quoted two-line
//                         Notes cell) read into sorted entries, as every
//                         fetch of the calendar and the dashboard does;
//                         median of 50 runs.
//   sermon.parse5000_ms   the same with 5,000 rows; median of 20 runs.

#include "bench_common.h"
#include "services/sermon_feed.h"

#include <QDate>
#include <QString>

namespace {

QString sheet(int rows)
{
    QString text = QStringLiteral("Grace Church sermon plan\n\n"
                                  "Date,Series Title,Sermon Title,Scripture,Preacher,Notes\n");
    const QDate first(2015, 1, 4);
    for (int i = 0; i < rows; ++i) {
        const QDate d = first.addDays(qint64(i) * 7);
        QString date;
        switch (i % 4) {
        case 0: date = d.toString(QStringLiteral("M/d/yyyy")); break;
        case 1: date = d.toString(QStringLiteral("yyyy-MM-dd")); break;
        case 2: date = d.toString(QStringLiteral("MMM d, yyyy")); break;
        default: date = d.toString(QStringLiteral("MMMM d yyyy")); break;
        }
        const QString notes = i % 5 == 0 ? QStringLiteral("\"Communion, potluck after.\nBring a friend.\"") : QString();
        text += QStringLiteral("%1,Gospel of John,\"The Word, part %2\",John %3:1-18,Pastor %4,%5\n")
                    .arg(date)
                    .arg(i)
                    .arg(i % 21 + 1)
                    .arg(i % 3)
                    .arg(notes);
    }
    return text;
}

void measure(const char *name, int rows, int runs)
{
    const QString text = sheet(rows);
    std::vector<double> times;
    qsizetype kept = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const auto entries = corvane::sermons::parseSermonCsv(text, 2025);
        times.push_back(bench::msSince(t));
        kept = entries.size();
    }
    if (kept != rows)
        bench::die("bench_sermon", QStringLiteral("read %1 of %2 rows").arg(kept).arg(rows));
    bench::figure(name, bench::median(times), "ms");
}

} // namespace

int main()
{
    measure("sermon.parse500_ms", 500, 50);
    measure("sermon.parse5000_ms", 5000, 20);
    return 0;
}
