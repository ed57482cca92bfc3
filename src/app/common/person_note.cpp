/*
 * Converts the shared fields between a stored map and a record without losing a day or creation
 * date it could not read. read() fills the record with substitutes for such dates and sets the
 * stored values aside; write() puts them back over the substitutes. Neither sets the search keys,
 * so computeKeys() has to follow a read or a change of name or note.
 */
#include "common/person_note.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/store/value.h"

namespace corvane {

void PersonNote::computeKeys()
{
    nameLower = lowerText(name);
    noteLower = lowerText(note);
}

namespace personnote {

namespace {

QString textOf(const QVariantMap &data, const QString &key)
{
    const QVariant v = data.value(key);
    return value::isNull(v) ? QString() : v.toString();
}

} // namespace

qint64 read(PersonNote &r, const QString &docId, const QVariantMap &data, const QString &dayKey, qint64 now)
{
    const QString createdKey = QStringLiteral("createdAt");
    r.docId = docId;
    r.id = textOf(data, QStringLiteral("id"));
    if (r.id.isEmpty())
        r.id = docId;
    r.personId = textOf(data, QStringLiteral("personId"));
    r.name = textOf(data, QStringLiteral("name"));
    r.note = textOf(data, QStringLiteral("note"));
    const dates::StoredDate day = dates::readDateField(data, dayKey, now);
    const dates::StoredDate created = dates::readDateField(data, createdKey, now);
    r.createdAt = created.micros;
    // Needs the creation time read above as its fallback. An unreadable update time is not put in
    // `kept`.
    r.updatedAt = dates::readDateField(data, QStringLiteral("updatedAt"), created.micros).micros;
    const QVariant storedDay = data.value(dayKey);
    // Readability is tested first: a value that gives no instant is None whatever its kind.
    r.dayStored = !dates::readStoredInstant(storedDay)                 ? PersonNote::DayStored::None
                  : value::kindOf(storedDay) == value::Kind::Timestamp ? PersonNote::DayStored::Timestamp
                                                                       : PersonNote::DayStored::Text;
    // The record may have been filled before; an old entry would be written back over a good date.
    r.kept.clear();
    if (day.unreadable.isValid())
        r.kept.insert(dayKey, day.unreadable);
    if (created.unreadable.isValid())
        r.kept.insert(createdKey, created.unreadable);
    return day.micros;
}

QVariantMap write(const PersonNote &r, const QString &dayKey, qint64 day, QVariantMap extra)
{
    extra.insert(QStringLiteral("id"), r.id);
    extra.insert(QStringLiteral("personId"), r.personId);
    extra.insert(QStringLiteral("name"), r.name);
    extra.insert(QStringLiteral("note"), r.note);
    extra.insert(dayKey, value::fromTimestamp({day}));
    extra.insert(QStringLiteral("createdAt"), value::fromTimestamp({r.createdAt}));
    extra.insert(QStringLiteral("updatedAt"), value::fromTimestamp({r.updatedAt}));
    // Last, so that the stored value replaces the substitute inserted above under the same key.
    for (auto it = r.kept.cbegin(); it != r.kept.cend(); ++it)
        extra.insert(it.key(), it.value());
    return extra;
}

bool isTrue(const QVariantMap &data, const QString &key)
{
    const QVariant v = data.value(key);
    // The type is tested too, because toBool() alone would also take the number 1 for true.
    return v.metaType().id() == QMetaType::Bool && v.toBool();
}

} // namespace personnote

} // namespace corvane
