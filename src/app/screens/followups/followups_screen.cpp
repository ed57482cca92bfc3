/*
 * Fills in the follow-up parts of the shared record list: row subtitles, the completed and overdue
 * roles, the editor's wording, the check box and the CSV rows. Records arrive typed as PersonNote
 * and are cast without a check, so the collection behind the screen must hold follow-ups only.
 * Overdue marks are measured against a day kept in the list model, not against the clock; checkDay
 * moves that day when the screen starts, on each timer tick and at each search change.
 */
#include "screens/followups/followups_screen.h"

#include "common/dates.h"
#include "corvane_app.h"

namespace corvane {

using followups::FollowUp;

namespace {

// A row shows two lines of the note at most: a longer note is cut here
// before it is laid out.
constexpr qsizetype SubtitleNoteChars = 400;

} // namespace

// ---- FollowUpListModel -----------------------------------------------------

QHash<int, QByteArray> FollowUpListModel::kindRoleNames() const
{
    return {{CompletedRole, "completed"}, {OverdueRole, "overdue"}};
}

QString FollowUpListModel::subtitleOf(const FollowUp &f)
{
    return dates::formatYmd(f.dueDay()) + QStringLiteral(" • ") + f.note.left(SubtitleNoteChars);
}

QString FollowUpListModel::subtitle(const PersonNote &r) const { return subtitleOf(static_cast<const FollowUp &>(r)); }

QVariant FollowUpListModel::kindData(const PersonNote &r, int role) const
{
    const auto &f = static_cast<const FollowUp &>(r);
    switch (role) {
    case CompletedRole:
        return f.completed;
    case OverdueRole:
        return f.isOverdue(m_today);
    default:
        return {};
    }
}

void FollowUpListModel::setToday(QDate today)
{
    // The timer brings the same date again minute after minute; stopping here spares the views a
    // refresh until the day turns.
    if (today == m_today)
        return;
    // Stored before the signal, because views answer dataChanged by reading OverdueRole back,
    // which compares with m_today.
    m_today = today;
    // An empty list has no last row to name, so only the date is kept for rows that come later.
    if (count() > 0)
        emit dataChanged(index(0), index(count() - 1), {OverdueRole});
}

// ---- FollowUpEditorState ---------------------------------------------------

FollowUpEditorState::FollowUpEditorState(QObject *parent)
    : RecordEditorState({QStringLiteral("follow-up"), QStringLiteral("Update"), QStringLiteral("Please enter a reason/notes."),
                         QStringLiteral("Follow up: "), 730, 1825, picker::LinkRule::IdOrName},
                        parent)
{
}

// ---- FollowUpsScreenState --------------------------------------------------

FollowUpsScreenState::FollowUpsScreenState(QObject *parent)
    : RecordListScreen([](CorvaneApp *app) { return app->followUps(); },
                       {QStringLiteral("Follow Ups"), QStringLiteral("follow-up"), QStringLiteral("follow-ups")},
                       &m_items, &m_editor, parent),
      m_items(this), m_editor(this)
{
    // "Overdue" follows the calendar day while the screen stays open.
    m_dayTimer.setInterval(60 * 1000);
    connect(&m_dayTimer, &QTimer::timeout, this, &FollowUpsScreenState::checkDay);
    connect(this, &RecordListScreen::searchTextChanged, this, &FollowUpsScreenState::checkDay);
}

void FollowUpsScreenState::started()
{
    checkDay();
    m_dayTimer.start();
}

void FollowUpsScreenState::checkDay()
{
    if (app())
        m_items.setToday(dates::today(*app()->services().clock));
}

QVariantMap FollowUpsScreenState::detailsOf(const PersonNote &r) const
{
    const auto &f = static_cast<const FollowUp &>(r);
    return {{QStringLiteral("dueLine"), QStringLiteral("Follow up date: ") + dates::formatYmd(f.dueDay())}};
}

void FollowUpsScreenState::toggleComplete(int row)
{
    // A row without a record writes nothing. The returned task is dropped on purpose: a QCoro
    // coroutine runs on without its Task object.
    if (const FollowUp *f = m_items.at(row))
        toggle(*f);
}

QCoro::Task<bool> FollowUpsScreenState::toggle(const FollowUp &f)
{
    // This is a plain function, not a coroutine: f is read into a new record before it returns, so
    // the reference need not outlive the call while the write goes on. The listed record itself
    // stays unchanged.
    return write(std::make_shared<const FollowUp>(f.copyWith(!f.completed, app()->services().clock->nowMicros())),
                 QStringLiteral("Could not update follow-up: "));
}

QList<QStringList> FollowUpsScreenState::csvRows(const QList<RecordPtr> &records) const
{
    // The header row comes first and fixes the column order the rows below must match; with no
    // records the result is the header alone.
    QList<QStringList> rows{{QStringLiteral("Due"), QStringLiteral("Name"), QStringLiteral("Note"),
                             QStringLiteral("Completed"), QStringLiteral("Created"), QStringLiteral("Updated")}};
    for (const RecordPtr &r : records) {
        const auto &f = static_cast<const followups::FollowUp &>(*r);
        rows.append({dates::formatYmd(f.dueDay()), f.name, f.note,
                     f.completed ? QStringLiteral("Yes") : QStringLiteral("No"),
                     dates::formatShort(dates::fromMicros(f.createdAt)),
                     dates::formatShort(dates::fromMicros(f.updatedAt))});
    }
    return rows;
}

} // namespace corvane
