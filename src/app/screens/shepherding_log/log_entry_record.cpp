/*
 * Converts log entries between stored documents and the LogEntry struct, and answers searches on
 * them. Reading fills gaps with fallbacks, sets aside day and creation values that could not be
 * read, and ends by building the lower-case search keys. Writing puts the set-aside values back
 * over the fallbacks, so reading and writing an entry leaves them as stored.
 */
#include "log_entry_record.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/store/value.h"

namespace corvane::shepherding {

namespace {
QString textOf(const QVariantMap &data, const QString &key)
{
    const QVariant v = data.value(key);
    return value::isNull(v) ? QString() : v.toString();
}
} // namespace

LogEntry LogEntry::fromDoc(const DocumentSnapshot &doc, qint64 now) { return fromData(doc.id(), doc.data, now); }

LogEntry LogEntry::fromData(const QString &docId, const QVariantMap &data, qint64 now)
{
    LogEntry e;
    e.docId = docId;
    e.id = textOf(data, QStringLiteral("id"));
    // A document without an id field takes the document's own id, which toFirestore() then writes
    // out.
    if (e.id.isEmpty())
        e.id = docId;
    e.personId = textOf(data, QStringLiteral("personId"));
    e.name = textOf(data, QStringLiteral("name"));
    e.kind = textOf(data, QStringLiteral("kind"));
    e.note = textOf(data, QStringLiteral("note"));
    const dates::StoredDate when = dates::readDateField(data, QStringLiteral("when"), now);
    const dates::StoredDate created = dates::readDateField(data, QStringLiteral("createdAt"), now);
    // Falls back to the creation time just read, so created has to be read first.
    const dates::StoredDate updated = dates::readDateField(data, QStringLiteral("updatedAt"), created.micros);
    e.when = when.micros;
    e.createdAt = created.micros;
    e.updatedAt = updated.micros;
    if (when.unreadable.isValid())
        e.kept.insert(QStringLiteral("when"), when.unreadable);
    if (created.unreadable.isValid())
        e.kept.insert(QStringLiteral("createdAt"), created.unreadable);
    // Only a stored true marks it; no other kind is ever written.
    const QVariant priv = data.value(QStringLiteral("isPrivate"));
    // The type is checked because toBool() alone would also turn a stored 1 or the text "true"
    // into true.
    e.isPrivate = priv.metaType().id() == QMetaType::Bool && priv.toBool();
    e.computeKeys();
    return e;
}

QVariantMap LogEntry::toFirestore() const
{
    QVariantMap out{
        {QStringLiteral("id"), id},
        {QStringLiteral("personId"), personId},
        {QStringLiteral("name"), name},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("note"), note},
        {QStringLiteral("when"), value::fromTimestamp({when})},
        {QStringLiteral("isPrivate"), isPrivate},
        {QStringLiteral("createdAt"), value::fromTimestamp({createdAt})},
        {QStringLiteral("updatedAt"), value::fromTimestamp({updatedAt})},
    };
    // Runs last, as insert() replaces the fallback timestamp under the same name. Code that sets a
    // new day must drop its entry from kept, or the old value is written again.
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

void LogEntry::computeKeys()
{
    // matches() reads only these copies, so they need computing again after name, kind or note
    // changes.
    nameLower = lowerText(name);
    kindLower = lowerText(kind);
    noteLower = lowerText(note);
}

QDate LogEntry::day() const { return dates::fromMicros(when).date(); }

bool LogEntry::matches(const QString &queryLower) const
{
    return queryLower.isEmpty() || nameLower.contains(queryLower) || noteLower.contains(queryLower)
           || kindLower.contains(queryLower);
}

CollectionRef logEntriesOf(const QString &uid)
{
    return collection({QStringLiteral("users"), uid, QStringLiteral("shepherding_logs")});
}

} // namespace corvane::shepherding
