/*
 * Writes and removes one member's document in a church, building each write as a field map sent
 * through setMerge. A field left out of the map keeps its stored value, which is how the optional
 * role fields work. The coroutines take their strings and records by value, so their own copies
 * last across the co_await.
 */
#include "services/member_records.h"

#include "common/text.h"
#include "screens/settings/settings_rules.h"
#include "services/firestore_paths.h"

namespace corvane::records {

QCoro::Task<void> writeMemberProfile(DocumentStore *store, QString churchId, UserProfile profile)
{
    QVariantMap fields = profile.data();
    if (profile.name.isNull())
        fields.insert(QStringLiteral("name"), profile.uid);
    auto write = store->setMerge(FirestorePaths::member(churchId, profile.uid), fields);
    co_await write;
}

// The e-mail is set even for a user without one, holding null, so the write stores that null
// instead of leaving the old value. The e-mail stands in for the name only when the display name
// is unset; one that is set but blank gives no name.
MemberRoles MemberRoles::joiningAs(const User &user, bool isAdmin, bool isPastor)
{
    MemberRoles r{isAdmin, isPastor, std::nullopt, user.email ? QVariant(*user.email) : QVariant(), true};
    const QString name = trimText(user.displayName ? *user.displayName : user.email.value_or(QString()));
    if (!name.isEmpty())
        r.name = name;
    return r;
}

QCoro::Task<void> writeMemberRoles(DocumentStore *store, QString churchId, QString uid, MemberRoles roles)
{
    QVariantMap fields{{QStringLiteral("role"), settings::roleFor(roles.isAdmin, roles.isPastor)},
                       {QStringLiteral("isAdmin"), roles.isAdmin},
                       {QStringLiteral("isPastor"), roles.isPastor},
                       {QStringLiteral("updatedAt"), serverTimestamp()}};
    if (roles.name)
        fields.insert(QStringLiteral("name"), *roles.name);
    if (roles.email)
        fields.insert(QStringLiteral("email"), *roles.email);
    if (roles.joining)
        fields.insert(QStringLiteral("joinedAt"), serverTimestamp());
    auto write = store->setMerge(FirestorePaths::member(churchId, uid), fields);
    co_await write;
}

QCoro::Task<void> removeMember(DocumentStore *store, QString churchId, QString uid)
{
    auto remove = store->remove(FirestorePaths::member(churchId, uid));
    co_await remove;
}

} // namespace corvane::records
