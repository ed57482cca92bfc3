/*
 * Three pieces of plain data fit together here: people() says who can act, fixture() gives the
 * documents in place beforehand, and cases() lists what each person tries and what must come back.
 * A case names its actor by the name that person() looks up, and its steps address paths that the
 * fixture either holds or deliberately leaves out. The links are plain strings, so a uid, path or
 * invitation code changed in one place has to be changed in the others too. Invitation hashes come
 * from the server's own codeHash, which ties the codes in the cases to the stored invitations.
 */
#pragma once

// The access rules as one table: who (outsider, member, pastor, admin, author
// of prayer requests, and a few more) does what (get, query, set, merge,
// update, create, delete) on which path, allowed or refused. The same table
// runs against the rules module on its own and against the server.

#include "platform/store/value.h"
#include "server/invitations.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace corvane::accessmatrix {

// The people of the table. Their uids are placeholders that a run against
// the server maps to the uids its accounts get.
struct Person {
    // The key that a case's "who" refers to. It has to be unique in the list, because person()
    // stops at the first match and a second entry with the same name would not be reached.
    QString name;
    // The same text appears inside fixture paths such as "churches/grace/members/uMember" and in
    // values such as createdByUid, so renaming a uid here alone would leave that person without a
    // member record or requests.
    QString uid;   // empty: not signed in
    QString email;
};

inline const QList<Person> &people()
{
    // Built on the first call and kept for the life of the program, which is why the function can
    // hand out a reference. The list is const, so callers can share it and cannot alter it for one
    // another.
    static const QList<Person> all{
        {"outsider", "uOutsider", "outsider@example.com"}, // admin of another church
        {"member", "uMember", "member@example.com"},
        {"pastor", "uPastor", "pastor@example.com"},
        {"admin", "uAdmin", "admin@example.com"},
        {"author", "uAuthor", "author@example.com"}, // a member who wrote prayer requests
        {"invitee", "uInvitee", "Invitee@Example.com"}, // invited, not yet a member
        {"latecomer", "uLate", "late@example.com"}, // invited, but the code has expired
        {"former", "uFormer", "former@example.com"}, // removed; the profile still names the church, and an
                                                     // invitation from before codes is still there
        {"anonymous", "", ""},
    };
    return all;
}

// Gives back a copy of the entry. An unknown name yields nullopt, which keeps a misspelt name
// apart from "anonymous": that one is a real entry whose uid is empty.
inline std::optional<Person> person(const QString &name)
{
    // The comparison is exact, so "Author" does not find "author". A linear scan is enough for a
    // list this short.
    for (const Person &p : people())
        if (p.name == name)
            return p;
    return std::nullopt;
}

// Turns whole seconds into microseconds, the unit handed to Timestamp: 1'700'000'000 becomes
// 1'700'000'000'000'000. The product is computed in qint64 because secs is on the left, and it
// would overflow only for values beyond roughly 9.2 million million seconds.
inline QVariant at(qint64 secs) { return value::fromTimestamp(Timestamp{secs * 1000 * 1000}); }

// The codes that came with the invitations of the table.
inline const QString InviteeCode = QStringLiteral("K7QM-2XPD-9RWT");
// This code does match its invitation, so expiry is the one thing wrong with it. That is what lets
// the latecomer's row expect "expired-invitation-code" instead of "invalid-invitation-code".
inline const QString LateCode = QStringLiteral("H3JN-8VBC-4TQA");

