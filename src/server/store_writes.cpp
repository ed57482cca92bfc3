/*
 * Puts the access rules between a worker's request and the document store. commitWrites() builds
 * the caller from the scope, adds the invitation code and the current time, and hands
 * PgStore::commit() two callbacks that judge the writes. A callback refuses by throwing, so its
 * error leaves through commit() to whoever asked for the writes.
 */
#include "server/store_writes.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace corvane::server {

namespace {
Q_LOGGING_CATEGORY(lcWrites, "corvane.server")

Error denied()
{
    return Error::service(codes::PermissionDenied, QStringLiteral("Missing or insufficient permissions."));
}
} // namespace

Caller callerOf(const WorkerScope &s) { return Caller(s.uid, s.email); }

PgStore::Committed commitWrites(WorkerScope &s, std::vector<WriteOp> ops, const QString &inviteCode,
                                std::vector<PgConnection::Statement> alsoInTransaction)
{
    PgStore store(s.db, s.config.maxDocumentBytes, s.cache);
    Caller caller = callerOf(s);
    caller.inviteCode = inviteCode;
    caller.nowMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Both callbacks hold caller by reference, so they are good only while this function runs.
    auto check = [&](const std::vector<PgStore::Written> &written, const PgStore::Lookup &lookup,
                     const PgStore::ListLookup &lists) {
        QList<PendingWrite> batch;
        for (const auto &w : written)
            batch.append(PendingWrite{w.path, w.before, w.after});
        if (const QString why = checkWrites(caller, batch, lookup, lists); !why.isEmpty()) {
            qCInfo(lcWrites) << "write refused:" << why;
            // The rules have already refused by now, and this only picks the error. The two
            // invitation codes are passed on as such, while other refusals get the general text
            // and leave their reason in the log.
            if (const QString code = invitationRefusal(caller, batch, lookup); code == QLatin1String(codes::InvalidInvitationCode))
                throw Error::service(code, QStringLiteral("The invitation code is not the one sent to this address for this church."));
            else if (code == QLatin1String(codes::ExpiredInvitationCode))
                throw Error::service(code, QStringLiteral("The invitation code has expired."));
            throw denied();
        }
    };
    auto conflict = [&](const QString &path, const std::optional<QVariantMap> &data, const PgStore::Lookup &lookup) {
        if (const QString why = checkConflict(caller, path, data, lookup); !why.isEmpty()) {
            qCInfo(lcWrites) << "write refused:" << path << why;
            throw denied();
        }
    };
    return store.commit(std::move(ops), check, conflict, std::move(alsoInTransaction));
}

} // namespace corvane::server
