#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Invitation codes: what an admin's invitation to a church gives the invited
// address, and what the invitee types beside the Church ID to join.
//
// A code is 12 random characters of Crockford's base32 (60 bits), shown in
// three groups of four ("K7QM-2XPD-9RWT"). It is made by the server, handed
// to the admin or mailed once, and kept only as a hash bound to the church and
// the address: a code for one address or church is worth nothing for another.
// Typing is forgiving: case, spaces and dashes do not matter, and O, I and L
// read as 0, 1 and 1.
namespace corvane::server::invitations {

// How long a code stays good.
inline constexpr int LifetimeDays = 7;

// A new random code, in its shown form.
QString newCode();
// The code as typed, in the one form that is hashed: the 12 characters, or ""
// when it cannot be a code at all.
QString normalized(const QString &typed);
// The stored form of a code for this church and address (lower-case e-mail):
// 64 hex digits; "" for a code that cannot be one.
QString codeHash(const QString &churchId, const QString &emailKey, const QString &typedCode);
// Whether a typed code is the one stored (in constant time).
bool codeMatches(const QString &storedHash, const QString &churchId, const QString &emailKey,
                 const QString &typedCode);

// The mail that carries a code to the invited address (headers and body).
struct InvitationMail {
    QString mailFrom;     // "Name <address>"
    QString to;           // the invited address
    QString churchId;
    QString churchName;   // may be empty
    QString invitedBy;    // the admin's name or address
    QString code;
    QDateTime date;
};
QByteArray invitationMail(const InvitationMail &m);

} // namespace corvane::server::invitations
