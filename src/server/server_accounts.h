#pragma once

#include "platform/clock.h"
#include "platform/identity/smtp_client.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::server {

class PgConnection;

struct AccountsConfig {
    // Argon2id cost; libsodium's "interactive" limits unless the operator says otherwise.
    unsigned long long pwhashOpsLimit = 2;
    size_t pwhashMemLimit = 64u * 1024u * 1024u;
    qint64 sessionLifetimeSecs = 30 * 24 * 3600;
    // Password-reset mail. Without an SMTP host, a reset cannot be sent and
    // says so.
    smtp::Settings smtp;
    QString mailFrom = QStringLiteral("Corvane <no-reply@corvane.local>");
    QString resetLink; // the token is appended; empty: the app's own link
    int resetTokenLifetimeSecs = 3600;
    // What "now" is; the system clock when none is given.
    const Clock *clock = nullptr;
};

// A password-reset mail ready to go: its token is recorded, nothing is sent.
struct ResetMail {
    QByteArray from; // the envelope sender
    QByteArray to;
    QByteArray message;
    QByteArray tokenHash; // to drop the token when the mail cannot be sent
};

struct SessionInfo {
    QString uid;
    QString email;
    std::optional<QString> displayName;
    QString token; // the session's token; the server keeps only its hash
};

// Accounts of the team server, in PostgreSQL: the same e-mail and password
// rules, failures and texts, Argon2id hashes and sign-in throttle as accounts
// on one machine, and sessions as opaque tokens of which only a hash is
// stored, each with an expiry, revocable.
//
// Not thread-safe: the server keeps one per worker thread, each with its own
// PgConnection, and never runs these on the socket thread (Argon2id is slow on
// purpose). Failures: corvane::Error with the codes and texts of local accounts
// ("invalid-email", "weak-password", "email-already-in-use", "user-not-found",
// "wrong-password", "too-many-requests", "invalid-action-code"), or the
// connection's own.
class ServerAccounts {
public:
    // Every statement that ends sessions (sign-out, revocation, a password
    // reset, an account removed) sends a NOTIFY on this channel with the
    // account's uid, so every server can end them on its open connections.
    static constexpr const char *SessionsChannel = "corvane_sessions";

    ServerAccounts(PgConnection &db, AccountsConfig config);

    // Creates the accounts' tables where they are missing.
    static void migrate(PgConnection &db);

    SessionInfo signUp(const QString &email, const QString &password);
    SessionInfo signIn(const QString &email, const QString &password);
    // none: a token that is unknown, expired or revoked.
    std::optional<SessionInfo> resume(const QString &token);
    void signOut(const QString &token);
    // Text (trimmed; empty clears it) or none. Fails "user-not-found" for an
    // account that is gone.
    void updateDisplayName(const QString &uid, const std::optional<QString> &name);
    // Mails a one-time reset token; waits for the mail server's answer, so
    // it needs a thread that runs an event loop (the server sends its mail
    // with prepareReset and dropReset instead, never on a worker).
    void sendPasswordReset(const QString &email);
    // Records a one-time reset token for the account and writes the mail
    // that carries it. Fails as sendPasswordReset does, before anything is
    // sent: an unknown account, no mail server set up.
    ResetMail prepareReset(const QString &email);
    // A mail that could not be sent: nobody got its token, so it must not
    // stay usable.
    void dropReset(const QByteArray &tokenHash);
    // Sets the new password, uses the token up, and ends every session of the
    // account.
    void confirmPasswordReset(const QString &token, const QString &newPassword);
    // Ends every session of the account; returns how many there were.
    int revokeSessions(const QString &uid);
    // Of these tokens, the ones whose sessions are still valid (not ended, not
    // expired), as given.
    QSet<QString> liveSessions(const QStringList &tokens);
    // The account with this e-mail address (any case); none when there is none.
    std::optional<QString> uidOf(const QString &email);

private:
    qint64 now() const;
    std::optional<qint64> lockedUntil(const QString &key, qint64 now);
    void recordFailure(const QString &key, qint64 now);
    void clearFailures(const QString &key);
    SessionInfo startSession(const QString &uid);

    PgConnection &m_db;
    AccountsConfig m_config;
};

} // namespace corvane::server
