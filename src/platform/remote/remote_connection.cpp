/*
 * Turns one WebSocket into awaitable calls and lasting listens. A call passes through request(),
 * which waits until the connection is usable, sends a numbered frame, files a PendingCall under
 * that number and sleeps until onFrame() or a disconnect finishes it. Listens are kept under a
 * local handle, with a second map from the current request number to that handle, since the number
 * changes with each reopening. The flags m_socketUp, m_connected and m_resting decide who may
 * send, and settled() wakes the calls held back by them, so the flags must be set before it is
 * emitted.
 */
#include "platform/remote/remote_connection.h"

#include "platform/heap.h"
#include "platform/wire/wire.h"

#include <QCborStreamReader>
#include <QRandomGenerator>
#include <QWebSocket>
#include <QCoro/QCoroSignal>

namespace corvane::remote {

namespace {
const QString kId = QStringLiteral("id");
const QString kListen = QStringLiteral("listen");
const QString kResult = QStringLiteral("result");
const QString kError = QStringLiteral("error");
const QString kSnapshot = QStringLiteral("snapshot");
} // namespace

namespace detail {
// One request waiting for its answer.
class PendingCall : public QObject {
    Q_OBJECT
public:
    QCborValue result;
    std::optional<Error> error;
    // Chooses which field the answer fills: the untouched bytes in frame, or the decoded value in
    // result.
    bool wantsFrame = false;
    QByteArray frame;
    // Lets request() skip its wait when finish() has already run; awaiting a signal that was
    // emitted earlier would never end.
    bool done = false;
    void finish()
    {
        done = true;
        emit finished();
    }
signals:
    void finished();
};
} // namespace detail
using Pending = detail::PendingCall;

RemoteConnection::RemoteConnection(QUrl url, QObject *parent) : QObject(parent), m_url(std::move(url))
{
    // Answers of megabytes (a church's people) come and go on this connection.
    heap::keepFreedMemoryForReuse();
    // Each lost connection arms one attempt. If that attempt fails too, onDisconnected() arms the
    // next with a longer pause.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RemoteConnection::connectNow);
}

RemoteConnection::~RemoteConnection()
{
    m_open = false;
    // Lowered before settled() goes out, so that a call resumed by it sees no connection and
    // throws instead of sending.
    m_socketUp = m_connected = false;
    // Calls waiting for the session fail now.
    emit settled();
    if (m_socket) {
        // Cut off first, because abort() can emit disconnected(), and onDisconnected() must not
        // run on an object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
    for (auto &[id, p] : m_pending)
        if (auto *pending = static_cast<Pending *>(p.data())) {
            pending->error = unavailable();
            pending->finish();
        }
}

Error RemoteConnection::unavailable() const
{
    return Error::service(codes::Unavailable,
                          QStringLiteral("Not connected to the team server at %1. Try again once the connection is "
                                         "back.")
                              .arg(m_url.host()));
}

void RemoteConnection::open()
{
    if (m_open)
        return;
    m_open = true;
    connectNow();
}

void RemoteConnection::connectNow()
{
    if (!m_open)
        return;
    if (m_socket) {
        // A late signal from the old socket would otherwise change the flags of the new one. It is
        // deleted later, not here, because this can be reached from code that one of its own
        // signals is running.
        m_socket->disconnect(this);
        m_socket->deleteLater();
    }
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, &RemoteConnection::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &RemoteConnection::onDisconnected);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &RemoteConnection::onFrame);
    m_socket->open(m_url);
}

void RemoteConnection::onConnected()
{
    m_socketUp = true;
    m_pauseMs = FirstPauseMs;
    afterConnect();
}

QCoro::Task<void> RemoteConnection::afterConnect()
{
    // The hook may take a while and this object can be destroyed meanwhile, so after the wait
    // everything goes through the guarded pointer.
    QPointer<RemoteConnection> self(this);
    if (m_onConnected) {
        try {
            co_await m_onConnected();
        } catch (...) {
            // The listens still open; the server tells each what it may see.
        }
    }
    // The socket may have dropped while the hook ran, or another run may have finished first; in
    // both cases there is nothing left to announce.
    if (!self || !self->m_socketUp || self->m_connected)
        co_return;
    self->m_connected = true;
    emit self->settled();
    // Slots run inside emit and may destroy this object or lose the connection, so both are
    // checked again before the listens are touched.
    if (!self)
        co_return;
    emit self->connectedChanged(true);
    if (!self || !self->m_connected)
        co_return;
    // A listen added by a slot of the signals above is already open by now and has a serverId;
    // skipping it keeps it from being opened twice.
    for (auto &[handle, entry] : self->m_listens)
        if (entry.serverId == 0)
            self->openListen(handle);
}

void RemoteConnection::wake()
{
    if (!m_resting)
        return;
    m_resting = false;
    connectNow();
}

