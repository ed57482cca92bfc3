#pragma once

#include "platform/store/document_store.h"
#include "platform/store/value.h"

#include <QString>
#include <QCoro/QCoroTask>

namespace corvane {

// Invitations to join a church, where a team server keeps the records (on
// this computer there are none: anyone who signs in there may join).
//
// An admin invites an address and the server makes a one-time code for it,
// which only the person with that address can use: it mails the code there,
// or, when it sends no mail, hands it to the admin to pass on by hand. The
// person signs in with that address and joins with the code; joining uses
// the invitation up. The server keeps only a hash of the code.
class Invitations {
public:
    virtual ~Invitations() = default;

    struct Sent {
        QString email; // as the server keeps it (trimmed)
        // The code for the admin to pass on by hand; "" when it was mailed.
        QString code;
        bool mailed = false;
        // Why the mail could not go, when the server has a mail server but
        // the mail failed (the code is then in `code`); otherwise "".
        QString mailFailure;
        Timestamp expiresAt;
    };

    // A new code for `email` in the church; an earlier one for that address
    // stops working. Fails "invalid-email", "permission-denied" (not an admin
    // of the church), "unavailable".
    virtual QCoro::Task<Sent> invite(QString churchId, QString email) = 0;

    // Commits `batch` — the signed-in user's new membership record and the
    // deletion of their invitation — with the code that came with the
    // invitation as proof of the address. Fails "invalid-invitation-code"
    // (not the code sent to this account's address for that church, or no
    // invitation), "expired-invitation-code", "permission-denied".
    virtual QCoro::Task<void> join(WriteBatch batch, QString code) = 0;
};

} // namespace corvane
