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
    Caller(QString uid = {}, QString email = {}) : uid(std::move(uid)), email(std::move(email)) {}
};

// One document as committed before the operation (for a batch: before the
// whole batch); nullopt when there is none.
using DocLookup = std::function<std::optional<QVariantMap>(const QString &docPath)>;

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
QString checkWrites(const Caller &caller, const QList<PendingWrite> &batch, const DocLookup &docs);

// A batch of one write.
QString checkWrite(const Caller &caller, const QString &docPath, const std::optional<QVariantMap> &before,
                   const std::optional<QVariantMap> &after, const DocLookup &docs);

// Whether a change to this document can change what users may read elsewhere
// (membership records and invitations): the server then re-runs the listens
// on that church.
bool isAccessDependency(const QString &docPath);

// The church whose access this document's path depends on, or "" (used with
// isAccessDependency to find the listens to re-run).
QString churchOf(const QString &path);

} // namespace corvane::server
