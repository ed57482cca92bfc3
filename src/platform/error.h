#pragma once

#include <QString>
#include <exception>
#include <string>

namespace corvane {

// The one family of failures the app deals in. Every failure a user can see is
// one of three kinds, each with its own way of turning into text:
//  - State:     a state check the app makes itself      -> "Bad state: " + message
//  - Exception: any other failure the app raises         -> "Exception: " + message
//  - Service:   a failure of the store, identity or HTTP -> its own text, unchanged;
//               it also carries a code such as "not-found" or "wrong-password".
class Error : public std::exception {
public:
    enum class Kind { State, Exception, Service };

    static Error state(const QString &message);
    static Error exception(const QString &message);
    static Error service(const QString &code, const QString &text);

    Kind kind() const { return m_kind; }
    // The service error's code ("not-found", "invalid-argument", ...); empty for
    // the app's own failures.
    const QString &code() const { return m_code; }
    // The message without any prefix.
    const QString &message() const { return m_message; }
    // What a screen shows for this failure.
    QString displayText() const;

    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Error(Kind kind, QString code, QString message);
    Kind m_kind;
    QString m_code;
    QString m_message;
    std::string m_what;
};

// Store and identity codes used across the platform.
namespace codes {
inline constexpr auto InvalidArgument = "invalid-argument";
inline constexpr auto NotFound = "not-found";
inline constexpr auto AlreadyExists = "already-exists";
inline constexpr auto FailedPrecondition = "failed-precondition";
inline constexpr auto PermissionDenied = "permission-denied";
inline constexpr auto Unavailable = "unavailable";
inline constexpr auto DataLoss = "data-loss";
inline constexpr auto Internal = "internal";
inline constexpr auto Cancelled = "cancelled";
inline constexpr auto DeadlineExceeded = "deadline-exceeded";
inline constexpr auto ResourceExhausted = "resource-exhausted";
// Joining a church on a team server with an invitation code that is not the
// one sent to the account's address there, or one that has expired.
inline constexpr auto InvalidInvitationCode = "invalid-invitation-code";
inline constexpr auto ExpiredInvitationCode = "expired-invitation-code";
}

// Turns any caught failure into the text a screen shows. Non-Error exceptions
// show their what() text; an unknown throw shows "Exception: unknown error".
QString displayText(std::exception_ptr failure);

} // namespace corvane
