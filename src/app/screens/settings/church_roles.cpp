/*
 * Loads the members of the active church as rows, changes their access and removes them, with
 * coroutines that work on the document store. Each membership record becomes one row, with gaps
 * filled from the member's user profile, and the sorted rows go to the list model, where the
 * switches and the remove action find them again by uid. Taking admin access away and removing a
 * member first require that another admin remains. After a successful write the list and the
 * user's own role are loaded again. The object can be destroyed during an await, so the flows
 * check a QPointer before they use their members again.
 */
#include "screens/settings/church_roles.h"

#include "records/church_session.h"
#include "common/text.h"
#include "screens/settings/church_membership.h"
#include "corvane_app.h"
#include "records/store_paths.h"
#include "records/member_records.h"
#include "records/user_records.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/settings_screen.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

using settings::textField;

namespace {
bool blank(const std::optional<QString> &s) { return !s || s->isEmpty(); }

// The role reader throws when `role` is not text. Catching that here keeps one bad record from
// failing the whole admin count: a record with `isAdmin` true and a number as `role` counts as no
// admin.
bool isAdminRecord(const QVariantMap &data)
{
    try {
        return settings::readMemberRole(data).isAdmin;
    } catch (...) {
        return false; // a role of the wrong kind grants nothing
    }
}
QString selfUidOf(const std::optional<User> &user) { return user ? user->uid : QString(); }
} // namespace

// Reads all membership records of the church and sorts the admins into "this uid" and "anyone
// else". With A as the only admin, A gives true and a plain member B gives false; with A and B
// both admins, either gives false. A church without records gives false as well.
QCoro::Task<bool> isLastAdmin(DocumentStore *store, QString churchId, QString uid)
{
    auto read = store->query(StorePaths::members(churchId));
    const QuerySnapshot snap = co_await read;
    bool isAdmin = false;
    bool another = false;
    for (const DocumentSnapshot &doc : snap.docs) {
        if (!isAdminRecord(doc.data))
            continue;
        if (doc.id() == uid)
            isAdmin = true;
        else
            another = true;
    }
    co_return isAdmin && !another;
}

// The error is thrown inside the coroutine, so it reaches the caller at the co_await and not at
// the call. For a uid that is no admin the check passes, since isLastAdmin is false for it.
QCoro::Task<void> requireAnotherAdmin(DocumentStore *store, QString churchId, QString uid)
{
    auto last = isLastAdmin(store, std::move(churchId), std::move(uid));
    if (co_await last)
        throw Error::state(QStringLiteral(
            "A church needs at least one admin. Give another member admin access first."));
}

// ----- ChurchMemberListModel -------------------------------------------

QHash<int, QByteArray> ChurchMemberListModel::roleNames() const
{
    return {{UidRole, "uid"}, {NameRole, "name"}, {IsAdminRole, "isAdmin"}, {IsPastorRole, "isPastor"}, {IsSelfRole, "isSelf"}};
}

// IsSelfRole is not stored in the row but worked out from m_selfUid, so a change of that uid
// alters the answer for rows that are themselves unchanged.
QVariant ChurchMemberListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const ChurchMemberRoleItem &item = m_items.at(index.row());
    switch (role) {
    case UidRole: return item.uid;
    case NameRole: return item.name;
    case IsAdminRole: return item.isAdmin;
    case IsPastorRole: return item.isPastor;
    case IsSelfRole: return item.uid == m_selfUid;
    default: return {};
    }
}

void ChurchMemberListModel::apply(QList<ChurchMemberRoleItem> items, const QString &selfUid)
{
    // The user's uid is handled before the rows are merged. The merge compares rows without regard
    // to it and reports only name, admin and pastor, so the rows already shown need their own
    // signal for IsSelfRole.
    if (selfUid != m_selfUid) {
        m_selfUid = selfUid;
        if (count() > 0)
            emit dataChanged(index(0), index(count() - 1), {IsSelfRole});
    }
    applyRows(
        m_items, std::move(items), [](const ChurchMemberRoleItem &i) -> const QString & { return i.uid; },
        [](const ChurchMemberRoleItem &a, const ChurchMemberRoleItem &b) { return a == b; },
        {NameRole, IsAdminRole, IsPastorRole});
}

// Nothing in the row has changed; the signal only makes the views read both flags again, which
// moves a switch the user has flipped back to the stored value. An unknown uid does nothing.
void ChurchMemberListModel::refresh(const QString &uid)
{
    for (int row = 0; row < count(); ++row) {
        if (m_items.at(row).uid == uid) {
            emit dataChanged(index(row), index(row), {IsAdminRole, IsPastorRole});
            return;
        }
    }
}

// ----- ChurchRoles -------------------------------------------------------

ChurchRoles::ChurchRoles(SettingsScreenState *state) : QObject(state), m_state(state) {}

void ChurchRoles::toggle()
{
    m_expanded = !m_expanded;
    emit expandedChanged();
}

void ChurchRoles::setLoading(bool on)
{
    if (on == m_loading)
        return;
    m_loading = on;
    emit loadingChanged();
}

