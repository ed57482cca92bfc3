#include "server/server.h"

#include "platform/store/store_engine.h"
#include "platform/wire/wire.h"
#include "server/change_feed.h"
#include "server/pg_store.h"
#include "server/worker_pool.h"

#if __has_include("server/access_rules.h")
#include "server/access_rules.h"
#define CORVANE_SERVER_RULES 1
#endif
#if __has_include("server/server_accounts.h")
#include "server/server_accounts.h"
#define CORVANE_SERVER_ACCOUNTS 1
#include <sodium.h>
#endif

#include <QFile>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <deque>
#include <unordered_set>

namespace corvane::server {

namespace {
Q_LOGGING_CATEGORY(lcServer, "corvane.server")

const QString kId = QStringLiteral("id");
const QString kOp = QStringLiteral("op");
const QString kArgs = QStringLiteral("args");
const QString kResult = QStringLiteral("result");
const QString kError = QStringLiteral("error");
const QString kListen = QStringLiteral("listen");
const QString kSnapshot = QStringLiteral("snapshot");

// Requests one connection may have waiting for a worker at once.
constexpr int MaxPendingPerClient = 256;
// How soon a listen that could not reach the database runs again.
constexpr int ListenRetryMs = 500;

[[maybe_unused]] Error denied()
{
    return Error::service(codes::PermissionDenied, QStringLiteral("Missing or insufficient permissions."));
}

Error sessionOver()
{
    return Error::service(QStringLiteral("unauthenticated"),
                          QStringLiteral("Your session has ended. Please sign in again."));
}

[[maybe_unused]] QString argText(const QCborMap &args, const char *key)
{
    const QCborValue v = args.value(QLatin1String(key));
    if (!v.isString())
        throw Error::service(codes::InvalidArgument, QStringLiteral("\"%1\" is missing.").arg(QLatin1String(key)));
    return v.toString();
}
} // namespace

// Who a request runs for, and what a worker job may use.
struct WorkerScope {
    PgConnection &db;
    std::shared_ptr<void> &state;
    QString uid;
    QString email;
    QString token;
    const ServerConfig &config;
    DocumentCache *cache = nullptr; // this server's copies of collections
};

struct Server::Client {
    quint64 id = 0;
    QWebSocket *socket = nullptr;
    QString uid;
    QString email;
    QString token;
    bool sessionEnded = false; // until the next sign-in
    int pending = 0;
    // Commits waiting for the one running (committing) to end.
    bool committing = false;
    std::deque<std::pair<qint64, std::function<Server::Reply(WorkerScope &)>>> commits;
    std::unordered_map<qint64, std::shared_ptr<Listen>> listens;
};

struct Server::Listen {
    quint64 clientId = 0;
    qint64 id = 0;
    bool isDoc = false;
    DocumentRef ref;
    Query query;
    QString collection; // the collection watched (a document's parent)
    QString uid, email;
    bool alive = true;
    bool running = false;
    bool dirty = false;
    bool delivered = false;
    QByteArray last; // the last result sent, encoded
};

namespace {

#ifdef CORVANE_SERVER_RULES
Caller callerOf(const WorkerScope &s) { return Caller(s.uid, s.email); }

// Reads for the rules, each document once per request.
struct CachedLookup {
    PgStore &store;
    std::unordered_map<QString, std::optional<QVariantMap>> seen;
    DocLookup fn()
    {
        return [this](const QString &path) -> std::optional<QVariantMap> {
            if (auto it = seen.find(path); it != seen.end())
                return it->second;
            return seen.emplace(path, store.read(path)).first->second;
        };
    }
};
#endif

[[noreturn]] void noRules()
{
    // Without the access rules this server serves no documents at all.
    throw Error::service(codes::PermissionDenied,
                         QStringLiteral("This server has no access rules and serves no documents."));
}

// A document as the caller may see it; throws "permission-denied".
DocumentSnapshot readDocument(WorkerScope &s, const DocumentRef &ref)
{
    PgStore store(s.db, 0, s.cache);
    DocumentSnapshot snap = store.get(ref);
#ifdef CORVANE_SERVER_RULES
    CachedLookup lookup{store, {}};
    const QString why = checkRead(callerOf(s), ref.path(),
                                  snap.exists ? std::optional<QVariantMap>(snap.data) : std::nullopt, lookup.fn());
    if (!why.isEmpty()) {
        qCInfo(lcServer) << "read refused:" << ref.path() << why;
        throw denied();
    }
    return snap;
#else
    noRules();
#endif
}

// A query's result, only what the caller may read, encoded for the answer.
QByteArray runQuery(WorkerScope &s, const Query &q)
{
    PgStore store(s.db, 0, s.cache);
    if (QString why = storerules::validateQuery(q); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
#ifdef CORVANE_SERVER_RULES
    CachedLookup lookup{store, {}};
    const Caller caller = callerOf(s);
    if (const QString why = checkQuery(caller, q.collection().path(), lookup.fn()); !why.isEmpty()) {
        qCInfo(lcServer) << "query refused:" << q.collection().path() << why;
        throw denied();
    }
    const std::vector<DocumentCache::DocPtr> docs = store.query(q);
    const QString base = q.collection().path() + u'/';
    std::vector<const QByteArray *> entries;
    entries.reserve(docs.size());
    qsizetype bytes = 0;
    for (const DocumentCache::DocPtr &d : docs)
        if (checkRead(caller, base + d->id, d->data, lookup.fn()).isEmpty()) {
            entries.push_back(&d->entry);
            bytes += d->entry.size();
        }
    QByteArray out;
    out.reserve(bytes + 9);
    wire::appendListHead(out, entries.size());
    for (const QByteArray *e : entries)
        out.append(*e);
    return out;
#else
    noRules();
#endif
}

// Commits the writes; returns what the commit left to free (see Committed).
std::shared_ptr<void> commitWrites(WorkerScope &s, std::vector<WriteOp> ops)
{
    PgStore store(s.db, s.config.maxDocumentBytes, s.cache);
#ifdef CORVANE_SERVER_RULES
    const Caller caller = callerOf(s);
    return store.commit(std::move(ops), [&](const std::vector<PgStore::Written> &written, const PgStore::Lookup &lookup) {
        QList<PendingWrite> batch;
        for (const auto &w : written)
            batch.append(PendingWrite{w.path, w.before, w.after});
        if (const QString why = checkWrites(caller, batch, lookup); !why.isEmpty()) {
            qCInfo(lcServer) << "write refused:" << why;
            throw denied();
        }
    }).leftovers;
#else
    store.commit(std::move(ops), [](const std::vector<PgStore::Written> &, const PgStore::Lookup &) { noRules(); });
    return {};
#endif
}

#ifdef CORVANE_SERVER_ACCOUNTS
ServerAccounts &accounts(WorkerScope &s)
{
    if (!s.state) {
        AccountsConfig config{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
        config.sessionLifetimeSecs = s.config.sessionLifetimeSecs;
        config.smtp = s.config.smtp;
        config.mailFrom = s.config.mailFrom;
        config.resetLink = s.config.resetLink;
        s.state = std::make_shared<ServerAccounts>(s.db, config);
    }
    return *std::static_pointer_cast<ServerAccounts>(s.state);
}

QCborMap sessionMap(const SessionInfo &info)
{
    QCborMap m{{QStringLiteral("uid"), info.uid}, {QStringLiteral("email"), info.email},
               {QStringLiteral("token"), info.token}};
    m.insert(QStringLiteral("displayName"), info.displayName ? QCborValue(*info.displayName) : QCborValue(QCborValue::Null));
    return m;
}
#endif

} // namespace

Server::Server(ServerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)),
      m_cache(m_config.cacheBytes > 0 ? std::make_unique<DocumentCache>(m_config.cacheBytes) : nullptr)
{
}

Server::~Server()
{
    m_feed.reset();
    m_pool.reset();
    for (auto &[id, client] : m_clients) {
        client->socket->disconnect(this);
        client->socket->abort();
        delete client->socket;
    }
}

void Server::start()
{
    {
        auto db = PgConnection::open(m_config.conninfo);
        PgStore::migrate(*db);
#ifdef CORVANE_SERVER_ACCOUNTS
        ServerAccounts::migrate(*db);
#endif
    }
    m_pool = std::make_unique<WorkerPool>(m_config.conninfo, m_config.workers);
    QPointer<Server> self(this);
    m_feed = std::make_unique<ChangeFeed>(
        m_config.conninfo,
        [self](qint64, std::vector<QString> paths) {
            QMetaObject::invokeMethod(self, [self, paths = std::move(paths)] {
                if (self)
                    self->onChanges(paths);
            }, Qt::QueuedConnection);
        },
        [self] {
            QMetaObject::invokeMethod(self, [self] {
                if (!self)
                    return;
                self->rerunAll();
                // Sessions may have ended while the feed was away.
                self->recheckSessions();
            }, Qt::QueuedConnection);
        });
    m_feed->setOnSessionsEnded([self](QString uid) {
        QMetaObject::invokeMethod(self, [self, uid] {
            if (self)
                self->recheckSessions(uid);
        }, Qt::QueuedConnection);
    });
    m_feed->start();

    m_sessionCheck.setInterval(std::chrono::seconds(m_config.sessionCheckSecs));
    connect(&m_sessionCheck, &QTimer::timeout, this, [this] { recheckSessions(); });
    m_sessionCheck.start();
    m_prune.setInterval(std::chrono::seconds(m_config.pruneEverySecs));
    connect(&m_prune, &QTimer::timeout, this, &Server::pruneChanges);
    m_prune.start();
    pruneChanges();

    const bool tls = m_config.useTls();
    m_ws = new QWebSocketServer(QStringLiteral("corvane-server"),
                                tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (tls) {
        QFile certFile(m_config.tlsCertificate), keyFile(m_config.tlsKey);
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            throw Error::service(codes::InvalidArgument, QStringLiteral("The TLS certificate or key cannot be read."));
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        const auto chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        // The file is read once: RSA or EC (the default of most certificate
        // tools), whichever it holds.
        const QByteArray keyPem = keyFile.readAll();
        QSslKey key;
        for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
            key = QSslKey(keyPem, algorithm, QSsl::Pem);
            if (!key.isNull())
                break;
        }
        if (chain.isEmpty() || key.isNull())
            throw Error::service(codes::InvalidArgument, QStringLiteral("The TLS certificate or key is not valid PEM."));
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(key);
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_ws->setSslConfiguration(ssl);
    }
    m_ws->setMaxPendingConnections(64);
    connect(m_ws, &QWebSocketServer::newConnection, this, &Server::onNewConnection);
    if (!m_ws->listen(m_config.address, m_config.port))
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot listen on %1:%2: %3")
                                                     .arg(m_config.address.toString())
                                                     .arg(m_config.port)
                                                     .arg(m_ws->errorString()));
    qCInfo(lcServer) << "serving on" << url();
}

quint16 Server::port() const { return m_ws ? m_ws->serverPort() : 0; }

QString Server::url() const
{
    const QString host = m_config.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + m_config.address.toString() + u']'
                             : m_config.address.toString();
    return QStringLiteral("%1://%2:%3").arg(m_config.useTls() ? "wss" : "ws", host).arg(port());
}

Server::Stats Server::stats() const
{
    Stats s;
    s.connections = int(m_clients.size());
    s.listens = int(m_byCollection.size());
    return s;
}

void Server::onNewConnection()
{
    while (QWebSocket *socket = m_ws->nextPendingConnection()) {
        if (int(m_clients.size()) >= m_config.maxConnections) {
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData, QStringLiteral("The server has too many connections."));
            socket->deleteLater();
            continue;
        }
        socket->setMaxAllowedIncomingMessageSize(quint64(m_config.maxFrameBytes));
        socket->setMaxAllowedIncomingFrameSize(quint64(m_config.maxFrameBytes));
        auto client = std::make_unique<Client>();
        client->id = m_nextClient++;
        client->socket = socket;
        Client *c = client.get();
        const quint64 cid = c->id;
        m_clients.emplace(cid, std::move(client));
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, cid](const QByteArray &frame) {
            if (auto it = m_clients.find(cid); it != m_clients.end())
                onFrame(it->second.get(), frame);
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, cid](const QString &) {
            if (auto it = m_clients.find(cid); it != m_clients.end())
                it->second->socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                                          QStringLiteral("Messages are binary CBOR frames."));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, cid] { dropClient(cid); });
    }
}

