#pragma once

// The home dashboard's one-line summaries, as pure rules: what the loads of
// HomeScreenState count, and the texts the cards show. Dates are local
// calendar days; every window steps in calendar days, never in 24-hour
// spans, so a clock change never moves a day in or out.

#include "platform/store/refs.h"
#include "records/note_collection.h"
#include "records/prayer_rotation.h"

#include <QDate>
#include <QString>

#include <exception>
#include <vector>

namespace corvane::sermons {
struct SermonEntry;
}

namespace corvane::home {

// The follow-up card's counts. Due today counts twice: as due today and as
// due in 7 days (the window runs from today to today + 7, eight dates).
struct FollowUpCounts {
    int overdue = 0;
    int dueToday = 0;
    int dueIn7Days = 0;
    friend bool operator==(const FollowUpCounts &, const FollowUpCounts &) = default;
};

// Counts the open follow-ups: those whose `completed` is stored as false. A
// record's due day is the local calendar date of its dueDate: a timestamp, a
// date-time, or ISO 8601 text; a record without a readable dueDate counts
// nowhere.
FollowUpCounts countFollowUps(const QList<RecordPtr> &followUps, const QDate &today);
// "3 overdue • 5 due in 7 days", "1 due today • 2 due in 7 days",
// "0 due in 7 days".
QString followUpsText(const FollowUpCounts &counts);

// The first day of the shepherding card's window: today minus 6 days (the
// window is those seven dates; entries dated later count too).
QDate shepherdingSince(const QDate &today);
// The log entries dated (stored as a timestamp) on `since` or later.
int countLogEntriesSince(const QList<RecordPtr> &entries, const QDate &since);
// "Last 7 days: 4 touches"
QString shepherdingText(int count);

// "Rest day" under weekdays only on a Saturday or Sunday; else "1 household
// today", "0 households today".
QString prayerText(const QDate &today, qsizetype households, const prayer::Plan &plan);

// "Mar 9 • Ann Lee"; "TBD" for a blank preacher. The entry must have a date.
QString nextSermonText(const sermons::SermonEntry &entry);
// The sermon line when the sheet has no sermon from today on.
extern const QString NoUpcomingSermonText;
// The sermon line after a failed load: why, in a few words (no sheet set,
// offline, the sheet not shared, no answer, anything else).
QString sermonFailureText(std::exception_ptr failure);

} // namespace corvane::home