// Emptying goes through apply() like any other change of rows, and also brings the stored uid of
// the user up to date.
void ChurchRoles::clear()
{
    m_members.apply({}, selfUidOf(m_state->currentUser()));
}

// The pointer leads into the model's own list and holds only until the next apply(). Code that
// suspends must therefore work on a copy of the row, as updateChurchMemberRoles and finishRemove
// do by taking it by value.
const ChurchMemberRoleItem *ChurchRoles::find(const QString &uid) const
{
    for (const ChurchMemberRoleItem &item : m_members.items())
        if (item.uid == uid)
            return &item;
    return nullptr;
}

// ----- the list ----------------------------------------------------------

QCoro::Task<ChurchMemberRoleItem> ChurchRoles::buildItem(DocumentStore *store, DocumentSnapshot member)
{
    // A reference into the by-value parameter, which lives in the coroutine frame and so stays
    // valid across the await below.
    const QVariantMap &data = member.data;
    ChurchMemberRoleItem item;
    item.uid = member.id();
    const settings::MemberRole role = settings::readMemberRole(data);
    item.isAdmin = role.isAdmin;
    item.isPastor = role.isPastor;

    // These reads stand outside the try block, so a field of the wrong kind in the membership
    // record fails the whole row.
    std::optional<QString> name = textField(data, QStringLiteral("name"));
    std::optional<QString> email = textField(data, QStringLiteral("email"));
    std::optional<QString> displayName = textField(data, QStringLiteral("displayName"));
    const std::optional<QString> firstName = textField(data, QStringLiteral("firstName"));
    const std::optional<QString> lastName = textField(data, QStringLiteral("lastName"));

    // The profile is read only when one of the three is missing, which saves a store read for
    // complete records. Values from the membership record win; the profile fills only what is
    // blank. If its `name` is text and its `displayName` is a number, the name is kept and the
    // error ends the filling there.
    if (blank(name) || blank(displayName) || blank(email)) {
        try {
            auto read = store->get(StorePaths::user(item.uid));
            const DocumentSnapshot profile = co_await read;
            if (blank(name))
                name = textField(profile.data, QStringLiteral("name"));
            if (blank(displayName))
                displayName = textField(profile.data, QStringLiteral("displayName"));
            if (blank(email))
                email = textField(profile.data, QStringLiteral("email"));
        } catch (...) {
            // The row keeps what it has; the list goes on.
        }
    }

    // First and last name come before the other sources, then `name`, `displayName` and e-mail,
    // each only if not blank. The last resort is the start of the uid: "k3x9q2m7ab" gives
    // "k3x9q2m7".
    item.name = settings::fullName(firstName.value_or(QString()), lastName.value_or(QString()));
    if (item.name.isEmpty())
        item.name = !blank(name)          ? *name
                    : !blank(displayName) ? *displayName
                    : !blank(email)       ? *email
                                          : item.uid.left(8);
    co_return item;
}

// Rows are applied in one step at the end, so the old list stays visible while loading. Errors end
// here and are not passed on, which lets callers await the load without handling a failure.
QCoro::Task<void> ChurchRoles::loadChurchMembersForRoles()
{
    const QString churchId = m_state->activeChurchId();
    if (churchId.isEmpty())
        co_return;

    setLoading(true);
    QPointer<ChurchRoles> self(this);
    // Fetched before the first await, so the reads below do not depend on this object still being
    // there.
    DocumentStore *store = m_state->services().store;
    try {
        auto read = store->query(StorePaths::members(churchId));
        const QuerySnapshot snap = co_await read;

        // Every row at once, each with its own profile read; then all of them.
        std::vector<QCoro::Task<ChurchMemberRoleItem>> building;
        building.reserve(snap.docs.size());
        for (const DocumentSnapshot &doc : snap.docs)
            building.push_back(buildItem(store, doc));
        QList<ChurchMemberRoleItem> items;
        items.reserve(qsizetype(building.size()));
        for (auto &task : building) {
            // Awaiting in the order of the query only collects the results, because a QCoro task
            // runs from the moment it is created. An error in one row is thrown again here and
            // ends the load.
            ChurchMemberRoleItem item = co_await task;
            items.push_back(std::move(item));
        }

        // Sorting ignores case, and rows whose names differ only in case, such as "anna" and
        // "Anna", keep the order of the query.
        std::stable_sort(items.begin(), items.end(), [](const ChurchMemberRoleItem &a, const ChurchMemberRoleItem &b) {
            return a.name.toLower() < b.name.toLower();
        });
        if (self)
            self->m_members.apply(std::move(items), selfUidOf(self->m_state->currentUser()));
    } catch (...) {
        // One failed row or query empties the list, so no partial list of members is shown.
        if (self)
            self->clear();
    }
    if (self)
        self->setLoading(false);
}

// ----- access flags ------------------------------------------------------

void ChurchRoles::setAdminAccess(const QString &uid, bool on)
{
    // Granting admin access grants pastoral access too. Taking it away keeps the pastoral flag as
    // loaded, and that is true for an admin because readMemberRole derives it from admin.
    if (const ChurchMemberRoleItem *item = find(uid))
        updateChurchMemberRoles(*item, on, on ? true : item->isPastor);
}

