#pragma once

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/identity/identity.h"
#include "platform/identity/password_hash.h"

#include <memory>

namespace corvane {

// Accounts kept on this machine, under config.resolvedDataDir():
//  - accounts.sqlite: the accounts (passwords only as Argon2id hashes), the
//    hashes of live session tokens and of password-reset tokens, and recent
//    failed sign-ins;
//  - session: the token of the signed-in session, readable only by its user,
//    so a sign-in lasts across starts;
//  - outbox/: password-reset mails as .eml files when no SMTP host is set.
//
// Password hashing runs on the thread pool; everything else runs on the thread
// that owns this object. A storage failure is reported by the operation that
// meets it ("internal", naming the file), never by the constructor.
class LocalIdentity final : public Identity {
public:
    LocalIdentity(const DeploymentConfig &config, const Clock &clock);
    ~LocalIdentity() override;

    LocalIdentity(const LocalIdentity &) = delete;
    LocalIdentity &operator=(const LocalIdentity &) = delete;

    std::optional<User> currentUser() const override;
    Subscription onAuthStateChanged(QObject *context, AuthStateCallback callback) override;

    QCoro::Task<User> signIn(QString email, QString password) override;
    QCoro::Task<User> createAccount(QString email, QString password) override;
    QCoro::Task<void> updateDisplayName(std::optional<QString> displayName) override;
    QCoro::Task<void> reload() override;
    QCoro::Task<void> sendPasswordResetEmail(QString email) override;
    QCoro::Task<void> confirmPasswordReset(QString token, QString newPassword) override;
    QCoro::Task<void> signOut() override;

    // Limits of the sign-in throttle: this many failures for one e-mail within
    // the window lock that e-mail out for LockoutSecs.
    static constexpr int MaxFailedSignIns = accounts::MaxFailedSignIns;
    static constexpr int FailureWindowSecs = accounts::FailureWindowSecs;
    static constexpr int LockoutSecs = accounts::LockoutSecs;

    class Impl;

private:
    std::shared_ptr<Impl> d;
};

} // namespace corvane
