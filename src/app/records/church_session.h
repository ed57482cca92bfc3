#pragma once

#include "platform/identity/identity.h"
#include "platform/registry/platform.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

// Who is signed in and which church is active.
struct AppScope {
    QString uid;
    std::optional<QString> churchId;
    bool hasChurch() const { return churchId && !churchId->isEmpty(); }
    friend bool operator==(const AppScope &, const AppScope &) = default;
};

// The member's standing in the active church, as its membership record
// churches/{churchId}/members/{uid} says.
struct ChurchRole {
    bool exists = false;
    // `role` trimmed and lower-cased, when it is text and not empty.
    std::optional<QString> role;
    // Admin when `isAdmin` is exactly true or the role is "admin"; pastoral
    // access when `isPastor` is exactly true, or admin, or the role is
    // "pastor".
    bool isAdmin = false;
    bool isPastor = false;
    // `role` is present and not text: the record cannot be read by the
    // settings' role rule (the role text alone stays none).
    bool unreadable = false;

    static ChurchRole fromRecord(bool exists, const QVariantMap &data);

    // What the role permits. Importing and syncing the church's people: the
    // role text is "admin". Seeing team prayer requests: the role text is
    // "admin" or "pastor". (Church settings and team roles go by isAdmin.)
    bool canSyncPeople() const { return role == QLatin1String("admin"); }
    bool canSeeTeamRequests() const { return role == QLatin1String("admin") || role == QLatin1String("pastor"); }
    friend bool operator==(const ChurchRole &, const ChurchRole &) = default;
};

// The signed-in session of the app, one for its whole life: the user, the
// active church and the member's role there, and what that role permits.
// It follows the sign-in state (one listen); the sign-in gate and the church
// flows set the scope (who works in which church); the session reads the
// user's profile record and, while a church is set, the membership record
// live. Screens take all of
// this from here: a sign-out and a change of church reach every one of them
// through changed().
class ChurchSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one session.")
    Q_PROPERTY(QString uid READ uid NOTIFY changed)
    Q_PROPERTY(QString churchId READ churchId NOTIFY changed)
    Q_PROPERTY(bool hasChurch READ hasChurch NOTIFY changed)
    Q_PROPERTY(bool isSet READ isSet NOTIFY changed)
    Q_PROPERTY(RoleState roleState READ roleState NOTIFY roleChanged)
public:
    // The membership record: no church, being read, read, or its listen
    // failed (retryRole() opens it again).
    enum class RoleState { NoChurch, Loading, Ready, Error };
    Q_ENUM(RoleState)

    // What a screen says when it needs a church and none is set.
    static const QString NoChurchText;

    explicit ChurchSession(const PlatformServices &services, QObject *parent = nullptr);

    const std::optional<AppScope> &scope() const { return m_scope; }
    bool isSet() const { return m_scope.has_value(); }
    QString uid() const { return m_scope ? m_scope->uid : QString(); }
    QString churchId() const { return m_scope && m_scope->churchId ? *m_scope->churchId : QString(); }
    bool hasChurch() const { return m_scope && m_scope->hasChurch(); }

    // The signed-in user as the identity service has it now (its display
    // name follows a profile edit at once), or none.
    std::optional<User> user() const;
    // The uid the sign-in listen last delivered ("" when signed out): the
    // owner of the user's own records. Known before the gate sets the scope.
    QString signedInUid() const { return m_signedInUid; }
    // The user's profile record users/{uid}, read live while a user is set
    // (or the sign-in gate asks for it): its `name` trimmed ("" when it has
    // none), and its church: `churchId` trimmed, none when the record has no
    // text there or cannot be read.
    QString profileName() const { return m_profileName; }
    const std::optional<QString> &profileChurchId() const { return m_profileChurchId; }
    // Reads the profile of `uid` from now on (the sign-in gate, once the
    // user's records are in place; setting a user does it too).
    void listenProfile(const QString &uid);
    // The profile's name, else the display name, else the e-mail.
    QString userName() const;

    RoleState roleState() const { return m_roleState; }
    // The role as last read; a blank role without a church or before the
    // first reading.
    const ChurchRole &role() const { return m_role; }
    bool canSyncPeople() const { return m_role.canSyncPeople(); }
    bool canSeeTeamRequests() const { return m_role.canSeeTeamRequests(); }

    void setUser(const QString &uid);
    void setChurch(const QString &uid, const QString &churchId);
    void clear();
    // Opens the membership record's listen again when it failed.
    void retryRole();
    // Reads the membership record now (a screen that opens takes the role
    // as it is, not as the listen last told it) and sets the role from it.
    // Fails as the read fails; ends at once without a church.
    QCoro::Task<void> readRole();

signals:
    // Who or where changed.
    void changed();
    // Someone signed in or out (signedInUid()).
    void signedInChanged();
    // The membership record was read (or the church went).
    void roleChanged();
    // The profile record of `uid` was read (or could not be).
    void profileRead(const QString &uid);

private:
    void set(std::optional<AppScope> scope);
    void followRole();
    void onProfile(const QString &uid, const QString &name, std::optional<QString> churchId);
    void setRole(RoleState state, ChurchRole role);

    PlatformServices m_services;
    Subscription m_authListen;
    QString m_signedInUid;
    std::optional<AppScope> m_scope;
    QString m_profileUid;
    QString m_profileName;
    std::optional<QString> m_profileChurchId;
    Subscription m_profileListen;
    Subscription m_roleListen;
    RoleState m_roleState = RoleState::NoChurch;
    ChurchRole m_role;
};

} // namespace corvane