void ChurchRoles::setPastoralAccess(const QString &uid, bool on)
{
    if (const ChurchMemberRoleItem *item = find(uid))
        updateChurchMemberRoles(*item, item->isAdmin, on);
}

// The row is a copy, since the reload at the end replaces the model's rows while this coroutine is
// suspended.
QCoro::Task<void> ChurchRoles::updateChurchMemberRoles(ChurchMemberRoleItem item, bool isAdmin, bool isPastor)
{
    const QString churchId = m_state->activeChurchId();
    if (churchId.isEmpty())
        co_return;
    // Covers callers that pass the two flags separately: switching pastoral access off for a
    // member who stays admin arrives as true and false, and is written as true and true.
    if (isAdmin)
        isPastor = true;

    QPointer<ChurchRoles> self(this);
    DocumentStore *store = m_state->services().store;
    // Only a result without admin access can leave the church without one, so granting it skips
    // the query.
    if (!isAdmin) {
        try {
            auto check = requireAnotherAdmin(store, churchId, item.uid);
            co_await check;
        } catch (...) {
            // Refused: say why, and put the switches back.
            if (self) {
                self->m_state->notify(displayText(std::current_exception()));
                self->m_members.refresh(item.uid);
            }
            co_return;
        }
        if (!self)
            co_return;
    }
    try {
        auto write = records::writeMemberRoles(store, churchId, item.uid,
                                               {.isAdmin = isAdmin, .isPastor = isPastor, .name = item.name});
        co_await write;
    } catch (...) {
        // Not shown; the switches go back to their loaded positions and nothing is reloaded.
        if (self)
            self->m_members.refresh(item.uid);
        co_return;
    }
    if (!self)
        co_return;
    // The list is reloaded first, then the user's own role, because the changed member may be the
    // user.
    auto members = loadChurchMembersForRoles();
    co_await members;
    if (!self)
        co_return;
    auto role = m_state->church()->loadChurchRoleIfAny();
    co_await role;
}

// ----- removal -----------------------------------------------------------

void ChurchRoles::remove(const QString &uid)
{
    if (const ChurchMemberRoleItem *item = find(uid))
        removeChurchMember(*item);
}

// Only asks; the work happens in finishRemove once the user agrees. The row and the church ID are
// captured by value, so the removal concerns the member and church named in the question even if
// the list or the active church changes meanwhile.
void ChurchRoles::removeChurchMember(const ChurchMemberRoleItem &item)
{
    const QString churchId = m_state->activeChurchId();
    const std::optional<User> user = m_state->currentUser();
    if (churchId.isEmpty() || !user)
        return;
    if (item.uid == user->uid) {
        m_state->notify(QStringLiteral("Use Leave church to remove yourself."));
        return;
    }
    m_state->confirm(QStringLiteral("Remove from church?"),
                     QStringLiteral("Remove ") + item.name
                         + QStringLiteral(" from this church? This will remove their church membership and clear "
                                          "their active church assignment, but it will not delete their login "
                                          "account."),
                     QStringLiteral("Remove"), [this, item, churchId] { finishRemove(item, churchId); });
}

QCoro::Task<void> ChurchRoles::finishRemove(ChurchMemberRoleItem item, QString churchId)
{
    QPointer<ChurchRoles> self(this);
    DocumentStore *store = m_state->services().store;
    FlowNotice done(m_state->app());
    try {
        auto check = requireAnotherAdmin(store, churchId, item.uid);
        co_await check;
    } catch (...) {
        done.set(displayText(std::current_exception()));
        co_return;
    }
    // If the screen went away during the check, nothing has been written yet and the removal is
    // dropped.
    if (!self)
        co_return;
    bool removed = false;
    try {
        auto remove = records::removeMember(store, churchId, item.uid);
        co_await remove;

        // Their active church is cleared only when it is this church: an admin
        // here has no say over a member who has moved on to another one.
        auto read = store->get(StorePaths::user(item.uid));
        const DocumentSnapshot profile = co_await read;
        const QVariant active = profile.data.value(QStringLiteral("churchId"));
        // The stored value is trimmed to match the church ID, which activeChurchId() has trimmed.
        // The test of the kind comes first, so a value that is not text counts as another church
        // and is left alone.
        if (value::kindOf(active) == value::Kind::String && trimText(active.toString()) == churchId) {
            auto clear = records::clearUserChurch(store, item.uid);
            co_await clear;
        }
        // Set only after the membership and, where needed, the active church are dealt with, so an
        // error in either step is still reported below.
        removed = true;
        done.set(item.name + QStringLiteral(" was removed from this church."));
        if (!self)
            co_return;

        auto members = loadChurchMembersForRoles();
        co_await members;
        if (!self)
            co_return;
        auto role = m_state->church()->loadChurchRoleIfAny();
        co_await role;
    } catch (...) {
        // Once the member is gone, a failed reload of the lists is no
        // failure of the removal.
        if (!removed)
            done.set(QStringLiteral("Could not remove member: ") + displayText(std::current_exception()));
    }
}

} // namespace corvane
