#pragma once

#include "platform/error.h"

#include <QCborMap>
#include <QCborValue>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>

class QWebSocket;

namespace corvane::remote {

// The app's one connection to the team server: a WebSocket carrying CBOR
// requests (platform/wire), answered by id, and listen deliveries.
//
//  - It keeps itself connected: after losing the server it tries again after
//    a pause that doubles up to MaxPauseMs (with a little jitter).
//  - A call made while it is not connected fails at once with "unavailable";
//    calls waiting for an answer when the connection drops fail the same way.
//  - Listens outlive the connection: after a reconnect the hook set with
//    setOnConnected runs (a session is resumed there), and then every listen
//    is opened again.
//  - It counts as connected (isConnected, connectedChanged) once that hook
//    has run. Meanwhile account calls ("auth.*", the hook's own) go out at
//    once and every other call waits for it, so no store call reaches the
//    server before the session is back.
//  - A server closes a connection that does not sign in within its time
//    (wire::CloseNotSignedIn). Without listens the connection then rests
//    (isResting) instead of coming straight back: the next call or listen
//    connects again, and a call waits for that instead of failing.
// Lives on the thread that created it; call it from that thread only.
class RemoteConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstPauseMs = 200;
    static constexpr int MaxPauseMs = 5000;

    explicit RemoteConnection(QUrl url, QObject *parent = nullptr);
    ~RemoteConnection() override;

    // Starts connecting; from then on it reconnects by itself.
    void open();
    bool isConnected() const { return m_connected; }
    // Closed by the server while idle and not signed in; not an outage.
    bool isResting() const { return m_resting; }
    QUrl url() const { return m_url; }

    // The request's result; throws its error (corvane::Error, kind Service).
    QCoro::Task<QCborValue> call(QString op, QCborMap args = {});
    // The same request, answered with the whole answer frame as it came, for
    // a caller that reads a large result itself (wire::decodeDocumentsAnswer).
    QCoro::Task<QByteArray> callForFrame(QString op, QCborMap args = {});
    // call() with its arguments encoded already (a big batch of writes,
    // written straight to CBOR).
    QCoro::Task<QCborValue> callEncoded(QString op, QByteArray encodedArgs);

    using SnapshotHandler = std::function<void(const QCborValue &snapshot)>;
    using ErrorHandler = std::function<void(const Error &error)>;
    // Opens a listen (op "store.listenDoc" / "store.listenQuery") now or as
    // soon as connected, and again after every reconnect, until removeListen()
    // or an error from the server (which ends it, after onError).
    quint64 addListen(QString op, QCborMap args, SnapshotHandler onSnapshot, ErrorHandler onError);
    void removeListen(quint64 handle);

    // Runs after each connect, before listens are opened again.
    void setOnConnected(std::function<QCoro::Task<void>()> hook) { m_onConnected = std::move(hook); }

signals:
    void connectedChanged(bool connected);
    // The connection is ready for calls or has dropped (what waiting calls wake on).
    void settled();
    // A notice the server pushes on its own, e.g. "sessionEnded" (the
    // connection's session was revoked or expired; its listens have ended).
    void serverEvent(const QString &event);

private:
    struct Answer {
        QCborValue result;
        QByteArray frame;
    };
    QCoro::Task<Answer> request(QString op, QCborMap args, bool wantsFrame, QByteArray encodedArgs = {});
    bool answerWithFrame(const QByteArray &frame);
    struct ListenEntry {
        QString op;
        QCborMap args;
        SnapshotHandler onSnapshot;
        ErrorHandler onError;
        qint64 serverId = 0; // the id of the request that opened it; 0: not open
    };

    void connectNow();
    // Comes back from resting.
    void wake();
    void onConnected();
    void onDisconnected();
    void onFrame(const QByteArray &frame);
    qint64 sendRequest(const QString &op, const QCborMap &args);
    qint64 sendEncodedRequest(const QString &op, const QByteArray &encodedArgs);
    void openListen(quint64 handle);
    QCoro::Task<void> afterConnect();
    Error unavailable() const;

    QUrl m_url;
    QWebSocket *m_socket = nullptr;
    bool m_open = false;
    bool m_socketUp = false;  // the WebSocket is open
    bool m_connected = false; // ... and the hook has run on it
    bool m_resting = false;
    int m_pauseMs = FirstPauseMs;
    QTimer m_retry;
    qint64 m_nextId = 1;
    std::map<qint64, QPointer<QObject>> m_pending; // request id -> waiting call
    quint64 m_nextHandle = 1;
    std::map<quint64, ListenEntry> m_listens;
    std::map<qint64, quint64> m_byServerId;
    std::function<QCoro::Task<void>()> m_onConnected;
};

} // namespace corvane::remote