void RemoteConnection::onDisconnected()
{
    // Remembered before the flags are cleared, so connectedChanged(false) is sent only if
    // connectedChanged(true) could have gone before it. A socket that never got through the hook
    // drops without it.
    const bool was = m_connected;
    // Sent away for not signing in: nothing is lost by staying away until
    // there is something to do.
    const bool rest = m_socket && m_socket->closeCode() == QWebSocketProtocol::CloseCode(wire::CloseNotSignedIn)
                      && m_listens.empty();
    m_socketUp = false;
    m_connected = false;
    // Waiting calls fail; listens wait to be opened again.
    auto pending = std::move(m_pending);
    // The calls are moved to a local map first, because finish() can resume callers that change
    // m_pending during the loop. A moved-from map has no promised contents, hence the clear().
    m_pending.clear();
    for (auto &[id, p] : pending)
        if (auto *call = static_cast<Pending *>(p.data())) {
            call->error = unavailable();
            call->finish();
        }
    // Request numbers mean nothing on the next connection. Setting serverId to 0 marks each listen
    // as not open, which is what afterConnect() looks for.
    m_byServerId.clear();
    for (auto &[handle, entry] : m_listens)
        entry.serverId = 0;
    if (rest)
        m_resting = true;
    emit settled();
    if (was)
        emit connectedChanged(false);
    if (m_open && !m_resting) {
        // bounded() excludes its argument, so the jitter is 0 to a quarter of the pause: at first
        // 200 to 250 ms in all. The pause then goes 400, 800, 1600, 3200 and 5000, where 6400 is
        // capped. onConnected() sets it back to 200.
        const int jitter = int(QRandomGenerator::global()->bounded(m_pauseMs / 4 + 1));
        m_retry.start(m_pauseMs + jitter);
        m_pauseMs = std::min(m_pauseMs * 2, MaxPauseMs);
    }
}

qint64 RemoteConnection::sendRequest(const QString &op, const QCborMap &args)
{
    // Calls and listens draw from the same counter, so an id found in one map cannot belong to the
    // other. It starts at 1, which leaves 0 free to mean "not open".
    const qint64 id = m_nextId++;
    m_socket->sendBinaryMessage(
        wire::encodeFrame(QCborMap{{kId, id}, {QStringLiteral("op"), op}, {QStringLiteral("args"), args}}));
    // On its way now, even if this thread is busy until its next turn.
    m_socket->flush();
    return id;
}

qint64 RemoteConnection::sendEncodedRequest(const QString &op, const QByteArray &encodedArgs)
{
    const qint64 id = m_nextId++;
    m_socket->sendBinaryMessage(wire::encodeRequest(id, op, encodedArgs));
    m_socket->flush();
    return id;
}

QCoro::Task<QCborValue> RemoteConnection::callEncoded(QString op, QByteArray encodedArgs)
{
    Answer answer = co_await request(std::move(op), {}, false, std::move(encodedArgs));
    co_return std::move(answer.result);
}

QCoro::Task<QCborValue> RemoteConnection::call(QString op, QCborMap args)
{
    Answer answer = co_await request(std::move(op), std::move(args), false);
    co_return std::move(answer.result);
}

QCoro::Task<QByteArray> RemoteConnection::callForFrame(QString op, QCborMap args)
{
    Answer answer = co_await request(std::move(op), std::move(args), true);
    co_return std::move(answer.frame);
}

QCoro::Task<RemoteConnection::Answer> RemoteConnection::request(QString op, QCborMap args, bool wantsFrame,
                                                                QByteArray encodedArgs)
{
    if (m_resting) {
        // Back first; the call goes once the connection is (or fails with it).
        QPointer<RemoteConnection> self(this);
        wake();
        // settled() tells of success and failure alike, so m_connected has to be read after it.
        co_await qCoro(this, &RemoteConnection::settled);
        if (!self)
            throw Error::service(codes::Unavailable, QStringLiteral("Not connected to the team server."));
        if (!m_connected)
            throw unavailable();
    }
    if (!m_socketUp)
        throw unavailable();
    // The auth calls must pass: the hook awaits them, and settled() comes only after the hook, so
    // holding them here would leave both waiting for each other.
    if (!m_connected && !op.startsWith(QLatin1String("auth."))) {
        // The session is being resumed on the new connection: wait for it.
        QPointer<RemoteConnection> self(this);
        co_await qCoro(this, &RemoteConnection::settled);
        if (!self)
            throw Error::service(codes::Unavailable, QStringLiteral("Not connected to the team server."));
        if (!m_connected)
            throw unavailable();
    }
    auto *pending = new Pending;
    // The coroutine owns the call and m_pending holds only a QPointer. If the coroutine is
    // destroyed while waiting, that pointer turns null, which is why the map's readers check it.
    std::unique_ptr<Pending> owner(pending);
    pending->wantsFrame = wantsFrame;
    // Empty encodedArgs select the map in args, which is how call() and callForFrame() come
    // through here.
    const qint64 id = encodedArgs.isEmpty() ? sendRequest(op, args) : sendEncodedRequest(op, encodedArgs);
    m_pending.emplace(id, pending);
    if (!pending->done)
        co_await qCoro(pending, &Pending::finished);
    if (pending->error)
        throw *pending->error;
    co_return Answer{std::move(pending->result), std::move(pending->frame)};
}

