#pragma once

#include "common/text.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The pure rules of the settings screen and the church records: Church IDs,
// names, and how a membership record's role is read.
namespace corvane::settings {

// The words of a text: split at runs of white space after trimming; none for
// an empty text.
QStringList splitWords(const QString &s);

// The Church ID rule: trimmed and lower-cased, every code point other than
// a–z and 0–9 becomes "_", runs of "_" shrink to one, one "_" comes off each
// end. "Grace Community Church!" → grace_community_church; "***" → "".
QString slugify(const QString &text);

// First and last name from an identity display name: the first word, and the
// words after it joined by single spaces (none with fewer than two words).
struct NameParts {
    std::optional<QString> firstName;
    std::optional<QString> lastName;
};
NameParts splitDisplayName(const QString &displayName);

// "First Last", leaving out an empty part; both trimmed first.
QString fullName(const QString &first, const QString &last);

// A membership record's standing. The role text is `role` trimmed and
// lower-cased; admin when `isAdmin` is exactly true or the role is "admin";
// pastoral access when `isPastor` is exactly true, or admin, or the role is
// "pastor".
struct MemberRole {
    std::optional<QString> role;
    bool isAdmin = false;
    bool isPastor = false;
};
// Throws corvane::Error when `role` is present and not text.
MemberRole readMemberRole(const QVariantMap &data);

// A text field of a stored record, trimmed: none when absent or null. Throws
// corvane::Error when it holds anything other than text.
std::optional<QString> textField(const QVariantMap &data, const QString &field);

} // namespace corvane::settings
