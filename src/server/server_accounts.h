#pragma once

#include "platform/clock.h"
#include "platform/identity/smtp_client.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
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
    smtp::Settings smtp = {};
    QString mailFrom = QStringLiteral("Corvane <no-reply@corvane.local>");
    QString resetLink = {}; // the token is appended; empty: the app's own link
    int resetTokenLifetimeSecs = 3600;
    // Reset mails asked for one address (known or not) in an hour, at most.
    int resetsPerAddressPerHour = 3;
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

// A sign-in under way (see beginSignIn).
struct SignInAttempt {
    QString email;
    QString key;       // the address in lower case
    qint64 id = 0;     // its row, counted as a failure until it succeeds
    qint64 waitMicros = 0;
};

// Failed sign-ins for one address within the window slow its next ones down:
// from the SlowAfter-th on, each waits 1 s, then twice as long as the one
// before, at most MaxWaitSecs, before its password is checked. A wait, never a
// refusal: the owner who types the right password gets in after it.
namespace signin {
inline constexpr int WindowSecs = 15 * 60;
inline constexpr int SlowAfter = 5;
inline constexpr int MaxWaitSecs = 20;
// How long an attempt waits when `failures` attempts for the address (ended
// or still running) came before it within the window.
inline qint64 waitMicros(qint64 failures)
{
    if (failures < SlowAfter)
        return 0;
    const qint64 shift = std::min<qint64>(failures - SlowAfter, 30);
    return std::min<qint64>(qint64(1) << shift, MaxWaitSecs) * 1000 * 1000;
}
} // namespace signin

struct SessionInfo {
    QString uid;
    QString email;
    std::optional<QString> displayName;
    QString token; // the session's token; the server keeps only its hash
};

// Accounts of the team server, in PostgreSQL: the same e-mail and password
// rules and Argon2id hashes as accounts on one machine, and sessions as opaque
// tokens of which only a hash is stored, each with an expiry, revocable.
//
// Unlike accounts on one machine, nobody learns here which addresses have an
// account: a sign-in with an unknown address fails as a wrong password does
// ("invalid-credential", after as much work), and a reset mail asked for one
// is answered as for any other (no mail goes out). Failed sign-ins slow the
// address down (signin::waitMicros) instead of locking it; reset mails are
// limited per address, known or not. What these limits keep is in
// PostgreSQL, shared by every server on the database and pruned as it ages.
//
// Not thread-safe: the server keeps one per worker thread, each with its own
// PgConnection, and never runs these on the socket thread (Argon2id is slow on
// purpose). Failures: corvane::Error with the codes and texts of local accounts
// ("invalid-email", "weak-password", "email-already-in-use", "user-not-found",
// "too-many-requests", "invalid-action-code"), "invalid-credential", or the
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

    // The password is hashed before the address is looked up: a taken
    // address takes as long to answer as a free one.
    SessionInfo signUp(const QString &email, const QString &password);
    // A sign-in starts: the attempt is recorded (counted as a failure until
    // it succeeds, so attempts at once count too) and says how long it is to
    // wait before finishSignIn. The server waits on its event loop, holding
    // no thread.
    SignInAttempt beginSignIn(const QString &email);
    SessionInfo finishSignIn(const SignInAttempt &attempt, const QString &password);
    // Both, without the wait (the operator's tools, tests).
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
    // that carries it; for an address without an account, a mail with no
    // recipient (`to` empty: nothing is sent), the same answer. Fails before
    // anything is sent, alike for any address: no mail server set up,
    // "too-many-requests" past resetsPerAddressPerHour.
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
    void clearFailures(const QString &key);
    // A hash of no one's password, checked against when the address has no
    // account, so that the answer takes as long.
    const QByteArray &decoyHash();
    SessionInfo startSession(const QString &uid);

    PgConnection &m_db;
    AccountsConfig m_config;
    QByteArray m_decoyHash;
};

} // namespace corvane::server
