/*
 * Follows one scope, a user with or without a church, and keeps two live reads in step with it:
 * the user's profile and the member record that holds the role. setUser(), setChurch() and clear()
 * all change the scope through set(), which restarts a read only when its subject changed or the
 * profile read has stopped. Role results pass through setRole(), profile results through
 * onProfile(). The signed-in uid is tracked separately, straight from the identity service.
 */
#include "records/church_session.h"

#include "common/text.h"
#include "platform/store/value.h"
#include "records/store_paths.h"

#include <QPointer>

namespace corvane {

const QString ChurchSession::NoChurchText =
    QStringLiteral("No church selected. Go to Settings → Church to join or create a church.");

ChurchRole ChurchRole::fromRecord(bool exists, const QVariantMap &data)
{
    ChurchRole r;
    r.exists = exists;
    const QVariant role = data.value(QStringLiteral("role"));
    const value::Kind kind = value::kindOf(role);
    if (kind == value::Kind::String) {
        if (const QString text = trimLower(role.toString()); !text.isEmpty())
            r.role = text;
    } else if (role.isValid() && kind != value::Kind::Null) {
        // A role of another kind, such as a number, is marked; a missing, null or blank one just
        // leaves the default.
        r.unreadable = true;
    }
    const QVariant admin = data.value(QStringLiteral("isAdmin"));
    const QVariant pastor = data.value(QStringLiteral("isPastor"));
    // A flag counts only when stored as a Bool, so the text "true" grants nothing. isAdmin is
    // settled first because an admin is also a pastor: role " Admin " sets both.
    r.isAdmin = (value::kindOf(admin) == value::Kind::Bool && admin.toBool()) || r.role == QLatin1String("admin");
    r.isPastor = (value::kindOf(pastor) == value::Kind::Bool && pastor.toBool()) || r.isAdmin
                 || r.role == QLatin1String("pastor");
    return r;
}

ChurchSession::ChurchSession(const PlatformServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
    // Taken before listening, so a callback that names the same user raises no signal.
    if (const std::optional<User> u = services.identity->currentUser())
        m_signedInUid = u->uid;
    m_authListen = services.identity->onAuthStateChanged(this, [this](const std::optional<User> &u) {
        const QString uid = u ? u->uid : QString();
        if (uid == m_signedInUid)
            return;
        m_signedInUid = uid;
        emit signedInChanged();
    });
}

std::optional<User> ChurchSession::user() const { return m_services.identity->currentUser(); }

QString ChurchSession::userName() const
{
    if (!m_profileName.isEmpty())
        return m_profileName;
    const std::optional<User> u = user();
    if (!u)
        return {};
    QString name = trimText(u->displayName.value_or(QString()));
    if (name.isEmpty())
        name = trimText(u->email.value_or(QString()));
    return name;
}

void ChurchSession::setUser(const QString &uid)
{
    if (m_scope && m_scope->uid == uid && !m_scope->churchId)
        return;
    set(AppScope{uid, std::nullopt});
}

void ChurchSession::setChurch(const QString &uid, const QString &churchId)
{
    if (m_scope && m_scope->uid == uid && m_scope->churchId == churchId)
        return;
    set(AppScope{uid, churchId});
}

void ChurchSession::clear()
{
    m_profileListen.cancel();
    m_profileUid.clear();
    m_profileName.clear();
    m_profileChurchId.reset();
    // The profile is dropped even without a scope, but changed() is then not emitted.
    if (!m_scope)
        return;
    set(std::nullopt);
}

void ChurchSession::listenProfile(const QString &uid)
{
    m_profileListen.cancel();
    // Listening again for the same user keeps the last name and church until a new reading
    // arrives.
    if (uid != m_profileUid) {
        m_profileName.clear();
        m_profileChurchId.reset();
    }
    m_profileUid = uid;
    // A failed read keeps the last name and passes no church; profileRead still goes out, so
    // whoever waits for it is not left hanging.
    m_profileListen = m_services.store->listen(
        StorePaths::user(uid), this,
        [this, uid](const DocumentSnapshot &snap) {
            // None means no record or no text field; a blank field gives an empty string instead.
            std::optional<QString> churchId;
            const QVariant v = snap.data.value(QStringLiteral("churchId"));
            if (snap.exists && value::kindOf(v) == value::Kind::String)
                churchId = trimText(v.toString());
            onProfile(uid, trimmedString(snap.data.value(QStringLiteral("name"))).value_or(QString()),
                      std::move(churchId));
        },
        [this, uid](const Error &) { onProfile(uid, m_profileName, std::nullopt); });
}

void ChurchSession::onProfile(const QString &uid, const QString &name, std::optional<QString> churchId)
{
    m_profileName = name;
    m_profileChurchId = std::move(churchId);
    emit profileRead(uid);
}

void ChurchSession::set(std::optional<AppScope> scope)
{
    // Worked out before m_scope is replaced, as it compares old with new. Church ids compare
    // trimmed, so "c1" and " c1 " keep the same role read.
    const bool otherMember = !m_scope || !scope || m_scope->uid != scope->uid
                             || trimText(churchId()) != trimText(scope->churchId.value_or(QString()));
    m_scope = std::move(scope);
    if (m_scope && (m_profileUid != m_scope->uid || !m_profileListen.isActive()))
        listenProfile(m_scope->uid);
    if (otherMember)
        followRole();
    emit changed();
}

void ChurchSession::followRole()
{
    // Cancelled first, so the old church's read cannot set the role after the switch.
    m_roleListen.cancel();
    const QString church = trimText(churchId());
    if (church.isEmpty()) {
        setRole(RoleState::NoChurch, {});
        return;
    }
    // A reading for the last church must not stand for this one.
    setRole(RoleState::Loading, {});
    m_roleListen = m_services.store->listen(
        StorePaths::member(church, uid()), this,
        [this](const DocumentSnapshot &snap) { setRole(RoleState::Ready, ChurchRole::fromRecord(snap.exists, snap.data)); },
        [this](const Error &) { setRole(RoleState::Error, {}); });
}

void ChurchSession::retryRole()
{
    // In the other states a read is in place or there is no church, so nothing is restarted.
    if (m_roleState == RoleState::Error)
        followRole();
}

QCoro::Task<void> ChurchSession::readRole()
{
    // The session may be destroyed or change scope during the wait, so the pointer, church and
    // member are noted now and compared afterwards.
    QPointer<ChurchSession> self(this);
    const QString church = trimText(churchId());
    const QString member = uid();
    if (church.isEmpty())
        co_return;
    auto read = m_services.store->get(StorePaths::member(church, member));
    const DocumentSnapshot snap = co_await read;
    // Another church or user meanwhile: that one's listen reads its role.
    if (!self || trimText(churchId()) != church || uid() != member)
        co_return;
    setRole(RoleState::Ready, ChurchRole::fromRecord(snap.exists, snap.data));
}

void ChurchSession::setRole(RoleState state, ChurchRole role)
{
    // The live read and readRole() can bring the same record; roleChanged() goes out only for the
    // first.
    if (state == m_roleState && role == m_role)
        return;
    m_roleState = state;
    m_role = std::move(role);
    emit roleChanged();
}

} // namespace corvane
