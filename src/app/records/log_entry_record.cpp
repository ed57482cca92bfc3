/*
 * Converts shepherding log entries between stored maps and records, and extends the shared note
 * search with the kind of contact. Reading ends with computeKeys, so a fresh record can be
 * searched at once. logEntryKind passes the conversions to NoteCollection.
 */
#include "records/log_entry_record.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/store/value.h"

namespace corvane::shepherding {

namespace {
const QString WhenKey = QStringLiteral("when");
} // namespace

LogEntry LogEntry::fromDoc(const DocumentSnapshot &doc, qint64 now) { return fromData(doc.id(), doc.data, now); }

LogEntry LogEntry::fromData(const QString &docId, const QVariantMap &data, qint64 now)
{
    LogEntry e;
    e.when = personnote::read(e, docId, data, WhenKey, now);
    const QVariant kind = data.value(QStringLiteral("kind"));
    // A kind stored as a number is read as its text, so 5 becomes "5".
    e.kind = value::isNull(kind) ? QString() : kind.toString();
    e.isPrivate = personnote::isTrue(data, QStringLiteral("isPrivate"));
    e.computeKeys();
    return e;
}

QVariantMap LogEntry::toStore() const
{
    return personnote::write(*this, WhenKey, when,
                             {{QStringLiteral("kind"), kind}, {QStringLiteral("isPrivate"), isPrivate}});
}

void LogEntry::computeKeys()
{
    // The base call fills the name and note keys. Run this after each edit of kind: equality
    // compares kindLower too, so a stale key makes otherwise equal entries differ.
    PersonNote::computeKeys();
    kindLower = lowerText(kind);
}

QDate LogEntry::day() const { return dates::fromMicros(when).date(); }

bool LogEntry::matches(const QString &queryLower) const
{
    // The comparison is case-sensitive, so the caller must lower-case the query: "Visit" would not
    // find the key "visit".
    return queryLower.isEmpty() || nameLower.contains(queryLower) || noteLower.contains(queryLower)
           || kindLower.contains(queryLower);
}

CollectionRef logEntriesOf(const QString &uid)
{
    return collection({QStringLiteral("users"), uid, QStringLiteral("shepherding_logs")});
}

RecordKind logEntryKind()
{
    return RecordKind::of<LogEntry, &LogEntry::when>(logEntriesOf, QStringLiteral("when"), true);
}

} // namespace corvane::shepherding
