#pragma once

#include "platform/remote/remote_connection.h"
#include "platform/remote/remote_store.h"
#include "server/server.h"
#include "support/pg_cluster.h"

#include <QProcess>

#include <functional>
#include <memory>

namespace corvane::test {

// A corvane-server inside the test program, on 127.0.0.1 and a free port,
// over a database of a PgCluster. It serves while the test's event loop
// runs (await, QTRY_*, spinUntil) and stops when destroyed.
std::unique_ptr<server::Server> startServer(const QString &conninfo,
                                            const std::function<void(server::ServerConfig &)> &tweak = {});

// A client connected to `url` (waits until it is).
std::shared_ptr<remote::RemoteConnection> connectTo(const QString &url);

// A signed-up account on the connection: its uid ("" and a failed test when
// sign-up fails).
QString signUp(remote::RemoteConnection &connection, const QString &email,
               const QString &password = QStringLiteral("correct horse battery"));

// The server program itself, run with a config file; stops when destroyed.
class ServerProcess {
public:
    ~ServerProcess();
    // Writes the config (INI text) and starts the program; true once it
    // prints that it listens (url() then holds its address).
    bool start(const QString &configText);
    QString url() const { return m_url; }
    QString output() const { return m_output; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_url;
    QString m_output;
    QString m_configPath;
};

} // namespace corvane::test
