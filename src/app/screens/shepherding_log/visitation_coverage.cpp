/*
 * Joins the people directory with the user's log entries into a filtered household list, a summary
 * line and a body state. Changes in the log go through readContacts(), which remakes the table of
 * last contacts and then calls rebuild(); changes in people or in the filter call rebuild()
 * directly and reuse that table. rebuild() settles which state applies, replaces the rows and ends
 * in setBody(), which announces state, text and summary together. Until start() has set the app,
 * rebuild() does nothing.
 */
#include "screens/shepherding_log/visitation_coverage.h"

#include "records/log_entry_record.h"
#include "common/dates.h"
#include "corvane_app.h"
#include "records/church_session.h"
#include "records/note_collection.h"
#include "services/people_directory.h"

namespace corvane {

using shepherding::CoverageRow;

// ---- CoverageListModel -------------------------------------------------------

QHash<int, QByteArray> CoverageListModel::roleNames() const
{
    return {{KeyRole, "key"},
            {DisplayNameRole, "displayName"},
            {SubtitleRole, "subtitle"},
            {NeverRole, "never"},
            {MembersTextRole, "membersText"}};
}

QVariant CoverageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const CoverageRow &r = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return r.key;
    case DisplayNameRole:
        return r.displayName;
    case SubtitleRole:
        return shepherding::coverageSubtitle(r);
    case NeverRole:
        return !r.lastContact.has_value();
    case MembersTextRole:
        return r.members == 1 ? QStringLiteral("1 person") : QStringLiteral("%1 people").arg(r.members);
    default:
        return {};
    }
}

void CoverageListModel::apply(QList<CoverageRow> rows)
{
    // Rows are matched by household key. The comparison also covers personId and personName, which
    // no role shows: personAt() reads them, so a household where only the chosen member changed
    // must not pass for unchanged.
    applyRows(
        m_rows, std::move(rows), [](const CoverageRow &r) -> const QString & { return r.key; },
        [](const CoverageRow &a, const CoverageRow &b) {
            return a.displayName == b.displayName && a.lastContact == b.lastContact && a.daysSince == b.daysSince
                   && a.members == b.members && a.personId == b.personId && a.personName == b.personName;
        },
        {DisplayNameRole, SubtitleRole, NeverRole, MembersTextRole});
}

// ---- VisitationCoverageState -------------------------------------------------

VisitationCoverageState::VisitationCoverageState(QObject *parent) : QObject(parent) {}
VisitationCoverageState::~VisitationCoverageState() = default;

