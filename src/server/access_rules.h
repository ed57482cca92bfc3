#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// Who may read, query, listen to and write which documents on the team server.
//
// Every decision is made from the church's membership records
// (churches/{churchId}/members/{uid}) as the store holds them, never from
// anything a user keeps in their own profile. The module is pure: it reads the
// store only through the lookup it is given, so the server can call it inside
// the transaction that serves the request.
namespace corvane::server {

// Who is asking, as the connection's session knows them.
struct Caller {
    QString uid;   // empty: not signed in, which is allowed nothing
    QString email; // the account's e-mail address, in any case
    // An invitation code presented with this request (joining a church), or "".
    QString inviteCode;
    // The server's time, microseconds since the epoch: invitations expire.
    qint64 nowMicros = 0;
    Caller(QString uid = {}, QString email = {}) : uid(std::move(uid)), email(std::move(email)) {}
};

// One document as committed before the operation (for a batch: before the
// whole batch); nullopt when there is none.
using DocLookup = std::function<std::optional<QVariantMap>(const QString &docPath)>;
// Every document of a collection as committed before the batch: (id, data).
// The server reads it under a lock on the collection, so two batches that
// each look at the same list are decided one after the other.
using ListLookup = std::function<QList<std::pair<QString, QVariantMap>>(const QString &collectionPath)>;

// Reading one document. data: the document, nullopt when it is missing.
// Returns "" when allowed; otherwise a reason for the server's log (the client
// only ever gets "permission-denied").
QString checkRead(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &data,
                  const DocLookup &docs);

// A query or listen on a collection: "" when the caller may run it at all. Its
// results are then filtered one by one with checkRead.
QString checkQuery(const Caller &caller, const QString &collectionPath, const DocLookup &docs);

// One write of a batch: the document before and after it (nullopt when missing
// or deleted), with server timestamps and field deletions already applied.
struct PendingWrite {
    QString path;
    std::optional<QVariantMap> before;
    std::optional<QVariantMap> after;
};

// Every write of one batch, decided together: "" when all of them are
// allowed, otherwise the reason the first refused one is refused. A church's
// creator becomes its admin only in the batch that creates the church, so this
// check sees the whole batch.
//
// Joining a church takes an invitation for the caller's address and the code
// that came with it (caller.inviteCode, current, not expired), and uses the
// invitation up: the batch that writes the new membership deletes it. A church
// always keeps an admin: a batch that takes the last admin's access away (by
// leaving, demotion or removal) is refused; that check reads the church's
// membership records through `lists` (without it, such a batch is refused).
QString checkWrites(const Caller &caller, const QList<PendingWrite> &batch, const DocLookup &docs,
                    const ListLookup &lists = {});

// A batch of one write.
QString checkWrite(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &before,
                   const std::optional<QVariantMap> &after, const DocLookup &docs, const ListLookup &lists = {});

// A write that cannot be done as asked — a create over a document that is
// there, an update of one that is not — is answered "already-exists" or
// "not-found" only to a caller who may read the document as it is (data:
// nullopt when missing); "" then, otherwise the reason to answer
// "permission-denied" instead. So whether a document exists is never told
// to someone who may not read it, signed in or not.
QString checkConflict(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &data,
                      const DocLookup &docs);

// What a caller who presented an invitation code is told when their batch is
// refused: "invalid-invitation-code" when the batch joins a church and the
// code is not one for the caller's address there (no invitation, another
// code), "expired-invitation-code" when it is but has expired, "" when the
// refusal is for another reason ("permission-denied").
QString invitationRefusal(const Caller &caller, const QList<PendingWrite> &batch, const DocLookup &docs);

// Whether a change to this document can change what users may read elsewhere
// (membership records and invitations): the server then re-runs the listens
// on that church.
bool isAccessDependency(const QString &docPath);

// The church whose access this document's path depends on, or "" (used with
// isAccessDependency to find the listens to re-run).
QString churchOf(const QString &path);

} // namespace corvane::server
