#pragma once

#include "platform/remote/remote_connection.h"
#include "platform/store/invitations.h"

#include <memory>

namespace corvane::remote {

// Invitations on the team server, over the app's one RemoteConnection
// ("church.invite", "church.join").
class RemoteInvitations final : public Invitations {
public:
    explicit RemoteInvitations(std::shared_ptr<RemoteConnection> connection);

    QCoro::Task<Sent> invite(QString churchId, QString email) override;
    QCoro::Task<void> join(WriteBatch batch, QString code) override;

private:
    std::shared_ptr<RemoteConnection> m_connection;
};

} // namespace corvane::remote
