#include "common/dates.h"

#include "common/text.h"
#include "platform/store/value.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <atomic>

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

QDate parseYmd(const QString &text)
{
    // Exactly four-digit year, two-digit month and day: "2028-2-9" or
    // "2028-02-29T00:00" is not a day text.
    if (text.size() != 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return {};
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!text.at(i).isDigit() || text.at(i).unicode() > '9')
            return {};
    return QDate(text.left(4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
}

QDate clamp(const QDate &day, const QDate &minimum, const QDate &maximum)
{
    if (!day.isValid())
        return day;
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

QDateTime fromMicros(qint64 micros)
{
    // Floor division: an instant before 1970 keeps its millisecond.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms);
}

qint64 toMicros(const QDateTime &dateTime) { return dateTime.toMSecsSinceEpoch() * 1000; }

qint64 startOfDayMicros(const QDate &day) { return toMicros(startOfDay(day)); }

namespace {

std::optional<qint64> parseIsoInstant(const QString &raw)
{
    const QString text = trimText(raw);
    // Date, then optionally a time (T or a space), then optionally a zone.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const bool hasTime = m.capturedLength(4) > 0;
    const QString zone = m.captured(8);
    if (!hasTime && !zone.isEmpty())
        return std::nullopt;
    if (!hasTime)
        return startOfDayMicros(date);
    const int hour = m.captured(4).toInt(), minute = m.captured(5).toInt();
    const int second = m.capturedLength(6) ? m.captured(6).toInt() : 0;
    qint64 fraction = 0; // microseconds
    if (m.capturedLength(7)) {
        QString digits = m.captured(7).left(6);
        while (digits.size() < 6)
            digits.append(QLatin1Char('0'));
        fraction = digits.toLongLong();
    }
    const QTime time(hour, minute, second);
    if (!time.isValid())
        return std::nullopt;
    QDateTime at;
    if (zone.isEmpty()) {
        at = QDateTime(date, time);
    } else if (zone == u"Z" || zone == u"z") {
        at = QDateTime(date, time, QTimeZone::utc());
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int offH = digits.left(2).toInt(), offM = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (offH > 23 || offM > 59)
            return std::nullopt;
        at = QDateTime(date, time, QTimeZone(sign * (offH * 3600 + offM * 60)));
    }
    if (!at.isValid())
        return std::nullopt;
    return toMicros(at) + fraction;
}

} // namespace

std::optional<qint64> readStoredInstant(const QVariant &stored)
{
    if (const auto ts = value::timestamp(stored))
        return ts->micros;
    if (stored.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = stored.toDateTime();
        return dt.isValid() ? std::optional<qint64>(toMicros(dt)) : std::nullopt;
    }
    if (stored.metaType().id() == QMetaType::QString)
        return parseIsoInstant(stored.toString());
    return std::nullopt;
}

StoredDate readDateField(const QVariantMap &data, const QString &key, qint64 fallback)
{
    const auto it = data.constFind(key);
    if (it == data.cend() || value::isNull(*it))
        return {fallback, {}};
    if (const auto micros = readStoredInstant(*it))
        return {*micros, {}};
    return {fallback, *it};
}

qint64 uniqueMicros(const Clock &clock)
{
    static std::atomic<qint64> last{0};
    const qint64 now = clock.nowMicros();
    qint64 seen = last.load();
    qint64 next;
    do {
        // Within a second of the last one: just after it. A clock set back by
        // more than that starts again from its own time.
        next = now > seen || seen - now >= 1'000'000 ? now : seen + 1;
    } while (!last.compare_exchange_weak(seen, next));
    return next;
}

QString isoDate(const QDate &day) { return day.isValid() ? day.toString(Qt::ISODate) : QString(); }

} // namespace corvane::dates
