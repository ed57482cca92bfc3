#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What every account engine shares, so that accounts on this machine and on a
// team server behave alike: the e-mail and password checks, the failures and
// their texts, Argon2id password hashes, random ids and tokens, the sign-in
// throttle's limits, and the password-reset mail.
namespace corvane::accounts {

// ----- failures (corvane::Error of kind Service) ------------------------------
Error invalidEmail();
Error weakPassword();
Error emailInUse();
Error userNotFound();
Error wrongPassword();
Error noCurrentUser();
Error invalidActionCode();
// remainingMicros: how long the lock still lasts.
Error tooManyRequests(qint64 remainingMicros);
// "too-many-requests" for something else asked too often: `what` says what
// ("Too many sign-in attempts from this network."), then when to try again.
Error tooManyRequests(const QString &what, qint64 remainingMicros);
// A sign-in that failed, whether the address has no account or the password
// is wrong (a team server does not tell which).
Error invalidCredential();
Error internal(const QString &text);

// ----- e-mail and password -----------------------------------------------------
struct CheckedEmail {
    QString trimmed; // as stored and shown
    QString key;     // the case-insensitive key
};
// Throws invalidEmail() for anything that is not a plain address.
CheckedEmail checkEmail(const QString &email);
// Throws weakPassword() below 6 characters.
void checkPasswordStrength(const QString &password);

// ----- random values -------------------------------------------------------------
// Starts the cryptography library; false when it cannot start.
bool initCrypto();
// 20 characters of [A-Za-z0-9].
QString randomUid();
// 32 random bytes as url-safe base64 without padding (43 characters).
QByteArray randomToken();
// The form in which a session or reset token is stored (32 bytes).
QByteArray tokenHash(const QByteArray &token);

// ----- Argon2id -----------------------------------------------------------------
struct VerifyResult {
    bool matches = false;
    QByteArray newHash; // set when the stored hash used other limits
};

// Slow on purpose: run it off the thread that serves others.
class PasswordHasher {
public:
    // The limits are brought into libsodium's range.
    PasswordHasher(unsigned long long opsLimit, size_t memLimit);
    // Empty when there is not enough memory.
    QByteArray hash(const QString &password) const;
    VerifyResult verify(const QByteArray &storedHash, const QString &password) const;

    unsigned long long opsLimit() const { return m_ops; }
    size_t memLimit() const { return m_mem; }

private:
    unsigned long long m_ops;
    size_t m_mem;
};

// ----- the sign-in throttle -------------------------------------------------------
// This many failures for one e-mail within the window lock that e-mail out for
// LockoutSecs. Sign-ins whose password check is still running count as failures
// until they end, so parallel attempts cannot slip past.
inline constexpr int MaxFailedSignIns = 5;
inline constexpr int FailureWindowSecs = 5 * 60;
inline constexpr int LockoutSecs = 5 * 60;
inline constexpr qint64 MicrosPerSec = 1000 * 1000;

// Failures at or before this time no longer count.
inline qint64 failureWindowStart(qint64 nowMicros) { return nowMicros - FailureWindowSecs * MicrosPerSec; }
// When a lock taken now ends.
inline qint64 lockoutEnd(qint64 nowMicros) { return nowMicros + LockoutSecs * MicrosPerSec; }
// Whether failures within the window plus checks still running reach the limit.
inline bool reachesLimit(qint64 recentFailures, qint64 inFlight = 0)
{
    return recentFailures + inFlight >= MaxFailedSignIns;
}

// ----- the password-reset mail ------------------------------------------------------
// The complete message (headers and body) that carries a reset token to `to`;
// the link is linkBase followed by the token.
inline constexpr auto DefaultResetLink = "corvane://reset-password?token=";
QByteArray resetMail(const QString &mailFrom, const QString &to, const QByteArray &token, const QDateTime &date,
                     int lifetimeSecs, const QString &linkBase = QString::fromLatin1(DefaultResetLink));

} // namespace corvane::accounts
