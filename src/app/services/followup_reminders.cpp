/*
 * Picks the follow-ups that are due, words a summary and shows it as one desktop notification for
 * the day and user. start() creates the notifier and connects the triggers: a minute timer, a
 * change of scope and the reminder switch all end in checkDay(), which decides whether remind()
 * runs. m_lastDay and m_lastUid hold only the last pair handled, and m_running keeps a second run
 * from starting while one is awaiting.
 */
#include "services/followup_reminders.h"

#include "records/church_session.h"
#include "services/app_state.h"
#include "common/dates.h"
#include "services/desktop_notifier.h"
#include "records/note_collection.h"
#include "platform/error.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcReminders, "corvane.reminders")

namespace corvane {

using followups::FollowUp;

namespace reminders {

namespace {
// Names shown in the body; the others are counted.
constexpr int NamesShown = 3;
// A name longer than this is cut (a follow-up may name a whole family).
constexpr int NameChars = 40;

// Line breaks and repeated spaces collapse before the length is measured. A 45-character name
// keeps its first 39 characters plus the ellipsis, 40 at most; trimming avoids a space before the
// ellipsis.
QString shortName(const QString &name)
{
    const QString n = name.simplified();
    return n.size() <= NameChars ? n : n.left(NameChars - 1).trimmed() + QStringLiteral("…");
}

QString followUps(qsizetype n) { return n == 1 ? QStringLiteral("follow-up") : QStringLiteral("follow-ups"); }
} // namespace

QList<FollowUp> dueFollowUps(const QList<FollowUp> &all, const QDate &today)
{
    QList<FollowUp> due;
    for (const FollowUp &f : all)
        if (!f.completed && f.dueDay() <= today)
            due.append(f);
    // Earliest due day first, so the longest overdue are the ones named in the body. Equal days
    // and names keep their input order.
    std::stable_sort(due.begin(), due.end(), [](const FollowUp &a, const FollowUp &b) {
        if (a.dueDay() != b.dueDay())
            return a.dueDay() < b.dueDay();
        return QString::localeAwareCompare(a.nameLower, b.nameLower) < 0;
    });
    return due;
}

// Expects a non-empty list; remind() handles the empty one itself. With five due, two of them
// overdue, the summary is "5 follow-ups due today or overdue" and the body gives three names "and
// 2 more".
Message messageFor(const QList<FollowUp> &due, const QDate &today)
{
    const qsizetype overdue = std::count_if(due.cbegin(), due.cend(), [&](const FollowUp &f) { return f.isOverdue(today); });
    const qsizetype n = due.size();
    Message m;
    if (overdue == 0)
        m.summary = QStringLiteral("%1 %2 due today").arg(n).arg(followUps(n));
    else if (overdue == n)
        m.summary = QStringLiteral("%1 overdue %2").arg(n).arg(followUps(n));
    else
        m.summary = QStringLiteral("%1 %2 due today or overdue").arg(n).arg(followUps(n));

    QStringList names;
    for (const FollowUp &f : due) {
        if (names.size() == NamesShown)
            break;
        const QString name = shortName(f.name);
        names.append(name.isEmpty() ? QStringLiteral("(no name)") : name);
    }
    m.body = names.join(QStringLiteral(", "));
    if (n > names.size())
        m.body += QStringLiteral(" and %1 more").arg(n - names.size());
    return m;
}

} // namespace reminders

FollowUpReminders::FollowUpReminders(const PlatformServices &services, ChurchSession *scope, AppState *appState,
                                     NoteCollection *followUps, QObject *parent)
    : QObject(parent), m_services(services), m_scope(scope), m_appState(appState), m_followUps(followUps)
{
    // Polling each minute lets a running app notice that the date has changed.
    m_dayTimer.setInterval(std::chrono::minutes(1));
    connect(&m_dayTimer, &QTimer::timeout, this, &FollowUpReminders::checkDay);
}

FollowUpReminders::~FollowUpReminders() = default;

void FollowUpReminders::start(const QDBusConnection &bus)
{
    // A repeated start() would otherwise connect every signal twice.
    if (m_notifier)
        return;
    m_notifier = new DesktopNotifier(bus, this);
    connect(m_notifier, &DesktopNotifier::activated, this, &FollowUpReminders::openRequested);
    if (m_scope)
        connect(m_scope, &ChurchSession::changed, this, &FollowUpReminders::onScopeChanged);
    if (m_appState)
        connect(m_appState, &AppState::followUpRemindersChanged, this, &FollowUpReminders::onSwitched);
    m_dayTimer.start();
    // Checks at once instead of waiting for the first timer tick.
    checkDay();
}

bool FollowUpReminders::remindersOn() const { return m_appState && m_appState->followUpReminders(); }

// m_lastUid is the user of the latest run, so a change that keeps the same user and church access
// leaves the notification up.
void FollowUpReminders::onScopeChanged()
{
    // Another user, or none: the last reminder names someone else's
    // follow-ups and goes.
    if (m_notifier && (!m_scope || !m_scope->hasChurch() || m_scope->uid() != m_lastUid))
        m_notifier->close();
    checkDay();
}

// Switching off and on again the same day does not repeat a finished reminder, because m_lastDay
// still holds today.
void FollowUpReminders::onSwitched()
{
    if (!remindersOn() && m_notifier)
        m_notifier->close();
    checkDay();
}

void FollowUpReminders::checkDay()
{
    if (!m_notifier || m_running || !remindersOn() || !m_scope || !m_scope->hasChurch())
        return;
    const QDate today = dates::today(*m_services.clock);
    const QString uid = m_scope->uid();
    // Both must match: another user signing in on the same day gets a separate check.
    if (today == m_lastDay && uid == m_lastUid)
        return;
    remind(uid, today);
}

// The arguments are taken by value because checkDay() does not await the task, and its own locals
// are gone while this is still suspended.
QCoro::Task<void> FollowUpReminders::remind(QString uid, QDate today)
{
    QPointer<FollowUpReminders> self(this);
    // Set before the first co_await, so triggers that fire during the read return early from
    // checkDay().
    m_running = true;
    // Whatever comes of it, this is the day's reminder: a failure is not
    // retried every minute.
    m_lastDay = today;
    m_lastUid = uid;
    Outcome outcome = Outcome::Skipped;
    try {
        // The app's follow-ups, once they have been read.
        auto read = m_followUps->loaded();
        co_await read;
        if (!self)
            co_return;
        // Signed out, or turned off, while it read.
        if (!remindersOn() || !m_scope || !m_scope->hasChurch() || m_scope->uid() != uid
            || m_followUps->uid() != uid) {
            // This run no longer applies, so the day is opened again and checked for the present
            // state. m_running has to be cleared first, or checkDay() would return at once. No
            // checked() is emitted for the abandoned run.
            m_running = false;
            m_lastDay = {};
            checkDay();
            co_return;
        }
        QList<FollowUp> all;
        all.reserve(m_followUps->all().size());
        // The cast is unchecked: this collection must hold nothing but FollowUp records.
        for (const RecordPtr &r : m_followUps->all())
            all.append(static_cast<const FollowUp &>(*r));
        const QList<FollowUp> due = reminders::dueFollowUps(all, today);
        if (due.isEmpty()) {
            outcome = Outcome::NothingDue;
        } else {
            const reminders::Message m = reminders::messageFor(due, today);
            auto shown = m_notifier->show(m.summary, m.body, QStringLiteral("Open Follow Ups"));
            const bool ok = co_await shown;
            if (!self)
                co_return;
            // When show() fails, the outcome stays Skipped and only the log tells why.
            if (ok)
                outcome = Outcome::Shown;
            else
                qCWarning(lcReminders).noquote() << "Follow-up reminder skipped:" << m_notifier->lastError();
        }
    } catch (...) {
        if (!self)
            co_return;
        qCWarning(lcReminders).noquote() << "Follow-up reminder skipped: the follow-ups could not be read:"
                                         << displayText(std::current_exception());
    }
    // Reached after success and failure alike; cleared before the signal, so a slot that leads
    // back to checkDay() is not blocked.
    m_running = false;
    emit checked(outcome);
}

} // namespace corvane
