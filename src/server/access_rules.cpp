/*
 * Decides whether a caller may read, query or write a document, answering an empty string for yes
 * and a reason for no. Each check splits the path into segments, finds the first table row whose
 * pattern matches, and runs that row's rule with a Context holding the caller, the lookups and the
 * ids taken from the path. Church rules work out the caller's standing from the membership record
 * as committed before the batch. Rules that depend on several writes landing together also look
 * through the batch itself. Nothing is kept between calls; the rule tables are constant.
 */
#include "server/access_rules.h"

#include "platform/error.h"
#include "platform/store/value.h"
#include "server/invitations.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace corvane::server {

namespace {

using Doc = std::optional<QVariantMap>;
// The empty string is the one value that means yes: callers test the result with isEmpty(), so a
// refusal must carry text.
const QString Allowed;

// ----- standing in a church ------------------------------------------------

QString memberPath(const QString &churchId, const QString &uid)
{
    return QStringLiteral("churches/") + churchId + QStringLiteral("/members/") + uid;
}

// Invitation ids and caller addresses both pass through here, so differences in case or
// surrounding spaces do not stop an invitation from being found.
QString emailKey(const QString &email) { return email.trimmed().toLower(); }

QString invitePath(const QString &churchId, const QString &email)
{
    return QStringLiteral("churches/") + churchId + QStringLiteral("/invites/") + emailKey(email);
}

bool isText(const QVariant &v) { return value::kindOf(v) == value::Kind::String; }
// Requires a real boolean. QVariant's own toBool() would also accept a number such as 1 or the
// text "true", which must not grant a role.
bool isTrue(const QVariant &v) { return value::kindOf(v) == value::Kind::Bool && v.toBool(); }
QString textOf(const Doc &doc, const QString &field)
{
    // A missing document, a missing field and a field of another type all come back as empty text,
    // so callers need a single emptiness test.
    if (!doc)
        return {};
    const QVariant v = doc->value(field);
    return isText(v) ? v.toString() : QString();
}

// A membership record read the way the app reads it: admin when `isAdmin` is
// true or the role is "admin"; pastoral access when `isPastor` is true, or
// admin, or the role is "pastor". A role of another kind grants nothing beyond
// membership.
struct Standing {
    bool member = false;
    bool admin = false;
    bool pastor = false;
};

// Builds the standing from the flags and the role text, either of which is enough. The role is
// trimmed and lowercased, so " Admin " with no flags gives member, admin and pastor. A missing
// record gives none of them.
Standing standingFrom(const Doc &record)
{
    Standing s;
    if (!record)
        return s;
    s.member = true;
    const QVariant role = record->value(QStringLiteral("role"));
    const QString roleText = isText(role) ? role.toString().trimmed().toLower() : QString();
    s.admin = isTrue(record->value(QStringLiteral("isAdmin"))) || roleText == QLatin1String("admin");
    // Must follow the admin line, because admin implies pastor here.
    s.pastor = isTrue(record->value(QStringLiteral("isPastor"))) || s.admin || roleText == QLatin1String("pastor");
    return s;
}

// The role fields a writer always writes together, and their one consistent form.
bool hasRoleFields(const QVariantMap &d, const QString &role, bool isAdmin, bool isPastor)
{
    const QVariant r = d.value(QStringLiteral("role"));
    const QVariant a = d.value(QStringLiteral("isAdmin"));
    const QVariant p = d.value(QStringLiteral("isPastor"));
    // The role is compared exactly, unlike in standingFrom: " Admin " is understood when read but
    // is not accepted as a newly written role. Both flags must be present as booleans.
    return isText(r) && r.toString() == role && value::kindOf(a) == value::Kind::Bool && a.toBool() == isAdmin
           && value::kindOf(p) == value::Kind::Bool && p.toBool() == isPastor;
}

// Accepts three combinations only. For instance role "pastor" with isAdmin false and isPastor true
// passes, while role "member" with isPastor true does not.
bool consistentRole(const QVariantMap &d)
{
    return hasRoleFields(d, QStringLiteral("admin"), true, true)
           || hasRoleFields(d, QStringLiteral("pastor"), false, true)
           || hasRoleFields(d, QStringLiteral("member"), false, false);
}

// Absent from both sides counts as the same; present on one side only counts as a change, whatever
// the value. A missing document is treated as having no fields.
bool sameField(const Doc &a, const Doc &b, const QString &field)
{
    const bool inA = a && a->contains(field);
    const bool inB = b && b->contains(field);
    if (inA != inB)
        return false;
    return !inA || value::equals(a->value(field), b->value(field));
}

// The fields a write adds, removes or changes.
QSet<QString> changedFields(const Doc &before, const Doc &after)
{
    // Collects the keys of both sides first, so removed fields are seen as well as added ones.
    // Going from {a:1, b:2, c:3} to {b:2, c:4, d:5} gives a, c and d.
    QSet<QString> keys;
    if (before)
        for (auto it = before->cbegin(); it != before->cend(); ++it)
            keys.insert(it.key());
    if (after)
        for (auto it = after->cbegin(); it != after->cend(); ++it)
            keys.insert(it.key());
    QSet<QString> changed;
    for (const QString &k : keys)
        if (!sameField(before, after, k))
            changed.insert(k);
    return changed;
}

// With a missing `before`, every field of `after` counts as changed, so the same check also limits
// which fields a new document may have.
bool onlyChanges(const Doc &before, const Doc &after, const QSet<QString> &allowed)
{
    const QSet<QString> changed = changedFields(before, after);
    for (const QString &k : changed)
        if (!allowed.contains(k))
            return false;
    return true;
}

// ----- what a rule sees ----------------------------------------------------

// Whether an invitation admits the caller: the one for their address, with
// the code they presented, not yet expired.
enum class Invitation { Admits, NoMatch, Expired };

// Everything a rule may look at for one document. matches() fills in church, owner and id; a rule
// that needs another church copies the context and sets church on the copy.
struct Context {
    Context(const Caller &caller, const DocLookup &docs, const QList<PendingWrite> *batch = nullptr,
            const ListLookup *lists = nullptr)
        : caller(caller), docs(docs), batch(batch), lists(lists)
    {
    }

