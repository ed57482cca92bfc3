/*
 * Turns stored follow-up documents into records and back, and answers due-day and search questions
 * about them. Reading fills the shared person-note fields first, then the completion state, then
 * the search keys that matches relies on. followUpKind hands these functions to NoteCollection,
 * which uses them without knowing the concrete type.
 */
#include "records/followup_record.h"

#include "platform/store/value.h"

#include "common/dates.h"

namespace corvane::followups {

namespace {
const QString DueKey = QStringLiteral("dueDate");
} // namespace

FollowUp FollowUp::fromDoc(const DocumentSnapshot &doc, qint64 now) { return fromData(doc.id(), doc.data, now); }

FollowUp FollowUp::fromData(const QString &docId, const QVariantMap &data, qint64 now)
{
    FollowUp f;
    f.dueDate = personnote::read(f, docId, data, DueKey, now);
    f.completed = personnote::isTrue(data, QStringLiteral("completed"));
    const QVariant completed = data.value(QStringLiteral("completed"));
    // A missing or non-boolean value leaves this false, so it cannot be derived by negating
    // completed.
    f.storedOpen = value::kindOf(completed) == value::Kind::Bool && !completed.toBool();
    f.computeKeys();
    return f;
}

QVariantMap FollowUp::toStore() const
{
    return personnote::write(*this, DueKey, dueDate, {{QStringLiteral("completed"), completed}});
}

FollowUp FollowUp::copyWith(bool done, qint64 at) const
{
    FollowUp f = *this;
    f.completed = done;
    // The search keys are copied unchanged, which holds because neither name nor note is edited
    // here.
    f.updatedAt = at;
    return f;
}

QDate FollowUp::dueDay() const { return dates::fromMicros(dueDate).date(); }

bool FollowUp::isOverdue(const QDate &today) const { return !completed && dates::isOverdue(dueDay(), today); }

bool FollowUp::matches(const QString &queryLower) const
{
    return queryLower.isEmpty() || nameLower.contains(queryLower) || noteLower.contains(queryLower);
}

CollectionRef followUpsOf(const QString &uid) { return collection({QStringLiteral("users"), uid, QStringLiteral("followups")}); }

RecordKind followUpKind()
{
    // The member and the field name must denote the same day: the store sorts by the field, the
    // list checks by the member.
    return RecordKind::of<FollowUp, &FollowUp::dueDate>(followUpsOf, QStringLiteral("dueDate"), false);
}

} // namespace corvane::followups