void Server::dropClient(quint64 clientId)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    closeAllListens(it->second.get());
    it->second->socket->deleteLater();
    m_clients.erase(it);
}

void Server::send(Client *client, const QCborMap &message)
{
    client->socket->sendBinaryMessage(wire::encodeFrame(message));
}

void Server::answer(quint64 clientId, qint64 id, const Reply &result)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    if (!result.cbor.isEmpty())
        it->second->socket->sendBinaryMessage(wire::encodeFrameAround(kId, id, kResult, result.cbor));
    else
        send(it->second.get(), QCborMap{{kId, id}, {kResult, result.value}});
}

void Server::answerError(quint64 clientId, qint64 id, const QString &code, const QString &text)
{
    if (auto it = m_clients.find(clientId); it != m_clients.end())
        send(it->second.get(), QCborMap{{kId, id}, {kError, wire::fromError(code, text)}});
}

void Server::onFrame(Client *client, const QByteArray &frame)
{
    QCborMap message;
    // A batch of writes, the biggest request there is, is read straight
    // into writes; anything else goes through the general reader.
    if (std::optional<wire::WriteRequest> commit = wire::decodeWriteRequest(frame)) {
        try {
            if (client->sessionEnded)
                throw sessionOver();
            submitCommit(client, commit->id, std::move(commit->ops));
        } catch (const Error &e) {
            answerError(client->id, commit->id,
                        e.code().isEmpty() ? QString::fromLatin1(codes::Internal) : e.code(), e.message());
        }
        return;
    }
    try {
        message = wire::decodeFrame(frame);
    } catch (const Error &e) {
        client->socket->close(QWebSocketProtocol::CloseCodeWrongDatatype, e.message().left(120));
        return;
    }
    const QCborValue id = message.value(kId);
    const QCborValue op = message.value(kOp);
    const QCborValue args = message.value(kArgs);
    if (!id.isInteger() || !op.isString() || !(args.isMap() || args.isUndefined())) {
        client->socket->close(QWebSocketProtocol::CloseCodeProtocolError,
                              QStringLiteral("A request is {id: integer, op: text, args: map}."));
        return;
    }
    try {
        dispatch(client, id.toInteger(), op.toString(), args.toMap());
    } catch (const Error &e) {
        answerError(client->id, id.toInteger(), e.code().isEmpty() ? QString::fromLatin1(codes::Internal) : e.code(),
                    e.message());
    }
}