void VisitationCoverageState::componentComplete()
{
    // Without an app the object stays unstarted and its body remains at Loading.
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void VisitationCoverageState::start(CorvaneApp *app)
{
    // Set before the connections, because readContacts() and the lambda below use m_app without a
    // null check.
    m_app = app;
    connect(app->people(), &PeopleDirectory::stateChanged, this, &VisitationCoverageState::rebuild);
    connect(app->people(), &PeopleDirectory::changed, this, &VisitationCoverageState::rebuild);
    // The last contacts come from the app's log entries, as they change.
    NoteCollection *log = app->logEntries();
    connect(log, &NoteCollection::delivered, this, &VisitationCoverageState::readContacts);
    connect(log, &NoteCollection::stateChanged, this, [this] {
        if (m_app->logEntries()->state() != NoteCollection::State::Ready)
            readContacts(); // a ready list comes with its delivery
    });
    // Called after connecting, so a signal it sends at once is not missed; the direct
    // readContacts() covers a list that was already ready.
    log->use();
    readContacts();
}

void VisitationCoverageState::readContacts()
{
    const NoteCollection *log = m_app->logEntries();
    // Starts empty each time: LastContacts only moves a day forward, so adding to the old table
    // would keep the days of deleted or corrected entries. A list that is not ready leaves the
    // table empty.
    shepherding::LastContacts contacts;
    if (log->state() == NoteCollection::State::Ready) {
        for (const RecordPtr &r : log->all())
            contacts.add(r->personId.trimmed(), static_cast<const shepherding::LogEntry &>(*r).day());
    }
    m_contacts = std::move(contacts);
    rebuild();
}

void VisitationCoverageState::setFilterDays(int days)
{
    // Only values from filterChoices() are taken; 45, for example, is ignored.
    if (days == m_filterDays || !filterChoices().contains(days))
        return;
    m_filterDays = days;
    emit filterChanged();
    rebuild();
}

void VisitationCoverageState::rebuild()
{
    // The filter can be set before start().
    if (!m_app)
        return;
    const PeopleDirectory *people = m_app->people();
    const NoteCollection *log = m_app->logEntries();
    // The order of these checks decides which state wins: the log's sign-out and error come before
    // any trouble with people, and a loading log is looked at last. Each early exit clears the
    // rows first, so no message stands over old households.
    if (log->state() == NoteCollection::State::SignedOut) {
        m_rows.apply({});
        return setBody(BodyState::SignedOut);
    }
    if (log->state() == NoteCollection::State::Error) {
        m_rows.apply({});
        return setBody(BodyState::Error, QStringLiteral("Error loading log entries: ") + log->errorText());
    }
    switch (people->state()) {
    case PeopleDirectory::State::NoChurch:
        m_rows.apply({});
        return setBody(BodyState::NoChurch);
    case PeopleDirectory::State::Error:
        m_rows.apply({});
        return setBody(BodyState::Error, QStringLiteral("Error loading people: ") + people->errorText());
    case PeopleDirectory::State::Loading:
        m_rows.apply({});
        return setBody(BodyState::Loading);
    case PeopleDirectory::State::Ready:
        break;
    }
    if (log->state() != NoteCollection::State::Ready) {
        m_rows.apply({});
        return setBody(BodyState::Loading);
    }
    const auto snapshot = people->snapshot();
    const QList<people::HouseholdGroup> households = people::groupByHousehold(snapshot->deduped);
    const QDate today = dates::today(*m_app->services().clock);
    // Asked with 0 so that every household comes back: the summary counts them all, and the filter
    // is applied below.
    const std::vector<CoverageRow> all = shepherding::computeCoverage(households, m_contacts, today, 0);
    int never = 0, stale = 0;
    QList<CoverageRow> shown;
    for (const CoverageRow &r : all) {
        never += r.lastContact ? 0 : 1;
        // With a 90-day filter, 90 days ago is left out and 91 is kept. Never-contacted households
        // are kept too, so 12 of those and 18 older contacts give a count of 30.
        const bool kept = m_filterDays == 0 || !r.lastContact || r.daysSince > m_filterDays;
        stale += kept ? 1 : 0;
        if (kept)
            shown.append(r);
    }
    QString summary = QStringLiteral("%1 households • %2 never contacted").arg(all.size()).arg(never);
    if (m_filterDays > 0)
        summary += QStringLiteral(" • %1 not in the last %2 days").arg(stale).arg(m_filterDays);
    // Has to be set before setBody(), which emits the changed signal for it.
    m_summary = summary;
    m_rows.apply(std::move(shown));
    setBody(m_rows.count() == 0 ? BodyState::Empty : BodyState::List);
}

void VisitationCoverageState::setBody(BodyState state, const QString &error)
{
    // The summary belongs to a computed list; in the other states it would show counts from an
    // earlier one.
    if (state != BodyState::List && state != BodyState::Empty)
        m_summary.clear();
    m_bodyState = state;
    m_error = error;
    emit changed();
}

QString VisitationCoverageState::bodyText() const
{
    switch (m_bodyState) {
    case BodyState::SignedOut:
        return QStringLiteral("Sign in to use Shepherding Log.");
    case BodyState::NoChurch:
        return ChurchSession::NoChurchText;
    case BodyState::Error:
        return m_error;
    case BodyState::Empty:
        return m_filterDays > 0
                   ? QStringLiteral("Every household has been contacted in the last %1 days.").arg(m_filterDays)
                   : QStringLiteral("No households yet. Import the people list on the People screen.");
    default:
        return {};
    }
}

QVariantMap VisitationCoverageState::personAt(int row) const
{
    const auto &rows = m_rows.rows();
    // Also covers a row of -1; the caller then gets an empty map.
    if (row < 0 || row >= rows.size())
        return {};
    return {{QStringLiteral("personId"), rows.at(row).personId}, {QStringLiteral("name"), rows.at(row).personName}};
}

} // namespace corvane
