/*
 * Creates, joins, leaves and switches churches for the signed-in user, and keeps the role and
 * texts that the settings section shows. Creating and joining take the same path: look at the
 * church, write the user's profile, write the membership, make the church the user's active one,
 * then tell the session and reload the role and the member list. Leaving undoes this after a
 * confirmation. The store work uses local copies, so it can finish after the screen has gone; a
 * QPointer guards what touches this object afterwards. Each flow sets the busy flag at its start,
 * and failures end in the error line.
 */
#include "screens/settings/church_membership.h"

#include "records/church_session.h"
#include "common/text.h"
#include "screens/settings/church_roles.h"
#include "platform/store/invitations.h"
#include "corvane_app.h"
#include "records/store_paths.h"
#include "records/member_records.h"
#include "services/records_place.h"
#include "records/user_records.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/settings_screen.h"

#include <QPointer>

namespace corvane {

using settings::slugify;

namespace {

// Used for each way an ID can prove taken: the church is readable, the team server hides it, or
// someone else created it first.
const QString TakenText = QStringLiteral("That Church ID is already taken. Choose another.");

bool hasText(const QVariantMap &data, const QString &field)
{
    // A missing field, a value that is not text and text of nothing but spaces all count as having
    // none.
    const QVariant v = data.value(field);
    return value::kindOf(v) == value::Kind::String && !trimText(v.toString()).isEmpty();
}

QString roleLabel(bool isAdmin, bool isPastor)
{
    // Admin wins over pastor, so a person with both flags is shown as "Admin". With neither flag
    // the result is "Member".
    return isAdmin ? QStringLiteral("Admin") : isPastor ? QStringLiteral("Pastor") : QStringLiteral("Member");
}

} // namespace

ChurchMembership::ChurchMembership(SettingsScreenState *state) : QObject(state), m_state(state)
{
    // The texts hold both the church ID and the role, so a change in either has to refresh them.
    connect(state, &SettingsScreenState::scopeChanged, this, &ChurchMembership::textsChanged);
    connect(this, &ChurchMembership::roleChanged, this, &ChurchMembership::textsChanged);
}

// ----- fields and texts --------------------------------------------------

void ChurchMembership::setJoinChurchId(const QString &text)
{
    if (text == m_joinChurchId)
        return;
    m_joinChurchId = text;
    emit joinChurchIdChanged();
}

void ChurchMembership::setJoinCode(const QString &text)
{
    if (text == m_joinCode)
        return;
    m_joinCode = text;
    emit joinCodeChanged();
}

void ChurchMembership::setChurchName(const QString &text)
{
    if (text == m_churchName)
        return;
    m_churchName = text;
    emit churchNameChanged();
}

void ChurchMembership::setWantedChurchId(const QString &text)
{
    if (text == m_wantedChurchId)
        return;
    m_wantedChurchId = text;
    emit wantedChurchIdChanged();
}

void ChurchMembership::setBusy(bool on)
{
    if (on == m_busy)
        return;
    m_busy = on;
    emit busyChanged();
}

void ChurchMembership::setError(const QString &text)
{
    if (text == m_error)
        return;
    m_error = text;
    emit errorChanged();
}

void ChurchMembership::setCheckingRole(bool on)
{
    if (on == m_checkingRole)
        return;
    // The flag has no signal of its own: its property notifies through roleChanged, which also
    // refreshes the texts.
    m_checkingRole = on;
    emit roleChanged();
}

void ChurchMembership::setRole(std::optional<QString> role, bool isAdmin, bool isPastor)
{
    // An unknown role (nullopt) and an empty one differ here, though churchRole() returns an empty
    // string for both.
    if (role == m_churchRole && isAdmin == m_isChurchAdmin && isPastor == m_isChurchPastor)
        return;
    m_churchRole = std::move(role);
    m_isChurchAdmin = isAdmin;
    m_isChurchPastor = isPastor;
    emit roleChanged();
}

QString ChurchMembership::titleLine() const
{
    if (!m_state->hasChurch())
        return QStringLiteral("Join or create a church to enable shared People and Sermon Calendar");
    // Gives, for example, "Current: grace • Admin". While no role is known the last part is left
    // out, so nobody is called a member before the record has been read.
    QString line = QStringLiteral("Current: ") + m_state->churchId();
    if (m_checkingRole)
        line += QStringLiteral(" • Checking role…");
    else if (m_churchRole && !m_churchRole->isEmpty())
        line += QStringLiteral(" • ") + roleLabel(m_isChurchAdmin, m_isChurchPastor);
    return line;
}

QString ChurchMembership::currentChurchLine() const
{
    return QStringLiteral("Current Church ID: ") + m_state->churchId();
}

QString ChurchMembership::roleLine() const
{
    if (m_checkingRole)
        return QStringLiteral("Role: Checking…");
    return QStringLiteral("Role: ") + roleLabel(m_isChurchAdmin, m_isChurchPastor);
}

// ----- record writes -----------------------------------------------------

QCoro::Task<void> ChurchMembership::ensureUserProfile(DocumentStore *store, User user)
{
    records::UserProfile profile = records::UserProfile::fromUser(user);

    // Names typed at sign-up or in the profile are kept: "Mary Ann" / "Smith"
    // must not become "Mary" / "Ann Smith". The display name is split only
    // for a profile that holds no names yet.
    auto read = store->get(StorePaths::user(user.uid));
    const DocumentSnapshot stored = co_await read;
    // One stored name is enough to skip the split: a profile with only a first name "Mary Ann" is
    // not given names cut from the display name.
    if (!hasText(stored.data, QStringLiteral("firstName")) && !hasText(stored.data, QStringLiteral("lastName"))) {
        const settings::NameParts parts = settings::splitDisplayName(profile.displayName);
        profile.firstName = parts.firstName;
        profile.lastName = parts.lastName;
    }
    auto write = records::writeUserProfile(store, profile);
    co_await write;
}

// ----- create and join ---------------------------------------------------

void ChurchMembership::create() { createChurch(); }
// The returned task is dropped here; the coroutine runs on and reports through the busy and error
// properties.
void ChurchMembership::join() { joinChurch(); }

QCoro::Task<void> ChurchMembership::createChurch()
{
    const std::optional<User> user = m_state->currentUser();
    if (!user) {
        setError(QStringLiteral("Please sign in first."));
        co_return;
    }
    const QString name = trimText(m_churchName);
    const QString wanted = trimText(m_wantedChurchId);
    // A typed ID wins over the name, and either goes through slugify, so the path is built from
    // the cleaned form and not from the raw text.
    const QString churchId = slugify(!wanted.isEmpty() ? wanted : name);
    // The name is required even when an ID was typed. It is checked first, so with both fields
    // empty the person is asked for the name.
    if (name.isEmpty()) {
        setError(QStringLiteral("Please enter a church name."));
        co_return;
    }
    // Reached when there is a name but slugify left nothing of the chosen text.
    if (churchId.isEmpty()) {
        setError(QStringLiteral("Please enter a Church ID (or a name we can slugify)."));
        co_return;
    }

    setBusy(true);
    setError(QString());

    QPointer<ChurchMembership> self(this);
    CorvaneApp *app = m_state->app();
    DocumentStore *store = app->services().store;
    FlowNotice done(app);
    try {
        // The inner try only rewords errors; the outer one shows them and lets the busy flag be
        // cleared.
        try {
            auto read = store->get(StorePaths::churchRoot(churchId));
            const DocumentSnapshot existing = co_await read;
            // Thrown inside the try, so the handler below sees it too; whichever branch it takes
            // there, the text stays TakenText.
            if (existing.exists)
                throw Error::state(TakenText);
        } catch (const Error &e) {
            // A team server shows a church only to its members: any other
            // that is there is simply taken.
            if (e.code() == QLatin1String(codes::PermissionDenied) && app->place()->isTeamServer())
                throw Error::state(TakenText);
            throw;
        }

        // The first write of the flow: an ID found taken above leaves the store as it was.
        auto profile = ensureUserProfile(store, *user);
        co_await profile;

        // The church and its creator's admin membership land together, so no
        // church is ever left without its admin; create-only, so of two people
        // taking the same id at once, one gets it.
        try {
            WriteBatch batch;
            batch.create(StorePaths::churchRoot(churchId),
                         {{"name", name}, {"createdAt", serverTimestamp()}, {"createdBy", user->uid}});
            records::addMemberRoles(batch, churchId, user->uid, records::MemberRoles::joiningAs(*user, true, true));
            auto commit = store->commit(std::move(batch));
            co_await commit;
        } catch (const Error &e) {
            // The read above found the ID free, but someone else created the church before this
            // commit.
            if (e.code() == QLatin1String(codes::AlreadyExists))
                throw Error::state(TakenText);
            throw;
        }
        // Comes after the commit, so the user's record is not pointed at a church whose creation
        // failed.
        auto active = records::setUserChurch(store, user->uid, churchId);
        co_await active;
        // Said also when home has taken this screen's place meanwhile.
        done.set(QStringLiteral("Church created."));
        if (!self)
            co_return;

        // The session must have the new church first, because loadChurchRoleIfAny() waits for the
        // session's own reading of the role.
        app->session()->setChurch(user->uid, churchId);
        auto role = loadChurchRoleIfAny();
        co_await role;
        // A check holds only until the next co_await, so it is made again before m_state is used.
        if (!self)
            co_return;
        auto members = m_state->roles()->loadChurchMembersForRoles();
        co_await members;
    } catch (...) {
        if (self)
            self->setError(displayText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

QCoro::Task<void> ChurchMembership::joinChurch()
{
    const std::optional<User> user = m_state->currentUser();
    if (!user) {
        setError(QStringLiteral("Please sign in first."));
        co_return;
    }
    // The same slugify as in createChurch(), so the text an ID was made from leads back to the
    // same church.
    const QString churchId = slugify(m_joinChurchId);
    if (churchId.isEmpty()) {
        setError(QStringLiteral("Please enter a Church ID."));
        co_return;
    }

    setBusy(true);
    setError(QString());

    QPointer<ChurchMembership> self(this);
    CorvaneApp *app = m_state->app();
    DocumentStore *store = app->services().store;
    Invitations *invitations = app->services().invitations;
    // The invitation path needs both a team server and the service that redeems codes; without
    // either, a refused read is an ordinary error.
    const bool teamServer = app->place()->isTeamServer() && invitations;
    const QString email = user->email.value_or(QString());
    const QString code = trimText(m_joinCode);
    FlowNotice done(app);
    try {
        // A team server shows a church only to its members: one that is there
        // but not shown takes the invitation sent to the user's address.
        bool byInvitation = false;
        // This read picks the path. A readable church is joined directly, a missing one ends with
        // "Church not found", and one that a team server refuses to show goes by invitation.
        try {
            auto read = store->get(StorePaths::churchRoot(churchId));
            const DocumentSnapshot church = co_await read;
            if (!church.exists)
                throw Error::state(QStringLiteral("Church not found. Check the Church ID."));
        } catch (const Error &e) {
            // The "Church not found" error thrown just above passes through here as well and is
            // thrown on unchanged.
            if (!teamServer || e.code() != QLatin1String(codes::PermissionDenied))
                throw;
            byInvitation = true;
        }
        // Stops before anything is written, so the person can type the code and press Join again.
        if (byInvitation && code.isEmpty()) {
            if (self) {
                self->setError(QStringLiteral("Joining this church takes the invitation code sent to %1. Enter it "
                                              "beside the Church ID; if you have none, ask an admin of the church "
                                              "to invite you.")
                                   .arg(email));
                // The co_return below skips the end of the function, so the busy flag has to be
                // cleared here.
                self->setBusy(false);
            }
            co_return;
        }

        auto profile = ensureUserProfile(store, *user);
        co_await profile;
        if (byInvitation) {
            // The membership and the invitation, used up, in one batch.
            WriteBatch batch;
            // Both flags are false: an invitation makes an ordinary member, whatever the role may
            // become later.
            records::addMemberRoles(batch, churchId, user->uid, records::MemberRoles::joiningAs(*user, false, false));
            // Builds the id as removeInvite() does, trimmed and in lower case, so that it names
            // the record the invitation was kept under.
            batch.remove(StorePaths::invite(churchId, email.trimmed().toLower()));
            auto join = invitations->join(std::move(batch), code);
            co_await join;
        } else {
            // A church keeps its admin: the last one comes back as admin.
            auto last = isLastAdmin(store, churchId, user->uid);
            // Asked before the membership is written, since that write sets the roles. True gives
            // both flags, false neither.
            const bool keepAdmin = co_await last;
            auto member = records::writeMemberRoles(store, churchId, user->uid,
                                                    records::MemberRoles::joiningAs(*user, keepAdmin, keepAdmin));
            co_await member;
        }
        // Follows the membership on both paths, so a refused code leaves the user's active church
        // as it was.
        auto active = records::setUserChurch(store, user->uid, churchId);
        co_await active;
        done.set(QStringLiteral("Joined church."));
        if (!self)
            co_return;

        // Cleared only after success, so a mistyped code stays in the field to be corrected.
        setJoinCode({});
        // As in createChurch(), the session gets the church before its role is awaited.
        app->session()->setChurch(user->uid, churchId);
        auto role = loadChurchRoleIfAny();
        co_await role;
        if (!self)
            co_return;
        auto members = m_state->roles()->loadChurchMembersForRoles();
        co_await members;
    } catch (const Error &e) {
        // An Error carries a code that joinErrorText() can turn into advice; anything else falls
        // to the handler below.
        if (self)
            self->setError(joinErrorText(e, email));
    } catch (...) {
        if (self)
            self->setError(displayText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

QString ChurchMembership::joinErrorText(const Error &e, const QString &email)
{
    const QString &code = e.code();
    // The address is named because a code is tied to it: the right code fails for someone signed
    // in with another address.
    if (code == QLatin1String(codes::InvalidInvitationCode))
        return QStringLiteral("That code is not the one sent to %1 for this church. Check it, and that you signed "
                              "in with the invited address, or ask an admin of the church for a new code.")
            .arg(email);
    if (code == QLatin1String(codes::ExpiredInvitationCode))
        return QStringLiteral("That invitation code has expired. Ask an admin of the church for a new code.");
    return e.displayText();
}

// ----- leave and switch --------------------------------------------------

void ChurchMembership::leaveChurch(bool removeMembership)
{
    const std::optional<User> user = m_state->currentUser();
    if (!user) {
        setError(QStringLiteral("Not signed in."));
        return;
    }
    const QString churchId = m_state->activeChurchId();
    if (churchId.isEmpty()) {
        setError(QStringLiteral("No church to leave."));
        return;
    }
    // The user and the church are copied now and handed to the dialog's callback, so continuing
    // acts on the church that was active when the question was asked.
    const QString uid = user->uid;
    m_state->confirm(removeMembership ? QStringLiteral("Leave this church?") : QStringLiteral("Switch churches?"),
                     QStringLiteral("This removes your access to shared People and Sermon Calendar for this "
                                    "church.\n\nYour personal Prayer, Follow Ups, Logs, and Reviews remain in "
                                    "your account."),
                     QStringLiteral("Continue"),
                     [this, uid, churchId, removeMembership] { finishLeave(uid, churchId, removeMembership); });
}

QCoro::Task<void> ChurchMembership::finishLeave(QString uid, QString churchId, bool removeMembership)
{
    setBusy(true);
    setError(QString());

    QPointer<ChurchMembership> self(this);
    CorvaneApp *app = m_state->app();
    DocumentStore *store = app->services().store;
    FlowNotice done(app);
    try {
        // Leaving takes the membership away; switching keeps it.
        if (removeMembership) {
            // Runs before either write, so if it throws, both the active church and the membership
            // are still in place.
            auto check = requireAnotherAdmin(store, churchId, uid);
            co_await check;
        }
        // Cleared before the membership is removed, so the user's record does not point at a
        // church they no longer belong to, even if the second write fails.
        auto clear = records::clearUserChurch(store, uid);
        co_await clear;
        if (removeMembership) {
            auto remove = records::removeMember(store, churchId, uid);
            co_await remove;
        }
        done.set(QStringLiteral("Church cleared."));
        // Done before the check on `self`: the session belongs to the app and has to drop the
        // church even when this screen has gone.
        app->session()->setUser(uid);
        if (!self)
            co_return;
        // The role and the member list belong to the church just left, so neither may stay on
        // show.
        setRole(std::nullopt, false, false);
        m_state->roles()->clear();
    } catch (...) {
        if (self)
            self->setError(displayText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

// ----- the user's own role -----------------------------------------------

QCoro::Task<void> ChurchMembership::loadChurchRoleIfAny()
{
    const std::optional<User> user = m_state->currentUser();
    const QString churchId = m_state->activeChurchId();
    // With no user or no church there is nothing to read, and the role is left as it is.
    if (!user || churchId.isEmpty())
        co_return;

    // The session reads the membership record; this waits for its reading
    // of the active church.
    setCheckingRole(true);
    QPointer<ChurchMembership> self(this);
    ChurchSession *session = m_state->app()->session();
    try {
        auto read = session->readRole();
        co_await read;
        if (!self)
            co_return;
        followSessionRole();
    } catch (...) {
        if (!self)
            co_return;
        // After a failed read no role is shown rather than the earlier one. The error line is not
        // touched.
        setRole(std::nullopt, false, false);
    }
    // Lowered after the role is set, so the texts go from "Checking…" straight to the result
    // without showing the earlier role in between.
    setCheckingRole(false);
}

void ChurchMembership::followSessionRole()
{
    // Copies what the session already holds and reads nothing from the store, so it can be called
    // whenever the session's role changes.
    const ChurchSession *session = m_state->app()->session();
    const ChurchRole &r = session->role();
    // A record whose role is not text reads as no role.
    if (session->roleState() != ChurchSession::RoleState::Ready || r.unreadable) {
        setRole(std::nullopt, false, false);
        return;
    }
    // The strongest role comes first: a record with both flags gives "admin", one with neither
    // gives "member", and no record gives nullopt, which churchRole() returns as an empty string.
    std::optional<QString> role = r.isAdmin    ? QStringLiteral("admin")
                                  : r.isPastor ? QStringLiteral("pastor")
                                  : r.exists   ? std::optional<QString>(QStringLiteral("member"))
                                               : std::nullopt;
    setRole(std::move(role), r.isAdmin, r.isPastor);
}

} // namespace corvane