void Server::commitInOrder(Client *client, qint64 id, std::function<Reply(WorkerScope &)> work)
{
    if (!client->committing) {
        const quint64 cid = client->id;
        QPointer<Server> self(this);
        onWorker(cid, id, std::move(work), [self, cid] {
            if (self)
                self->nextCommit(cid);
        });
        client->committing = true; // (not when onWorker refused it)
        return;
    }
    if (client->pending >= MaxPendingPerClient)
        throw Error::service(codes::ResourceExhausted, QStringLiteral("Too many requests at once on one connection."));
    ++client->pending;
    client->commits.emplace_back(id, std::move(work));
}

void Server::nextCommit(quint64 clientId)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    Client *client = it->second.get();
    if (client->commits.empty()) {
        client->committing = false;
        return;
    }
    auto [id, work] = std::move(client->commits.front());
    client->commits.pop_front();
    --client->pending;
    QPointer<Server> self(this);
    onWorker(clientId, id, std::move(work), [self, clientId] {
        if (self)
            self->nextCommit(clientId);
    });
}

namespace {

// Runs `work` with the worker's scope; how it failed, if it did, in the words
// the client gets.
std::optional<Error> runScoped(WorkerPool::Context &ctx, const QString &uid, const QString &email,
                               const QString &token, const ServerConfig &config,
                               const std::function<void(WorkerScope &)> &work, DocumentCache *cache = nullptr)
{
    try {
        if (!ctx.db)
            throw Error::service(codes::Unavailable,
                                 QStringLiteral("The server cannot reach its database: %1").arg(ctx.failure));
        WorkerScope scope{*ctx.db, ctx.state, uid, email, token, config, cache};
        work(scope);
        return std::nullopt;
    } catch (const Error &e) {
        return e;
    } catch (const std::exception &e) {
        qCWarning(lcServer) << "request failed:" << e.what();
        return Error::service(codes::Internal, QStringLiteral("The server failed to handle the request."));
    }
}

} // namespace