    // Held by reference, so a Context must not outlive the call that was given these arguments.
    const Caller &caller;
    const DocLookup &docs;
    const QList<PendingWrite> *batch; // writes only
    const ListLookup *lists;          // writes only
    QString church; // {c}
    QString owner;  // {u}
    QString id;     // the last segment

    // An empty lookup function finds nothing, instead of throwing when it is called.
    Doc lookup(const QString &path) const { return docs ? docs(path) : std::nullopt; }
    // The document as this batch leaves it.
    Doc afterBatch(const QString &path) const
    {
        // A path the batch deletes returns nullopt from here and does not fall through to the
        // committed document, which is how rules tell that a deletion is part of the batch.
        if (batch)
            for (const PendingWrite &w : *batch)
                if (w.path == path)
                    return w.after;
        return lookup(path);
    }
    // Read from the committed record, not through afterBatch, so a batch that makes someone an
    // admin does not give them admin rights for its other writes.
    Standing standing() const { return standingFrom(lookup(memberPath(church, caller.uid))); }

    Invitation invitation() const
    {
        // A caller without an address matches no invitation; otherwise the path built below would
        // end in an empty id.
        const QString key = emailKey(caller.email);
        if (key.isEmpty())
            return Invitation::NoMatch;
        // A missing invitation and a wrong code give the same answer, so the caller cannot tell
        // from it whether their address was invited. The code is tested before the expiry, so
        // Expired is only reported to someone who presented the matching code.
        const Doc invite = lookup(invitePath(church, key));
        if (!invite || !invitations::codeMatches(textOf(invite, QStringLiteral("codeHash")), church, key,
                                                 caller.inviteCode))
            return Invitation::NoMatch;
        const std::optional<Timestamp> expires = value::timestamp(invite->value(QStringLiteral("expiresAt")));
        // The expiry moment itself is already too late: with expiresAt at 1000 and now at 1000 the
        // result is Expired, at 999 it is Admits. An invitation without a readable expiresAt
        // counts as expired.
        return expires && expires->micros > caller.nowMicros ? Invitation::Admits : Invitation::Expired;
    }

    // Whether this batch makes the caller a member of the church afresh.
    bool joins() const
    {
        // Needs no record before and one after. Rewriting an existing membership is not a join, so
        // it does not entitle the caller to delete an invitation through writeInvite.
        const QString path = memberPath(church, caller.uid);
        if (batch)
            for (const PendingWrite &w : *batch)
                if (w.path == path && !w.before && w.after)
                    return true;
        return false;
    }

