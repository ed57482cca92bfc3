/*
 * Downloads a church's sermon sheet as CSV, turns its rows into sorted entries and picks the one
 * to show for a given day. loadSermonCalendarConfig yields the sheet id and tab that
 * fetchSermonSheetText needs; the text then goes to sermonEntriesForYear, which has parseSermonCsv
 * read and sort the rows and keeps one year. The two index pickers rely on that sort, since they
 * take matches in list order. Configuration and download failures are thrown as Error, while a
 * date cell that fits no form only leaves its entry undated.
 */
#include "services/sermon_feed.h"

#include "common/text.h"
#include "platform/error.h"
#include "platform/store/value.h"
#include "records/store_paths.h"
#include "sheets/sheet_config.h"
#include "sheets/csv_reader.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace corvane::sermons {

const QString NotConfiguredText = QStringLiteral(
    "Sermon calendar sheet is not configured for this church. Ask an admin to set it in Settings → Church.");
const QString NotSharedText =
    QStringLiteral("The sermon sheet is not shared: in the sheet choose Share → Anyone with the link.");

QString noAnswerText(std::chrono::milliseconds timeout)
{
    // Rounds up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2. The floor of 1 keeps a
    // zero timeout from reading as "0 seconds".
    const qint64 seconds = std::max<qint64>(1, (timeout.count() + 999) / 1000);
    return seconds == 1 ? QStringLiteral("The sheet did not answer within 1 second.")
                        : QStringLiteral("The sheet did not answer within %1 seconds.").arg(seconds);
}

