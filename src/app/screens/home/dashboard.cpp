/*
 * Turns follow-ups, log entries, the prayer plan and sermon data into the counts and short texts
 * of the home cards. Nothing is kept between calls, and today is passed in by the caller. For
 * follow-ups and log entries, counting and wording are separate steps: the caller keeps the count
 * or the window's first day and asks for the text afterwards.
 */
#include "screens/home/dashboard.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/error.h"
#include "records/followup_record.h"
#include "services/sermon_feed.h"
#include "records/log_entry_record.h"

namespace corvane::home {

FollowUpCounts countFollowUps(const QList<RecordPtr> &followUps, const QDate &today)
{
    FollowUpCounts counts;
    const QDate horizon = dates::addDays(today, 7);
    for (const RecordPtr &r : followUps) {
        const auto &f = static_cast<const followups::FollowUp &>(*r);
        if (!f.storedOpen || f.dayStored == PersonNote::DayStored::None)
            continue;
        const QDate day = f.dueDay();
        // With today on 5 March, a record due on the 4th adds to overdue only, one due on the 5th
        // to dueToday and dueIn7Days, one due on the 12th to dueIn7Days only, and one due on the
        // 13th to nothing.
        if (day < today)
            ++counts.overdue;
        if (day == today)
            ++counts.dueToday;
        if (day >= today && day <= horizon)
            ++counts.dueIn7Days;
    }
    return counts;
}

QString followUpsText(const FollowUpCounts &c)
{
    // Overdue takes the first place from due today, which is then seen only inside the second
    // number: 2 overdue, 1 due today and 3 in the window read "2 overdue • 3 due in 7 days".
    if (c.overdue > 0)
        return QStringLiteral("%1 overdue • %2 due in 7 days").arg(c.overdue).arg(c.dueIn7Days);
    if (c.dueToday > 0)
        return QStringLiteral("%1 due today • %2 due in 7 days").arg(c.dueToday).arg(c.dueIn7Days);
    return QStringLiteral("%1 due in 7 days").arg(c.dueIn7Days);
}

QDate shepherdingSince(const QDate &today) { return dates::addDays(today, -6); }

int countLogEntriesSince(const QList<RecordPtr> &entries, const QDate &since)
{
    const qint64 from = dates::startOfDayMicros(since);
    int count = 0;
    for (const RecordPtr &r : entries) {
        const auto &e = static_cast<const shepherding::LogEntry &>(*r);
        // The first midnight of the window is included, and there is no upper bound. Entries whose
        // day is stored in another form are left out before `when` is compared.
        if (e.dayStored == PersonNote::DayStored::Timestamp && e.when >= from)
            ++count;
    }
    return count;
}

QString shepherdingText(int count) { return QStringLiteral("Last 7 days: %1 touches").arg(count); }

QString prayerText(const QDate &today, qsizetype households, const prayer::Plan &plan)
{
    if (prayer::isRestDay(today, plan.weekdaysOnly))
        return QStringLiteral("Rest day");
    const qsizetype n = prayer::householdsForDay(int(households), today, plan).size();
    return QStringLiteral("%1 household%2 today").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

const QString NoUpcomingSermonText = QStringLiteral("No upcoming sermon");

QString sermonFailureText(std::exception_ptr failure)
{
    // Rethrowing is how the type behind an exception_ptr is learned; the pointer must not be null.
    // Messages are tried before codes, so the two set-up problems keep their own advice whatever
    // code they carry. An Error that matches nothing leaves the try block and gets the general
    // text below, as does any other exception.
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        if (e.message() == sermons::NotConfiguredText)
            return QStringLiteral("Sermon sheet not set up (Settings → Church)");
        if (e.message() == sermons::NotSharedText)
            return QStringLiteral("Sermon sheet not shared: Share → Anyone with the link");
        if (e.code() == QLatin1String(codes::Unavailable))
            return QStringLiteral("Offline: sermon sheet not reached (tap to retry)");
        if (e.code() == QLatin1String(codes::DeadlineExceeded))
            return QStringLiteral("Sermon sheet did not answer (tap to retry)");
    } catch (...) {
    }
    return QStringLiteral("Could not read the sermon sheet (tap to retry)");
}

QString nextSermonText(const sermons::SermonEntry &entry)
{
    const QString preacher = trimText(entry.preacher);
    return dates::formatShortDate(entry.date.value_or(QDate())) + QStringLiteral(" • ")
           + (preacher.isEmpty() ? QStringLiteral("TBD") : preacher);
}

} // namespace corvane::home