    // Whether the church has an admin once this batch is done.
    bool keepsAnAdmin() const
    {
        // Without a way to list the members the answer is no, which makes writeMember refuse the
        // write.
        if (!lists || !*lists)
            return false;
        // The records as the list has them (read under its lock, so newer
        // than any single read before), changed by this batch's writes.
        const QString prefix = QStringLiteral("churches/") + church + QStringLiteral("/members/");
        // Keyed by full path so the batch's writes replace the listed records. If A is the admin
        // and B a member, a batch that demotes A and promotes B leaves B as admin and passes;
        // demoting A alone finds none. Deleted members stay in the map as nullopt, which
        // standingFrom gives no role.
        QHash<QString, Doc> members;
        for (const auto &[id, data] : (*lists)(QStringLiteral("churches/") + church + QStringLiteral("/members")))
            members.insert(prefix + id, data);
        if (batch)
            for (const PendingWrite &w : *batch)
                if (w.path.startsWith(prefix))
                    members.insert(w.path, w.after);
        for (const Doc &record : std::as_const(members))
            if (standingFrom(record).admin)
                return true;
        return false;
    }
};

using ReadRule = QString (*)(const Context &, const Doc &data);
using WriteRule = QString (*)(const Context &, const PendingWrite &w);
using QueryRule = QString (*)(const Context &);

// ----- reads -------------------------------------------------------------

QString readOwn(const Context &c, const Doc &)
{
    return c.caller.uid == c.owner ? Allowed : QStringLiteral("another user's records");
}

QString readProfile(const Context &c, const Doc &data)
{
    if (c.caller.uid == c.owner)
        return Allowed;
    // The admins of the church a profile names see it: they list their team
    // with it, and check it before clearing a removed member's church.
    const QString churchId = textOf(data, QStringLiteral("churchId")).trimmed();
    if (!churchId.isEmpty()) {
        // The path users/{u} names no church, so the standing is worked out on a copy with church
        // set to the one in the profile.
        Context there = c;
        there.church = churchId;
        if (there.standing().admin)
            return Allowed;
    }
    return QStringLiteral("another user's profile");
}

QString readMember(const Context &c, const Doc &)
{
    return c.standing().member ? Allowed : QStringLiteral("not a member of the church");
}

QString readAdmin(const Context &c, const Doc &)
{
    return c.standing().admin ? Allowed : QStringLiteral("not an admin of the church");
}

QString readChurch(const Context &c, const Doc &data)
{
    // Whether an id is free is no secret: creating a church asks it first.
    // An invitation alone shows nothing: whoever signed up with the address
    // has proved nothing yet.
    if (!data || c.standing().member)
        return Allowed;
    return QStringLiteral("not a member of the church");
}

bool sharedWithTeam(const QVariantMap &request)
{
    const QVariant v = request.value(QStringLiteral("visibility"));
    // Only the text "private", in any case and with spaces around it, keeps a request from the
    // team. A missing visibility, or one that is not text, counts as shared.
    return !(isText(v) && v.toString().trimmed().toLower() == QLatin1String("private"));
}

bool writtenBy(const QVariantMap &request, const QString &uid)
{
    const QVariant v = request.value(QStringLiteral("createdByUid"));
    return isText(v) && v.toString().trimmed() == uid;
}

// Seen by its author, and when shared with the team by the church's admins
// and pastors; managed by the same people.
bool mayHandleRequest(const Standing &s, const QVariantMap &request, const QString &uid)
{
    return writtenBy(request, uid) || (sharedWithTeam(request) && s.pastor);
}

QString readPrayer(const Context &c, const Doc &data)
{
    const Standing s = c.standing();
    // Membership comes first, so even the author of a request loses sight of it after leaving the
    // church. A member asking for a missing request is allowed, since there is nothing to protect.
    if (!s.member)
        return QStringLiteral("not a member of the church");
    if (data && !mayHandleRequest(s, *data, c.caller.uid))
        return QStringLiteral("a prayer request neither written by the caller nor shared with a pastor");
    return Allowed;
}

// ----- writes ------------------------------------------------------------

QString writeOwn(const Context &c, const PendingWrite &)
{
    return c.caller.uid == c.owner ? Allowed : QStringLiteral("another user's records");
}

QString writeProfile(const Context &c, const PendingWrite &w)
{
    // The owner's branch returns in both cases, so the admin path below is only for other people's
    // profiles.
    if (c.caller.uid == c.owner) {
        // The role a profile may carry is never the user's to set.
        if (!sameField(w.before, w.after, QStringLiteral("role")))
            return QStringLiteral("a user's own profile role");
        return Allowed;
    }
    // An admin who removed a member clears that member's active church, when
    // it is this church and the member no longer belongs to it.
    const QString churchId = textOf(w.before, QStringLiteral("churchId")).trimmed();
    // The church is taken from the profile before the write, and the write must remove the field,
    // not blank or replace it. Besides churchId only updatedAt may differ, so the admin cannot
    // alter anything else in the profile.
    if (!w.before || !w.after || churchId.isEmpty() || w.after->contains(QStringLiteral("churchId"))
        || !onlyChanges(w.before, w.after, {QStringLiteral("churchId"), QStringLiteral("updatedAt")}))
        return QStringLiteral("another user's profile");
    Context there = c;
    there.church = churchId;
    if (!there.standing().admin)
        return QStringLiteral("clearing the church of a profile whose church the caller does not administer");
    // Looks past the batch, so removing the member and clearing their profile may come together in
    // one batch, in either order.
    if (there.afterBatch(memberPath(churchId, c.owner)))
        return QStringLiteral("clearing the church of someone who is still its member");
    return Allowed;
}

QString writeChurch(const Context &c, const PendingWrite &w)
{
    if (w.before)
        return QStringLiteral("a church record is written once, when the church is created");
    if (!w.after)
        return QStringLiteral("deleting a church");
    if (textOf(w.after, QStringLiteral("createdBy")) != c.caller.uid)
        return QStringLiteral("a church created in someone else's name");
    if (textOf(w.after, QStringLiteral("name")).trimmed().isEmpty())
        return QStringLiteral("a church without a name");
    // Compared against no document at all, so this lists every field a church record may hold.
    if (!onlyChanges(std::nullopt, w.after,
                     {QStringLiteral("name"), QStringLiteral("createdAt"), QStringLiteral("createdBy")}))
        return QStringLiteral("a church record with fields of its own");
    // Never a church without an admin: its creator's membership comes in the same batch.
    const Doc creator = c.afterBatch(memberPath(c.church, c.caller.uid));
    // Pairs with memberWrite, which accepts an admin as a first membership only when createsChurch
    // finds the church in the same batch. Each write depends on the other, so neither can be sent
    // alone.
    if (!creator || !hasRoleFields(*creator, QStringLiteral("admin"), true, true))
        return QStringLiteral("a church created without its creator as admin");
    return Allowed;
}

// Whether this batch creates the church in the caller's name.
bool createsChurch(const Context &c)
{
    const QString path = QStringLiteral("churches/") + c.church;
    if (!c.batch)
        return false;
    // An existing church does not qualify, because its write has a `before`; the creator must also
    // be the caller. This keeps anyone from claiming admin rights by rewriting a church that is
    // already there.
    for (const PendingWrite &w : *c.batch)
        if (w.path == path && !w.before && w.after && textOf(w.after, QStringLiteral("createdBy")) == c.caller.uid)
            return true;
    return false;
}

// The rules of a member record's write, but for keeping an admin.
QString memberWrite(const Context &c, const PendingWrite &w)
{
    const Standing s = c.standing();
    // The id comes from the document's path, not from a field inside the record.
    const bool own = c.id == c.caller.uid;
    if (own) {
        if (!w.after)
            return Allowed; // leaving
        if (!w.before) {
            // Must come before the checks for joining: a founder joins as admin, has no
            // invitation, and the church is not yet in the committed store that c.lookup reads.
            if (createsChurch(c))
                return hasRoleFields(*w.after, QStringLiteral("admin"), true, true)
                           ? Allowed
                           : QStringLiteral("a church's creator joins it as its admin");
            if (!hasRoleFields(*w.after, QStringLiteral("member"), false, false))
                return QStringLiteral("joining a church as anything but a member");
            if (!c.lookup(QStringLiteral("churches/") + c.church))
                return QStringLiteral("joining a church that does not exist");
            switch (c.invitation()) {
            case Invitation::NoMatch:
                return QStringLiteral("joining a church without its invitation code for the caller's address");
            case Invitation::Expired:
                return QStringLiteral("joining a church with an expired invitation code");
            case Invitation::Admits:
                break;
            }
            // The invitation must be gone once the batch is done, so one code cannot be used for a
            // second join. The matching deletion is allowed by writeInvite.
            if (c.afterBatch(invitePath(c.church, c.caller.email)))
                return QStringLiteral("joining by invitation without using the invitation up");
            return Allowed;
        }
        const bool roleKept = sameField(w.before, w.after, QStringLiteral("role"))
                              && sameField(w.before, w.after, QStringLiteral("isAdmin"))
                              && sameField(w.before, w.after, QStringLiteral("isPastor"));
        // Anyone may step down to plain member, whatever role they had. Whether that leaves the
        // church without an admin is for writeMember to decide.
        if (roleKept || hasRoleFields(*w.after, QStringLiteral("member"), false, false))
            return Allowed; // own names, or joining again as a member
        if (s.admin && consistentRole(*w.after))
            return Allowed;
        return QStringLiteral("only an admin changes roles");
    }
    if (!s.admin)
        return QStringLiteral("only an admin changes or removes another member");
    if (!w.after)
        return Allowed; // removal
    if (!w.before)
        return QStringLiteral("adding someone else to a church");
    if (!onlyChanges(w.before, w.after,
                     {QStringLiteral("role"), QStringLiteral("isAdmin"), QStringLiteral("isPastor"),
                      QStringLiteral("name"), QStringLiteral("updatedAt")}))
        return QStringLiteral("an admin changes another member's role and shown name only");
    // The whole resulting record is checked, so a write that only changes the name also needs the
    // three role fields to agree.
    if (!consistentRole(*w.after))
        return QStringLiteral("role, isAdmin and isPastor disagree");
    return Allowed;
}

QString writeMember(const Context &c, const PendingWrite &w)
{
    // The ordinary rules run first, so the members list, which is read under a lock, is fetched
    // only when an otherwise allowed write takes admin access away.
    if (const QString refused = memberWrite(c, w); !refused.isEmpty())
        return refused;
    // Whoever takes an admin's access away (the admin leaving or turning it
    // off, or another admin's demotion or removal) leaves one behind.
    if (standingFrom(w.before).admin && !standingFrom(w.after).admin && !c.keepsAnAdmin())
        return QStringLiteral("a church's last admin leaves, is removed or loses admin access");
    return Allowed;
}

QString writeInvite(const Context &c, const PendingWrite &w)
{
    // Joining uses the invitation up, in the same batch.
    if (!w.after && c.id == emailKey(c.caller.email) && c.joins() && c.invitation() == Invitation::Admits)
        return Allowed;
    // Reached for every write that is not the caller using up their own invitation, including an
    // admin's deletion of one.
    if (!c.standing().admin)
        return QStringLiteral("only an admin invites");
    // Since emailKey's result must equal the id, the id itself has to be trimmed and in lower
    // case. Otherwise invitePath would not lead to the invitation when the person joins.
    if (w.after && emailKey(textOf(w.after, QStringLiteral("email"))) != c.id)
        return QStringLiteral("an invitation's id is its e-mail address in lower case");
    return Allowed;
}

QString writeAdmin(const Context &c, const PendingWrite &)
{
    return c.standing().admin ? Allowed : QStringLiteral("only an admin writes the church's people and sheets");
}

QString writePrayer(const Context &c, const PendingWrite &w)
{
    const Standing s = c.standing();
    if (!s.member)
        return QStringLiteral("not a member of the church");
    if (!w.before) {
        if (!w.after)
            return Allowed; // deleting what is not there
        if (textOf(w.after, QStringLiteral("createdByUid")) != c.caller.uid)
            return QStringLiteral("a prayer request in someone else's name");
        if (isTrue(w.after->value(QStringLiteral("answered"))))
            return QStringLiteral("a prayer request made answered");
        return Allowed;
    }
    // Judged on the request as it was, so a write cannot change the author or the visibility to
    // gain the right to manage it.
    if (!mayHandleRequest(s, *w.before, c.caller.uid))
        return QStringLiteral("a prayer request the caller may not manage");
    if (!w.after)
        return Allowed;
    // Both conditions are needed: the first keeps the text and author unchanged, the second stops
    // a request from being set back to unanswered.
    if (!onlyChanges(w.before, w.after, {QStringLiteral("answered"), QStringLiteral("answeredAt")})
        || !isTrue(w.after->value(QStringLiteral("answered"))))
        return QStringLiteral("a prayer request is only ever marked answered");
    return Allowed;
}

// The read rules behind these three queries ignore the document, so passing none is enough. Rules
// that depend on content, such as readPrayer, apply when each result is checked with checkRead.
QString queryOwn(const Context &c) { return readOwn(c, std::nullopt); }
QString queryMember(const Context &c) { return readMember(c, std::nullopt); }
QString queryAdmin(const Context &c) { return readAdmin(c, std::nullopt); }

// ----- the tables ----------------------------------------------------------

// Pattern segments: a literal, "a|b" for one of several, {c} the church id,
// {u} the owning user's id, {id} any id, and a final "**" for one or more
// further segments.
struct DocRule {
    QStringList pattern;
    ReadRule read;
    WriteRule write;
};

struct CollectionRule {
    QStringList pattern;
    QueryRule query;
};

// The first matching row wins. The two rows for users do not overlap: "**" needs at least one
// segment after the user's id, so users/{u} alone falls to the profile rules.
const QList<DocRule> &docRules()
{
    static const QList<DocRule> rules{
        {{"users", "{u}"}, readProfile, writeProfile},
        {{"users", "{u}", "**"}, readOwn, writeOwn},
        {{"churches", "{c}"}, readChurch, writeChurch},
        {{"churches", "{c}", "members", "{id}"}, readMember, writeMember},
        {{"churches", "{c}", "invites", "{id}"}, readAdmin, writeInvite},
        {{"churches", "{c}", "people", "{id}"}, readMember, writeAdmin},
        {{"churches", "{c}", "config", "people|sermon_calendar"}, readMember, writeAdmin},
        {{"churches", "{c}", "prayer_requests", "{id}"}, readPrayer, writePrayer},
    };
    return rules;
}

// There is no row for the top-level users and churches collections, so neither can be queried as a
// whole.
const QList<CollectionRule> &collectionRules()
{
    static const QList<CollectionRule> rules{
        {{"users", "{u}", "**"}, queryOwn},
        {{"churches", "{c}", "members|people|prayer_requests|config"}, queryMember},
        {{"churches", "{c}", "invites"}, queryAdmin},
    };
    return rules;
}

// Refuses empty segments, so "a//b", "/a", "a/" and an empty path are all invalid. A returned list
// therefore has at least one segment, which matches() relies on when it takes the last.
std::optional<QStringList> segmentsOf(const QString &path)
{
    const QStringList segments = path.split(u'/');
    for (const QString &s : segments)
        if (s.isEmpty())
            return std::nullopt;
    return segments;
}

bool matches(const QStringList &pattern, const QStringList &segments, Context &c)
{
    const bool rest = !pattern.isEmpty() && pattern.last() == QLatin1String("**");
    const qsizetype fixed = rest ? pattern.size() - 1 : pattern.size();
    // For {"users", "{u}", "**"} fixed is 2, so users/u1/notes/n1 with its four segments passes
    // and users/u1 with two does not.
    if (rest ? segments.size() <= fixed : segments.size() != fixed)
        return false;
    for (qsizetype i = 0; i < fixed; ++i) {
        const QString &p = pattern.at(i);
        const QString &s = segments.at(i);
        // Captures are written while comparing, so a row that fails later may already have set
        // church or owner. This does no harm as long as each placeholder keeps the same position
        // in every row sharing its first segment.
        if (p == QLatin1String("{c}"))
            c.church = s;
        else if (p == QLatin1String("{u}"))
            c.owner = s;
        else if (p == QLatin1String("{id}"))
            ;
        else if (!p.split(u'|').contains(s))
            return false;
    }
    c.id = segments.last();
    return true;
}

// The returned pointer refers into the static rule tables, so it stays valid after the call.
// nullptr means no row matched, which the checks answer with a refusal.
template <typename Rule>
const Rule *find(const QList<Rule> &rules, const QStringList &segments, Context &c)
{
    for (const Rule &r : rules)
        if (matches(r.pattern, segments, c))
            return &r;
    return nullptr;
}

const QString Anonymous = QStringLiteral("not signed in");
const QString BadPath = QStringLiteral("not a valid path");
const QString Unnamed = QStringLiteral("no rule allows this path");

} // namespace

