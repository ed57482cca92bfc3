#pragma once

#include "platform/identity/identity.h"
#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <optional>

namespace corvane::records {

// The user's profile record, users/{uid}, is written only through here.
// Sign-up, the sign-in gate's bootstrap, creating or joining a church and the
// profile editor write the names with writeUserProfile; each gives the fields
// it owns, the rest stay as they are (the writes merge). The church flows set
// and clear the active church. updatedAt is the store's time of each write.
struct UserProfile {
    QString uid;
    QVariant email;                   // text, or null
    QString displayName;              // "" is written as null
    QVariant name;                    // text, or null
    std::optional<QString> firstName; // written only when given; "" as null
    std::optional<QString> lastName;

    // The signed-in user as the gate and the church flows see it: e-mail and
    // display name trimmed; the name is the display name, else the e-mail,
    // else null. No first and last name.
    static UserProfile fromUser(const User &user);
    // The fields as they are written, updatedAt included.
    QVariantMap data() const;
};

QCoro::Task<void> writeUserProfile(DocumentStore *store, UserProfile profile);
// The user's active church: churchId set (joining, creating, switching) or
// removed (leaving, or being removed from that church by an admin).
QCoro::Task<void> setUserChurch(DocumentStore *store, QString uid, QString churchId);
QCoro::Task<void> clearUserChurch(DocumentStore *store, QString uid);

} // namespace corvane::records