namespace {

// How many rows from the top may hold the header.
constexpr int HeaderSearchRows = 6;
// How much of a failed answer's body its message quotes.
constexpr int FailureBodyLength = 300;

// A stored text field, trimmed; none when absent. A field of another kind is
// a damaged configuration.
std::optional<QString> textField(const QVariantMap &data, const QString &name)
{
    const QVariant v = data.value(name);
    switch (value::kindOf(v)) {
    case value::Kind::String:
        return trimText(v.toString());
    case value::Kind::Null:
        return std::nullopt;
    default:
        // Thrown rather than returned as none, so that a damaged field is not reported by
        // loadSermonCalendarConfig as a sheet nobody has configured.
        throw Error::exception(QStringLiteral("The sermon calendar configuration is damaged: %1 is not text.").arg(name));
    }
}

// Year, month and day numbers as a date, rolling past the calendar's ends
// the way the sheet's hand-typed dates expect: 4/31 is May 1, month 13 is
// January of the next year, day 0 the last day of the month before.
std::optional<QDate> rolledDate(qint64 year, qint64 month, qint64 day)
{
    const QDate first(int(year), 1, 1);
    // QDate has no year 0, so such a year gives none. The upper bounds keep the month and day
    // steps small enough for the date arithmetic below.
    if (!first.isValid() || month > 1200 || day > 100000)
        return std::nullopt;
    // Starting from day 1 means addMonths has no day to clamp, and the days are added only
    // afterwards. For 4/31 in 2025: January 1 plus 3 months is April 1, plus 30 days is May 1.
    const QDate d = first.addMonths(int(month - 1)).addDays(day - 1);
    return d.isValid() ? std::optional<QDate>(d) : std::nullopt;
}

std::optional<QDate> isoDate(const QString &text)
{
    // The code below reads the groups by number: 1 to 3 are the date, 4 to 6 the time, 7 the whole
    // zone, 8 to 10 its sign, hours and minutes. A further capturing group would shift them.
    static const QRegularExpression iso(QStringLiteral(
        "^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"                      // date
        "(?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,][0-9]+)?)?)?" // time
        "( ?(?:[zZ]|([+-])([0-9]{2})(?::?([0-9]{2}))?))?)?$"));             // zone
    const QRegularExpressionMatch m = iso.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const std::optional<QDate> day = rolledDate(m.captured(1).toLongLong(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!day)
        return std::nullopt;
    if (m.captured(4).isEmpty())
        return day;
    // The time of day may carry past midnight (24:00, 23:90); with a zone,
    // the day is the UTC one.
    qint64 seconds = m.captured(4).toLongLong() * 3600 + m.captured(5).toLongLong() * 60 + m.captured(6).toLongLong();
    // A zone of Z leaves the sign group empty and needs no shift. A zone ahead of UTC is
    // subtracted, one behind is added: 23:30-05:00 becomes 28:30 UTC, which is the next day.
    if (!m.captured(7).isEmpty() && !m.captured(8).isEmpty()) {
        const qint64 offset = m.captured(9).toLongLong() * 3600 + m.captured(10).toLongLong() * 60;
        seconds += m.captured(8) == u"+" ? -offset : offset;
    }
    // Division that rounds down also below zero, where plain integer division would round towards
    // 0. For 01:00+02:00 the seconds are -3600, and -((3600 + 86399) / 86400) is -1, the day
    // before.
    const qint64 days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    return day->addDays(days);
}

} // namespace

std::optional<int> monthStrToInt(QStringView text)
{
    static const char *const names[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
    const QString lower = text.toString().toLower();
    // Every month name starts with the empty string, so without this test an empty text would read
    // as January.
    if (lower.isEmpty())
        return std::nullopt;
    for (int i = 0; i < 12; ++i) {
        // The first name in calendar order wins. Three letters are enough to tell all twelve
        // months apart, and the patterns in tryParseDate ask for at least that many.
        if (QLatin1String(names[i]).startsWith(lower))
            return i + 1;
    }
    return std::nullopt;
}

std::optional<QDate> tryParseDate(QStringView view, int year)
{
    const QString text = view.toString();
    if (const std::optional<QDate> d = isoDate(text))
        return d;

    // All four patterns are anchored at both ends, so a cell with extra words, such as "March 16
    // (Easter)", fits none of them and stays undated.
    static const QRegularExpression mdy(QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})$"));
    static const QRegularExpression md(QStringLiteral("^([0-9]{1,2})/([0-9]{1,2})$"));
    static const QRegularExpression namedDy(QStringLiteral("^([A-Za-z]{3,9}) ([0-9]{1,2}),? ([0-9]{4})$"));
    static const QRegularExpression namedD(QStringLiteral("^([A-Za-z]{3,9}) ([0-9]{1,2})$"));

    if (const QRegularExpressionMatch m = mdy.match(text); m.hasMatch())
        return rolledDate(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    if (const QRegularExpressionMatch m = md.match(text); m.hasMatch())
        return rolledDate(year, m.captured(1).toInt(), m.captured(2).toInt());
    if (const QRegularExpressionMatch m = namedDy.match(text); m.hasMatch()) {
        // The pattern takes any word of three to nine letters. One that begins no month name falls
        // through to the final none instead of failing.
        if (const std::optional<int> month = monthStrToInt(m.captured(1)))
            return rolledDate(m.captured(3).toInt(), *month, m.captured(2).toInt());
    }
    if (const QRegularExpressionMatch m = namedD.match(text); m.hasMatch()) {
        if (const std::optional<int> month = monthStrToInt(m.captured(1)))
            return rolledDate(year, *month, m.captured(2).toInt());
    }
    return std::nullopt;
}

QList<SermonEntry> parseSermonCsv(const QString &text, int year)
{
    // Blank rows are kept so that the header is searched for among the
    // sheet's first six lines, as they stand. A quote opens quoting only at
    // the start of a cell: a hand-typed note such as Bring a 5" ruler is
    // text, not the start of a cell that runs to the end of the sheet.
    const sheets::CsvTable table = sheets::parseCsv(text, sheets::BlankRows::Keep, sheets::Quotes::AtCellStart);
    if (table.rowCount() == 0)
        return {};
    int headerRow = sheets::findHeaderRow(
        table, {QStringLiteral("date"), QStringLiteral("preacher"), QStringLiteral("scripture")}, HeaderSearchRows);
    // With no full header in the searched rows, row 0 is tried as it stands. It may still serve
    // without a Scripture column, since only Date and Preacher are required below.
    if (headerRow < 0)
        headerRow = 0;
    const QStringList header = table.row(headerRow);
    const int dateCol = sheets::idx(header, u"Date");
    const int seriesCol = sheets::idx(header, u"Series Title");
    const int titleCol = sheets::idx(header, u"Sermon Title");
    const int scriptureCol = sheets::idx(header, u"Scripture");
    const int preacherCol = sheets::idx(header, u"Preacher");
    const int notesCol = sheets::idx(header, u"Notes");
    // Without these two columns the text is not taken for a sermon sheet and the result is empty,
    // not an error. Any other missing column keeps index -1, for which cell() returns an empty
    // view.
    if (dateCol < 0 || preacherCol < 0)
        return {};

    QList<SermonEntry> entries;
    entries.reserve(table.rowCount() - headerRow);
    for (int r = headerRow + 1; r < table.rowCount(); ++r) {
        if (table.cellCount(r) <= dateCol)
            continue;
        // Cells come trimmed; a column the row does not reach reads as "".
        const QStringView dateText = table.cell(r, dateCol);
        if (dateText.isEmpty())
            continue;
        SermonEntry e;
        e.dateText = dateText.toString();
        // The year only fills in dates written without one, such as 3/16; a date that names its
        // own year keeps it. The raw text stays in dateText even when no date is found.
        e.date = tryParseDate(dateText, year);
        e.seriesTitle = table.cell(r, seriesCol).toString();
        e.sermonTitle = table.cell(r, titleCol).toString();
        e.scripture = table.cell(r, scriptureCol).toString();
        e.preacher = table.cell(r, preacherCol).toString();
        e.notes = table.cell(r, notesCol).toString();
        entries.append(std::move(e));
    }
    // The sort is stable, so two services on the same day keep the order they have in the sheet.
    // Undated entries never compare before dated ones, which gives the consistent order
    // std::stable_sort requires.
    std::stable_sort(entries.begin(), entries.end(), [](const SermonEntry &a, const SermonEntry &b) {
        if (a.date && b.date)
            return *a.date < *b.date;
        if (a.date || b.date)
            return a.date.has_value();
        return a.dateText < b.dateText;
    });
    return entries;
}

// The id is taken by value because the coroutine may outlive the caller's string while it waits
// for the store.
QCoro::Task<SermonCalendarConfig> loadSermonCalendarConfig(QString churchId, DocumentStore *store)
{
    auto read = store->get(StorePaths::sermonConfig(trimText(churchId)));
    const DocumentSnapshot snap = co_await read;
    const std::optional<QString> url = textField(snap.data, QStringLiteral("url"));
    const std::optional<QString> sheetId = textField(snap.data, QStringLiteral("sheetId"));
    const std::optional<qint64> gid = sheets::readGid(snap.data.value(QStringLiteral("gid")));
    // A missing link is no failure, since sheetLinkToOpen can build one from the sheet id. The id
    // and the tab are both needed to fetch the sheet.
    if (!sheetId || sheetId->isEmpty() || !gid)
        throw Error::state(NotConfiguredText);
    co_return SermonCalendarConfig{url.value_or(QString()), *sheetId, *gid};
}

QCoro::Task<QString> fetchSermonSheetText(PlatformServices services, QString sheetId, qint64 gid,
                                          std::chrono::milliseconds timeout)
{
    sheets::SheetCsv csv;
    try {
        auto fetch = sheets::fetchSheetCsv(services, sheetId, gid, timeout);
        csv = co_await fetch;
    } catch (const Error &e) {
        // Only the timeout gets its own wording, under the same code. The bare throw below passes
        // every other Error on unchanged.
        if (e.code() == QLatin1String(codes::DeadlineExceeded))
            throw Error::service(QLatin1String(codes::DeadlineExceeded), noAnswerText(timeout));
        throw;
    }
    // An unshared sheet can answer with status 200 and a web page, so the status alone does not
    // tell. This must come before the body is returned, or the page would be parsed as CSV.
    if (csv.status == 200 && csv.isWebPage())
        throw Error::service(QLatin1String(codes::PermissionDenied), NotSharedText);
    // The address and the body go in through one arg call. In a second call, an encoded comma in
    // the address (%2C) would be taken for the marker %2 and receive the body.
    if (csv.status != 200)
        throw Error::exception(QStringLiteral("Failed to fetch calendar CSV (%1). url=%2 body=%3")
                                   .arg(csv.status)
                                   .arg(csv.url.toString(QUrl::FullyEncoded), csv.body.left(FailureBodyLength)));
    co_return csv.body;
}

QList<SermonEntry> sermonEntriesForYear(const QString &text, int year)
{
    const QString yearText = QString::number(year);
    QList<SermonEntry> out;
    for (SermonEntry &e : parseSermonCsv(text, year)) {
        // A date that rolled over counts for the year it lands in: 13/5 read for 2025 is January
        // 5, 2026, and is dropped here. An undated entry is kept only if its text contains the
        // year's digits.
        if (e.date ? e.date->year() == year : e.dateText.contains(yearText))
            out.append(std::move(e));
    }
    return out;
}

QCoro::Task<QList<SermonEntry>> fetchSermonEntriesForYear(PlatformServices services, QString sheetId, qint64 gid,
                                                         int year, std::chrono::milliseconds timeout)
{
    auto fetch = fetchSermonSheetText(services, std::move(sheetId), gid, timeout);
    const QString text = co_await fetch;
    co_return sermonEntriesForYear(text, year);
}

int nextUpcomingSermon(const QList<SermonEntry> &entries, const QDate &today)
{
    int firstLater = -1;
    for (int i = 0; i < entries.size(); ++i) {
        const std::optional<QDate> &d = entries.at(i).date;
        if (!d || *d < today)
            continue;
        // A Sunday wins over an earlier weekday. With today Wednesday, March 19, 2025, and entries
        // on Friday the 21st and Sunday the 23rd, the Sunday is returned.
        if (d->dayOfWeek() == Qt::Sunday)
            return i;
        if (firstLater < 0)
            firstLater = i;
    }
    if (firstLater >= 0)
        return firstLater;
    // Reached when each dated entry is past or no entry has a date.
    return entries.isEmpty() ? -1 : 0;
}

int targetIndex(const QList<SermonEntry> &entries, const QDate &today)
{
    int lastPastSunday = -1;
    int firstLater = -1;
    for (int i = 0; i < entries.size(); ++i) {
        const std::optional<QDate> &d = entries.at(i).date;
        if (!d)
            continue;
        const bool sunday = d->dayOfWeek() == Qt::Sunday;
        if (*d >= today) {
            if (sunday)
                return i;
            if (firstLater < 0)
                firstLater = i;
        } else if (sunday) {
            // Overwritten on each past Sunday, so in date order the latest one remains.
            lastPastSunday = i;
        }
    }
    // Here a past Sunday goes before a coming weekday, unlike in nextUpcomingSermon. The final 0
    // is also the answer for an empty list, so check for entries before using it as an index.
    if (lastPastSunday >= 0)
        return lastPastSunday;
    return firstLater >= 0 ? firstLater : 0;
}

QString sheetLinkToOpen(const DeploymentConfig &config, const QString &storedUrl, const QString &sheetId)
{
    const QString id = trimText(sheetId);
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(id));
    const QString stored = trimText(storedUrl);
    if (!stored.isEmpty()) {
        const QUrl link(stored, QUrl::StrictMode);
        const QUrl service(sheets::baseUrl(config));
        // The path as a browser takes it ("a/../b" is "b").
        const QString path = link.adjusted(QUrl::NormalizePathSegments).path(QUrl::FullyEncoded);
        const QString prefix = QStringLiteral("/spreadsheets/d/");
        // Takes the segment after the prefix: "/spreadsheets/d/abc/edit" gives "abc". Both this
        // and encodedId are percent-encoded, so they compare like with like.
        const QString linkedId = path.startsWith(prefix) ? path.sliced(prefix.size()).section(u'/', 0, 0) : QString();
        // port(443) gives 443 when the link names no port. A link to a different sheet than the
        // configured id is passed over; with no id configured, any sheet on the service's host
        // will do.
        if (link.isValid() && link.scheme() == u"https" && link.userInfo().isEmpty() && !link.host().isEmpty()
            && link.host().compare(service.host(), Qt::CaseInsensitive) == 0 && link.port(443) == 443
            && !linkedId.isEmpty() && (id.isEmpty() || linkedId == encodedId))
            return stored;
    }
    if (id.isEmpty())
        return {};
    return sheets::baseUrl(config) + QStringLiteral("/spreadsheets/d/") + encodedId + QStringLiteral("/edit");
}

QString longDate(const QDate &day)
{
    static const char *const weekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    static const char *const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    // An invalid date has weekday 0 and month 0, which would index both tables at -1.
    if (!day.isValid())
        return {};
    return QStringLiteral("%1, %2 %3, %4")
        .arg(QLatin1String(weekdays[day.dayOfWeek() - 1]), QLatin1String(months[day.month() - 1]))
        .arg(day.day())
        .arg(day.year());
}

} // namespace corvane::sermons