QString checkRead(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &data,
                  const DocLookup &docs)
{
    if (caller.uid.isEmpty())
        return Anonymous;
    const std::optional<QStringList> segments = segmentsOf(docPath);
    // Paths alternate collection and document id, so a document has an even number of segments and
    // a collection, in checkQuery, an odd number.
    if (!segments || segments->size() % 2 != 0)
        return BadPath;
    Context c{caller, docs};
    const DocRule *rule = find(docRules(), *segments, c);
    return rule ? rule->read(c, data) : Unnamed;
}

QString checkQuery(const Caller &caller, const QString &collectionPath, const DocLookup &docs)
{
    if (caller.uid.isEmpty())
        return Anonymous;
    const std::optional<QStringList> segments = segmentsOf(collectionPath);
    if (!segments || segments->size() % 2 != 1)
        return BadPath;
    Context c{caller, docs};
    const CollectionRule *rule = find(collectionRules(), *segments, c);
    return rule ? rule->query(c) : Unnamed;
}

QString checkWrites(const Caller &caller, const QList<PendingWrite> &batch, const DocLookup &docs,
                    const ListLookup &lists)
{
    if (caller.uid.isEmpty())
        return Anonymous;
    for (const PendingWrite &w : batch) {
        const std::optional<QStringList> segments = segmentsOf(w.path);
        if (!segments || segments->size() % 2 != 0)
            return BadPath;
        // A new context for each write, so ids captured from one path do not carry over to the
        // next, while all of them see the same batch.
        Context c{caller, docs, &batch, &lists};
        const DocRule *rule = find(docRules(), *segments, c);
        const QString refused = rule ? rule->write(c, w) : Unnamed;
        // Stops at the first refusal and names the path in the reason. An empty batch from a
        // signed-in caller is allowed.
        if (!refused.isEmpty())
            return w.path + QStringLiteral(": ") + refused;
    }
    return Allowed;
}

