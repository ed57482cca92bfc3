#pragma once

#include "platform/remote/remote_connection.h"
#include "platform/remote/remote_store.h"
#include "server/server.h"
#include "support/pg_cluster.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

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

// A WebSocket client written by hand on a TCP socket, for what the app's
// client never does: stop reading, send frames of any size (masked with a
// zero key, so that a big frame costs no work to send), keep a thousand
// connections open cheaply. ws:// only.
class RawWebSocket : public QObject {
public:
    // keepFrames: keep each frame received (else only count them).
    explicit RawWebSocket(const QString &url, bool keepFrames = true, const QHostAddress &from = {});
    ~RawWebSocket() override;
    // True once the handshake is done (false when refused or closed first).
    bool waitOpen(int timeoutMs = 10000);
    bool isOpen() const { return m_open && !m_disconnected; }
    void sendFrame(const QByteArray &payload);
    void request(qint64 id, const QString &op, const QCborMap &args = {});
    // The answer to request `id` (kept frames only), waiting for it.
    std::optional<QCborMap> answer(qint64 id, int timeoutMs = 10000);
    // While paused, nothing more is read from the network: the sender's
    // buffers fill up.
    void pauseReading();
    void resumeReading();
    void abort() { m_socket.abort(); }

    QList<QByteArray> frames; // binary frames received (keepFrames)
    qint64 framesSeen = 0;
    qint64 bytesSeen = 0;
    std::optional<int> closeCode; // from the server's close frame
    QString closeReason;
    bool disconnected() const { return m_disconnected; }

private:
    void onReadyRead();

    QTcpSocket m_socket;
    QByteArray m_buffer;
    QByteArray m_message; // fragments of a message not yet complete
    bool m_keep = true;
    bool m_open = false;
    bool m_paused = false;
    bool m_disconnected = false;
};

// The peak resident memory of a process since the last reset (VmHWM), and
// a reset of it to what the process holds now.
qint64 peakRssKib(qint64 pid);
void resetPeakRss(qint64 pid);

// The server program itself, run with a config file; stops when destroyed.
class ServerProcess {
public:
    ~ServerProcess();
    // Writes the config (INI text) and starts the program; true once it
    // prints that it listens (url() then holds its address). `inChild` runs
    // in the new process before the program starts (e.g. to set a limit).
    bool start(const QString &configText, const std::function<void()> &inChild = {});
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