void Server::onWorker(quint64 clientId, qint64 id, std::function<Reply(WorkerScope &)> work,
                      std::function<void()> after)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    Client *client = it->second.get();
    if (client->pending >= MaxPendingPerClient)
        throw Error::service(codes::ResourceExhausted, QStringLiteral("Too many requests at once on one connection."));
    ++client->pending;
    QPointer<Server> self(this);
    const QString uid = client->uid, email = client->email, token = client->token;
    const ServerConfig *config = &m_config;
    DocumentCache *cache = m_cache.get();
    m_pool->submit([self, clientId, id, work = std::move(work), after = std::move(after), uid, email, token,
                    config, cache](WorkerPool::Context &ctx) {
        Reply result;
        const std::optional<Error> failure = runScoped(
            ctx, uid, email, token, *config, [&](WorkerScope &scope) { result = work(scope); }, cache);
        QMetaObject::invokeMethod(self, [self, clientId, id, result, failure, after] {
            if (!self)
                return;
            if (auto it = self->m_clients.find(clientId); it != self->m_clients.end())
                --it->second->pending;
            if (failure)
                self->answerError(clientId, id, failure->code(), failure->message());
            else
                self->answer(clientId, id, result);
            if (after)
                after();
        }, Qt::QueuedConnection);
    });
}

