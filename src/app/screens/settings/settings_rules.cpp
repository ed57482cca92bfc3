/*
 * Turns names, Church IDs and stored membership fields into the values the settings screen and
 * church records work with. The functions keep no state, and role reading rests on the strict text
 * reader, whose errors pass through to the caller.
 */
#include "screens/settings/settings_rules.h"

#include "platform/error.h"
#include "platform/store/value.h"

namespace corvane::settings {

QStringList splitWords(const QString &s)
{
    QStringList words;
    for (const QStringView w : wordsOf(s))
        words.append(w.toString());
    return words;
}

// "St. John's 2nd" gives st_john_s_2nd: the full stop writes "_", and the space after it adds none
// because the output already ends in one.
QString slugify(const QString &text)
{
    const QString lower = trimLower(text);
    QString out;
    out.reserve(lower.size());
    for (qsizetype i = 0; i < lower.size(); ++i) {
        // A surrogate pair is one code point.
        char32_t c = lower.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1));
            ++i;
        }
        const bool keep = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
        if (keep)
            out.append(QChar(char16_t(c)));
        else if (!out.endsWith(u'_'))
            out.append(u'_');
    }
    // Runs have already shrunk to one "_", so taking off a single character at each end is enough.
    if (out.startsWith(u'_'))
        out.remove(0, 1);
    if (out.endsWith(u'_'))
        out.chop(1);
    return out;
}

// "Mary Ann Smith" gives "Mary" and "Ann Smith"; a single word leaves the last name unset.
NameParts splitDisplayName(const QString &displayName)
{
    const QStringList words = splitWords(displayName);
    NameParts parts;
    if (!words.isEmpty())
        parts.firstName = words.first();
    if (words.size() >= 2)
        parts.lastName = words.mid(1).join(u' ');
    return parts;
}

QString fullName(const QString &first, const QString &last)
{
    QStringList parts;
    for (const QString &p : {trimText(first), trimText(last)})
        if (!p.isEmpty())
            parts.append(p);
    return parts.join(u' ');
}

// Empty text comes back as an empty string, not as none, so callers wanting a usable value must
// test for both.
std::optional<QString> textField(const QVariantMap &data, const QString &field)
{
    const QVariant v = data.value(field);
    switch (value::kindOf(v)) {
    case value::Kind::Null:
        return std::nullopt;
    case value::Kind::String:
        return trimText(v.toString());
    default:
        throw Error::exception(QStringLiteral("The field %1 is not text.").arg(field));
    }
}

MemberRole readMemberRole(const QVariantMap &data)
{
    MemberRole r;
    if (std::optional<QString> role = textField(data, QStringLiteral("role")))
        r.role = role->toLower();
    const QVariant admin = data.value(QStringLiteral("isAdmin"));
    const QVariant pastor = data.value(QStringLiteral("isPastor"));
    // The flag and the role text each suffice: `isAdmin` false with role " Admin" is still admin.
    // A number or the text "true" in the flag does not count.
    r.isAdmin = (value::kindOf(admin) == value::Kind::Bool && admin.toBool()) || r.role == QLatin1String("admin");
    r.isPastor = (value::kindOf(pastor) == value::Kind::Bool && pastor.toBool()) || r.isAdmin
                 || r.role == QLatin1String("pastor");
    return r;
}

} // namespace corvane::settings