bool RemoteConnection::answerWithFrame(const QByteArray &frame)
{
    // An answer starts {"id": n, ...}: read that much, and if its call wants
    // the frame, hand it over without decoding the rest here.
    QCborStreamReader r(frame);
    // Returning false here or below leaves m_pending as it was, so onFrame() can still decode the
    // frame and handle it the usual way.
    if (!r.isMap() || !r.enterContainer() || !r.isString())
        return false;
    QString key;
    auto chunk = r.readString();
    // CBOR allows a string to arrive in several chunks, so the key is complete only at
    // EndOfString.
    while (chunk.status == QCborStreamReader::Ok) {
        key += chunk.data;
        chunk = r.readString();
    }
    if (chunk.status != QCborStreamReader::EndOfString || key != kId || !r.isInteger())
        return false;
    const auto it = m_pending.find(r.toInteger());
    if (it == m_pending.end())
        return false;
    auto *pending = static_cast<Pending *>(it->second.data());
    if (!pending || !pending->wantsFrame)
        return false;
    m_pending.erase(it);
    pending->frame = frame;
    pending->finish();
    return true;
}

quint64 RemoteConnection::addListen(QString op, QCborMap args, SnapshotHandler onSnapshot, ErrorHandler onError)
{
    // The handle stays the same across reconnects, while the request id behind it is replaced each
    // time openListen() runs.
    const quint64 handle = m_nextHandle++;
    m_listens.emplace(handle, ListenEntry{std::move(op), std::move(args), std::move(onSnapshot), std::move(onError), 0});
    wake();
    // While the hook still runs (a session being resumed), the listen waits
    // for it: opened now, it would be opened for nobody.
    if (m_connected)
        openListen(handle);
    return handle;
}

void RemoteConnection::openListen(quint64 handle)
{
    auto it = m_listens.find(handle);
    if (it == m_listens.end())
        return;
    const qint64 id = sendRequest(it->second.op, it->second.args);
    it->second.serverId = id;
    m_byServerId[id] = handle;
}

void RemoteConnection::removeListen(quint64 handle)
{
    auto it = m_listens.find(handle);
    // A listen that the server ended with an error is gone already, so removing it again does
    // nothing.
    if (it == m_listens.end())
        return;
    const qint64 serverId = it->second.serverId;
    m_listens.erase(it);
    if (serverId) {
        // Deliveries still on their way for this id find no entry in onFrame() and are dropped.
        m_byServerId.erase(serverId);
        if (m_connected)
            sendRequest(QStringLiteral("store.unlisten"), QCborMap{{kListen, serverId}});
    }
}

void RemoteConnection::onFrame(const QByteArray &frame)
{
    if (!m_pending.empty() && answerWithFrame(frame))
        return;
    QCborMap message;
    try {
        message = wire::decodeFrame(frame);
    } catch (const Error &) {
        m_socket->abort(); // reconnects
        return;
    }
    if (message.contains(kListen)) {
        const qint64 serverId = message.value(kListen).toInteger();
        auto found = m_byServerId.find(serverId);
        if (found == m_byServerId.end())
            return; // closed meanwhile
        const quint64 handle = found->second;
        auto entry = m_listens.find(handle);
        if (entry == m_listens.end())
            return;
        if (message.contains(kError)) {
            // Copied out because erasing the entry destroys the stored handler. Erasing comes
            // first, so the handler can add or remove listens without disturbing this code.
            ErrorHandler onError = entry->second.onError;
            m_byServerId.erase(found);
            m_listens.erase(entry);
            if (onError)
                onError(wire::toError(message.value(kError)));
            return;
        }
        // A copy keeps the handler alive if it calls removeListen() on its own listen while it
        // runs.
        SnapshotHandler onSnapshot = entry->second.onSnapshot;
        onSnapshot(message.value(kSnapshot));
        return;
    }
    if (const QCborValue event = message.value(QStringLiteral("event")); event.isString()) {
        emit serverEvent(event.toString());
        return;
    }
    // A missing or non-integer id reads as 0, which no request uses, so such a frame matches
    // nothing and is ignored.
    const qint64 id = message.value(kId).toInteger();
    // The answer to a listen's opening: only an error matters.
    if (auto found = m_byServerId.find(id); found != m_byServerId.end()) {
        if (message.contains(kError)) {
            const quint64 handle = found->second;
            m_byServerId.erase(found);
            if (auto entry = m_listens.find(handle); entry != m_listens.end()) {
                ErrorHandler onError = entry->second.onError;
                m_listens.erase(entry);
                if (onError)
                    onError(wire::toError(message.value(kError)));
            }
        }
        return;
    }
    auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    QPointer<QObject> target = it->second;
    // Taken out before finish(), which may resume the caller at once and let it send further
    // calls.
    m_pending.erase(it);
    auto *pending = static_cast<Pending *>(target.data());
    if (!pending)
        return;
    try {
        if (message.contains(kError))
            pending->error = wire::toError(message.value(kError));
        else if (pending->wantsFrame)
            pending->frame = frame;
        else
            pending->result = message.value(kResult);
    } catch (const Error &e) {
        pending->error = e;
    }
    pending->finish();
}

} // namespace corvane::remote

#include "remote_connection.moc"