#ifdef CORVANE_SERVER_ACCOUNTS
void Server::sendResetMail(Client *client, qint64 id, const QString &email)
{
    if (client->pending >= MaxPendingPerClient)
        throw Error::service(codes::ResourceExhausted, QStringLiteral("Too many requests at once on one connection."));
    ++client->pending; // until the mail server has answered
    const quint64 clientId = client->id;
    QPointer<Server> self(this);
    const ServerConfig *config = &m_config;
    m_pool->submit([self, clientId, id, email, config](WorkerPool::Context &ctx) {
        auto mail = std::make_shared<ResetMail>();
        const std::optional<Error> failure = runScoped(ctx, {}, {}, {}, *config, [&](WorkerScope &scope) {
            *mail = accounts(scope).prepareReset(email);
        });
        QMetaObject::invokeMethod(self, [self, clientId, id, mail, failure] {
            if (!self)
                return;
            if (!failure) {
                self->deliverResetMail(clientId, id, mail);
                return;
            }
            self->answerError(clientId, id, failure->code(), failure->message());
            if (auto it = self->m_clients.find(clientId); it != self->m_clients.end())
                --it->second->pending;
        }, Qt::QueuedConnection);
    });
}

QCoro::Task<void> Server::deliverResetMail(quint64 clientId, qint64 id, std::shared_ptr<ResetMail> mail)
{
    QPointer<Server> self(this);
    std::optional<Error> failure;
    QList<QByteArray> recipients;
    recipients.append(mail->to);
    try {
        co_await smtp::send(m_config.smtp, mail->from, std::move(recipients), mail->message);
    } catch (const Error &e) {
        failure = e;
    } catch (const std::exception &e) {
        failure = Error::service(codes::Internal, QString::fromUtf8(e.what()));
    }
    if (self)
        self->resetMailDone(clientId, id, mail->tokenHash, failure);
}

void Server::resetMailDone(quint64 clientId, qint64 id, const QByteArray &tokenHash, const std::optional<Error> &failure)
{
    if (auto it = m_clients.find(clientId); it != m_clients.end())
        --it->second->pending;
    if (!failure) {
        answer(clientId, id, QCborValue(QCborMap()));
        return;
    }
    // The details are the operator's business (they name the mail server);
    // the client learns that it did not work.
    qCWarning(lcServer) << "password reset mail not sent:" << failure->message();
    m_pool->submit([tokenHash, config = &m_config](WorkerPool::Context &ctx) {
        runScoped(ctx, {}, {}, {}, *config, [&](WorkerScope &scope) { accounts(scope).dropReset(tokenHash); });
    });
    answerError(clientId, id, QString::fromLatin1(codes::Unavailable),
                QStringLiteral("The password reset mail could not be sent just now. Please try again later."));
}
#endif

void Server::submitCommit(Client *client, qint64 id, std::vector<WriteOp> ops)
{
    // The work runs once: the writes move on into the commit, and what the
    // commit leaves is freed with the work, once the answer is on its way.
    commitInOrder(client, id, [ops = std::move(ops), leftovers = std::shared_ptr<void>()](WorkerScope &s) mutable -> QCborValue {
        leftovers = commitWrites(s, std::move(ops));
        return QCborMap();
    });
}

