#pragma once

#include "platform/store/document_store.h" // Subscription

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

struct User {
    QString uid;
    std::optional<QString> email;
    std::optional<QString> displayName;
    friend bool operator==(const User &, const User &) = default;
};

using AuthStateCallback = std::function<void(const std::optional<User> &)>;

// Accounts with e-mail and password.
//
// Failures are corvane::Error of kind Service with one of these codes and a
// clear text: "user-not-found", "wrong-password", "email-already-in-use",
// "invalid-email", "weak-password" (fewer than 6 characters),
// "too-many-requests", "invalid-action-code" (a reset token that is unknown,
// used or expired), "no-current-user", "internal".
class Identity {
public:
    virtual ~Identity() = default;

    // The signed-in user, or none.
    virtual std::optional<User> currentUser() const = 0;

    // First delivery: the current user or none (through the event loop, never
    // inside this call); then each sign-in and sign-out.
    virtual Subscription onAuthStateChanged(QObject *context, AuthStateCallback callback) = 0;

    virtual QCoro::Task<User> signIn(QString email, QString password) = 0;
    // Creates the account and signs it in.
    virtual QCoro::Task<User> createAccount(QString email, QString password) = 0;
    // Text, or none to clear it. The current user reads the new name at once.
    virtual QCoro::Task<void> updateDisplayName(std::optional<QString> displayName) = 0;
    // Reads the current user's record afresh.
    virtual QCoro::Task<void> reload() = 0;
    virtual QCoro::Task<void> sendPasswordResetEmail(QString email) = 0;
    // Sets a new password with the token from a reset mail; the token is used up.
    virtual QCoro::Task<void> confirmPasswordReset(QString token, QString newPassword) = 0;
    virtual QCoro::Task<void> signOut() = 0;
};

} // namespace corvane
