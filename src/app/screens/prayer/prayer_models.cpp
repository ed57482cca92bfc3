/*
 * Presents households, members, person requests and special requests to QML as list models. A view
 * finds its roles through roleNames() and reads each value through data(), which formats labels
 * and lines on request. New content arrives through apply(), which hands applyRows() the old and
 * new rows, a key that identifies a row, an equality test and the roles that may differ between
 * rows of equal key. A role that is added must therefore appear in roleNames(), in data() and,
 * unless the key fixes it, in apply().
 */
#include "screens/prayer/prayer_models.h"

#include <QHash>

namespace corvane {

using namespace prayer;

// ---- DayHouseholdModel -------------------------------------------------------

QHash<int, QByteArray> DayHouseholdModel::roleNames() const
{
    return {{KeyRole, "key"}, {NameRole, "name"}, {MembersLineRole, "membersLine"}};
}

QVariant DayHouseholdModel::data(const QModelIndex &index, int role) const
{
    // The row is checked before at(), which must not be called beyond the end; a stale index gets
    // an empty value.
    if (!index.isValid() || index.row() >= count())
        return {};
    const Household &h = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return h.householdId;
    case NameRole:
        return h.name;
    case MembersLineRole:
        return membersLine(h.members);
    default:
        return {};
    }
}

void DayHouseholdModel::apply(QList<Household> households)
{
    // KeyRole is not listed because two rows with the same household id cannot differ in it.
    applyRows(
        m_rows, std::move(households), [](const Household &h) -> const QString & { return h.householdId; },
        [](const Household &a, const Household &b) { return a == b; }, {NameRole, MembersLineRole});
}

// ---- HouseholdMemberModel ----------------------------------------------------

QHash<int, QByteArray> HouseholdMemberModel::roleNames() const
{
    return {{KeyRole, "key"},
            {PersonIdRole, "personId"},
            {NameRole, "name"},
            {HouseholdIdRole, "householdId"},
            {IsChildRole, "isChild"}};
}

QVariant HouseholdMemberModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Member &m = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        // The child flag is part of the key, so an adult and a child who are both called "Ann" get
        // different keys: "Ann" and "Ann" followed by \x01.
        return m.name + (m.isChild ? QStringLiteral("\x01") : QString());
    case PersonIdRole:
        return m.personId;
    case NameRole:
        return m.name;
    case HouseholdIdRole:
        return m.householdId;
    case IsChildRole:
        return m.isChild;
    default:
        return {};
    }
}

// The key is built from the name and the child flag, so the person id and household id are what
// can differ between two versions of the same row. A member whose name changes counts as another
// row.
void HouseholdMemberModel::apply(QList<Member> members)
{
    // A household holds one member per name and child flag.
    applyRows(
        m_rows, std::move(members), [](const Member &m) { return m.name + (m.isChild ? u'\x01' : u'\x00'); },
        [](const Member &a, const Member &b) { return a == b; }, {PersonIdRole, HouseholdIdRole});
}

// ---- PersonRequestModel ------------------------------------------------------

QHash<int, QByteArray> PersonRequestModel::roleNames() const
{
    return {{RequestIdRole, "requestId"},       {TextRole, "text"},           {PersonNameRole, "personName"},
            {VisibilityLabelRole, "visibilityLabel"}, {VisibilityIconRole, "visibilityIcon"}, {AddedByRole, "addedBy"},
            {CanManageRole, "canManage"},       {PersonLineRole, "personLine"}, {TeamNameRole, "teamName"},
            {TeamLineRole, "teamLine"}};
}

QVariant PersonRequestModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const PersonRequestRow &row = m_rows.at(index.row());
    const PersonPrayerRequest &r = row.request;
    switch (role) {
    case RequestIdRole:
        return r.id;
    case TextRole:
        return r.text;
    case PersonNameRole:
        return r.personName;
    case VisibilityLabelRole:
        return visibilityLabel(r.visibility);
    case VisibilityIconRole:
        return visibilityIcon(r.visibility);
    case AddedByRole:
        return row.addedBy;
    case CanManageRole:
        return row.canManage;
    case PersonLineRole:
        // Without a name the separator is dropped too, so the line never starts with a bullet.
        return r.personName.isEmpty() ? visibilityLabel(r.visibility)
                                      : r.personName + QStringLiteral(" • ") + visibilityLabel(r.visibility);
    case TeamNameRole:
        return r.personName.isEmpty() ? QStringLiteral("Unknown person") : r.personName;
    case TeamLineRole:
        // This line does not look at the visibility or at who is viewing, so it suits lists of
        // team requests, and the viewer's own request shows their name rather than "you".
        return r.createdByName.isEmpty() ? QStringLiteral("Shared with team")
                                         : QStringLiteral("Shared with team by ") + r.createdByName;
    default:
        return {};
    }
}

void PersonRequestModel::apply(QList<PersonRequestRow> rows)
{
    // The equality test covers addedBy and canManage as well as the request, so a change in the
    // viewer's rights counts as a change even when the request is the same. One changed visibility
    // affects the label, the icon and the person line.
    applyRows(
        m_rows, std::move(rows), [](const PersonRequestRow &r) -> const QString & { return r.request.id; },
        [](const PersonRequestRow &a, const PersonRequestRow &b) { return a == b; },
        {TextRole, PersonNameRole, VisibilityLabelRole, VisibilityIconRole, AddedByRole, CanManageRole, PersonLineRole,
         TeamNameRole, TeamLineRole});
}

// ---- SpecialRequestModel -----------------------------------------------------

QHash<int, QByteArray> SpecialRequestModel::roleNames() const
{
    return {{RequestIdRole, "requestId"}, {TextRole, "text"}, {RequestKeyRole, "requestKey"}};
}

QVariant SpecialRequestModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const SpecialRequest &r = m_rows.at(index.row()).request;
    switch (role) {
    case RequestIdRole:
        return r.id;
    case TextRole:
        return r.text;
    case RequestKeyRole:
        // The key belongs to the row, not to the request, since it depends on the other requests
        // in the list.
        return m_rows.at(index.row()).key;
    default:
        return {};
    }
}

void SpecialRequestModel::apply(QList<Row> rows)
{
    // Rows are matched by key because ids may repeat. If the first of two requests with id 17
    // goes, the second moves from "17#1" to "17#0", and TextRole carries its text to that row.
    applyRows(
        m_rows, std::move(rows), [](const Row &r) -> const QString & { return r.key; },
        [](const Row &a, const Row &b) { return a == b; }, {RequestIdRole, TextRole});
}

} // namespace corvane