void Server::dispatch(Client *client, qint64 id, const QString &op, const QCborMap &args)
{
    const quint64 cid = client->id;
    if (client->sessionEnded && op.startsWith(QLatin1String("store.")) && op != QLatin1String("store.unlisten"))
        throw sessionOver();
    if (op == QLatin1String("store.get")) {
        const DocumentRef ref(wire::toSegments(args.value(QStringLiteral("path"))));
        onWorker(cid, id, [ref](WorkerScope &s) { return Reply::encoded(wire::encodeDocument(readDocument(s, ref))); });
    } else if (op == QLatin1String("store.query")) {
        const Query q = wire::toQuery(args.value(QStringLiteral("query")));
        onWorker(cid, id, [q](WorkerScope &s) { return Reply::encoded(runQuery(s, q)); });
    } else if (op == QLatin1String("store.commit")) {
        const QCborValue writes = args.value(QStringLiteral("writes"));
        if (!writes.isArray())
            throw Error::service(codes::InvalidArgument, QStringLiteral("\"writes\" must be a list."));
        std::vector<WriteOp> ops;
        for (const QCborValue &w : writes.toArray())
            ops.push_back(wire::toWrite(w));
        submitCommit(client, id, std::move(ops));
    } else if (op == QLatin1String("store.listenDoc") || op == QLatin1String("store.listenQuery")) {
        openListen(client, id, op == QLatin1String("store.listenDoc"), args);
    } else if (op == QLatin1String("store.unlisten")) {
        const QCborValue listen = args.value(kListen);
        if (!listen.isInteger())
            throw Error::service(codes::InvalidArgument, QStringLiteral("\"listen\" must be a listen id."));
        closeListen(client, listen.toInteger());
        answer(cid, id, QCborValue(QCborMap()));
    }
#ifdef CORVANE_SERVER_ACCOUNTS
    else if (op.startsWith(QLatin1String("auth."))) {
        const QString name = op.mid(5);
        QPointer<Server> self(this);
        // Sessions change on this thread, once the worker has answered.
        auto setSession = [self, cid](QString uid, QString email, QString token) {
            QMetaObject::invokeMethod(self, [self, cid, uid, email, token] {
                if (!self)
                    return;
                auto it = self->m_clients.find(cid);
                if (it == self->m_clients.end())
                    return;
                Client *c = it->second.get();
                if (c->uid != uid) {
                    // Listens opened for someone else end, and say so.
                    for (const auto &[listenId, l] : c->listens)
                        self->send(c, QCborMap{{kListen, listenId},
                                               {kError, wire::fromError(QStringLiteral("unauthenticated"),
                                                                        QStringLiteral("The session changed."))}});
                    self->closeAllListens(c);
                }
                c->uid = uid;
                c->email = email;
                c->token = token;
                c->sessionEnded = false;
            }, Qt::QueuedConnection);
        };
        if (name == QLatin1String("signUp") || name == QLatin1String("signIn")) {
            const QString email = argText(args, "email"), password = argText(args, "password");
            const bool up = name == QLatin1String("signUp");
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                const SessionInfo info = up ? accounts(s).signUp(email, password) : accounts(s).signIn(email, password);
                setSession(info.uid, info.email, info.token);
                return sessionMap(info);
            });
        } else if (name == QLatin1String("resume")) {
            const QString token = argText(args, "token");
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                const auto info = accounts(s).resume(token);
                if (!info)
                    throw sessionOver();
                setSession(info->uid, info->email, info->token);
                return sessionMap(*info);
            });
        } else if (name == QLatin1String("signOut")) {
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                if (!s.token.isEmpty())
                    accounts(s).signOut(s.token);
                setSession({}, {}, {});
                return QCborMap();
            });
        } else if (name == QLatin1String("updateDisplayName")) {
            const QCborValue v = args.value(QStringLiteral("displayName"));
            if (!v.isString() && !v.isNull())
                throw Error::service(codes::InvalidArgument, QStringLiteral("\"displayName\" is text or null."));
            const std::optional<QString> displayName = v.isString() ? std::optional(v.toString()) : std::nullopt;
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                if (s.uid.isEmpty())
                    throw Error::service(QStringLiteral("unauthenticated"), QStringLiteral("Please sign in first."));
                accounts(s).updateDisplayName(s.uid, displayName);
                return QCborMap();
            });
        } else if (name == QLatin1String("sendPasswordReset")) {
            sendResetMail(client, id, argText(args, "email"));
        } else if (name == QLatin1String("confirmPasswordReset")) {
            const QString token = argText(args, "token"), password = argText(args, "password");
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                accounts(s).confirmPasswordReset(token, password);
                return QCborMap();
            });
        } else {
            throw Error::service(codes::InvalidArgument, QStringLiteral("Unknown operation \"%1\".").arg(op.left(60)));
        }
    }
