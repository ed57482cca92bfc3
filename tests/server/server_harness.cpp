/*
 * Gives tests a running server, either as an object inside the test program or as a separate
 * process, and clients to talk to it. connectTo() and signUp() use the app's RemoteConnection,
 * while RawWebSocket writes and parses WebSocket frames itself on a QTcpSocket. Its received bytes
 * gather in one buffer that onReadyRead() cuts into messages, and request() and answer() trade
 * CBOR maps paired by id. Waits for connections and answers spin the event loop, since the
 * in-process server and the sockets make progress only while it runs.
 */
#include "server_harness.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QtEndian>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

namespace corvane::test {

std::unique_ptr<server::Server> startServer(const QString &conninfo,
                                            const std::function<void(server::ServerConfig &)> &tweak)
{
    server::ServerConfig config;
    config.address = QHostAddress::LocalHost;
    config.port = 0;
    config.conninfo = conninfo;
    config.workers = 3;
    // Every test client comes from 127.0.0.1 and many sign up: the limits per
    // client address are for the tests that set them.
    config.signInsPerClient = config.signUpsPerClient = config.resetsPerClient = 100000;
    // Runs last, so a test can override any value set above.
    if (tweak)
        tweak(config);
    auto s = std::make_unique<server::Server>(config);
    s->start();
    return s;
}

std::shared_ptr<remote::RemoteConnection> connectTo(const QString &url)
{
    auto c = std::make_shared<remote::RemoteConnection>(QUrl(url));
    c->open();
    // qFail() records the failure without leaving the function, so the caller still gets the
    // connection, unconnected.
    if (!spinUntil([&] { return c->isConnected(); }, 10000))
        QTest::qFail("the client did not connect", __FILE__, __LINE__);
    return c;
}

QString signUp(remote::RemoteConnection &connection, const QString &email, const QString &password)
{
    try {
        const QCborValue r = await(connection.call(QStringLiteral("auth.signUp"),
                                                   QCborMap{{QStringLiteral("email"), email},
                                                            {QStringLiteral("password"), password}}));
        return r.toMap().value(QStringLiteral("uid")).toString();
    } catch (const std::exception &e) {
        QTest::qFail(qPrintable(QStringLiteral("sign-up failed: %1").arg(QString::fromUtf8(e.what()))), __FILE__,
                     __LINE__);
        return {};
    }
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Asks the program to stop and gives it 10 seconds before killing it. The config file goes
        // only after that, once the process has had its chance to finish.
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    if (!m_configPath.isEmpty())
        QFile::remove(m_configPath);
}

bool ServerProcess::start(const QString &configText, const std::function<void()> &inChild)
{
    if (inChild)
        m_process.setChildProcessModifier(inChild);
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/corvane-server-XXXXXX.ini"));
    // `config` is destroyed when start() returns, but the program needs the file by its path, so
    // the destructor of ServerProcess removes it instead.
    config.setAutoRemove(false);
    if (!config.open())
        return false;
    config.write(configText.toUtf8());
    config.close();
    // (A program that drops to another user must still read it.)
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    m_configPath = config.fileName();
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/server/corvane-server");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, {m_configPath});
    const QRegularExpression listening(QStringLiteral("listening on (ws\\S+)"));
    // The wait also ends when the program exits, so a bad config fails at once and not after 30
    // seconds. `ok` can therefore be true without a URL, and the return value checks both.
    const bool ok = spinUntil(
        [&] {
            m_output += QString::fromLocal8Bit(m_process.readAll());
            const auto m = listening.match(m_output);
            if (m.hasMatch())
                m_url = m.captured(1);
            return !m_url.isEmpty() || m_process.state() == QProcess::NotRunning;
        },
        30000);
    // Picks up what a program that exited early printed last, so output() can show why it did not
    // start.
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return ok && !m_url.isEmpty();
}

RawWebSocket::RawWebSocket(const QString &url, bool keepFrames, const QHostAddress &from) : m_keep(keepFrames)
{
    const QUrl u(url);
    connect(&m_socket, &QTcpSocket::connected, this, [this, u] {
        m_socket.write(QStringLiteral("GET / HTTP/1.1\r\nHost: %1:%2\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                           .arg(u.host())
                           .arg(u.port())
                           .toLatin1());
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &RawWebSocket::onReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_disconnected = true; });
    // A connection that was never made emits no disconnected(), so a refused one is noted here and
    // waitOpen() need not run to its timeout.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            m_disconnected = true;
    });
    // Must come before connectToHost(): it sets the source address, so the server can see clients
    // with different addresses.
    if (!from.isNull())
        m_socket.bind(from);
    m_socket.connectToHost(u.host(), quint16(u.port()));
}

// Aborting here, while the members still exist, lets the disconnected handler run on a whole
// object.
RawWebSocket::~RawWebSocket() { m_socket.abort(); }

