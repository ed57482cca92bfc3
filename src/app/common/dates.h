#pragma once

#include "platform/clock.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

// Calendar dates as the app counts them: local days on the injected clock,
// weeks from Monday, steps by calendar day (never by 24 hours, so a
// daylight-saving change moves no date), and the app's date texts.
namespace corvane::dates {

// Today's local calendar date.
QDate today(const Clock &clock);
// The local date-time now.
QDateTime now(const Clock &clock);

// The first moment of a local day: 00:00, or the first time that exists on
// a day whose midnight a clock change skips.
QDateTime startOfDay(const QDate &day);

// Calendar steps. A month step keeps the day of the month where it exists
// and takes the month's last day otherwise (Jan 31 + 1 month = Feb 28).
QDate addDays(const QDate &day, int days);
QDate addWeeks(const QDate &day, int weeks);
QDate addMonths(const QDate &day, int months);

// Monday 1 … Sunday 7.
int weekday(const QDate &day);
// The Monday of the day's week (the day itself on a Monday).
QDate startOfWeek(const QDate &day);
// Monday 00:00 local of the week that holds `local`.
QDateTime startOfWeek(const QDateTime &local);
// Today plus ((7 − weekday) mod 7) days: the day itself on a Sunday.
QDate nextSunday(const QDate &day);

// Calendar days from `from` to `to` (negative when `to` is earlier).
qint64 daysBetween(const QDate &from, const QDate &to);
// Due from today to today + days, both included (in 7 days: eight dates).
bool isDueWithin(const QDate &due, const QDate &today, int days);
// Due before today.
bool isOverdue(const QDate &due, const QDate &today);

// 2024-03-05: year unpadded, month and day two digits.
QString formatYmd(const QDate &day);
// The day of a "yyyy-MM-dd" text, or an invalid date for anything else
// (no time, no time zone: the text names a calendar day).
QDate parseYmd(const QString &text);
// The day clamped into [minimum, maximum]; an invalid bound is no limit.
QDate clamp(const QDate &day, const QDate &minimum, const QDate &maximum);
// 2024-03-05 09:07: the local date-time with a 24-hour time.
QString formatShort(const QDateTime &local);
// Mar 9: the English three-letter month and the day without a leading zero.
QString formatShortDate(const QDate &day);
// Tue, Feb 29: the English three-letter weekday, then formatShortDate.
QString formatWeekdayShortDate(const QDate &day);
// February 2028: the English month name and the year.
QString formatMonthYear(const QDate &day);


// ---- Stored instants -------------------------------------------------------
// The user's own lists keep their times as microseconds since 1970-01-01 UTC,
// exactly as the store's timestamps hold them.

// The local date-time of an instant (to the millisecond).
QDateTime fromMicros(qint64 micros);
qint64 toMicros(const QDateTime &dateTime);
// The first moment of a local day, as an instant.
qint64 startOfDayMicros(const QDate &day);

// A stored date as the lists read it: a timestamp as it stands; a date-time
// value unchanged; text in ISO 8601 form, a date alone meaning that day's
// local midnight ("2024-03-05"), a date-time without a zone local time
// ("2024-03-05T10:30", also with a space), one with "Z" or an offset that
// instant. None for any other text or kind, and for no value.
std::optional<qint64> readStoredInstant(const QVariant &value);

// A date field of a stored record read with a fallback: the instant read, or
// the fallback when the field is absent or null or holds something that is not
// a date. `unreadable` holds the stored value in that last case: a record
// written back keeps it rather than the fallback shown in its place.
struct StoredDate {
    qint64 micros = 0;
    QVariant unreadable;
};
StoredDate readDateField(const QVariantMap &data, const QString &key, qint64 fallback);

// An instant for a new record's id and first save: the clock's microseconds,
// or one more than the last one handed out when the clock has not moved past
// it, so that two saves never share an id. (A clock set back by a second or
// more is followed.)
qint64 uniqueMicros(const Clock &clock);

// The date picker's day text: "yyyy-MM-dd" (four-digit year; parseYmd reads
// it back).
QString isoDate(const QDate &day);

} // namespace corvane::dates
