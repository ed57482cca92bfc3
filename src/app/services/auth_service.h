#pragma once

#include "platform/identity/identity.h"

namespace corvane {

// The app's door to the identity service.
class AuthService {
public:
    explicit AuthService(Identity *identity) : m_identity(identity) {}

    Subscription authStateChanges(QObject *context, AuthStateCallback callback) const
    {
        return m_identity->onAuthStateChanged(context, std::move(callback));
    }
    std::optional<User> currentUser() const { return m_identity->currentUser(); }
    QCoro::Task<User> signInWithEmailPassword(QString email, QString password);
    // Signs out of the identity service; a failure reaches the caller. (There
    // is no third-party sign-in client on the desktop to sign out of.)
    QCoro::Task<void> signOut();

private:
    Identity *m_identity;
};

} // namespace corvane
