/*
 * Turns an invitation or a join into one request to the server and reads the answer back into the
 * app's types. Plain helper functions build the argument maps and read the answer, so the
 * coroutines do little more than await the call. An error thrown by the call passes through to
 * whoever awaits the task.
 */
#include "platform/remote/remote_invitations.h"

#include "platform/wire/wire.h"

#include <QCborArray>

namespace corvane::remote {

namespace {
// (Outside the coroutines: GCC 12 cannot put QStringLiteral in one.)
const QString kInvite = QStringLiteral("church.invite");
const QString kJoin = QStringLiteral("church.join");

QCborMap inviteArgs(const QString &churchId, const QString &email)
{
    return QCborMap{{QStringLiteral("church"), churchId}, {QStringLiteral("email"), email}};
}

QCborMap joinArgs(const WriteBatch &batch, const QString &code)
{
    QCborArray writes;
    for (const WriteOp &op : batch.ops())
        writes.append(wire::fromWrite(op));
    return QCborMap{{QStringLiteral("writes"), writes}, {QStringLiteral("code"), code}};
}

// A key the answer lacks raises no error here: Qt reads it as an empty string, false or 0.
Invitations::Sent sentFrom(const QCborValue &result)
{
    const QCborMap m = result.toMap();
    Invitations::Sent sent;
    sent.email = m.value(QStringLiteral("email")).toString();
    sent.code = m.value(QStringLiteral("code")).toString();
    sent.mailed = m.value(QStringLiteral("mailed")).toBool();
    sent.mailFailure = m.value(QStringLiteral("mailFailure")).toString();
    sent.expiresAt = Timestamp{m.value(QStringLiteral("expiresAt")).toInteger()};
    return sent;
}
} // namespace

RemoteInvitations::RemoteInvitations(std::shared_ptr<RemoteConnection> connection)
    : m_connection(std::move(connection))
{
}

QCoro::Task<Invitations::Sent> RemoteInvitations::invite(QString churchId, QString email)
{
    const QCborValue result = co_await m_connection->call(kInvite, inviteArgs(churchId, email));
    co_return sentFrom(result);
}

// The answer's content is dropped; finishing without an exception is what tells the caller that
// the join went through.
QCoro::Task<void> RemoteInvitations::join(WriteBatch batch, QString code)
{
    co_await m_connection->call(kJoin, joinArgs(batch, code));
}

} // namespace corvane::remote
