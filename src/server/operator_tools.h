#pragma once

#include "server/server_config.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace corvane::server {

class PgConnection;

// What an operator runs beside the server, on the same config file:
//
//   corvane-server CONFIG churches                 churches and their member counts
//   corvane-server CONFIG revoke-sessions EMAIL    signs the account out everywhere
//   corvane-server CONFIG reset-password EMAIL     mails the account a reset link
//   corvane-server CONFIG health                   exit 0 when all is well
//
// Each prints plain lines on `out` and says what went wrong on `err`.
namespace ops {

struct Church {
    QString id;
    QString name;
    int members = 0;
};
// Every church, by id, with how many member records it has.
std::vector<Church> churches(PgConnection &db);

// Ends every session of the account with this e-mail address (open
// connections on every server included); how many there were. Throws
// "user-not-found".
int revokeSessions(PgConnection &db, const ServerConfig &config, const QString &email);

// Mails a password reset to the account; waits for the mail server's answer.
void sendPasswordReset(PgConnection &db, const ServerConfig &config, const QString &email);

struct Health {
    bool ok = false;
    QStringList lines; // "database: ok", "schema: ...", "server: ..."
};
// The database answers, its tables are at this program's version, and the
// server accepts WebSocket connections on its address (within timeoutMs).
Health health(const ServerConfig &config, int timeoutMs = 5000);

// The commands above by name: the process's exit code (0 done, 1 failed,
// 2 unknown command or wrong arguments).
int run(const ServerConfig &config, const QString &command, const QStringList &args, QTextStream &out,
        QTextStream &err);

// True when `command` names one of the commands.
bool isCommand(const QString &command);

} // namespace ops
} // namespace corvane::server
