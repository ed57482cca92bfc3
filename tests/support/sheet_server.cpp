/*
 * Answers HTTP requests on a loopback port from a table of prepared replies. The constructor
 * starts a thread and opens the listener on it; from there a connection passes through
 * acceptPending, which gathers bytes up to the blank line, serve, which logs the request and picks
 * the reply, and answer, which writes it. Routes, request log and closed count are used from both
 * threads and guarded by one mutex. The listener and its sockets must be created, used and deleted
 * on the server's thread, so the constructor and destructor hand that work over and wait for it.
 */
#include "support/sheet_server.h"

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <stdexcept>

namespace corvane::test {

namespace {

// Requests whose head grows past this are dropped.
constexpr qsizetype MaxHeadSize = 64 * 1024;

// The form routes are compared in: path and query, percent-decoded.
QString routeKey(const QUrl &url)
{
    // Decoding makes "/a%20b" and "/a b" the same key.
    QString key = url.path(QUrl::FullyDecoded);
    if (key.isEmpty())
        key = QStringLiteral("/");
    // hasQuery() is true for a bare "?" as well, so "/a?" and "/a" are two different routes.
    if (url.hasQuery())
        key += QLatin1Char('?') + url.query(QUrl::FullyDecoded);
    return key;
}

QString routeKey(const QString &pathAndQuery)
{
    // Without the slash, "sheet?gid=0" would run into the host name below instead of becoming the
    // path "/sheet".
    const QString target = pathAndQuery.startsWith(QLatin1Char('/')) ? pathAndQuery : QLatin1Char('/') + pathAndQuery;
    return routeKey(QUrl(QStringLiteral("http://host") + target));
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Parses a request head ("GET /x HTTP/1.1\r\nName: value\r\n..."); false when
// it is not one.
bool parseHead(const QByteArray &head, SheetRequest &request)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
    // "GET /x HTTP/1.1" gives three parts; a target with a raw space gives four and is turned
    // down.
    if (start.size() != 3 || !start.at(2).startsWith("HTTP/"))
        return false;
    request.method = start.at(0);
    request.target = start.at(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // The split at '\n' leaves a '\r' at the end of each line, which trimmed() takes off.
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines with no colon or no name before it. Only the first colon divides, so "Host:
        // a:80" keeps "a:80" as its value.
        if (colon <= 0)
            continue;
        request.headers.append({line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()});
    }
    return true;
}

} // namespace

SheetReply SheetReply::csv(QByteArray body, QByteArray contentType)
{
    SheetReply reply;
    reply.body = std::move(body);
    reply.contentType = std::move(contentType);
    return reply;
}

SheetReply SheetReply::plain(int status, QByteArray body)
{
    SheetReply reply;
    reply.status = status;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = std::move(body);
    return reply;
}

SheetReply SheetReply::redirect(QByteArray location, int code)
{
    SheetReply reply = plain(code);
    reply.headers.append({"Location", std::move(location)});
    return reply;
}

SheetReply SheetReply::stalled()
{
    SheetReply reply;
    reply.stall = true;
    return reply;
}

SheetReply SheetReply::endless(QByteArray piece, int intervalMs)
{
    SheetReply reply;
    // A non-empty piece is what makes answer() stream; with an empty one this is an ordinary reply
    // with an empty body.
    reply.streamPiece = std::move(piece);
    reply.streamIntervalMs = intervalMs;
    return reply;
}

QByteArray SheetRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

struct SheetServer::Private {
    // Guards routes, requests and closedConnections.
    mutable QMutex mutex;
    QHash<QString, SheetReply> routes;
    QList<SheetRequest> requests;
    int closedConnections = 0;

    QThread thread;
    QObject *context = nullptr; // lives on `thread`
    QTcpServer *server = nullptr; // lives on `thread`
    // Written once while the constructor waits, then only read, so baseUrl() takes no lock. 0
    // means that listening failed.
    quint16 port = 0;

    // The rest runs on `thread`.
    void acceptPending();
    void serve(QTcpSocket *socket, const QByteArray &head);
    void answer(QTcpSocket *socket, const SheetRequest &request, const SheetReply &reply);
};

void SheetServer::Private::acceptPending()
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // The lock ends before deleteLater(). An abort() of an open connection raises this signal
        // too, so dropped clients are counted.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            {
                QMutexLocker lock(&mutex);
                ++closedConnections;
            }
            socket->deleteLater();
        });
        // Shared pointers keep this per-connection state alive as long as the handler that
        // captures it.
        auto received = std::make_shared<QByteArray>();
        auto answered = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received, answered] {
            // Reading goes on after the answer, and what arrives then is discarded: a connection
            // serves one request.
            const QByteArray chunk = socket->readAll();
            if (*answered)
                return;
            received->append(chunk);
            // The whole buffer is searched, because the blank line may be split between two
            // chunks.
            const qsizetype end = received->indexOf("\r\n\r\n");
            if (end < 0) {
                if (received->size() > MaxHeadSize)
                    socket->abort();
                return;
            }
            *answered = true;
            // The flag is already set here, since a delayed reply leaves time for more bytes to
            // arrive and they must not start a second answer.
            serve(socket, received->first(end));
            received->clear();
        });
    }
}