#endif
    else {
        throw Error::service(codes::InvalidArgument, QStringLiteral("Unknown operation \"%1\".").arg(op.left(60)));
    }
}

// ---- listens -----------------------------------------------------------------

void Server::openListen(Client *client, qint64 id, bool isDoc, const QCborMap &args)
{
    if (client->listens.count(id))
        throw Error::service(codes::InvalidArgument, QStringLiteral("A listen with this id is open already."));
    if (int(client->listens.size()) >= m_config.maxListensPerConnection)
        throw Error::service(codes::ResourceExhausted,
                             QStringLiteral("Too many listens on one connection (at most %1).")
                                 .arg(m_config.maxListensPerConnection));
    auto listen = std::make_shared<Listen>();
    listen->clientId = client->id;
    listen->id = id;
    listen->isDoc = isDoc;
    listen->uid = client->uid;
    listen->email = client->email;
    if (isDoc) {
        listen->ref = DocumentRef(wire::toSegments(args.value(QStringLiteral("path"))));
        if (QString why = listen->ref.invalidReason(); !why.isEmpty())
            throw Error::service(codes::InvalidArgument, why);
        listen->collection = listen->ref.parent().path();
    } else {
        listen->query = wire::toQuery(args.value(QStringLiteral("query")));
        if (QString why = storerules::validateQuery(listen->query); !why.isEmpty())
            throw Error::service(codes::InvalidArgument, why);
        listen->collection = listen->query.collection().path();
    }
    // Registered before its first result is read: no change falls in between.
    client->listens.emplace(id, listen);
    m_byCollection.emplace(listen->collection, listen);
    answer(client->id, id, QCborValue(QCborMap()));
    runListen(listen);
}

void Server::closeListen(Client *client, qint64 listenId)
{
    auto it = client->listens.find(listenId);
    if (it == client->listens.end())
        return;
    std::shared_ptr<Listen> listen = it->second;
    listen->alive = false;
    client->listens.erase(it);
    auto range = m_byCollection.equal_range(listen->collection);
    for (auto i = range.first; i != range.second; ++i) {
        if (i->second == listen) {
            m_byCollection.erase(i);
            break;
        }
    }
}

void Server::closeAllListens(Client *client)
{
    std::vector<qint64> ids;
    for (const auto &[id, l] : client->listens)
        ids.push_back(id);
    for (qint64 id : ids)
        closeListen(client, id);
}

void Server::runListen(const std::shared_ptr<Listen> &listen)
{
    if (!listen->alive)
        return;
    if (listen->running) {
        listen->dirty = true;
        return;
    }
    listen->running = true;
    listen->dirty = false;
    QPointer<Server> self(this);
    const ServerConfig *config = &m_config;
    DocumentCache *cache = m_cache.get();
    m_pool->submit([self, listen, config, cache](WorkerPool::Context &ctx) {
        QByteArray encoded;
        std::optional<Error> failure;
        try {
            if (!ctx.db)
                throw Error::service(codes::Unavailable,
                                     QStringLiteral("The server cannot reach its database: %1").arg(ctx.failure));
            WorkerScope scope{*ctx.db, ctx.state, listen->uid, listen->email, {}, *config, cache};
            encoded = listen->isDoc ? wire::encodeDocument(readDocument(scope, listen->ref))
                                    : runQuery(scope, listen->query);
        } catch (const Error &e) {
            failure = e;
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "listen failed:" << e.what();
            failure = Error::service(codes::Internal, QStringLiteral("The server failed to run a listen."));
        }
        QMetaObject::invokeMethod(self, [self, listen, encoded, failure] {
            if (!self)
                return;
            listen->running = false;
            if (!listen->alive)
                return;
            auto it = self->m_clients.find(listen->clientId);
            if (it == self->m_clients.end())
                return;
            Client *client = it->second.get();
            if (failure) {
                if (failure->code() == QLatin1String(codes::Unavailable)) {
                    // The database is away for now: try again shortly. The
                    // feed's last resync may have come before this run ended,
                    // and a change seen meanwhile must not be lost.
                    listen->dirty = false;
                    QTimer::singleShot(ListenRetryMs, self, [self, weak = std::weak_ptr<Listen>(listen)] {
                        if (auto l = weak.lock(); self && l)
                            self->runListen(l);
                    });
                    return;
                }
                self->send(client, QCborMap{{kListen, listen->id},
                                            {kError, wire::fromError(failure->code(), failure->message())}});
                self->closeListen(client, listen->id);
                return;
            }
            if (!listen->delivered || encoded != listen->last) {
                listen->delivered = true;
                listen->last = encoded;
                client->socket->sendBinaryMessage(wire::encodeFrameAround(kListen, listen->id, kSnapshot, encoded));
            }
            if (listen->dirty)
                self->runListen(listen);
        }, Qt::QueuedConnection);
    });
}

