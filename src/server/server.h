#pragma once

#include "platform/error.h"
#include "platform/store/document_store.h"
#include "platform/store/refs.h"
#include "server/client_limits.h"
#include "server/server_config.h"

#include <QCborMap>
#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QWebSocketServer;
class QWebSocket;

namespace corvane::server {

class WorkerPool;
class ChangeFeed;
class DocumentCache;
struct ResetMail;
struct IssuedInvitation;
struct ListenResult;

// The team server: one WebSocket per client carrying requests, answers and
// listen deliveries (platform/wire), database work on a pool of worker
// threads, and live listens kept current from the change log that every
// server on the database writes to.
//
// The socket thread (the one this object lives on) only reads small frames,
// routes and sends; big frames are read on a thread of their own, database
// work runs on the workers, and passwords are hashed on threads of their own
// (see Lane). What one client may hold or cost is bounded (ServerConfig's
// limits): what it sends is measured before it is read, what it leaves
// unread closes it.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(ServerConfig config, QObject *parent = nullptr);
    ~Server() override;

    // Migrates the database, starts following its changes and listens.
    // Throws corvane::Error when any of that fails.
    void start();
    quint16 port() const;
    QString url() const;

    struct Stats {
        int connections = 0;
        int listens = 0;
        // Requests read or being read and not yet answered, as their decoded
        // size (see ServerConfig::maxPendingBytes).
        qint64 pendingBytes = 0;
        // Bytes written to sockets and not yet taken by the network.
        qint64 unsentBytes = 0;
        // Connections closed so far for leaving too much unread.
        int slowReadersClosed = 0;
    };
    Stats stats() const;

private:
    struct Client;
    struct Listen;
    // A request's result: a CBOR value, or one encoded already (big results
    // are written straight from the documents).
    struct Reply {
        Reply(QCborValue v = {}) : value(std::move(v)) {}
        static Reply encoded(QByteArray cbor)
        {
            Reply r;
            r.cbor = std::move(cbor);
            return r;
        }
        QCborValue value;
        QByteArray cbor;
    };

    struct Request;
    void onNewConnection();
    // Refuses a connection that has just opened, with a close code and why.
    void refuse(QWebSocket *socket, int closeCode, const QString &why);
    // Raises the open-file limit for the connections the config allows, or
    // lowers that number to what the limit leaves room for.
    void fitConnectionsToFileLimit();
    // Closes connections that have not signed in within the configured time.
    void closeUnsignedConnections();
    QDeadlineTimer signInDeadline() const;
    // The biggest frame the client may send now: small until it signs in.
    void allowFrames(Client *client);
    void onFrame(Client *client, const QByteArray &frame);
    // Reads the client's frames in the order they came: small ones here,
    // big ones on the reading thread, one at a time.
    void readInbox(Client *client);
    void handleRequest(Client *client, Request &&request);
    // Measures, then reads a frame (safe on any thread); a request whose
    // values would take more than `budget` bytes is refused unread.
    static Request readRequest(const QByteArray &frame, qint64 budget);
    void dispatch(Client *client, qint64 id, const QString &op, const QCborMap &args, qint64 cost);
    // A batch of writes, committed after the client's earlier ones; `cost`
    // is its decoded size, held until it is answered.
    void submitCommit(Client *client, qint64 id, std::vector<WriteOp> ops, qint64 cost);
    void answer(quint64 clientId, qint64 id, const Reply &result);
    void answerError(quint64 clientId, qint64 id, const QString &code, const QString &text);
    void send(Client *client, const QCborMap &message);
    // Every frame to a client goes through here: a client that leaves more
    // than the configured bytes unread is closed instead.
    bool sendFrame(Client *client, const QByteArray &frame);
    void closeSlowReader(Client *client);
    void dropClient(quint64 clientId);
    void releasePending(Client *client, qint64 bytes);

    void openListen(Client *client, qint64 id, bool isDoc, const QCborMap &args);
    void closeListen(Client *client, qint64 listenId);
    void closeAllListens(Client *client);
    void runListen(const std::shared_ptr<Listen> &listen);
    // Sends a listen's new result, or keeps it until the client has read
    // what it was sent before.
    void deliver(Client *client, const std::shared_ptr<Listen> &listen, const std::shared_ptr<ListenResult> &result);
    void deliverWaiting(Client *client);
    void onChanges(qint64 seq, const std::vector<QString> &paths);
    // Tells the replicas that may hold one of these documents to pull.
    void pokeReplicas(qint64 seq, const std::vector<QString> &paths);
    void rerunAll();