// The documents the table starts from, by path.
inline QMap<QString, QVariantMap> fixture()
{
    // One fixed moment shared by the starting documents, so they are the same on each run. The
    // late invitation expires at 1'700'000'100, just 100 seconds after it, while the invitee's
    // expires about 76 years after it. The expected answers therefore hold as long as the clock of
    // the run lies between those two times.
    const QVariant t = at(1'700'000'000);
    // The role and the two flags are passed separately and nothing here checks that they agree.
    // The calls below keep them consistent: admin with true and true, pastor with false and true,
    // member with false and false. A record that broke this pattern would start the table from a
    // state that its own rows refuse to let an admin write.
    auto member = [&](const QString &role, bool isAdmin, bool isPastor, const QString &name) {
        return QVariantMap{{"role", role}, {"isAdmin", isAdmin}, {"isPastor", isPastor}, {"name", name},
                           {"joinedAt", t}, {"updatedAt", t}};
    };
    // The uid also serves as the author's name. Visibility is a QVariant so that it can be left
    // out altogether, while answeredAt and answerNote are present with a null value, as in a
    // request that nobody has answered yet.
    auto request = [&](const QString &by, const QVariant &visibility, bool answered) {
        QVariantMap r{{"personId", "p1"}, {"householdId", "h1"}, {"personName", "Ada"}, {"text", "Pray"},
                      {"createdByUid", by}, {"createdByName", by}, {"answered", answered}, {"createdAt", t},
                      {"answeredAt", QVariant()}, {"answerNote", QVariant()}};
        // An invalid QVariant means no such field, not a field holding null. The "legacy" request
        // is made this way, and the table expects the pastor to read it as a team request. By
        // contrast "priv1" stores " Private " with spaces and a capital, and pastor and admin are
        // still refused, so the value has to be trimmed and compared without case.
        if (visibility.isValid())
            r.insert("visibility", visibility);
        return r;
    };
    // The code itself is not stored, only its hash, which also covers the church id and the
    // address. The id is fixed to "grace", so this helper suits invitations of that church only,
    // and the address passed in should be the one in the document's path. The former member's
    // invitation is written out by hand below because it must have neither an expiry nor a hash.
    auto invite = [&](const QString &email, const QString &code, const QVariant &expires) {
        return QVariantMap{{"email", email}, {"invitedBy", "uAdmin"}, {"invitedAt", t}, {"expiresAt", expires},
                           {"codeHash", server::invitations::codeHash("grace", email, code)}};
    };
    // The address doubles as the display name. The church is a QVariant because the people who are
    // invited but have not joined have no church in their profile.
    auto profile = [&](const QVariant &churchId, const QString &email) {
        QVariantMap p{{"email", email}, {"name", email}, {"updatedAt", t}};
        // Leaves the key out instead of storing null. The former member's profile does name
        // "grace" although no member record exists, and that person is refused throughout the
        // church, so a profile's church must not be taken as proof of membership.
        if (churchId.isValid())
            p.insert("churchId", churchId);
        return p;
    };
    // Keyed by path, so the order of entries does not matter and a path entered twice would keep
    // the later one. Each church has exactly one admin, and the rows about the last admin depend
    // on that: a second admin in "grace" would make it legitimate for uAdmin to leave. Paths such
    // as "people/p9", "prayer_requests/gone" and "churches/newchurch" have to stay absent, because
    // rows rely on their not existing.
    return {
        {"churches/grace", {{"name", "Grace"}, {"createdAt", t}, {"createdBy", "uAdmin"}}},
        {"churches/grace/members/uAdmin", member("admin", true, true, "Ann Admin")},
        {"churches/grace/members/uPastor", member("pastor", false, true, "Paul Pastor")},
        {"churches/grace/members/uMember", member("member", false, false, "Mel Member")},
        {"churches/grace/members/uAuthor", member("member", false, false, "Abe Author")},
        {"churches/grace/invites/invitee@example.com", invite("invitee@example.com", InviteeCode, at(4'102'444'800))},
        {"churches/grace/invites/late@example.com", invite("late@example.com", LateCode, at(1'700'000'100))},
        {"churches/grace/invites/former@example.com", {{"email", "former@example.com"}, {"invitedBy", "uAdmin"}}},
        {"churches/grace/people/p1", {{"name", "Ada"}, {"householdId", "h1"}}},
        {"churches/grace/config/people", {{"url", "https://sheets/x"}, {"sheetId", "x"}, {"gid", 0}}},
        {"churches/grace/prayer_requests/team1", request("uAuthor", "team", false)},
        {"churches/grace/prayer_requests/priv1", request("uAuthor", " Private ", false)},
        {"churches/grace/prayer_requests/legacy", request("uMember", QVariant(), false)},
        {"churches/grace/prayer_requests/pastorPriv", request("uPastor", "private", false)},
        {"churches/other", {{"name", "Other"}, {"createdAt", t}, {"createdBy", "uOutsider"}}},
        {"churches/other/members/uOutsider", member("admin", true, true, "Olga Outsider")},
        {"users/uAdmin", profile("grace", "admin@example.com")},
        {"users/uPastor", profile("grace", "pastor@example.com")},
        // A role in one's own profile, however it got there, grants nothing.
        {"users/uMember", [&] { QVariantMap p = profile("grace", "member@example.com"); p.insert("role", "admin"); return p; }()},
        {"users/uAuthor", profile("grace", "author@example.com")},
        {"users/uOutsider", profile("other", "outsider@example.com")},
        {"users/uInvitee", profile(QVariant(), "Invitee@Example.com")},
        {"users/uLate", profile(QVariant(), "late@example.com")},
        {"users/uFormer", profile("grace", "former@example.com")},
        {"users/uMember/followups/f1", {{"title", "Call"}, {"completed", false}}},
        {"users/uMember/settings/app", {{"theme_mode", "dark"}}},
    };
}

// The write kinds differ in what they expect to find. Create over an existing document answers
// "already-exists" and Update of a missing one "not-found", provided the caller may know. Merge
// also works where nothing exists yet, which is how joining makes a member record.
enum class Op { Get, Query, Set, Merge, Update, Create, Delete };

struct Step {
    Op op;
    // The number of segments decides what a path can mean: "churches/grace/members" has three and
    // is a collection, "churches/grace/members/uAdmin" has four and is a document. Get on the
    // first or Query on the second is refused, even for an admin.
    QString path;
    // Empty for reads and deletes. A value may also be an instruction, such as serverTimestamp()
    // or deleteField(), so the map is not necessarily what ends up stored.
    QVariantMap fields;
};

// Rows are filled in by position, so the order of these fields is part of the table's format. A
// row that needs a code must also give the refusal before it. Allowed rows write {} there, which
// makes the refusal an empty string instead of the default.
struct Case {
    QString name;
    QString who;
    // The batch is judged by its combined effect. An admin may not clear the church of a current
    // member, for example, but may do so in the batch that also removes that member.
    QList<Step> steps; // more than one: one batch
    // This is about permission, not about whether something was found: a member reading the
    // missing "people/p9" counts as allowed.
    bool allowed;
    // The answer to a refused row: "permission-denied" unless the caller may
    // learn more (a missing document they may read, a code that does not fit).
    QString refusal = QStringLiteral("permission-denied");
    // An invitation code presented with the batch (joining a church).
    QString code = {};
};

// These helpers keep each row down to a verb, a path and fields. They only build the description
// of a step and touch no store.
inline Step get(const QString &p) { return {Op::Get, p, {}}; }
inline Step query(const QString &p) { return {Op::Query, p, {}}; }
inline Step set(const QString &p, const QVariantMap &f) { return {Op::Set, p, f}; }
inline Step merge(const QString &p, const QVariantMap &f) { return {Op::Merge, p, f}; }
inline Step update(const QString &p, const QVariantMap &f) { return {Op::Update, p, f}; }
inline Step create(const QString &p, const QVariantMap &f) { return {Op::Create, p, f}; }
// Named differently from its Op because delete is a keyword. The C library also has a remove that
// takes a const char*. Inside this namespace the one here hides it, so a string literal converts
// to QString as intended. Code that merely imports this namespace with a using-directive could get
// the C function for a literal.
inline Step remove(const QString &p) { return {Op::Delete, p, {}}; }

// Each row is written against the untouched fixture, not against what earlier rows left behind.
// "member leaves" deletes uMember's record, for instance, and a later row expects that member to
// read the same record. A run therefore has to restore the documents between rows. The list is
// built anew on each call.
inline QList<Case> cases()
{
    // The last segment has to equal the church id hashed into the invitations, or the joins with a
    // correct code would be refused.
    const QString G = "churches/grace";
    const QString PR = G + "/prayer_requests";
    // Joining takes two steps in one batch: write the member record and remove this document. With
    // the right code but without the removal the join is refused, and so is the removal without
    // the join, so an invitation is used up exactly when it is redeemed. The code may be typed
    // loosely: "k7qm 2xpd 9rwt" has to count as "K7QM-2XPD-9RWT".
    const QString INV = G + "/invites/invitee@example.com";
    const QVariant now = serverTimestamp();
    // Used for a first join and for joining again. The pastor may write it over the pastor's own
    // record, which gives up pastoral access, but the last admin may not, since the church would
    // be left without one.
    const QVariantMap asMember{{"role", "member"}, {"isAdmin", false}, {"isPastor", false},
                               {"joinedAt", now}, {"updatedAt", now}};
    // Has no joinedAt, because it changes a record that already exists. It serves both for an
    // admin granting pastoral access and for an admin stepping down, which is allowed only if
    // someone else is admin once the batch is done.
    const QVariantMap asPastor{{"role", "pastor"}, {"isAdmin", false}, {"isPastor", true}, {"name", "Mel"},
                               {"updatedAt", now}};
    // Carries joinedAt because it describes a new record. The one row where it is allowed is the
    // batch that creates a church, written by the person named as its creator. Sent later, on its
    // own, the same write is refused.
    const QVariantMap asAdmin{{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"joinedAt", now},
                              {"updatedAt", now}};
    // Promotes an existing member, so the joining date is left alone. In the hand-over rows it
    // comes before the old admin steps down or leaves. A further row promotes uPastor and then
    // removes both uPastor and uAdmin; that ends with no admin and is refused, so the count has to
    // be taken after the last step, not after the promotion.
    const QVariantMap toAdmin{{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"updatedAt", now}};
    // Contains no role fields, so members may save it to their own profile and member record. The
    // invitee and the former member have no member record, and for them the same map is refused,
    // so saving names cannot serve as a way to join.
    const QVariantMap names{{"name", "Mel M"}, {"displayName", "Mel M"}, {"firstName", "Mel"},
                            {"lastName", "M"}, {"email", "member@example.com"}, {"updatedAt", now}};
    // Removes the field instead of setting it to null. An admin may send exactly this to the
    // profile of someone who has left the admin's own church. Changing the name of that same
    // person is refused, and so is clearing the field as the admin of a different church.
    const QVariantMap clearChurch{{"churchId", deleteField()}, {"updatedAt", now}};
    // The only change to a request that the table allows. Rewriting the text, changing the author
    // along with the answer, or setting answered back to false is refused, even for the author or
    // an admin.
    const QVariantMap answered{{"answered", true}, {"answeredAt", now}};
    // The creator is a parameter so that rows can put in someone else's uid, which is refused. The
    // anonymous row passes an empty string, which equals that person's empty uid, and must still
    // be refused: matching the caller's uid is not enough without a sign-in.
    auto newChurch = [&](const QString &by) {
        return QVariantMap{{"name", "New"}, {"createdAt", now}, {"createdBy", by}};
    };
    // Starts unanswered, with the answer fields present as null. The author must be the caller,
    // and a row that flips answered to true before creating is refused, so a request cannot begin
    // its life already answered.
    auto newRequest = [&](const QString &by, const QString &visibility) {
        return QVariantMap{{"personId", "p1"}, {"householdId", "h1"}, {"personName", "Ada"}, {"text", "Pray"},
                           {"visibility", visibility}, {"createdByUid", by}, {"createdByName", by},
                           {"answered", false}, {"createdAt", now}, {"answeredAt", QVariant()},
                           {"answerNote", QVariant()}};
    };

    // Rows that give no refusal expect "permission-denied", and that default carries meaning. An
    // outsider who updates the missing "people/p9" gets it, while an admin hears "not-found", so
    // the answer does not tell strangers what exists. In the same way a join without a code is
    // plainly denied, and only a presented code can be called invalid or expired. When adding a
    // row, name another refusal only where the caller is entitled to that much detail.
    return {
        // --- a user's own tree ---
        {"own profile read", "member", {get("users/uMember")}, true},
        {"own profile names", "member", {merge("users/uMember", names)}, true},
        {"own profile church", "member", {merge("users/uMember", {{"churchId", "grace"}, {"updatedAt", now}})}, true},
        {"own profile role raised", "member", {merge("users/uMember", {{"role", "pastor"}})}, false},
        {"own profile role set afresh", "pastor", {merge("users/uPastor", {{"role", "admin"}})}, false},
        {"own profile role removed", "member", {merge("users/uMember", {{"role", deleteField()}})}, false},
        {"own follow-up written", "member", {merge("users/uMember/followups/f2", {{"title", "Visit"}})}, true},
        {"own follow-up deleted", "member", {remove("users/uMember/followups/f1")}, true},
        {"own follow-ups listed", "member", {query("users/uMember/followups")}, true},
        {"own settings read", "member", {get("users/uMember/settings/app")}, true},
        {"pastor reads a member's profile", "pastor", {get("users/uMember")}, false},
        {"admin reads a team member's profile", "admin", {get("users/uMember")}, true},
        {"admin of another church reads it", "outsider", {get("users/uMember")}, false},
        {"admin reads a member's follow-up", "admin", {get("users/uMember/followups/f1")}, false},
        {"admin lists a member's follow-ups", "admin", {query("users/uMember/followups")}, false},
        {"admin writes a member's settings", "admin", {merge("users/uMember/settings/app", {{"theme_mode", "light"}})}, false},
        {"member writes another's profile", "member", {merge("users/uPastor", {{"name", "X"}})}, false},
        {"admin clears a removed member's church", "admin", {merge("users/uFormer", clearChurch)}, true},
        {"admin clears a current member's church", "admin", {merge("users/uMember", clearChurch)}, false},
        {"admin renames a removed member", "admin", {merge("users/uFormer", {{"name", "X"}})}, false},
        {"admin clears a church not theirs", "outsider", {merge("users/uFormer", clearChurch)}, false},
        {"admin removes and clears in one batch", "admin",
         {remove(G + "/members/uMember"), merge("users/uMember", clearChurch)}, true},
        {"all users listed", "admin", {query("users")}, false},
        {"all churches listed", "admin", {query("churches")}, false},

        // --- the church record ---
        {"church read by a member", "member", {get(G)}, true},
        {"church read by an outsider", "outsider", {get(G)}, false},
        {"church read by an invitee before joining", "invitee", {get(G)}, false},
        {"church read by a removed member", "former", {get(G)}, false},
        {"free church id checked", "outsider", {get("churches/newchurch")}, true},
        {"church created with its admin", "outsider",
         {create("churches/newchurch", newChurch("uOutsider")), merge("churches/newchurch/members/uOutsider", asAdmin)}, true},
        {"church created without its admin", "member", {create("churches/newchurch", newChurch("uMember"))}, false},
        {"church created in another's name", "outsider", {create("churches/newchurch", newChurch("uAdmin"))}, false},
        {"church created with extra fields", "outsider",
         {create("churches/newchurch", [&] { QVariantMap d = newChurch("uOutsider"); d.insert("plan", "x"); return d; }())}, false},
        {"creator made admin after the batch", "admin", {merge(G + "/members/uOutsider", asAdmin)}, false},
        {"creator made admin again", "outsider", {merge("churches/newchurch/members/uOutsider", asAdmin)}, false},
        {"creator of a church in someone's name", "member",
         {create("churches/newchurch", newChurch("uAdmin")), merge("churches/newchurch/members/uMember", asAdmin)}, false},
        {"existing church replaced", "outsider", {set(G, newChurch("uOutsider"))}, false},
        {"church renamed by its admin", "admin", {merge(G, {{"name", "Grace 2"}})}, false},
        {"church deleted by its admin", "admin", {remove(G)}, false},

        // --- membership: joining, leaving, roles ---
        {"join without an invitation", "outsider", {merge(G + "/members/uOutsider", asMember)}, false},
        {"join by invitation with its code", "invitee", {merge(G + "/members/uInvitee", asMember), remove(INV)},
         true, {}, InviteeCode},
        {"join with the code typed loosely", "invitee", {merge(G + "/members/uInvitee", asMember), remove(INV)},
         true, {}, "k7qm 2xpd 9rwt"},
        {"invitation claimed by an unproved address", "invitee",
         {merge(G + "/members/uInvitee", asMember), remove(INV)}, false},
        {"join with a wrong code", "invitee", {merge(G + "/members/uInvitee", asMember), remove(INV)},
         false, "invalid-invitation-code", "K7QM-2XPD-9RWX"},
        {"join keeping the invitation", "invitee", {merge(G + "/members/uInvitee", asMember)}, false, "permission-denied",
         InviteeCode},
        {"invitee's code used by another address", "outsider",
         {merge(G + "/members/uOutsider", asMember), remove(INV)}, false, "invalid-invitation-code", InviteeCode},
        {"invitee's code used for another church", "invitee",
         {merge("churches/other/members/uInvitee", asMember), remove("churches/other/invites/invitee@example.com")},
         false, "invalid-invitation-code", InviteeCode},
        {"join with an expired code", "latecomer",
         {merge(G + "/members/uLate", asMember), remove(G + "/invites/late@example.com")},
         false, "expired-invitation-code", LateCode},
        {"invitee withdraws its invitation", "invitee", {remove(INV)}, false, "permission-denied", InviteeCode},
        {"removed member with an old invitation", "former",
         {merge(G + "/members/uFormer", asMember), remove(G + "/invites/former@example.com")}, false},
        {"removed member with an old invitation and a code", "former",
         {merge(G + "/members/uFormer", asMember), remove(G + "/invites/former@example.com")},
         false, "invalid-invitation-code", InviteeCode},
        {"join by invitation as admin", "invitee", {merge(G + "/members/uInvitee", asAdmin), remove(INV)}, false, "permission-denied",
         InviteeCode},
        {"join by invitation as pastor", "invitee",
         {merge(G + "/members/uInvitee", {{"role", "pastor"}, {"isAdmin", false}, {"isPastor", true}})}, false},
        {"join without role fields", "invitee", {merge(G + "/members/uInvitee", names)}, false},
        {"join a missing church", "invitee", {merge("churches/nochurch/members/uInvitee", asMember)}, false},
        {"former member rejoins uninvited", "former", {merge(G + "/members/uFormer", asMember)}, false},
        {"former member's profile sync", "former", {merge(G + "/members/uFormer", names)}, false},
        {"member makes itself admin", "member", {merge(G + "/members/uMember", asAdmin)}, false},
        {"member gives itself pastoral access", "member", {merge(G + "/members/uMember", {{"isPastor", true}})}, false},
        {"member saves its names", "member", {merge(G + "/members/uMember", names)}, true},
        {"member joins again", "member", {merge(G + "/members/uMember", asMember)}, true},
        {"pastor joins again as member", "pastor", {merge(G + "/members/uPastor", asMember)}, true},
        {"member leaves", "member", {remove(G + "/members/uMember")}, true},

        // --- a church keeps an admin ---
        {"last admin turns its own admin off", "admin", {merge(G + "/members/uAdmin", asPastor)}, false},
        {"last admin leaves", "admin", {remove(G + "/members/uAdmin")}, false},
        {"last admin joins again as member", "admin", {merge(G + "/members/uAdmin", asMember)}, false},
        {"admin hands over, then steps down", "admin",
         {merge(G + "/members/uPastor", toAdmin), merge(G + "/members/uAdmin", asPastor)}, true},
        {"admin hands over, then leaves", "admin",
         {merge(G + "/members/uPastor", toAdmin), remove(G + "/members/uAdmin")}, true},
        {"admin makes an admin and removes it with itself", "admin",
         {merge(G + "/members/uPastor", toAdmin), remove(G + "/members/uPastor"), remove(G + "/members/uAdmin")},
         false},
        {"other church's only admin leaves", "outsider", {remove("churches/other/members/uOutsider")}, false},

        {"member reads the members", "member", {query(G + "/members")}, true},
        {"member reads its own record", "member", {get(G + "/members/uMember")}, true},
        {"outsider reads the members", "outsider", {query(G + "/members")}, false},
        {"outsider reads a member record", "outsider", {get(G + "/members/uAdmin")}, false},
        {"invitee reads the members", "invitee", {query(G + "/members")}, false},
        {"admin grants pastoral access", "admin", {merge(G + "/members/uMember", asPastor)}, true},
        {"admin grants admin access", "admin",
         {merge(G + "/members/uMember", {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Mel"}, {"updatedAt", now}})}, true},
        {"admin writes roles that disagree", "admin",
         {merge(G + "/members/uMember", {{"role", "admin"}, {"isAdmin", false}, {"isPastor", false}})}, false},
        {"admin rewrites a member's e-mail", "admin", {merge(G + "/members/uMember", {{"email", "x@example.com"}})}, false},
        {"admin adds someone as member", "admin", {merge(G + "/members/uOutsider", asMember)}, false},
        {"pastor grants pastoral access", "pastor", {merge(G + "/members/uMember", asPastor)}, false},
        {"member removes a pastor", "member", {remove(G + "/members/uPastor")}, false},
        {"pastor removes a member", "pastor", {remove(G + "/members/uMember")}, false},
        {"admin removes a member", "admin", {remove(G + "/members/uMember")}, true},
        {"admin of another church removes a member", "outsider", {remove(G + "/members/uMember")}, false},

        // --- invitations ---
        {"admin invites", "admin", {set(G + "/invites/new@example.com", {{"email", "New@Example.com"}, {"invitedBy", "uAdmin"}})}, true},
        {"admin invites under another id", "admin", {set(G + "/invites/someone", {{"email", "new@example.com"}})}, false},
        {"admin withdraws an invitation", "admin", {remove(G + "/invites/invitee@example.com")}, true},
        {"admin lists invitations", "admin", {query(G + "/invites")}, true},
        {"pastor invites", "pastor", {set(G + "/invites/new@example.com", {{"email", "new@example.com"}})}, false},
        {"member lists invitations", "member", {query(G + "/invites")}, false},
        {"outsider invites itself", "outsider",
         {set(G + "/invites/outsider@example.com", {{"email", "outsider@example.com"}})}, false},
        {"invitee reads its invitation", "invitee", {get(INV)}, false},
        {"invitee invites itself and joins", "outsider",
         {set(G + "/invites/outsider@example.com", {{"email", "outsider@example.com"}}),
          merge(G + "/members/uOutsider", asMember)}, false},

        // --- people and sheet configuration ---
        {"member reads a person", "member", {get(G + "/people/p1")}, true},
        {"member lists people", "member", {query(G + "/people")}, true},
        {"outsider lists people", "outsider", {query(G + "/people")}, false},
        {"outsider reads a person", "outsider", {get(G + "/people/p1")}, false},
        {"removed member lists people", "former", {query(G + "/people")}, false},
        {"admin imports a person", "admin", {set(G + "/people/p2", {{"name", "Bo"}})}, true},
        {"admin deletes a stale person", "admin", {remove(G + "/people/p1")}, true},
        {"pastor imports a person", "pastor", {set(G + "/people/p2", {{"name", "Bo"}})}, false},
        {"member edits a person", "member", {merge(G + "/people/p1", {{"name", "X"}})}, false},
        {"member reads the people sheet", "member", {get(G + "/config/people")}, true},
        {"admin saves the people sheet", "admin", {merge(G + "/config/people", {{"url", "u"}, {"sheetId", "s"}, {"gid", 1}})}, true},
        {"admin stamps the import", "admin", {merge(G + "/config/people", {{"lastSyncedAt", now}, {"lastSyncedBy", "a@b.c"}})}, true},
        {"admin saves the sermon sheet", "admin", {merge(G + "/config/sermon_calendar", {{"sheetId", "s"}, {"gid", 2}})}, true},
        {"member saves the people sheet", "member", {merge(G + "/config/people", {{"sheetId", "s"}})}, false},
        {"pastor saves the sermon sheet", "pastor", {merge(G + "/config/sermon_calendar", {{"sheetId", "s"}})}, false},
        {"admin writes an unknown config", "admin", {merge(G + "/config/billing", {{"x", 1}})}, false},
        {"admin writes an unknown collection", "admin", {merge(G + "/secrets/s1", {{"x", 1}})}, false},
        {"admin writes a top-level collection", "admin", {merge("notes/n1", {{"x", 1}})}, false},

        // --- prayer requests ---
        {"member lists prayer requests", "member", {query(PR)}, true},
        {"outsider lists prayer requests", "outsider", {query(PR)}, false},
        {"author reads its team request", "author", {get(PR + "/team1")}, true},
        {"author reads its private request", "author", {get(PR + "/priv1")}, true},
        {"pastor reads a team request", "pastor", {get(PR + "/team1")}, true},
        {"admin reads a team request", "admin", {get(PR + "/team1")}, true},
        {"member reads another's team request", "member", {get(PR + "/team1")}, false},
        {"pastor reads another's private request", "pastor", {get(PR + "/priv1")}, false},
        {"admin reads another's private request", "admin", {get(PR + "/priv1")}, false},
        {"pastor reads its own private request", "pastor", {get(PR + "/pastorPriv")}, true},
        {"request without visibility is the team's", "pastor", {get(PR + "/legacy")}, true},
        {"outsider reads a team request", "outsider", {get(PR + "/team1")}, false},
        {"member with admin in its profile reads a team request", "member", {get(PR + "/team1")}, false},
        {"member adds a team request", "member", {create(PR + "/new1", newRequest("uMember", "team"))}, true},
        {"member adds a private request", "member", {create(PR + "/new1", newRequest("uMember", "private"))}, true},
        {"member adds a request in another's name", "member", {create(PR + "/new1", newRequest("uAuthor", "team"))}, false},
        {"member adds an answered request", "member",
         {create(PR + "/new1", [&] { QVariantMap d = newRequest("uMember", "team"); d["answered"] = true; return d; }())}, false},
        {"outsider adds a request", "outsider", {create(PR + "/new1", newRequest("uOutsider", "team"))}, false},
        {"author marks its request answered", "author", {update(PR + "/priv1", answered)}, true},
        {"pastor marks a team request answered", "pastor", {update(PR + "/team1", answered)}, true},
        {"admin marks a team request answered", "admin", {update(PR + "/team1", answered)}, true},
        {"pastor marks a private request answered", "pastor", {update(PR + "/priv1", answered)}, false},
        {"member marks another's request answered", "member", {update(PR + "/team1", answered)}, false},
        {"author rewrites its request", "author", {update(PR + "/team1", {{"text", "Other"}})}, false},
        {"admin takes over a request", "admin", {update(PR + "/team1", {{"answered", true}, {"createdByUid", "uAdmin"}})}, false},
        {"author makes its request active again", "author", {update(PR + "/team1", {{"answered", false}})}, false},
        {"author deletes its private request", "author", {remove(PR + "/priv1")}, true},
        {"member deletes its team request", "member", {remove(PR + "/legacy")}, true},
        {"admin deletes a team request", "admin", {remove(PR + "/team1")}, true},
        {"admin deletes a private request", "admin", {remove(PR + "/priv1")}, false},
        {"member deletes another's team request", "member", {remove(PR + "/team1")}, false},
        {"removed member deletes a request", "former", {remove(PR + "/team1")}, false},

        // --- access is decided before existence ---
        {"outsider creates over an existing person", "outsider", {create(G + "/people/p1", {{"name", "X"}})}, false},
        {"outsider updates a missing person", "outsider", {update(G + "/people/p9", {{"name", "X"}})}, false},
        {"outsider reads a missing person", "outsider", {get(G + "/people/p9")}, false},
        {"outsider reads a missing member record", "outsider", {get(G + "/members/uNobody")}, false},
        {"member updates another's missing follow-up", "member", {update("users/uAdmin/followups/f9", {{"title", "x"}})}, false},
        {"member reads another's missing profile", "member", {get("users/uNobody")}, false},
        {"outsider marks a missing request answered", "outsider", {update(PR + "/gone", answered)}, false},
        {"anonymous updates a missing request", "anonymous", {update(PR + "/gone", answered)}, false},
        {"anonymous creates over an existing church", "anonymous", {create(G, newChurch(""))}, false},
        {"anonymous creates over an existing person", "anonymous", {create(G + "/people/p1", {{"name", "X"}})}, false},
        {"anonymous reads a missing profile", "anonymous", {get("users/uNobody")}, false},
        {"outsider creates a church over an existing one", "outsider",
         {create(G, newChurch("uOutsider")), merge(G + "/members/uOutsider", asAdmin)}, false},
        // Who may read the document hears the plain answer.
        {"admin updates a missing person", "admin", {update(G + "/people/p9", {{"name", "X"}})}, false, "not-found"},
        {"member creates over an existing person", "member", {create(G + "/people/p1", {{"name", "X"}})}, false,
         "already-exists"},
        {"member reads a missing person", "member", {get(G + "/people/p9")}, true},

        // --- nobody signed in, and paths that are not paths ---
        {"anonymous reads a church", "anonymous", {get(G)}, false},
        {"anonymous lists people", "anonymous", {query(G + "/people")}, false},
        {"anonymous creates a church", "anonymous", {create("churches/newchurch", newChurch(""))}, false},
        {"path with an empty segment", "admin", {get("churches//members/uAdmin")}, false},
        {"collection read as a document", "admin", {get(G + "/members")}, false},
        {"document listed as a collection", "admin", {query(G + "/members/uAdmin")}, false},
    };
}

} // namespace corvane::accessmatrix