void SheetServer::Private::serve(QTcpSocket *socket, const QByteArray &head)
{
    SheetRequest request;
    if (!parseHead(head, request)) {
        socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }

    const QString key = routeKey(QUrl::fromEncoded("http://host" + request.target));
    SheetReply reply;
    {
        // The reply is copied out under the lock, so a test may replace the route while this
        // answer is still being sent.
        QMutexLocker lock(&mutex);
        // Logged before stalling, delaying or the 404, so requests() shows those requests too.
        requests.append(request);
        const auto it = routes.constFind(key);
        reply = it != routes.cend() ? *it : SheetReply::plain(404, "Not Found");
    }
    if (reply.stall)
        return;
    if (reply.delayMs > 0) {
        const int delay = std::exchange(reply.delayMs, 0);
        // With the socket as context, the timer's call is dropped if the socket is deleted before
        // the delay ends.
        QTimer::singleShot(delay, socket, [this, socket, request, reply] { answer(socket, request, reply); });
        return;
    }
    answer(socket, request, reply);
}

void SheetServer::Private::answer(QTcpSocket *socket, const SheetRequest &request, const SheetReply &reply)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    if (!reply.streamPiece.isEmpty()) {
        out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        socket->write(out);
        // The size is in hexadecimal: a 26-byte piece is sent as "1a", CRLF, the piece, CRLF. The
        // zero-size chunk that would end the body is never written.
        const QByteArray chunk =
            QByteArray::number(reply.streamPiece.size(), 16) + "\r\n" + reply.streamPiece + "\r\n";
        const int interval = reply.streamIntervalMs;
        // A child of the socket: it stops when the client hangs up.
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, chunk, interval] {
            // At interval 0 the timer fires on every pass of the event loop, so the unsent data
            // has to be bounded. A 100-byte piece makes a 106-byte chunk, and writing pauses while
            // more than 424 bytes wait.
            if (interval == 0 && socket->bytesToWrite() > 4 * chunk.size())
                return; // let the client catch up
            socket->write(chunk);
        });
        timer->start(interval);
        return;
    }
    // A HEAD request gets the length of the body too, though not the body.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(out);
    if (request.method != "HEAD")
        socket->write(reply.body); // shared, not copied, by the socket's buffer
    socket->disconnectFromHost(); // after the buffer has gone out
}

SheetServer::SheetServer()
    : d(std::make_unique<Private>())
{
    d->thread.setObjectName(QStringLiteral("SheetServer"));
    // Has no parent, because moveToThread() refuses an object that has one.
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();

    Private *p = d.get();
    // Blocks until the lambda has run on the new thread, so the port is known when the check below
    // reads it.
    QMetaObject::invokeMethod(
        d->context,
        [p] {
            p->server = new QTcpServer(p->context);
            QObject::connect(p->server, &QTcpServer::newConnection, p->server, [p] { p->acceptPending(); });
            // Port 0 lets the system pick a free one.
            if (p->server->listen(QHostAddress::LocalHost, 0))
                p->port = p->server->serverPort();
        },
        Qt::BlockingQueuedConnection);

    // The destructor does not run when a constructor throws, so the thread is stopped here.
    // Deleting the context deletes the server, its child.
    if (d->port == 0) {
        d->thread.quit();
        d->thread.wait();
        delete d->context;
        throw std::runtime_error("SheetServer: could not listen on 127.0.0.1");
    }
}

SheetServer::~SheetServer()
{
    Private *p = d.get();
    // Closing the server on its own thread drops every open connection with it.
    QMetaObject::invokeMethod(
        d->context,
        [p] {
            delete p->server;
            p->server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // The thread must have finished before Private goes, as destroying a running QThread is fatal.
    d->thread.quit();
    d->thread.wait();
    delete d->context; // its thread has stopped
}

QUrl SheetServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(d->port));
}

QUrl SheetServer::url(const QString &pathAndQuery) const
{
    const QString target = pathAndQuery.startsWith(QLatin1Char('/')) ? pathAndQuery : QLatin1Char('/') + pathAndQuery;
    return QUrl(baseUrl().toString() + target);
}

void SheetServer::setRoute(const QString &pathAndQuery, SheetReply reply)
{
    QMutexLocker lock(&d->mutex);
    // Uses the same key as serve(), so either spelling of an escaped path finds the route.
    d->routes.insert(routeKey(pathAndQuery), std::move(reply));
}

QList<SheetRequest> SheetServer::requests() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests;
}

int SheetServer::closedConnections() const
{
    // The count rises on the server's thread, so it may lag behind the moment the client sees the
    // close.
    QMutexLocker lock(&d->mutex);
    return d->closedConnections;
}

void SheetServer::clearRequests()
{
    QMutexLocker lock(&d->mutex);
    d->requests.clear();
}

} // namespace corvane::test
