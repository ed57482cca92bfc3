#pragma once

#include "platform/clock.h"

#include <QDate>
#include <QDateTime>
#include <QString>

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

} // namespace corvane::dates
