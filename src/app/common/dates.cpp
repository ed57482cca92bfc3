#include "common/dates.h"

namespace corvane::dates {

QDate today(const Clock &clock) { return now(clock).date(); }

QDateTime now(const Clock &clock) { return clock.now(); }

QDateTime startOfDay(const QDate &day) { return day.startOfDay(); }

QDate addDays(const QDate &day, int days) { return day.addDays(days); }

QDate addWeeks(const QDate &day, int weeks) { return day.addDays(qint64(weeks) * 7); }

QDate addMonths(const QDate &day, int months) { return day.addMonths(months); }

int weekday(const QDate &day) { return day.dayOfWeek(); }

QDate startOfWeek(const QDate &day) { return day.addDays(-(weekday(day) - 1)); }

QDateTime startOfWeek(const QDateTime &local) { return startOfDay(startOfWeek(local.toLocalTime().date())); }

QDate nextSunday(const QDate &day) { return day.addDays((7 - weekday(day)) % 7); }

qint64 daysBetween(const QDate &from, const QDate &to) { return from.daysTo(to); }

bool isDueWithin(const QDate &due, const QDate &today, int days)
{
    const qint64 n = daysBetween(today, due);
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
    if (!day.isValid())
        return {};
    return QLatin1String(months[day.month() - 1]) + QLatin1Char(' ') + QString::number(day.day());
}

QString isoDate(const QDate &day) { return day.isValid() ? day.toString(QStringLiteral("yyyy-MM-dd")) : QString(); }

QDate fromIsoDate(QStringView text)
{
    // Exactly yyyy-MM-dd: no time, no zone, nothing around it.
    if (text.size() != 10 || text[4] != u'-' || text[7] != u'-')
        return {};
    return QDate::fromString(text.toString(), QStringLiteral("yyyy-MM-dd"));
}

} // namespace corvane::dates
