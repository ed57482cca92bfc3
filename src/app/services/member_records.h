#pragma once

#include "services/user_records.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace corvane::records {

// A user's membership record in a church, churches/{churchId}/members/{uid},
// is written only through here. Each flow gives the fields it owns; the rest
// stay as they are (the writes merge). updatedAt is the store's time of each
// write.

// The names the member list shows, as the user's profile has them (the
// sign-in gate's bootstrap, the profile editor); a profile without a name
// shows the uid.
QCoro::Task<void> writeMemberProfile(DocumentStore *store, QString churchId, UserProfile profile);

// The member's roles (joining or creating a church, an admin's change), with
// the name and e-mail when given. Joining also stamps joinedAt.
struct MemberRoles {
    bool isAdmin = false;
    bool isPastor = false;
    std::optional<QString> name = std::nullopt;
    std::optional<QVariant> email = std::nullopt; // text or null
    bool joining = false;

    // `user` joining with these roles: the e-mail (or null) and the display
    // name, else the e-mail, as the name when it is not blank.
    static MemberRoles joiningAs(const User &user, bool isAdmin, bool isPastor);
};
QCoro::Task<void> writeMemberRoles(DocumentStore *store, QString churchId, QString uid, MemberRoles roles);
// The same write as one operation of a batch (a church is created together
// with its first admin).
void addMemberRoles(WriteBatch &batch, const QString &churchId, const QString &uid, const MemberRoles &roles);

// The membership ends (leaving, or removed by an admin).
QCoro::Task<void> removeMember(DocumentStore *store, QString churchId, QString uid);

} // namespace corvane::records
