/*
 * Reads follow-ups from stored fields, writes them back and answers questions about due days and
 * searches. fromData() fills gaps with fallbacks and sets the search keys last; toFirestore()
 * reverses it, restoring the raw dates held in kept. A copy made by copyWith() carries both along.
 */
#include "followup_record.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/store/value.h"

namespace corvane::followups {

namespace {
QString textOf(const QVariantMap &data, const QString &key)
{
    const QVariant v = data.value(key);
    return value::isNull(v) ? QString() : v.toString();
}
} // namespace

FollowUp FollowUp::fromDoc(const DocumentSnapshot &doc, qint64 now) { return fromData(doc.id(), doc.data, now); }

FollowUp FollowUp::fromData(const QString &docId, const QVariantMap &data, qint64 now)
{
    FollowUp f;
    f.docId = docId;
    f.id = textOf(data, QStringLiteral("id"));
    if (f.id.isEmpty())
        f.id = docId;
    f.personId = textOf(data, QStringLiteral("personId"));
    f.name = textOf(data, QStringLiteral("name"));
    f.note = textOf(data, QStringLiteral("note"));
    const dates::StoredDate due = dates::readDateField(data, QStringLiteral("dueDate"), now);
    const dates::StoredDate created = dates::readDateField(data, QStringLiteral("createdAt"), now);
    const dates::StoredDate updated = dates::readDateField(data, QStringLiteral("updatedAt"), created.micros);
    f.dueDate = due.micros;
    f.createdAt = created.micros;
    f.updatedAt = updated.micros;
    // An unreadable due date is shown as now, yet its raw value is put aside so that saving, say,
    // a tick does not overwrite it.
    if (due.unreadable.isValid())
        f.kept.insert(QStringLiteral("dueDate"), due.unreadable);
    if (created.unreadable.isValid())
        f.kept.insert(QStringLiteral("createdAt"), created.unreadable);
    // Only a stored true ticks it; no other kind is ever written.
    const QVariant completed = data.value(QStringLiteral("completed"));
    // toBool() alone would also accept the number 1 or the text "yes", hence the type check.
    f.completed = completed.metaType().id() == QMetaType::Bool && completed.toBool();
    f.computeKeys();
    return f;
}

QVariantMap FollowUp::toFirestore() const
{
    QVariantMap out{
        {QStringLiteral("id"), id},
        {QStringLiteral("personId"), personId},
        {QStringLiteral("name"), name},
        {QStringLiteral("note"), note},
        {QStringLiteral("dueDate"), value::fromTimestamp({dueDate})},
        {QStringLiteral("createdAt"), value::fromTimestamp({createdAt})},
        {QStringLiteral("updatedAt"), value::fromTimestamp({updatedAt})},
        {QStringLiteral("completed"), completed},
    };
    // Runs after the map is filled so that kept values replace the fallback timestamps. Code that
    // sets a new due date must drop its entry from kept, or the old value wins here.
    for (auto it = kept.cbegin(); it != kept.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

FollowUp FollowUp::copyWith(bool done, qint64 at) const
{
    // Name and note do not change, so the copied search keys still fit.
    FollowUp f = *this;
    f.completed = done;
    f.updatedAt = at;
    return f;
}

void FollowUp::computeKeys()
{
    // Needed again after each change of name or note; matches() reads just these keys.
    nameLower = lowerText(name);
    noteLower = lowerText(note);
}

QDate FollowUp::dueDay() const { return dates::fromMicros(dueDate).date(); }

bool FollowUp::isOverdue(const QDate &today) const { return !completed && dates::isOverdue(dueDay(), today); }

bool FollowUp::matches(const QString &queryLower) const
{
    // The comparison is case-sensitive on lowered text: "Ann" would miss "ann", so the query must
    // come lowered.
    return queryLower.isEmpty() || nameLower.contains(queryLower) || noteLower.contains(queryLower);
}

CollectionRef followUpsOf(const QString &uid) { return collection({QStringLiteral("users"), uid, QStringLiteral("followups")}); }

} // namespace corvane::followups