bool RawWebSocket::waitOpen(int timeoutMs)
{
    spinUntil([&] { return m_open || m_disconnected; }, timeoutMs);
    return isOpen();
}

void RawWebSocket::sendFrame(const QByteArray &payload)
{
    QByteArray head;
    head.append(char(0x82)); // final, binary
    const quint64 n = quint64(payload.size());
    // The high bit marks the frame as masked, as the protocol demands of clients. The length takes
    // the shortest form: 125 gives the single byte 0xFD, 300 gives 0xFE 0x01 0x2C, and 70000 gives
    // 0xFF and eight bytes, highest first.
    if (n < 126) {
        head.append(char(0x80 | n));
    } else if (n <= 0xFFFF) {
        head.append(char(0x80 | 126));
        head.append(char(n >> 8));
        head.append(char(n & 0xFF));
    } else {
        head.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            head.append(char((n >> (8 * i)) & 0xFF));
    }
    head.append(4, '\0'); // a zero mask: the payload goes as it is
    m_socket.write(head);
    m_socket.write(payload);
}

void RawWebSocket::request(qint64 id, const QString &op, const QCborMap &args)
{
    sendFrame(QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("op"), op}, {QStringLiteral("args"), args}}
                  .toCborValue()
                  .toCbor());
}

std::optional<QCborMap> RawWebSocket::answer(qint64 id, int timeoutMs)
{
    std::optional<QCborMap> found;
    // Kept between polls, so each frame is decoded once per call. Frames stay in the list, so
    // answers can be fetched in any order.
    qsizetype checked = 0;
    spinUntil([&] {
        for (; checked < frames.size(); ++checked) {
            const QCborMap m = QCborValue::fromCbor(frames[checked]).toMap();
            if (!m.contains(QStringLiteral("listen")) && m.value(QStringLiteral("id")).toInteger() == id)
                found = m;
        }
        return found.has_value() || m_disconnected;
    }, timeoutMs);
    return found;
}

void RawWebSocket::pauseReading()
{
    m_paused = true;
    // Qt stops taking bytes from the network once this much waits unread.
    m_socket.setReadBufferSize(64 * 1024);
}

void RawWebSocket::resumeReading()
{
    m_paused = false;
    m_socket.setReadBufferSize(0);
    // Bytes that arrived during the pause may bring no new readyRead, so they are handled by hand.
    onReadyRead();
}

void RawWebSocket::onReadyRead()
{
    if (m_paused)
        return;
    m_buffer.append(m_socket.readAll());
    if (!m_open) {
        // The reply may come in pieces, so nothing is judged before its blank line. What follows
        // that line already belongs to the first frame and stays in the buffer.
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        if (!m_buffer.startsWith("HTTP/1.1 101")) {
            m_socket.abort();
            return;
        }
        m_open = true;
        m_buffer.remove(0, end + 4);
    }
    // `at` moves past whole frames only; an incomplete one stays in the buffer for the next call.
    qsizetype at = 0;
    for (;;) {
        const qsizetype left = m_buffer.size() - at;
        if (left < 2)
            break;
        const auto *b = reinterpret_cast<const quint8 *>(m_buffer.constData() + at);
        const int opcode = b[0] & 0x0F;
        quint64 n = b[1] & 0x7F;
        qsizetype headLen = 2;
        if (n == 126) {
            if (left < 4)
                break;
            n = qFromBigEndian<quint16>(b + 2);
            headLen = 4;
        } else if (n == 127) {
            if (left < 10)
                break;
            n = qFromBigEndian<quint64>(b + 2);
            headLen = 10;
        }
        // `left` is at least headLen here, so the difference is not negative, and comparing
        // unsigned keeps a huge length from wrapping.
        if (quint64(left - headLen) < n)
            break;
        const QByteArray payload = m_buffer.mid(at + headLen, qsizetype(n));
        at += headLen + qsizetype(n);
        // A close frame holds a two-byte code and then the reason; without a payload closeCode
        // stays unset.
        if (opcode == 0x8) {
            if (payload.size() >= 2) {
                closeCode = qFromBigEndian<quint16>(reinterpret_cast<const quint8 *>(payload.constData()));
                closeReason = QString::fromUtf8(payload.mid(2));
            }
            continue;
        }
        if (opcode != 0x2 && opcode != 0x0)
            continue; // pings and such: the server sends none to speak of
        // A big message comes in fragments: a binary frame, continuations,
        // the last one marked final.
        bytesSeen += payload.size();
        if (m_keep)
            m_message.append(payload);
        // Only the last fragment counts: a message in three fragments adds one to framesSeen, but
        // all its payload to bytesSeen.
        if (!(b[0] & 0x80))
            continue;
        ++framesSeen;
        if (m_keep)
            frames.append(std::exchange(m_message, {}));
    }
    m_buffer.remove(0, at);
}

qint64 peakRssKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   12345 kB" gives 12345; -1 means that the file or the line could not
    // be read.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void resetPeakRss(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

} // namespace corvane::test
