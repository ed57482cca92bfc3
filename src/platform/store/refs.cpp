#include "platform/store/refs.h"

namespace corvane {
namespace {

QString segmentsProblem(const QStringList &segments, bool document)
{
    if (segments.isEmpty())
        return QStringLiteral("A path needs at least one segment.");
    if ((segments.size() % 2 == 0) != document)
        return document ? QStringLiteral("\"%1\" is not a document path.").arg(segments.join(u'/'))
                        : QStringLiteral("\"%1\" is not a collection path.").arg(segments.join(u'/'));
    for (const QString &s : segments) {
        if (s.isEmpty())
            return QStringLiteral("A path segment cannot be empty (in \"%1\").").arg(segments.join(u'/'));
        if (s.contains(u'/'))
            return QStringLiteral("A path segment cannot contain \"/\" (\"%1\").").arg(s);
        if (s == QLatin1String(".") || s == QLatin1String(".."))
            return QStringLiteral("A path segment cannot be \"%1\".").arg(s);
    }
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
    q.m_order = OrderBy{field, descending};
    return q;
}

} // namespace corvane
