#pragma once

// The sermon calendar's feed: the church's sermon sheet configuration, the
// sheet's CSV export read into SermonEntry rows for one year, the tolerant
// date reader and the rule that picks the coming sermon. Free functions; none
// keeps state between calls. The calendar screen and the home dashboard call
// them.

#include "platform/registry/platform.h"
#include "sheets/sheet_fetch.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>

namespace corvane {
struct DeploymentConfig;
}

namespace corvane::sermons {

// What the feed needs of churches/{churchId}/config/sermon_calendar.
struct SermonCalendarConfig {
    QString url;     // the stored link, trimmed ("" when none)
    QString sheetId; // never empty
    qint64 gid = 0;
};

// One sermon row.
struct SermonEntry {
    QString dateText;          // the Date cell, trimmed; never empty
    std::optional<QDate> date; // dateText as read by tryParseDate
    QString seriesTitle;
    QString sermonTitle;
    QString scripture;
    QString preacher;
    QString notes;
    friend bool operator==(const SermonEntry &, const SermonEntry &) = default;
};

extern const QString NotConfiguredText;
// The sheet answered with a web page (its sign-in page): it is not shared.
extern const QString NotSharedText;
// "The sheet did not answer within 20 seconds.": a fetch that ran out of
// time (the limit in whole seconds, rounded up).
QString noAnswerText(std::chrono::milliseconds timeout);

// Reads the sermon sheet configuration of the church (id trimmed). Fails with
// the "not configured" state error when there is no usable sheet id and tab,
// and with the store's own failure when the read fails.
QCoro::Task<SermonCalendarConfig> loadSermonCalendarConfig(QString churchId, DocumentStore *store);

// The year's sermons of the sheet, in parseSermonCsv's order: the entries
// dated in `year`, then the undated ones whose date text names the year
// ("TBD 2025"). A status other than 200 fails with "Failed to fetch calendar
// CSV (<status>). url=<address> body=<at most 300 code units of the body>";
// a web page in place of the tab (a sheet that is not shared) with
// NotSharedText ("permission-denied"); running out of time with
// noAnswerText ("deadline-exceeded"); the HTTP client's other failures (no
// connection, a body past the download cap) pass through.
QCoro::Task<QList<SermonEntry>> fetchSermonEntriesForYear(PlatformServices services, QString sheetId, qint64 gid,
                                                         int year,
                                                         std::chrono::milliseconds timeout = sheets::SheetFetchTimeout);

// The sheet's whole text, with fetchSermonEntriesForYear's failures; and the
// year's sermons read from it. Together they are fetchSermonEntriesForYear,
// for a caller that looks into more than one year of one download.
QCoro::Task<QString> fetchSermonSheetText(PlatformServices services, QString sheetId, qint64 gid,
                                          std::chrono::milliseconds timeout = sheets::SheetFetchTimeout);
QList<SermonEntry> sermonEntriesForYear(const QString &text, int year);

// The entries of a sermon sheet, all years: the header row is the first of
// the first six rows that has Date, Preacher and Scripture columns (else row
// 0); rows without a Date cell are skipped. Dated entries first by date,
// then the undated ones by date text. Quoted cells may hold commas, doubled
// quotes and line breaks. Never fails on content.
QList<SermonEntry> parseSermonCsv(const QString &text, int year);

// The day a date cell names, trying in order: ISO 8601 (2025-03-16,
// 20250316, 2025-03-16 10:30, …; with a zone, the UTC day), 3/16/2025,
// 3/16 (in `year`), March 16, 2025 / Mar 16 2025, Mar 16 (in `year`).
// Numbers past the calendar roll over (4/31 is May 1, 16/3/2025 is
// 2026-04-03). None when no form fits.
std::optional<QDate> tryParseDate(QStringView text, int year);
// 1–12 for any beginning of at least three letters of an English month name
// ("Sept", "dec"); none otherwise.
std::optional<int> monthStrToInt(QStringView text);

// The coming sermon: the first entry dated on a Sunday today or later; else
// the first dated today or later; else the first entry. -1 for no entries.
int nextUpcomingSermon(const QList<SermonEntry> &entries, const QDate &today);
// The row the calendar brings into view: the first Sunday today or later;
// else the last Sunday before today; else the first day today or later;
// else 0.
int targetIndex(const QList<SermonEntry> &entries, const QDate &today);

// The address "Open Sheet" hands to the browser: the stored link, tab and
// all, when it is an https address on the spreadsheet service's host and
// port 443 whose path is the sheet's own (/spreadsheets/d/<sheetId>…); else
// the sheet's edit address (no tab) when a sheet id is known; else "".
QString sheetLinkToOpen(const DeploymentConfig &config, const QString &storedUrl, const QString &sheetId);

// "Sunday, March 16, 2025".
QString longDate(const QDate &day);

} // namespace corvane::sermons