QString checkWrite(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &before,
                   const std::optional<QVariantMap> &after, const DocLookup &docs, const ListLookup &lists)
{
    return checkWrites(caller, {PendingWrite{docPath, before, after}}, docs, lists);
}

QString checkConflict(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &data,
                      const DocLookup &docs)
{
    return checkRead(caller, docPath, data, docs);
}

QString invitationRefusal(const Caller &caller, const QList<PendingWrite> &batch, const DocLookup &docs)
{
    // Without a presented code there is nothing to say about it, and the refusal stays a general
    // one.
    if (caller.uid.isEmpty() || caller.inviteCode.isEmpty())
        return {};
    for (const PendingWrite &w : batch) {
        const std::optional<QStringList> s = segmentsOf(w.path);
        // Looks for the write that creates the caller's own membership,
        // churches/{c}/members/{uid}, and skips all others, including changes to a membership that
        // already exists.
        if (!s || s->size() != 4 || s->at(0) != QLatin1String("churches") || s->at(2) != QLatin1String("members")
            || s->at(3) != caller.uid || w.before || !w.after)
            continue;
        Context c{caller, docs, &batch};
        c.church = s->at(1);
        switch (c.invitation()) {
        case Invitation::NoMatch: return QString::fromLatin1(codes::InvalidInvitationCode);
        case Invitation::Expired: return QString::fromLatin1(codes::ExpiredInvitationCode);
        // The code is good, so the batch was refused for something else. The first joining write
        // settles the answer.
        case Invitation::Admits: return {};
        }
    }
    return {};
}

bool isAccessDependency(const QString &docPath)
{
    const std::optional<QStringList> s = segmentsOf(docPath);
    // Exactly four segments, so only the records themselves count, not the church document or
    // anything nested deeper.
    return s && s->size() == 4 && s->at(0) == QLatin1String("churches")
           && (s->at(2) == QLatin1String("members") || s->at(2) == QLatin1String("invites"));
}

QString churchOf(const QString &path)
{
    const std::optional<QStringList> s = segmentsOf(path);
    // Works for any path at or below a church, not only those isAccessDependency accepts:
    // churches/c1/people/p1 gives c1, while a users path gives empty text.
    return s && s->size() >= 2 && s->at(0) == QLatin1String("churches") ? s->at(1) : QString();
}

} // namespace corvane::server
