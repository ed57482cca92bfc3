/*
 * Turns a signed-in user into profile fields and merges them, or the active church, into
 * users/{uid}. data() decides which fields a profile write carries. Each write also stamps
 * updatedAt with the store's time.
 */
#include "records/user_records.h"

#include "common/text.h"
#include "records/store_paths.h"

namespace corvane::records {

UserProfile UserProfile::fromUser(const User &user)
{
    UserProfile p;
    p.uid = user.uid;
    const QString email = trimText(user.email.value_or(QString()));
    p.email = textOrNull(email);
    p.displayName = trimText(user.displayName.value_or(QString()));
    // displayName is already trimmed here, so one of blanks only counts as empty and the e-mail is
    // used.
    p.name = !p.displayName.isEmpty() ? QVariant(p.displayName) : textOrNull(email);
    return p;
}

QVariantMap UserProfile::data() const
{
    QVariantMap d{{QStringLiteral("email"), email},
                  {QStringLiteral("displayName"), textOrNull(displayName)},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("updatedAt"), serverTimestamp()}};
    // An unset name stays out of the map and survives the merge; one set to "" is written as null.
    if (firstName)
        d.insert(QStringLiteral("firstName"), textOrNull(*firstName));
    if (lastName)
        d.insert(QStringLiteral("lastName"), textOrNull(*lastName));
    return d;
}

QCoro::Task<void> writeUserProfile(DocumentStore *store, UserProfile profile)
{
    auto write = store->setMerge(StorePaths::user(profile.uid), profile.data());
    co_await write;
}

QCoro::Task<void> setUserChurch(DocumentStore *store, QString uid, QString churchId)
{
    auto write = store->setMerge(StorePaths::user(uid),
                                 {{QStringLiteral("churchId"), churchId}, {QStringLiteral("updatedAt"), serverTimestamp()}});
    co_await write;
}

QCoro::Task<void> clearUserChurch(DocumentStore *store, QString uid)
{
    // Leaving churchId out would keep the old church; the delete marker makes the merge remove the
    // field.
    auto write = store->setMerge(StorePaths::user(uid), {{QStringLiteral("churchId"), deleteField()},
                                                             {QStringLiteral("updatedAt"), serverTimestamp()}});
    co_await write;
}

} // namespace corvane::records
