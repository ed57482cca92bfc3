/*
 * Trims, lower-cases and splits text around one white space test, so trimming and word splitting
 * agree on where a gap is. The views from trimView and wordsOf point into the caller's text and
 * must not outlive it; the QString results are copies.
 */
#include "common/text.h"

#include "platform/store/value.h"

namespace corvane {

bool isTrimSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    return u == 0x85 || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029
           || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

QStringView trimView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimSpace(text[begin]))
        ++begin;
    // Stops at begin, not 0: in text that is all white space both ends have met, and the result is
    // an empty view.
    while (end > begin && isTrimSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimText(QStringView text) { return trimView(text).toString(); }

QString lowerText(QStringView text) { return text.toString().toLower(); }

QString trimLower(QStringView text) { return lowerText(trimView(text)); }

QList<QStringView> wordsOf(QStringView text)
{
    QList<QStringView> words;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        while (i < n && isTrimSpace(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isTrimSpace(text[i]))
            ++i;
        // After trailing white space start equals n, so no empty word is added: " a b " gives "a"
        // and "b".
        if (i > start)
            words.append(text.sliced(start, i - start));
    }
    return words;
}

std::optional<QString> trimmedString(const QVariant &value)
{
    if (value::kindOf(value) != value::Kind::String)
        return std::nullopt;
    return trimText(value.toString());
}

QVariant textOrNull(const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); }

QVariant textOrNull(const std::optional<QString> &text) { return text ? textOrNull(*text) : QVariant(); }

} // namespace corvane
