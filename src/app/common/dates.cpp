/*
 * Calendar arithmetic and fixed-format texts on QDate, with the current time taken only from the
 * Clock passed in. Weeks start on Monday throughout, following Qt's numbering of Monday as 1 and
 * Sunday as 7. parseYmd() reports bad text as an invalid QDate, which the English formatters turn
 * into an empty text.
 */
#include "common/dates.h"

namespace corvane::dates {

QDate today(const Clock &clock) { return now(clock).date(); }

QDateTime now(const Clock &clock) { return clock.now(); }

// Gives the first moment that exists on that day, which is later than 00:00 where a clock change
// skips midnight.
QDateTime startOfDay(const QDate &day) { return day.startOfDay(); }

QDate addDays(const QDate &day, int days) { return day.addDays(days); }

// Widened before multiplying, so a large week count does not overflow int.
QDate addWeeks(const QDate &day, int weeks) { return day.addDays(qint64(weeks) * 7); }

QDate addMonths(const QDate &day, int months) { return day.addMonths(months); }

int weekday(const QDate &day) { return day.dayOfWeek(); }

QDate startOfWeek(const QDate &day) { return day.addDays(-(weekday(day) - 1)); }

// Converts to local time before taking the date, because the same instant can fall on another day,
// and so in another week, in a different zone.
QDateTime startOfWeek(const QDateTime &local) { return startOfDay(startOfWeek(local.toLocalTime().date())); }

// The remainder keeps a Sunday where it is: (7 - 7) % 7 is 0, while a Monday moves (7 - 1) % 7 = 6
// days.
QDate nextSunday(const QDate &day) { return day.addDays((7 - weekday(day)) % 7); }

qint64 daysBetween(const QDate &from, const QDate &to) { return from.daysTo(to); }

bool isDueWithin(const QDate &due, const QDate &today, int days)
{
    const qint64 n = daysBetween(today, due);
    // Both ends count: with days = 7, something due today (0) or in exactly a week (7) is
    // included, and yesterday (-1) is not.
    return n >= 0 && n <= days;
}

bool isOverdue(const QDate &due, const QDate &today) { return due < today; }

QString formatYmd(const QDate &day)
{
    return QStringLiteral("%1-%2-%3")
        .arg(day.year())
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

QDate parseYmd(const QString &text)
{
    // Exactly four-digit year, two-digit month and day: "2028-2-9" or
    // "2028-02-29T00:00" is not a day text.
    if (text.size() != 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return {};
    // isDigit() also accepts digits of other scripts; these lie above '9' in Unicode, so the
    // second test leaves only 0 to 9.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!text.at(i).isDigit() || text.at(i).unicode() > '9')
            return {};
    // The shape is right by now, but the day may not exist: 2027-02-29 gives an invalid QDate.
    return QDate(text.left(4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
}

QDate clamp(const QDate &day, const QDate &minimum, const QDate &maximum)
{
    if (!day.isValid())
        return day;
    // An invalid bound is skipped, which is how a side is left open.
    if (minimum.isValid() && day < minimum)
        return minimum;
    if (maximum.isValid() && day > maximum)
        return maximum;
    return day;
}

QString formatShort(const QDateTime &local)
{
    const QTime t = local.time();
    return formatYmd(local.date()) + QStringLiteral(" %1:%2")
                                         .arg(t.hour(), 2, 10, QLatin1Char('0'))
                                         .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QString formatShortDate(const QDate &day)
{
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Must come before the lookup: an invalid date has month 0, which would index -1.
    if (!day.isValid())
        return {};
    return QLatin1String(months[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.day());
}

QString formatWeekdayShortDate(const QDate &day)
{
    static const char *const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    if (!day.isValid())
        return {};
    return QLatin1String(weekdays[weekday(day) - 1]) + QStringLiteral(", ") + formatShortDate(day);
}

QString formatMonthYear(const QDate &day)
{
    static const char *const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    if (!day.isValid())
        return {};
    return QLatin1String(months[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.year());
}

} // namespace corvane::dates