    // Asks the database which open connections' sessions still hold (all, or
    // those of one account) and ends the others.
    void recheckSessions(const QString &uid = {});
    // The connection's session is over: its listens end with
    // "unauthenticated", and so does every request until it signs in again.
    void endSession(Client *client);
    void pruneChanges();

    // Runs `work` on a worker thread and then `done` here, unless the
    // client has gone by then.
    // `after` runs here once the answer is sent (or the client has gone).
    // Database work runs on the workers; password hashing (sign-up, sign-in,
    // a new password) on threads of its own, where each connection has only
    // a small share of the queue, so a flood of sign-ups delays nobody
    // else's reads.
    enum class Lane { Database, Accounts };
    void onWorker(quint64 clientId, qint64 id, std::function<Reply(struct WorkerScope &)> work,
                  std::function<void()> after = {}, Lane lane = Lane::Database);
    // One connection's commits run one after the other, in the order sent:
    // a client's writes are applied in the order it made them.
    void commitInOrder(Client *client, qint64 id, std::function<Reply(struct WorkerScope &)> work, qint64 cost);
    void nextCommit(quint64 clientId);
    // A password-reset mail: its token is recorded on a worker and the
    // request answered, the same whether the address has an account or not;
    // then the mail goes to the mail server from this thread's event loop,
    // within the configured limit, so a slow or dead mail server holds no
    // worker (and how long it takes tells nothing). A mail that does not go
    // leaves no usable token.
    void sendResetMail(Client *client, qint64 id, const QString &email);
    QCoro::Task<void> deliverResetMail(std::shared_ptr<ResetMail> mail);
    // A sign-in: the attempt is recorded on a worker, waits as long as the
    // address's failures say on this thread's event loop, then its password
    // is checked on a worker. `setSession` takes the session on success.
    using SetSession = std::function<void(QString uid, QString email, QString token)>;
    void signIn(Client *client, qint64 id, const QString &email, const QString &password, SetSession setSession);
    // "too-many-requests" when the client's address has used up `limit`.
    void takeFromClientLimit(ClientLimit &limit, Client *client, const QString &what);
    // An invitation to a church: its code is made and recorded (hashed) on a
    // worker, then mailed from this thread when there is a mail server; the
    // admin gets the code when it was not mailed.
    void sendInvitation(Client *client, qint64 id, const QString &churchId, const QString &email);
    QCoro::Task<void> deliverInvitation(quint64 clientId, qint64 id, std::shared_ptr<IssuedInvitation> issued);

    ServerConfig m_config;
    int m_maxConnections = 0; // what the open-file limit leaves of the config's
    QWebSocketServer *m_ws = nullptr;
    std::unique_ptr<WorkerPool> m_pool;
    std::unique_ptr<WorkerPool> m_accountsPool; // password hashing
    std::unique_ptr<WorkerPool> m_readers;      // big frames read off this thread
    std::unique_ptr<ChangeFeed> m_feed;
    std::unique_ptr<DocumentCache> m_cache; // none when the config turns it off
    quint64 m_nextClient = 1;
    std::unordered_map<quint64, std::unique_ptr<Client>> m_clients;
    // Listens by the collection they watch (a document listen: its parent).
    std::unordered_multimap<QString, std::shared_ptr<Listen>> m_byCollection;
    std::unordered_map<QString, int> m_listensByAccount; // open listens by uid
    QHash<QHostAddress, int> m_byAddress;                 // connections by client address
    qint64 m_pendingBytes = 0;                            // of every connection
    int m_slowReadersClosed = 0;
    int m_refusing = 0; // refused connections not yet closed
    // Accounts that sent a frame too large to read, and until when their
    // connections take small frames only.
    std::unordered_map<QString, QDeadlineTimer> m_smallFramesUntil;
    QTimer m_sessionCheck;
    QTimer m_prune;
    // Account requests per client address (see ServerConfig).
    QElapsedTimer m_steady;
    ClientLimit m_signInLimit;
    ClientLimit m_signUpLimit;
    ClientLimit m_resetLimit;
    QTimer m_signInCheck;
};

} // namespace corvane::server
