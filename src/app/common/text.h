#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>

// Text as the app reads and writes it. Every feature trims with these (never
// QString::trimmed, which keeps the byte-order mark).
namespace corvane {

// White space as the app trims it: U+0009–U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and the
// byte-order mark U+FEFF.
bool isTrimSpace(QChar c);
// The text without leading and trailing white space ("\uFEFF Ann \n" -> "Ann").
QStringView trimView(QStringView text);
QString trimText(QStringView text);
inline QString trimText(const QString &text) { return trimText(QStringView(text)); }
// Full Unicode lower-casing.
QString lowerText(QStringView text);
// Trimmed, then lower-cased (" Admin " -> "admin"): how roles and keys compare.
QString trimLower(QStringView text);
// The words of a text split on runs of white space.
QList<QStringView> wordsOf(QStringView text);

// The trimmed text of a stored string value; none for any other kind (a
// number, a map, null, a missing field).
std::optional<QString> trimmedString(const QVariant &value);

// A stored text field: the text, or null when it is empty (or none).
QVariant textOrNull(const QString &text);
QVariant textOrNull(const std::optional<QString> &text);

} // namespace corvane
