/*
 * Writes and removes a person's membership record in a church. Profile fields and role fields go
 * to the same document by merging, so each writer leaves the other's fields alone. Role writes,
 * direct or batched, share roleFields, which keeps the role text and the two flags in agreement.
 */
#include "records/member_records.h"

#include "common/text.h"
#include "records/store_paths.h"

namespace corvane::records {

QCoro::Task<void> writeMemberProfile(DocumentStore *store, QString churchId, UserProfile profile)
{
    QVariantMap fields = profile.data();
    // Only a null name falls back to the uid; a name that is empty but not null is stored as it
    // is.
    if (profile.name.isNull())
        fields.insert(QStringLiteral("name"), profile.uid);
    auto write = store->setMerge(StorePaths::member(churchId, profile.uid), fields);
    co_await write;
}

QString roleFor(bool isAdmin, bool isPastor)
{
    // Admin wins when both flags are set, so true and true give "admin" while isPastor is still
    // stored as true.
    return isAdmin ? QStringLiteral("admin") : isPastor ? QStringLiteral("pastor") : QStringLiteral("member");
}

MemberRoles MemberRoles::joiningAs(const User &user, bool isAdmin, bool isPastor)
{
    // Without an e-mail the field is still set, holding an empty value, so roleFields includes it
    // instead of leaving it out.
    MemberRoles r{isAdmin, isPastor, std::nullopt, user.email ? QVariant(*user.email) : QVariant(), true};
    // The e-mail stands in only when there is no display name at all. A display name of blanks
    // trims to nothing and leaves the name unset.
    const QString name = trimText(user.displayName ? *user.displayName : user.email.value_or(QString()));
    if (!name.isEmpty())
        r.name = name;
    return r;
}

namespace {
QVariantMap roleFields(const MemberRoles &roles)
{
    QVariantMap fields{{QStringLiteral("role"), roleFor(roles.isAdmin, roles.isPastor)},
                       {QStringLiteral("isAdmin"), roles.isAdmin},
                       {QStringLiteral("isPastor"), roles.isPastor},
                       {QStringLiteral("updatedAt"), serverTimestamp()}};
    if (roles.name)
        fields.insert(QStringLiteral("name"), *roles.name);
    if (roles.email)
        fields.insert(QStringLiteral("email"), *roles.email);
    // Written only on joining, so a later change of role keeps the first joining time.
    if (roles.joining)
        fields.insert(QStringLiteral("joinedAt"), serverTimestamp());
    return fields;
}
} // namespace

QCoro::Task<void> writeMemberRoles(DocumentStore *store, QString churchId, QString uid, MemberRoles roles)
{
    auto write = store->setMerge(StorePaths::member(churchId, uid), roleFields(roles));
    co_await write;
}

void addMemberRoles(WriteBatch &batch, const QString &churchId, const QString &uid, const MemberRoles &roles)
{
    // Joins the caller's batch, so the roles go out together with the caller's other writes.
    batch.set(StorePaths::member(churchId, uid), roleFields(roles), true);
}

QCoro::Task<void> removeMember(DocumentStore *store, QString churchId, QString uid)
{
    auto remove = store->remove(StorePaths::member(churchId, uid));
    co_await remove;
}

} // namespace corvane::records