void Server::onChanges(const std::vector<QString> &paths)
{
    std::unordered_set<Listen *> seen;
    std::vector<std::shared_ptr<Listen>> affected;
    auto add = [&](const std::shared_ptr<Listen> &l) {
        if (seen.insert(l.get()).second)
            affected.push_back(l);
    };
    for (const QString &path : paths) {
        const int slash = path.lastIndexOf(u'/');
        const QString collection = path.left(slash);
        auto range = m_byCollection.equal_range(collection);
        for (auto it = range.first; it != range.second; ++it)
            if (!it->second->isDoc || it->second->ref.path() == path)
                add(it->second);
#ifdef CORVANE_SERVER_RULES
        // A membership change can change what anyone may read in that church.
        if (isAccessDependency(path)) {
            const QString church = churchOf(path);
            if (!church.isEmpty()) {
                const QString root = QStringLiteral("churches/") + church;
                for (auto &[coll, l] : m_byCollection) {
                    const QString watched = l->isDoc ? l->ref.path() : coll;
                    if (watched == root || watched.startsWith(root + u'/'))
                        add(l);
                }
            }
        }
#endif
    }
    for (auto &l : affected)
        runListen(l);
}

void Server::rerunAll()
{
    std::vector<std::shared_ptr<Listen>> all;
    for (auto &[coll, l] : m_byCollection)
        all.push_back(l);
    for (auto &l : all)
        runListen(l);
}

// ---- sessions and housekeeping ----------------------------------------------------

void Server::recheckSessions(const QString &uid)
{
#ifdef CORVANE_SERVER_ACCOUNTS
    // Which connection holds which token now; answered against the same map.
    std::vector<std::pair<quint64, QString>> held;
    QStringList tokens;
    for (const auto &[cid, c] : m_clients) {
        if (c->token.isEmpty() || (!uid.isEmpty() && c->uid != uid))
            continue;
        held.emplace_back(cid, c->token);
        tokens.append(c->token);
    }
    if (held.empty())
        return;
    QPointer<Server> self(this);
    const ServerConfig *config = &m_config;
    m_pool->submit([self, held = std::move(held), tokens, config](WorkerPool::Context &ctx) {
        QSet<QString> live;
        try {
            if (!ctx.db)
                return; // checked again once the database is back
            WorkerScope scope{*ctx.db, ctx.state, {}, {}, {}, *config};
            live = accounts(scope).liveSessions(tokens);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "session check failed:" << e.what();
            return;
        }
        QMetaObject::invokeMethod(self, [self, held, live] {
            if (!self)
                return;
            for (const auto &[cid, token] : held) {
                auto it = self->m_clients.find(cid);
                // Signed in afresh meanwhile: that session was checked then.
                if (it == self->m_clients.end() || it->second->token != token || live.contains(token))
                    continue;
                self->endSession(it->second.get());
            }
        }, Qt::QueuedConnection);
    });
#else
    Q_UNUSED(uid);
#endif
}

void Server::endSession(Client *client)
{
    qCInfo(lcServer) << "session ended on connection" << client->id;
    const QCborMap error = wire::fromError(QStringLiteral("unauthenticated"), sessionOver().message());
    for (const auto &[listenId, l] : client->listens)
        send(client, QCborMap{{kListen, listenId}, {kError, error}});
    closeAllListens(client);
    client->uid.clear();
    client->email.clear();
    client->token.clear();
    client->sessionEnded = true;
    // Said once, outside any request, for a client that wants to show it.
    send(client, QCborMap{{QStringLiteral("event"), QStringLiteral("sessionEnded")}, {kError, error}});
}

void Server::pruneChanges()
{
    const int retention = m_config.changeRetentionSecs;
    m_pool->submit([retention](WorkerPool::Context &ctx) {
        if (!ctx.db)
            return;
        try {
            PgStore(*ctx.db).pruneChanges(retention);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "pruning the change log failed:" << e.what();
        }
    });
}

} // namespace corvane::server
