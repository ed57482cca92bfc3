/*
 * Writes a month's prayer plan to a PDF, day by day, with the households that householdsForDay()
 * picks and the names of their members. The rest-day rule and the picks come from the shared
 * rotation code, so only the layout is decided here.
 */
#include "screens/prayer/prayer_print.h"

#include "common/dates.h"

namespace corvane::prayer {

int printPrayerMonth(const QString &path, pdf::Paper paper, const QList<Household> &households, const Plan &plan,
                     const QDate &month, const QDate &madeOn)
{
    // Only the year and month of `month` count: 17 May gives 1 May.
    const QDate first(month.year(), month.month(), 1);
    pdf::Document doc(path, paper, QStringLiteral("Prayer plan • ") + dates::formatMonthYear(first));
    QString what = plan.householdsPerDay > 0 ? QStringLiteral("%1 households a day").arg(plan.householdsPerDay)
                                             : QStringLiteral("Auto: every household once this month");
    if (plan.weekdaysOnly)
        what += QStringLiteral(", weekdays only");
    // `what` and the date go in through one arg() call, so a percent sign in the first cannot be
    // taken for a place marker.
    doc.subtitle(QStringLiteral("%1 households • %2 • made %3")
                     .arg(households.size())
                     .arg(what, dates::formatYmd(madeOn)));
    if (households.isEmpty()) {
        doc.line(QStringLiteral("No households yet. Import the people list on the People screen first."), true);
        // This early way out must finish the document too, before the pages are counted.
        doc.finish();
        return doc.pageCount();
    }
    for (int d = 0; d < first.daysInMonth(); ++d) {
        const QDate day = first.addDays(d);
        const QString title = dates::formatWeekdayShortDate(day);
        if (isRestDay(day, plan.weekdaysOnly)) {
            doc.heading(title, 1);
            doc.line(QStringLiteral("Rest day"), true);
            continue;
        }
        // The picks are positions in `households`, so the list must be in the same order that the
        // rotation expects.
        const QList<int> picks = householdsForDay(int(households.size()), day, plan);
        doc.heading(title + QStringLiteral("  (%1)").arg(picks.size()), 2);
        if (picks.isEmpty())
            doc.line(QStringLiteral("No households today."), true);
        for (const int at : picks) {
            const Household &h = households.at(at);
            QStringList names;
            for (const Member &m : h.members)
                names.append(m.isChild ? m.name + QStringLiteral(" (child)") : m.name);
            doc.strong(h.name);
            doc.line(names.join(QStringLiteral(", ")), true, 12);
        }
    }
    doc.finish();
    return doc.pageCount();
}

} // namespace corvane::prayer
