/*
 * Builds document and collection references by adding or dropping path segments, decides whether a
 * path is valid, and assembles queries. Building a ref checks nothing: a bad id is held as given
 * and shows up only when invalidReason() runs the segments through the shared check. The builders
 * are const and return new values, so one ref or query can be the base of several others.
 */
#include "platform/store/refs.h"

namespace corvane {
namespace {

// Adds up the bytes without building the encoded string: "é" counts 2, "€" 3, a surrogate pair 4.
qsizetype utf8Length(const QString &s)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            n += 4;
            ++i;
        } else
            n += 3; // (a lone surrogate is stored as three bytes too)
    }
    return n;
}

QString segmentsProblem(const QStringList &segments, bool document)
{
    // Zero is even, so an empty list would otherwise pass the parity test below as a document
    // path.
    if (segments.isEmpty())
        return QStringLiteral("A path needs at least one segment.");
    // An even count names a document ("churches/c1"), an odd one a collection
    // ("churches/c1/members").
    if ((segments.size() % 2 == 0) != document)
        return document ? QStringLiteral("\"%1\" is not a document path.").arg(segments.join(u'/'))
                        : QStringLiteral("\"%1\" is not a collection path.").arg(segments.join(u'/'));
    qsizetype pathBytes = segments.size() - 1; // the slashes
    for (const QString &s : segments) {
        if (s.isEmpty())
            return QStringLiteral("A path segment cannot be empty (in \"%1\").").arg(segments.join(u'/'));
        // (A UTF-16 unit is 3 UTF-8 bytes at most: short ids need no count.)
        const qsizetype bytes = s.size() * 3 <= MaxIdBytes ? s.size() : utf8Length(s);
        if (bytes > MaxIdBytes)
            return QStringLiteral("An id is at most %1 bytes long (UTF-8); this one has %2 (\"%3…\").")
                .arg(MaxIdBytes)
                .arg(bytes)
                .arg(s.left(40));
        pathBytes += bytes;
        // path() joins with "/", so "a/b" as one id would read the same as two segments.
        if (s.contains(u'/'))
            return QStringLiteral("A path segment cannot contain \"/\" (\"%1\").").arg(s);
        if (s == QLatin1String(".") || s == QLatin1String(".."))
            return QStringLiteral("A path segment cannot be \"%1\".").arg(s);
    }
    if (pathBytes > MaxPathBytes)
        return QStringLiteral("A path is at most %1 bytes long (UTF-8); this one has %2.").arg(MaxPathBytes).arg(pathBytes);
    return {};
}

} // namespace

DocumentRef CollectionRef::doc(const QString &id) const
{
    QStringList s = m_segments;
    s.append(id);
    return DocumentRef(std::move(s));
}

DocumentRef CollectionRef::parent() const
{
    // Three segments are the fewest with a document above: "churches/c1/members" gives
    // "churches/c1".
    if (m_segments.size() < 3)
        return DocumentRef();
    return DocumentRef(m_segments.mid(0, m_segments.size() - 1));
}

QString CollectionRef::invalidReason() const { return segmentsProblem(m_segments, false); }

CollectionRef DocumentRef::collection(const QString &name) const
{
    QStringList s = m_segments;
    s.append(name);
    return CollectionRef(std::move(s));
}

CollectionRef DocumentRef::parent() const
{
    if (m_segments.isEmpty())
        return CollectionRef();
    return CollectionRef(m_segments.mid(0, m_segments.size() - 1));
}

QString DocumentRef::invalidReason() const { return segmentsProblem(m_segments, true); }

Query Query::where(const QString &field, const QVariant &equals) const
{
    Query q = *this;
    // Filters add up over chained calls; a second one on the same field does not replace the
    // first.
    q.m_filters.push_back({field, Filter::Op::Equal, equals});
    return q;
}

Query Query::whereGreaterOrEqual(const QString &field, const QVariant &value) const
{
    Query q = *this;
    q.m_filters.push_back({field, Filter::Op::GreaterOrEqual, value});
    return q;
}

Query Query::orderBy(const QString &field, bool descending) const
{
    Query q = *this;
    // Unlike a filter, a later order replaces the earlier one.
    q.m_order = OrderBy{field, descending};
    return q;
}

} // namespace corvane
