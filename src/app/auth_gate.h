#pragma once

#include "platform/identity/identity.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

class CorvaneApp;

// The sign-in gate: decides the root screen from the identity state and the
// user profile record, and keeps the app scope in step with them.
class AuthGate : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
public:
    enum class Phase {
        WaitingForIdentity, // centred progress
        SignedOut,          // the sign-in screen
        Migrating,          // progress + "Refreshing account details…"
        Bootstrapping,      // centred progress
        WaitingForProfile,  // centred progress
        Home,               // the home screen: the profile names a church
        Settings,           // the settings screen: no church
    };
    Q_ENUM(Phase)

    explicit AuthGate(QObject *parent = nullptr);
    ~AuthGate() override;

    Phase phase() const { return m_phase; }

    // For hosts without QML (tests): start on this shell.
    void start(CorvaneApp *app);

    void classBegin() override {}
    void componentComplete() override;

    static QCoro::Task<void> runOneTimeProfileReauthMigration(CorvaneApp *app);
    static QCoro::Task<void> ensureUserProfileAndMembership(CorvaneApp *app, User user);

signals:
    void phaseChanged();

private:
    void onUser(const std::optional<User> &user);
    QCoro::Task<void> signedIn(User user, quint64 generation);
    void setPhase(Phase phase);
    void listenProfile(const QString &uid, quint64 generation);
    void onProfile(const QString &uid, std::optional<QString> churchId, quint64 generation);

    CorvaneApp *m_app = nullptr;
    Phase m_phase = Phase::WaitingForIdentity;
    quint64 m_generation = 0;
    bool m_delivered = false; // the identity state has been delivered once
    Subscription m_authListen;
    // The session's readings of the profile this gate waits for.
    QMetaObject::Connection m_profileListen;
};

} // namespace corvane
