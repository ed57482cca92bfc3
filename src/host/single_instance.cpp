#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace corvane {

namespace {
// Longest message a later start may send (an address with a reset code fits
// easily); anything longer is cut off and ignored.
constexpr qint64 MaxMessage = 4096;
} // namespace

SingleInstance::SingleInstance(const QString &dataDir, QObject *parent) : QObject(parent)
{
    const QByteArray key = QDir(dataDir).absolutePath().toUtf8();
    m_name = QStringLiteral("corvane-") +
             QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *c = m_server.nextPendingConnection()) {
            connect(c, &QLocalSocket::readyRead, this, [this, c] {
                // One line: "raise", or "open <address>". Waits for the line's end.
                if (!c->canReadLine() && c->bytesAvailable() < MaxMessage)
                    return;
                const QByteArray line = c->readLine(MaxMessage).trimmed();
                if (line.startsWith("open ")) {
                    const QString url = QString::fromUtf8(line.mid(5)).trimmed();
                    if (!corvaneUrlIn({url}).isEmpty())
                        emit urlReceived(url);
                    emit raiseRequested();
                } else if (line.startsWith("raise")) {
                    emit raiseRequested();
                }
                c->disconnectFromServer();
            });
            connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
        }
    });
}

QString SingleInstance::corvaneUrlIn(const QStringList &arguments)
{
    for (const QString &arg : arguments)
        if (arg.startsWith(QLatin1String("corvane:"), Qt::CaseInsensitive) && arg.size() < MaxMessage - 8)
            return arg;
    return {};
}

bool SingleInstance::forwardToRunning(const QString &url)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(500))
        return false;
    socket.write(url.isEmpty() ? QByteArray("raise\n") : "open " + url.toUtf8() + '\n');
    socket.waitForBytesWritten(500);
    socket.waitForDisconnected(500);
    return true;
}

void SingleInstance::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name)) {
        // A socket left by a crashed start: take it over.
        QLocalServer::removeServer(m_name);
        m_server.listen(m_name);
    }
}

} // namespace corvane
