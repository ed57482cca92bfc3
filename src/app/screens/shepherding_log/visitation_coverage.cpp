#include "visitation_coverage.h"

#include "log_entry_record.h"
#include "common/dates.h"
#include "corvane_app.h"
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
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void VisitationCoverageState::start(CorvaneApp *app)
{
    m_app = app;
    connect(app->people(), &PeopleDirectory::stateChanged, this, &VisitationCoverageState::rebuild);
    connect(app->people(), &PeopleDirectory::changed, this, &VisitationCoverageState::rebuild);
    const auto user = app->services().identity->currentUser();
    follow(user ? std::optional<QString>(user->uid) : std::nullopt);
    m_authListen = app->services().identity->onAuthStateChanged(this, [this](const std::optional<User> &u) {
        follow(u ? std::optional<QString>(u->uid) : std::nullopt);
    });
}

void VisitationCoverageState::follow(const std::optional<QString> &uid)
{
    if (uid == m_uid && (m_logListen.isActive() || !uid))
        return;
    m_uid = uid;
    m_logListen.cancel();
    m_contacts = {};
    m_logsLoaded = false;
    m_logError.clear();
    if (m_uid) {
        m_logListen = m_app->services().store->listen(
            Query(shepherding::logEntriesOf(*m_uid)), this,
            [this](const QuerySnapshot &snap) {
                const qint64 now = m_app->services().clock->nowMicros();
                shepherding::LastContacts contacts;
                for (const DocumentSnapshot &d : snap.docs) {
                    const shepherding::LogEntry e = shepherding::LogEntry::fromDoc(d, now);
                    contacts.add(e.personId.trimmed(), e.day());
                }
                m_contacts = std::move(contacts);
                m_logsLoaded = true;
                m_logError.clear();
                rebuild();
            },
            [this](const Error &error) {
                m_logError = QStringLiteral("Error loading log entries: ") + error.displayText();
                rebuild();
            });
    }
    rebuild();
}

void VisitationCoverageState::setFilterDays(int days)
{
    if (days == m_filterDays || !filterChoices().contains(days))
        return;
    m_filterDays = days;
    emit filterChanged();
    rebuild();
}

void VisitationCoverageState::rebuild()
{
    if (!m_app)
        return;
    const PeopleDirectory *people = m_app->people();
    if (!m_uid) {
        m_rows.apply({});
        return setBody(BodyState::SignedOut);
    }
    if (!m_logError.isEmpty()) {
        m_rows.apply({});
        return setBody(BodyState::Error, m_logError);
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
    if (!m_logsLoaded) {
        m_rows.apply({});
        return setBody(BodyState::Loading);
    }
    const auto snapshot = people->snapshot();
    const QList<people::HouseholdGroup> households = people::groupByHousehold(snapshot->deduped);
    const QDate today = dates::today(*m_app->services().clock);
    const std::vector<CoverageRow> all = shepherding::computeCoverage(households, m_contacts, today, 0);
    int never = 0, stale = 0;
    QList<CoverageRow> shown;
    for (const CoverageRow &r : all) {
        never += r.lastContact ? 0 : 1;
        const bool kept = m_filterDays == 0 || !r.lastContact || r.daysSince > m_filterDays;
        stale += kept ? 1 : 0;
        if (kept)
            shown.append(r);
    }
    QString summary = QStringLiteral("%1 households • %2 never contacted").arg(all.size()).arg(never);
    if (m_filterDays > 0)
        summary += QStringLiteral(" • %1 not in the last %2 days").arg(stale).arg(m_filterDays);
    m_summary = summary;
    m_rows.apply(std::move(shown));
    setBody(m_rows.count() == 0 ? BodyState::Empty : BodyState::List);
}

void VisitationCoverageState::setBody(BodyState state, const QString &error)
{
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
        return QStringLiteral("No church selected. Go to Settings → Church to join or create a church.");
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
    if (row < 0 || row >= rows.size())
        return {};
    return {{QStringLiteral("personId"), rows.at(row).personId}, {QStringLiteral("name"), rows.at(row).personName}};
}

} // namespace corvane
