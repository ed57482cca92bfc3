#pragma once

#include "platform/identity/identity.h"
#include "platform/remote/remote_connection.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace corvane::remote {

// Accounts on the team server, over the app's one RemoteConnection: the same
// operations, codes and texts as accounts on this machine.
//
// The session (its token and the user it belongs to) is kept in sessionFile,
// readable only by its owner, so a sign-in lasts across starts; the user is
// known at once from that file, and the server is asked to resume the session
// on every (re)connect. A session the server no longer knows (expired,
// revoked, or its password reset) signs the user out. With a saved session,
// the first state delivered waits for the server's answer to the resume (at
// most SettleMs), so the app does not start on a session that is already over.
// Lives on the thread that created it.
class RemoteIdentity final : public QObject, public Identity {
    Q_OBJECT
public:
    static constexpr int SettleMs = 3000;

    RemoteIdentity(std::shared_ptr<RemoteConnection> connection, QString sessionFile, QObject *parent = nullptr);
    ~RemoteIdentity() override;

    std::optional<User> currentUser() const override { return m_user; }
    Subscription onAuthStateChanged(QObject *context, AuthStateCallback callback) override;

    QCoro::Task<User> signIn(QString email, QString password) override;
    QCoro::Task<User> createAccount(QString email, QString password) override;
    QCoro::Task<void> updateDisplayName(std::optional<QString> displayName) override;
    QCoro::Task<void> reload() override;
    QCoro::Task<void> sendPasswordResetEmail(QString email) override;
    QCoro::Task<void> confirmPasswordReset(QString token, QString newPassword) override;
    QCoro::Task<void> signOut() override;

    struct Listener;

private:
    static QCoro::Task<void> resumeIfAlive(QPointer<RemoteIdentity> self);
    QCoro::Task<void> resume();
    QCoro::Task<User> startSession(QString op, QString email, QString password);
    void setUser(std::optional<User> user, QString token);
    void writeSessionFile();
    void notify();
    void settle();
    void deliver(const std::shared_ptr<Listener> &listener);

    std::shared_ptr<RemoteConnection> m_connection;
    QString m_sessionFile;
    std::optional<User> m_user;
    QString m_token;
    std::vector<std::shared_ptr<Listener>> m_listeners;
    bool m_settled = true;
};

} // namespace corvane::remote
