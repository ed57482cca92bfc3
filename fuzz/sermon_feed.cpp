// The sermon sheet from any text: the CSV with its header search, the
// tolerant date reader and the two rules that pick a row.
//
// Checks, beyond the sanitizers: every entry has a trimmed, non-empty date
// text and a valid date when it has one; dated entries come first, in date
// order; the picked rows are inside the list; the date reader gives the same
// answer twice and only valid dates.
#include "fuzz_check.h"
#include "services/sermon_feed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 64 * 1024)
        return 0;
    // The first two bytes pick the year and "today"; the rest is the sheet.
    const int year = 1990 + data[0] % 80;
    const QDate today = QDate(year, 1, 1).addDays(data[1] % 366);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const QList<sermons::SermonEntry> entries = sermons::parseSermonCsv(text, year);
    bool undatedSeen = false;
    std::optional<QDate> previous;
    for (const sermons::SermonEntry &e : entries) {
        check(!e.dateText.isEmpty(), "date text is never empty");
        check(e.dateText == e.dateText.trimmed(), "date text is trimmed");
        if (e.date) {
            check(e.date->isValid(), "a dated entry has a valid date");
            check(!undatedSeen, "dated entries come before undated ones");
            check(!previous || *previous <= *e.date, "dated entries in date order");
            previous = e.date;
        } else {
            undatedSeen = true;
        }
    }
    const int next = sermons::nextUpcomingSermon(entries, today);
    check(entries.isEmpty() ? next == -1 : next >= 0 && next < entries.size(), "next sermon inside the list");
    const int target = sermons::targetIndex(entries, today);
    check(target >= 0 && (entries.isEmpty() ? target == 0 : target < entries.size()), "target row inside the list");

    if (size <= 256) {
        const std::optional<QDate> day = sermons::tryParseDate(text, year);
        check(!day || day->isValid(), "the date reader gives valid dates only");
        check(day == sermons::tryParseDate(text, year), "the date reader is a function of its input");
        (void)sermons::monthStrToInt(text);
    }
    return 0;
}
