/*
 * Serves document requests over WebSocket as binary CBOR frames. The server's own thread holds the
 * connections, listens and counters, while blocking database work, password hashing and the
 * decoding of big frames run on worker pools that post their results back as queued calls. A frame
 * passes through onFrame(), readInbox(), readRequest() and handleRequest() to dispatch(), which
 * hands a closure to onWorker() or commitInOrder(). Changes reported by the feed re-run the
 * listens they touch, and a digest tells whether the client has news. start() must come first: it
 * creates the pools the rest submits to.
 */
#include "server/server.h"

#include "platform/heap.h"
#include "platform/store/store_engine.h"
#include "platform/wire/ops.h"
#include "platform/wire/wire.h"
#include "server/change_feed.h"
#include "server/pg_store.h"
#include "server/store_writes.h"
#include "server/sync_ops.h"
#include "server/worker_scope.h"
#include "server/worker_pool.h"

#if __has_include("server/access_rules.h")
#include "platform/identity/password_hash.h"
#include "platform/identity/smtp_client.h"
#include "server/access_rules.h"
#include "server/invitations.h"
// Decided at build time by whether the header is there. Without it reads end in noRules(), and the
// sync and church operations are not compiled in, so dispatch() answers them as unknown
// operations.
#define CORVANE_SERVER_RULES 1
#endif
#if __has_include("server/server_accounts.h")
#include "server/server_accounts.h"
// Without this, dispatch() knows no "auth." operation, so no connection gets a uid, and
// recheckSessions() does nothing.
#define CORVANE_SERVER_ACCOUNTS 1
#include <sodium.h>
#endif

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <deque>
#include <set>
#include <unordered_set>

#include <sodium.h>
#include <sys/resource.h>

namespace corvane::server {

namespace {
Q_LOGGING_CATEGORY(lcServer, "corvane.server")

const QString kId = QStringLiteral("id");
// The keys of the frames: a request is {id, op, args}, its answer {id, result} or {id, error}, and
// a push {listen, snapshot} or {listen, error}, where listen is the id of the request that opened
// it.
const QString kOp = QStringLiteral("op");
const QString kArgs = QStringLiteral("args");
const QString kResult = QStringLiteral("result");
const QString kError = QStringLiteral("error");
const QString kListen = QStringLiteral("listen");
const QString kSnapshot = QStringLiteral("snapshot");

// Requests one connection may have waiting for a worker at once.
constexpr int MaxPendingPerClient = 256;
// Of those, sign-ups, sign-ins and new passwords (each an Argon2id hash)
// waiting for the accounts' threads.
constexpr int MaxAccountWorkPerClient = 2;
// Until it signs in, a connection has no business sending more than this in
// one frame (sign-in requests are small); a bigger one ends it at its head,
// before its bytes are taken in.
constexpr qint64 SignedOutFrameBytes = 64 * 1024;
// After a signed-in client sent a frame too large to read, that account's
// connections take small frames only for this long.
constexpr qint64 SmallFramesAfterRefusalMs = 60 * 1000;
// Frames this big and bigger are read on the reading thread, not this one.
constexpr qsizetype InlineFrameBytes = 64 * 1024;
// A listen's new result waits while its connection has more than this
// unsent; only the newest waits, and goes once the client has read.
constexpr qint64 DeliveryBacklogBytes = 4 * 1024 * 1024;
// How long a connection closed for not reading may take to read what is
// left; then it is cut.
constexpr int SlowReaderGraceMs = 5000;
// How far below the rest of the server its background threads run.
constexpr int BackgroundNiceness = 10;
// Connections refused with a close frame and still open for the client to
// read it (for a second at most); beyond these, one is cut at once.
constexpr int MaxRefusing = 16;
constexpr int RefusalGraceMs = 1000;
// Open files the server needs beyond its connections: its database
// connections, the event loop's, logs and certificates, and refusals.
constexpr rlim_t FilesBesideConnections = 64;
// How soon a listen that could not reach the database runs again.
constexpr int ListenRetryMs = 500;

// One wording for whatever rule refused. The rule's reason goes to the log, not to the caller, who
// could learn from it what the documents hold.
[[maybe_unused]] Error denied()
{
    return Error::service(codes::PermissionDenied, QStringLiteral("Missing or insufficient permissions."));
}

// Thrown for store and church requests after a session ended and for a token that cannot be
// resumed; endSession() borrows its message for the pushes it sends.
Error sessionOver()
{
    return Error::service(QStringLiteral("unauthenticated"),
                          QStringLiteral("Your session has ended. Please sign in again."));
}

// Reads a required text argument. Empty text passes; what it means is left to the operation.
// dispatch() calls this before it queues work, so a bad argument is answered at once and takes no
// worker.
[[maybe_unused]] QString argText(const QCborMap &args, const char *key)
{
    // A key that is absent gives an undefined value, so the one test below covers both a missing
    // argument and one of another type.
    const QCborValue v = args.value(QLatin1String(key));
    if (!v.isString())
        throw Error::service(codes::InvalidArgument, QStringLiteral("\"%1\" is missing.").arg(QLatin1String(key)));
    return v.toString();
}
} // namespace


// One connection's state, owned by m_clients and touched on the server's thread alone. Work on
// other threads gets copies of the identity and the connection's number, and looks the client up
// again when it comes back, since the connection may have gone meanwhile.
struct Server::Client {
    // Taken from a counter when the connection is accepted. Queued calls carry this number instead
    // of a pointer, so a call that arrives after dropClient() finds nothing and does no harm.
    quint64 id = 0;
    QWebSocket *socket = nullptr;
    QHostAddress address;
    QString uid;
    QString email;
    // Empty while signed out. recheckSessions() compares it with the token it asked about, to tell
    // a session that ended from a newer one on the same connection.
    QString token;
    bool sessionEnded = false; // until the next sign-in
    // Closed for not signing in when this expires (while not signed in).
    QDeadlineTimer signInBy;
    // Closed for not reading: nothing more is read or sent.
    bool closing = false;
    // Requests counted against MaxPendingPerClient: those on a worker, commits in the queue below,
    // and sign-ins sitting out their wait. Whatever path a request takes, it has to give its count
    // back once.
    int pending = 0;
    std::deque<qint64> resetsAsked; // when (m_steady ms), the last hour's
    int accountWork = 0; // of pending, on the accounts' threads
    // Frames not read yet, in the order they came; one being read elsewhere.
    std::deque<QByteArray> inbox;
    // While set, readInbox() stops taking frames, so a small frame cannot overtake the big one
    // sent before it.
    bool reading = false;
    // What this connection's requests hold until answered (decoded size).
    qint64 pendingBytes = 0;
    // Commits waiting for the one running (committing) to end, with their cost.
    bool committing = false;
    // A commit that has not been started. Its cost was added to the byte counters when it was
    // queued and is given back after it has run, or by dropClient() if the connection goes first.
    struct QueuedCommit {
        qint64 id;
        std::function<Server::Reply(WorkerScope &)> work;
        qint64 cost;
    };
    // Filled only while committing is set. Running one commit at a time keeps a connection's
    // writes in the order they were sent, though the pool has several workers.
    std::deque<QueuedCommit> commits;
    // Keyed by the id of the request that opened the listen. The same object stands in
    // m_byCollection, so opening and closing must change both.
    std::unordered_map<qint64, std::shared_ptr<Listen>> listens;
    // Listens told of every change to what this client's replica may hold
    // (wire::ops::SyncListen): their deliveries carry the change's number.
    std::set<qint64> syncListens;
    // Listens with a result waiting for the client to read (by listen id).
    std::vector<qint64> waitingListens;
};

// A listen's run: a document listen's snapshot encoded, or a query's
// documents; left empty when the digest shows nothing changed.
struct ListenResult {
    // Filled on every run that succeeds, also when the result itself is dropped as unchanged.
    QByteArray digest;
    // Filled for a document listen only. snapshotFrame() takes a non-empty value here as the sign
    // that it is not dealing with a query.
    QByteArray document;
    std::vector<DocumentCache::DocPtr> docs;
};

// A watched document or query, shared by its client, m_byCollection and a run on a worker. What
// the worker reads (identity, ref, query) is set before the first run and then left alone; the
// flags and the digest belong to the server's thread.
struct Server::Listen {
    quint64 clientId = 0;
    qint64 id = 0;
    bool isDoc = false;
    DocumentRef ref;
    Query query;
    QString collection; // the collection watched (a document's parent)
    QString uid, email;
    // Cleared by closeListen(). A run that is still on a worker then finishes, and its result is
    // thrown away when it comes back.
    bool alive = true;
    // At most one run of a listen is under way, so an older result cannot arrive after a newer
    // one.
    bool running = false;
    // A change came during a run, which may have read the data before it. However many come, one
    // more run follows: three changes during a run cost one extra query, not three.
    bool dirty = false;
    // A digest of the last result sent (none sent yet: empty): enough to
    // tell whether a new result differs, without holding the result. The
    // documents themselves are the server's shared copies.
    QByteArray digest;
    // A newer result waiting for the client to read what it was sent.
    std::shared_ptr<ListenResult> waiting;
};

// A frame as read: a request (a batch of writes read straight into writes,
// or any other as a CBOR map), a refusal to answer, or why the connection
// ends.
struct Server::Request {
    // Says which fields count: Commit uses id, ops and cost; Message uses message and cost;
    // Refused uses id, error and tooBigToRead; Broken uses error and closeCode. Broken is the
    // default, so a request left unfilled ends the connection instead of being run.
    enum class Kind { Commit, Message, Refused, Broken } kind = Kind::Broken;
    qint64 id = 0;
    std::vector<WriteOp> ops;
    QCborMap message;
    qint64 cost = 0; // its decoded size, as measured
    std::optional<Error> error;
    bool tooBigToRead = false; // refused for what its values would take
    int closeCode = QWebSocketProtocol::CloseCodeWrongDatatype;
};

namespace {

#ifdef CORVANE_SERVER_RULES
// Reads for the rules, each document once per request.
struct CachedLookup {
    // The object must outlive the function fn() returns, because that function keeps a pointer to
    // it. Both live on the stack of one request, so what was seen is not carried over to the next.
    PgStore &store;
    // Also remembers documents that are not there (as nullopt), so a missing one is not asked for
    // again either.
    std::unordered_map<QString, std::optional<QVariantMap>> seen;
    DocLookup fn()
    {
        return [this](const QString &path) -> std::optional<QVariantMap> {
            if (auto it = seen.find(path); it != seen.end())
                return it->second;
            // Stored before it is returned: rules that consult the same membership for a hundred
            // documents of a query cost one read.
            return seen.emplace(path, store.read(path)).first->second;
        };
    }
};
#endif

#ifndef CORVANE_SERVER_RULES
// Being noreturn, it can stand as the last statement of a function that returns a value, which is
// how both read functions use it.
[[noreturn]] void noRules()
{
    // Without the access rules this server serves no documents at all.
    throw Error::service(codes::PermissionDenied,
                         QStringLiteral("This server has no access rules and serves no documents."));
}
#endif

// A document as the caller may see it; throws "permission-denied".
DocumentSnapshot readDocument(WorkerScope &s, const DocumentRef &ref)
{
    PgStore store(s.db, 0, s.cache);
    DocumentSnapshot snap = store.get(ref);
#ifdef CORVANE_SERVER_RULES
    // The document is read first and then judged, since the rules may look at its contents. A
    // missing one is passed as nullopt, so the rules also decide whether the caller may learn that
    // it is missing.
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

// A query's result, only the documents the caller may read, in order: the
// server's shared copies, not copies of them.
std::vector<DocumentCache::DocPtr> readableResult(WorkerScope &s, const Query &q)
{
    // Three gates in order: the query must be well formed, the caller must be allowed to query the
    // collection at all, and each document found must be readable to him. The first two throw; the
    // last just leaves the document out.
    PgStore store(s.db, 0, s.cache);
    if (QString why = storerules::validateQuery(q); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
#ifdef CORVANE_SERVER_RULES
    // One lookup serves the query check and the check of each document, so the documents the rules
    // rely on are read once for the whole result.
    CachedLookup lookup{store, {}};
    const Caller caller = callerOf(s);
    if (const QString why = checkQuery(caller, q.collection().path(), lookup.fn()); !why.isEmpty()) {
        qCInfo(lcServer) << "query refused:" << q.collection().path() << why;
        throw denied();
    }
    std::vector<DocumentCache::DocPtr> docs = store.query(q);
    const QString base = q.collection().path() + u'/';
    // Erasing keeps the order store.query() gave. The rules want a full path, so the document's id
    // is put after the collection: "a/b/c" and id "x" make "a/b/c/x".
    std::erase_if(docs, [&](const DocumentCache::DocPtr &d) {
        return !checkRead(caller, base + d->id, d->data, lookup.fn()).isEmpty();
    });
    return docs;
#else
    noRules();
#endif
}

// A result as the answer lists it.
QByteArray encodeResult(const std::vector<DocumentCache::DocPtr> &docs)
{
    // Each entry is already encoded in the cache's copy, so the answer is a list head with the
    // entries behind it. The sizes are added up first so that the buffer is allocated once; a CBOR
    // head takes at most 9 bytes, one for the type and eight for the count.
    qsizetype bytes = 0;
    for (const DocumentCache::DocPtr &d : docs)
        bytes += d->entry.size();
    QByteArray out;
    out.reserve(bytes + 9);
    wire::appendListHead(out, docs.size());
    for (const DocumentCache::DocPtr &d : docs)
        out.append(d->entry);
    return out;
}

// A digest of encodeResult(docs), made without putting the result together.
QByteArray digestOf(const std::vector<DocumentCache::DocPtr> &docs)
{
    // The head and the entries go into the hash piece by piece, in the order encodeResult() would
    // join them. The two must stay in step: a document added, removed, changed or moved to another
    // place then gives another digest.
    crypto_generichash_state state;
    // 16 bytes without a key, the shortest output libsodium's generic hash offers. It is a
    // comparison value held for each listen, so it is kept small.
    crypto_generichash_init(&state, nullptr, 0, 16);
    // Hashing the count first gives an empty result a digest too. That differs from the empty byte
    // array that stands for "none sent yet", so a query that finds nothing still sends its first
    // snapshot.
    QByteArray head;
    wire::appendListHead(head, docs.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(head.constData()), size_t(head.size()));
    for (const DocumentCache::DocPtr &d : docs)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(d->entry.constData()),
                                  size_t(d->entry.size()));
    QByteArray out(16, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(out.data()), 16);
    return out;
}

// The same kind of digest for a document listen, whose encoded snapshot is at hand in one piece.
QByteArray digestOf(const QByteArray &bytes)
{
    QByteArray out(16, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), 16,
                       reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), nullptr, 0);
    return out;
}

// A query's result, only what the caller may read, encoded for the answer.
QByteArray runQuery(WorkerScope &s, const Query &q) { return encodeResult(readableResult(s, q)); }

// The push {listen: id, snapshot: ...}, written in one go from the result.
QByteArray snapshotFrame(qint64 listenId, const ListenResult &result)
{
    // An encoded document goes in as it is. A query's documents are appended entry by entry below,
    // which spares building the list once by itself and once again inside the frame.
    if (!result.document.isEmpty())
        return wire::encodeFrameAround(kListen, listenId, kSnapshot, result.document);
    // Encoded with nothing for the snapshot, the frame stops where that value belongs. The list
    // appended next completes it, so the snapshot has to stay the frame's last value.
    QByteArray out = wire::encodeFrameAround(kListen, listenId, kSnapshot, {});
    qsizetype bytes = out.size() + 9;
    for (const DocumentCache::DocPtr &d : result.docs)
        bytes += d->entry.size();
    // Room for the frame so far, a list head of at most 9 bytes and the entries, so the appends
    // below need not move the buffer.
    out.reserve(bytes);
    wire::appendListHead(out, result.docs.size());
    for (const DocumentCache::DocPtr &d : result.docs)
        out.append(d->entry);
    return out;
}

} // namespace

// An invitation recorded, and what goes to the admin or by mail.
struct IssuedInvitation {
    // The address as it was typed, without surrounding space; the document's id uses the checked
    // key instead.
    QString email;
    QString code; // never logged, never stored: only its hash is
    // In microseconds since the epoch, like the timestamp stored in the document.
    qint64 expiresAt = 0;
    QByteArray mailFrom, mailTo, mail; // empty: no mail server
};

namespace {

#ifdef CORVANE_SERVER_RULES
// Makes a new code for the address and records the invitation with its hash
// (an earlier code for the address stops working); the rules decide whether
// the caller may invite. With a mail server, writes the mail that carries it.
IssuedInvitation issueInvitation(WorkerScope &s, const QString &churchId, const QString &email)
{
    // The checked address comes in two forms: the key names the document, so inviting the same
    // address again meets the same document, and the trimmed one is what people get to see.
    const accounts::CheckedEmail checked = accounts::checkEmail(email);
    const DocumentRef ref({QStringLiteral("churches"), churchId, QStringLiteral("invites"), checked.key});
    if (const QString why = ref.invalidReason(); !why.isEmpty())
        throw Error::service(codes::InvalidArgument, why);
    IssuedInvitation issued;
    issued.email = checked.trimmed;
    issued.code = invitations::newCode();
    // The clock gives milliseconds and stored timestamps are microseconds, hence the factor. One
    // day is 86,400,000,000 microseconds, more than 32 bits hold, so the number of days is widened
    // before it is multiplied.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    issued.expiresAt = now + qint64(invitations::LifetimeDays) * 24 * 3600 * 1000 * 1000;
    std::vector<WriteOp> ops(1);
    // A set writes whether or not an invitation is there, so a repeated invitation replaces the
    // old hash instead of failing as a duplicate.
    ops[0].kind = WriteOp::Kind::Set;
    ops[0].ref = ref;
    ops[0].data = {{QStringLiteral("email"), issued.email},
                   {QStringLiteral("invitedBy"), s.uid},
                   {QStringLiteral("invitedAt"), serverTimestamp()},
                   {QStringLiteral("expiresAt"), value::fromTimestamp(Timestamp{issued.expiresAt})},
                   {QStringLiteral("codeHash"), invitations::codeHash(churchId, checked.key, issued.code)}};
    // The write comes before any mail is put together. If the rules refuse it, this throws and no
    // mail with a useless code is made.
    commitWrites(s, std::move(ops));

    // With no mail server the mail fields stay empty, and deliverInvitation() takes that as the
    // sign to hand the code back in its answer.
    if (s.config.smtp.host.isEmpty())
        return issued;
    // Named in the mail: the church, and the admin as the church lists them.
    PgStore store(s.db, 0, s.cache);
    // Gives "" for a missing document, a missing field and a value that is not text alike, so the
    // caller has one case to handle.
    const auto textIn = [](const std::optional<QVariantMap> &doc, const char *field) {
        const QVariant v = doc ? doc->value(QLatin1String(field)) : QVariant();
        return value::kindOf(v) == value::Kind::String ? v.toString().trimmed() : QString();
    };
    const QString churchName = textIn(store.read(QStringLiteral("churches/") + churchId), "name");
    QString by = textIn(store.read(QStringLiteral("churches/%1/members/%2").arg(churchId, s.uid)), "name");
    // A member without a usable name is called by his sign-in address, so that the mail does not
    // leave the sender blank.
    if (by.isEmpty())
        by = s.email;
    const QString from = s.config.mailFrom.isEmpty() ? QStringLiteral("Corvane <no-reply@corvane.local>") : s.config.mailFrom;
    issued.mailFrom = smtp::addressOf(from);
    issued.mailTo = issued.email.toUtf8();
    issued.mail = invitations::invitationMail({from, issued.email, churchId, churchName, by, issued.code,
                                               QDateTime::currentDateTimeUtc()});
    return issued;
}
#endif

#ifdef CORVANE_SERVER_ACCOUNTS
// The accounts service for this worker scope, built on first use and kept in the scope's state.
// Later calls that find the state filled get the same object and skip the set-up.
ServerAccounts &accounts(WorkerScope &s)
{
    if (!s.state) {
        // The cost of one password hash, at libsodium's interactive level. It is what the
        // accounts' threads spend their time and memory on, so raising it calls for another look
        // at the number of account workers.
        AccountsConfig config{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
        config.sessionLifetimeSecs = s.config.sessionLifetimeSecs;
        config.smtp = s.config.smtp;
        // Set only when configured, so that the accounts' own default sender is not overwritten
        // with an empty one.
        if (!s.config.mailFrom.isEmpty())
            config.mailFrom = s.config.mailFrom;
        config.resetLink = s.config.resetLink;
        config.resetsPerAddressPerHour = s.config.resetsPerAddress;
        s.state = std::make_shared<ServerAccounts>(s.db, config);
    }
    // The cast is not checked at run time: the state must hold nothing but a ServerAccounts.
    return *std::static_pointer_cast<ServerAccounts>(s.state);
}

// What sign-up, sign-in and resume answer with. An account without a display name sends null
// instead of leaving the key out, so the client can tell that it has none.
QCborMap sessionMap(const SessionInfo &info)
{
    QCborMap m{{QStringLiteral("uid"), info.uid}, {QStringLiteral("email"), info.email},
               {QStringLiteral("token"), info.token}};
    m.insert(QStringLiteral("displayName"), info.displayName ? QCborValue(*info.displayName) : QCborValue(QCborValue::Null));
    return m;
}
#endif

} // namespace

// Opens nothing yet: connections, threads and the socket come with start(). A cache size of 0 or
// less means no cache, and the null pointer is then passed along to each store. The sign-up and
// reset limits count over an hour.
Server::Server(ServerConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config)),
      m_cache(m_config.cacheBytes > 0 ? std::make_unique<DocumentCache>(m_config.cacheBytes) : nullptr),
      m_signInLimit(m_config.signInsPerClient, ServerConfig::SignInWindowMs),
      m_signUpLimit(m_config.signUpsPerClient, 3600 * 1000),
      m_resetLimit(m_config.resetsPerClient, 3600 * 1000)
{
    // The limits measure time from here, in milliseconds.
    m_steady.start();
}

// The order matters. The feed goes first, as its callbacks submit work; then the pools, whose work
// uses raw pointers to m_config and m_cache; the sockets come last.
Server::~Server()
{
    m_feed.reset();
    m_readers.reset();
    m_accountsPool.reset();
    m_pool.reset();
    for (auto &[id, client] : m_clients) {
        // Disconnected before the abort, which would otherwise set off this object's slots while
        // it is being taken down and the map is being walked.
        client->socket->disconnect(this);
        client->socket->abort();
        delete client->socket;
    }
}

void Server::start()
{
    {
        // The tables are brought up to date on a connection of its own, gone at the end of this
        // block, before a worker or the feed can look at them. A failure here throws out of
        // start().
        auto db = PgConnection::open(m_config.conninfo);
        PgStore::migrate(*db);
#ifdef CORVANE_SERVER_ACCOUNTS
        ServerAccounts::migrate(*db);
#endif
    }
    m_pool = std::make_unique<WorkerPool>(m_config.conninfo, m_config.workers);
    // Hashing passwords and reading big frames take whole cores at a client's
    // say-so: they run below the sockets and the database work.
    m_accountsPool = std::make_unique<WorkerPool>(m_config.conninfo, m_config.accountWorkers, BackgroundNiceness);
    // Decoding needs no database, so this pool gets no connection string. Its single thread also
    // means that one big frame is decoded at a time, which bounds the memory taken by half-read
    // requests.
    m_readers = std::make_unique<WorkerPool>(QString(), 1, BackgroundNiceness);
    // Has to run before the socket listens: onNewConnection() compares with the number found here.
    fitConnectionsToFileLimit();
    // The feed's callbacks do nothing but post to this thread, where the clients and listens may
    // be touched. The QPointer lets a call that arrives after the server is gone see that and
    // stop.
    QPointer<Server> self(this);
    m_feed = std::make_unique<ChangeFeed>(
        m_config.conninfo,
        [self](qint64 seq, std::vector<QString> paths) {
            QMetaObject::invokeMethod(self, [self, seq, paths = std::move(paths)] {
                if (self)
                    self->onChanges(seq, paths);
            }, Qt::QueuedConnection);
        },
        [self] {
            QMetaObject::invokeMethod(self, [self] {
                if (!self)
                    return;
                // Which documents changed while the feed was away is not known, so each listen
                // runs again. One whose result is the same as before costs a query but sends
                // nothing.
                self->rerunAll();
                // No paths stands for "anything may have changed", so each open sync listen is
                // told to pull; 0 takes the place of a commit's number.
                self->pokeReplicas(0, {});
                // Sessions may have ended while the feed was away.
                self->recheckSessions();
            }, Qt::QueuedConnection);
        });
    // A session ended somewhere, for instance through another server on the same database. Only
    // that account's connections are checked, not every token held here.
    m_feed->setOnSessionsEnded([self](QString uid) {
        QMetaObject::invokeMethod(self, [self, uid] {
            if (self)
                self->recheckSessions(uid);
        }, Qt::QueuedConnection);
    });
    // Started after its handlers are set and the pools exist, since a change may be reported at
    // once and makes runListen() submit to m_pool.
    m_feed->start();

    // A regular check of the tokens held here, on top of the feed's messages, so that a session
    // whose time simply runs out is noticed too.
    m_sessionCheck.setInterval(std::chrono::seconds(m_config.sessionCheckSecs));
    connect(&m_sessionCheck, &QTimer::timeout, this, [this] { recheckSessions(); });
    m_sessionCheck.start();
    m_prune.setInterval(std::chrono::seconds(m_config.pruneEverySecs));
    connect(&m_prune, &QTimer::timeout, this, &Server::pruneChanges);
    m_prune.start();
    // Also done once now, so that a server restarted more often than the interval still clears old
    // rows.
    pruneChanges();
    // Checked often, so that the few whose time is up go together.
    m_signInCheck.setInterval(std::clamp(m_config.signInSecs * 1000 / 100, 100, 250));
    // The interval is a hundredth of the sign-in time, kept between 100 and 250 ms: 20 s gives 200
    // ms, 5 s would give 50 and gets 100, and 60 s would give 600 and gets 250.
    connect(&m_signInCheck, &QTimer::timeout, this, &Server::closeUnsignedConnections);
    m_signInCheck.start();

    const bool tls = m_config.useTls();
    m_ws = new QWebSocketServer(QStringLiteral("corvane-server"),
                                tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    // Everything that can be wrong with the certificate or the key throws here, before the port is
    // opened, so a bad configuration does not show up as failing handshakes later.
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
        // A key read with the wrong algorithm comes out null, which is how the right one is found.
        // If neither fits, the key stays null and the check below refuses it.
        for (QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
            key = QSslKey(keyPem, algorithm, QSsl::Pem);
            if (!key.isNull())
                break;
        }
        if (chain.isEmpty() || key.isNull())
            throw Error::service(codes::InvalidArgument, QStringLiteral("The TLS certificate or key is not valid PEM."));
        ssl.setLocalCertificateChain(chain);
        ssl.setPrivateKey(key);
        // No certificate is asked of the clients; they say who they are by signing in.
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_ws->setSslConfiguration(ssl);
    }
    m_ws->setMaxPendingConnections(64);
    // A connection that never finishes its handshake holds an open file.
    m_ws->setHandshakeTimeout(std::chrono::seconds(5));
    connect(m_ws, &QWebSocketServer::newConnection, this, &Server::onNewConnection);
    // Out of open files (or another failure to accept): Qt stops accepting;
    // start again shortly, when connections may have gone.
    connect(m_ws, &QWebSocketServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        qCWarning(lcServer) << "cannot accept a connection:" << error << m_ws->errorString();
        QTimer::singleShot(200, this, [this] {
            if (m_ws)
                m_ws->resumeAccepting();
        });
    });
    // Opening the port comes last, when the pools, the limits and the TLS settings are in place,
    // because connections can arrive from here on.
    if (!m_ws->listen(m_config.address, m_config.port))
        throw Error::service(codes::Unavailable, QStringLiteral("Cannot listen on %1:%2: %3")
                                                     .arg(m_config.address.toString())
                                                     .arg(m_config.port)
                                                     .arg(m_ws->errorString()));
    qCInfo(lcServer) << "serving on" << url();
}

// The port really bound, which matters when the configuration says 0 and the system picks one. It
// is 0 until start() has created the socket.
quint16 Server::port() const { return m_ws ? m_ws->serverPort() : 0; }

QString Server::url() const
{
    const QString host = m_config.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + m_config.address.toString() + u']'
                             : m_config.address.toString();
    return QStringLiteral("%1://%2:%3").arg(m_config.useTls() ? "wss" : "ws", host).arg(port());
}

// A snapshot for monitoring, to be taken on the server's thread like everything else that walks
// m_clients.
Server::Stats Server::stats() const
{
    Stats s;
    s.connections = int(m_clients.size());
    // Document and query listens, one entry each. Sync listens are not in this map and so not
    // counted.
    s.listens = int(m_byCollection.size());
    s.pendingBytes = m_pendingBytes;
    for (const auto &[id, c] : m_clients)
        s.unsentBytes += c->socket->bytesToWrite();
    s.slowReadersClosed = m_slowReadersClosed;
    return s;
}

// Makes the number of connections fit the files the process may open: first by raising the soft
// limit, then, if that is not enough, by accepting fewer. It changes m_maxConnections and leaves
// the configuration as it was.
void Server::fitConnectionsToFileLimit()
{
    // Stands as it is when the limit cannot be read or is high enough.
    m_maxConnections = m_config.maxConnections;
    // With 1000 connections, 8 workers and 2 account workers this is 1000 + 64 + 8 + 2 = 1074
    // files.
    const rlim_t needed = rlim_t(m_config.maxConnections) + FilesBesideConnections + rlim_t(m_config.workers)
                          + rlim_t(m_config.accountWorkers);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        // A process may raise its soft limit up to the hard one without special rights, so the
        // smaller of the need and the hard limit is asked for. If the system refuses, the old
        // value is used below.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // Looked at again, as the raise may have fallen short. With a need of 1074 for 1000
    // connections and a limit of 1024, the 74 other files come off first and 950 connections
    // remain. rlim_t is unsigned, so the sizes are compared before subtracting; a limit below the
    // 74 would otherwise wrap to a huge number.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        // Refused cleanly at a smaller number, rather than failing to accept.
        const rlim_t room = limit.rlim_cur > needed - rlim_t(m_config.maxConnections)
                                ? limit.rlim_cur - (needed - rlim_t(m_config.maxConnections))
                                : 1;
        m_maxConnections = int(std::max<rlim_t>(1, room));
        qCWarning(lcServer).noquote()
            << QStringLiteral("the open-file limit (%1) leaves room for %2 connections, not the %3 configured; "
                              "raise LimitNOFILE (systemd) or ulimit -n")
                   .arg(quint64(limit.rlim_cur))
                   .arg(m_maxConnections)
                   .arg(m_config.maxConnections);
    }
}

// Turns a connection away before it becomes a client: it is not entered in m_clients and its
// frames are not handled. Normally it gets a close frame with the reason, so that the client knows
// to come back later.
void Server::refuse(QWebSocket *socket, int closeCode, const QString &why)
{
    qCInfo(lcServer) << "connection refused:" << socket->peerAddress().toString() << why;
    if (m_refusing >= MaxRefusing) {
        // A flood of them: each would hold an open file meanwhile.
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Counted until the socket object is destroyed, not just until it is closed, because the open
    // file is held that long.
    ++m_refusing;
    QPointer<Server> self(this);
    connect(socket, &QObject::destroyed, this, [self] {
        if (self)
            --self->m_refusing;
    });
    // Even a connection on its way out can send, so it gets the limit of one that has not signed
    // in.
    socket->setMaxAllowedIncomingMessageSize(quint64(SignedOutFrameBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(SignedOutFrameBytes));
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // Closing leads to disconnected, then deleteLater, then destroyed, which lowers the count
    // again. The connections for this are made first, so a close that takes effect at once is not
    // missed.
    socket->close(QWebSocketProtocol::CloseCode(closeCode), why);
    // A client that does not answer the close is cut.
    QTimer::singleShot(RefusalGraceMs, socket, [socket] { socket->abort(); });
}

// Sets the size of message the socket will take. It depends on the uid and on m_smallFramesUntil,
// so it has to be called again after either changes.
void Server::allowFrames(Client *client)
{
    bool small = client->uid.isEmpty();
    if (auto it = m_smallFramesUntil.find(client->uid); it != m_smallFramesUntil.end() && !it->second.hasExpired())
        small = true;
    // The smaller of the two, so that a configured limit below 64 KiB holds for signed-out
    // connections as well. With 16 MiB configured, a signed-out client may send 64 KiB and a
    // signed-in one 16 MiB.
    const qint64 most = small ? std::min(SignedOutFrameBytes, m_config.maxFrameBytes) : m_config.maxFrameBytes;
    client->socket->setMaxAllowedIncomingMessageSize(quint64(most));
    client->socket->setMaxAllowedIncomingFrameSize(quint64(most));
}

QDeadlineTimer Server::signInDeadline() const
{
    // Up to half as long again, at random: a thousand connections opened
    // at once do not all go (and come back) at once.
    const qint64 ms = qint64(m_config.signInSecs) * 1000;
    // bounded() leaves out its upper end, hence the + 1. With 20 s allowed, the extra is 0 to
    // 10000 ms, so the deadline falls 20 to 30 s from now.
    return QDeadlineTimer(ms + qint64(QRandomGenerator::global()->bounded(quint32(ms / 2 + 1))));
}

// Runs on the short sign-in timer and uses it for one more chore: it drops accounts whose time
// with small frames is over, so that map does not grow without end.
void Server::closeUnsignedConnections()
{
    std::erase_if(m_smallFramesUntil, [](const auto &entry) { return entry.second.hasExpired(); });
    for (auto &[id, client] : m_clients) {
        if (!client->uid.isEmpty() || client->closing || !client->signInBy.hasExpired())
            continue;
        // (Each goes through the event loop: dropClient() comes later.)
        client->signInBy = QDeadlineTimer(QDeadlineTimer::Forever); // said once
        // A code of its own tells the client that it was slow to sign in, not that the server is
        // in trouble.
        client->socket->close(QWebSocketProtocol::CloseCode(wire::CloseNotSignedIn),
                              QStringLiteral("Not signed in within %1 s.").arg(m_config.signInSecs));
        // The socket is the timer's context: if it is deleted before the time is up, the timer
        // goes with it and the pointer is not used.
        QTimer::singleShot(SlowReaderGraceMs, client->socket, [socket = client->socket] { socket->abort(); });
    }
}

// Takes over the connections that finished their handshake. One signal may stand for several of
// them, so the queue is emptied in a loop.
void Server::onNewConnection()
{
    while (QWebSocket *socket = m_ws->nextPendingConnection()) {
        const QHostAddress address = socket->peerAddress();
        // The total is checked before the share of one address. Both refusals use the "try again
        // later" code, as either may pass once others leave.
        if (int(m_clients.size()) >= m_maxConnections) {
            refuse(socket, wire::CloseTryAgainLater, QStringLiteral("The server has too many connections."));
            continue;
        }
        if (m_byAddress.value(address) >= m_config.maxConnectionsPerAddress) {
            refuse(socket, wire::CloseTryAgainLater, QStringLiteral("Too many connections from one address."));
            continue;
        }
        auto client = std::make_unique<Client>();
        client->id = m_nextClient++;
        client->socket = socket;
        client->address = address;
        client->signInBy = signInDeadline();
        // Set before control returns to the event loop, so the first frame already meets the
        // limit.
        allowFrames(client.get());
        ++m_byAddress[address];
        Client *c = client.get();
        // The slots below capture this number and look the client up again. A signal that comes
        // after the client was dropped is then ignored.
        const quint64 cid = c->id;
        m_clients.emplace(cid, std::move(client));
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, cid](const QByteArray &frame) {
            if (auto it = m_clients.find(cid); it != m_clients.end())
                onFrame(it->second.get(), frame);
        });
        connect(socket, &QWebSocket::textMessageReceived, this, [this, cid](const QString &) {
            // Text is not part of the protocol. Its sender is not speaking it, so the connection
            // ends instead of getting an answer.
            if (auto it = m_clients.find(cid); it != m_clients.end())
                it->second->socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported,
                                          QStringLiteral("Messages are binary CBOR frames."));
        });
        // Later, never inside the close (or send) that ended it.
        connect(socket, &QWebSocket::disconnected, this, [this, cid] { dropClient(cid); }, Qt::QueuedConnection);
        // Bytes leaving the socket are the sign that the client is reading again. Results held
        // back for it are tried at that moment, with no timer needed.
        connect(socket, &QWebSocket::bytesWritten, this, [this, cid] {
            if (auto it = m_clients.find(cid); it != m_clients.end() && !it->second->waitingListens.empty())
                deliverWaiting(it->second.get());
        });
    }
}

// The one place where a running server forgets a client. It has to undo what the connection added
// to the shared counters and maps: its listens, its bytes and its share of the address limit. A
// second call finds nothing and returns.
void Server::dropClient(quint64 clientId)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    Client *client = it->second.get();
    // First, while the client still exists, so that m_byCollection and the counts by account lose
    // its listens.
    closeAllListens(client);
    // What its requests held is free now (those still on a worker give theirs
    // back when they end).
    qint64 held = 0;
    // Frames still in the inbox and commits still in the queue have no callback to come, so their
    // bytes are given back here. A frame being read elsewhere has left the inbox; its own callback
    // settles it.
    for (const QByteArray &frame : client->inbox)
        held += frame.size();
    for (const Client::QueuedCommit &commit : client->commits)
        held += commit.cost;
    releasePending(client, held);
    // The entry goes with its last connection, so the map holds no more addresses than are
    // connected.
    if (auto a = m_byAddress.find(client->address); a != m_byAddress.end() && --a.value() <= 0)
        m_byAddress.erase(a);
    // Noted now, as the client is destroyed two lines on.
    const bool wasClosing = client->closing;
    client->socket->deleteLater();
    m_clients.erase(it);
    if (wasClosing) {
        // It left megabytes unread: give them back to the system once the
        // socket is gone (a walk over the whole heap: not on this thread).
        QTimer::singleShot(0, this, [this] {
            m_readers->submit([](WorkerPool::Context &) { heap::returnFreedMemory(); });
        });
    }
}

// Takes bytes off the connection's count and the server's. With a null client, for a connection
// that is gone, only the server's total changes. Whatever is added to these counts needs exactly
// one release, or the server would in time refuse requests as busy with nothing waiting.
void Server::releasePending(Client *client, qint64 bytes)
{
    if (client)
        client->pendingBytes -= bytes;
    m_pendingBytes -= bytes;
}

// Everything sent to a client passes here, so this is where one that does not read is found.
// Returns false when the frame was not sent, because the connection is closing or has just been
// closed for its backlog.
bool Server::sendFrame(Client *client, const QByteArray &frame)
{
    if (client->closing)
        return false;
    // Checked before adding: one big answer may always go, but not onto a
    // pile the client has left unread.
    if (client->socket->bytesToWrite() > m_config.maxUnsentBytes) {
        closeSlowReader(client);
        return false;
    }
    client->socket->sendBinaryMessage(frame);
    return true;
}

// Gives up on a client that leaves its answers unread. It does not remove the client: the socket's
// disconnected signal leads to dropClient() later, so callers may go on using the pointer.
void Server::closeSlowReader(Client *client)
{
    const qint64 unsent = client->socket->bytesToWrite();
    qCWarning(lcServer) << "connection" << client->id << "from" << client->address.toString()
                        << "does not read:" << unsent << "bytes unsent; closing it";
    // (Its listens end with it: this may run inside a loop over them.)
    client->closing = true;
    ++m_slowReadersClosed;
    // Frames not read yet will not be, so their bytes are freed now and not after the grace
    // period. Queued commits stay: they run as usual or are settled by dropClient().
    qint64 held = 0;
    for (const QByteArray &frame : client->inbox)
        held += frame.size();
    client->inbox.clear();
    releasePending(client, held);
    client->socket->close(QWebSocketProtocol::CloseCode(wire::CloseSlowReader),
                          QStringLiteral("Over %1 MiB of messages were left unread.").arg(m_config.maxUnsentBytes >> 20));
    // What it left unread is dropped unless it reads up in time.
    QTimer::singleShot(SlowReaderGraceMs, client->socket, [socket = client->socket] { socket->abort(); });
}

void Server::send(Client *client, const QCborMap &message) { sendFrame(client, wire::encodeFrame(message)); }

// Sends the result of a request, or drops it silently when the connection has gone meanwhile. The
// work itself is not undone by that.
void Server::answer(quint64 clientId, qint64 id, const Reply &result)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    // A result that is already encoded is placed in the frame as bytes, which spares decoding and
    // encoding a large document list again.
    if (!result.cbor.isEmpty())
        sendFrame(it->second.get(), wire::encodeFrameAround(kId, id, kResult, result.cbor));
    else
        send(it->second.get(), QCborMap{{kId, id}, {kResult, result.value}});
}

void Server::answerError(quint64 clientId, qint64 id, const QString &code, const QString &text)
{
    if (auto it = m_clients.find(clientId); it != m_clients.end())
        send(it->second.get(), QCborMap{{kId, id}, {kError, wire::fromError(code, text)}});
}

namespace {
Error busy(const QString &what) { return Error::service(codes::ResourceExhausted, what); }
} // namespace

// Turns a frame into a Request without touching the server's state, because it runs on the
// server's thread for small frames and on the reading thread for big ones. Failures come back as a
// kind of Request rather than as exceptions, so both paths treat them alike.
Server::Request Server::readRequest(const QByteArray &frame, qint64 budget)
{
    Request r;
    // Moves the request out, so it is meant to be used as the return value and r is not to be
    // touched afterwards.
    auto broken = [&](const Error &e, int closeCode) {
        r.kind = Request::Kind::Broken;
        r.error = e;
        r.closeCode = closeCode;
        return std::move(r);
    };
    // Measured before anything is decoded. A CBOR value of one byte can become a much larger
    // object in memory, so the frame's own size says little about what reading it would take.
    wire::FrameMeasure size;
    try {
        size = wire::measureFrame(frame, budget);
    } catch (const Error &e) {
        return broken(e, QWebSocketProtocol::CloseCodeWrongDatatype);
    }
    if (size.overBudget || !size.tooManyEntries.isEmpty()) {
        const Error e = size.overBudget
                            ? busy(QStringLiteral("The request is too large to read: its values would take over "
                                                  "%1 MiB.")
                                       .arg(budget >> 20))
                            : Error::service(codes::InvalidArgument, size.tooManyEntries);
        // The id decides how mild the refusal can be. With one, just that request is refused and
        // the connection goes on; without one there is no request to answer, so the connection
        // ends.
        if (!size.id)
            return broken(e, QWebSocketProtocol::CloseCodeTooMuchData);
        r.kind = Request::Kind::Refused;
        r.id = *size.id;
        r.error = e;
        r.tooBigToRead = size.overBudget;
        return r;
    }
    // The decoded size, not the frame's. Commits are charged this amount for as long as they wait.
    r.cost = size.decodedBytes;
    // A batch of writes, the biggest request there is, is read straight
    // into writes; anything else goes through the general reader.
    if (std::optional<wire::WriteRequest> commit = wire::decodeWriteRequest(frame)) {
        r.kind = Request::Kind::Commit;
        r.id = commit->id;
        r.ops = std::move(commit->ops);
        return r;
    }
    // Anything not taken as a batch of writes comes here. dispatch() has its own branch for
    // "store.commit", so a commit that reaches it this way works as well.
    try {
        r.message = wire::decodeFrame(frame);
    } catch (const Error &e) {
        return broken(e, QWebSocketProtocol::CloseCodeWrongDatatype);
    }
    r.kind = Request::Kind::Message;
    return r;
}

// The first stop for a binary frame. It counts the frame against both byte limits, puts it in the
// inbox and starts the reading; bytes counted here are given back once the frame has been read.
void Server::onFrame(Client *client, const QByteArray &frame)
{
    if (client->closing)
        return;
    if (client->pendingBytes + frame.size() > m_config.maxPendingBytes
        || m_pendingBytes + frame.size() > m_config.maxPendingBytesTotal) {
        // More than can wait: answered at once, unread.
        const bool mine = client->pendingBytes + frame.size() > m_config.maxPendingBytes;
        const Error e = busy(mine ? QStringLiteral("Too many requests waiting on one connection: wait for the "
                                                   "answers to earlier ones.")
                                  : QStringLiteral("The server is busy. Please try again shortly."));
        // Finds the id without decoding the rest, so that refusing a frame costs little just when
        // the server is busiest.
        if (const std::optional<qint64> id = wire::peekRequestId(frame))
            answerError(client->id, *id, e.code(), e.message());
        else
            client->socket->close(QWebSocketProtocol::CloseCodeTooMuchData, e.message());
        return;
    }
    client->inbox.push_back(frame);
    client->pendingBytes += frame.size();
    m_pendingBytes += frame.size();
    readInbox(client);
}

// Reads the waiting frames in order until the inbox is empty, a frame has to be read elsewhere or
// the connection closes. The client pointer stays valid through the loop, because dropClient() is
// called from the event loop and not from within a close.
void Server::readInbox(Client *client)
{
    // The smaller of the two limits: a request that decodes to more than either could not be
    // admitted even on an idle server, so it need not be read in full.
    const qint64 budget = std::min(m_config.maxPendingBytes, m_config.maxPendingBytesTotal);
    while (!client->reading && !client->closing && !client->inbox.empty()) {
        QByteArray frame = std::move(client->inbox.front());
        client->inbox.pop_front();
        const qint64 size = frame.size();
        if (size < InlineFrameBytes) {
            // The frame's bytes are given back before the request is handled. A commit is then
            // charged its decoded size, and the same data is not counted twice.
            releasePending(client, size);
            handleRequest(client, readRequest(frame, budget));
            continue;
        }
        // Read on the reading thread; this client's later frames wait for it.
        client->reading = true;
        QPointer<Server> self(this);
        const quint64 cid = client->id;
        m_readers->submit(
            [self, cid, frame = std::move(frame), budget, size](WorkerPool::Context &) {
                // Held by a shared pointer, so that posting the result does not copy a large batch
                // of writes.
                auto request = std::make_shared<Request>(readRequest(frame, budget));
                QMetaObject::invokeMethod(self, [self, cid, request, size] {
                    if (!self)
                        return;
                    auto it = self->m_clients.find(cid);
                    if (it == self->m_clients.end()) {
                        // The connection left while its frame was being read. dropClient() could
                        // not count this frame, so the server's total is corrected here.
                        self->releasePending(nullptr, size);
                        return;
                    }
                    Client *c = it->second.get();
                    c->reading = false;
                    self->releasePending(c, size);
                    if (c->closing)
                        return;
                    // This frame's request first, then the ones that piled up behind it: the order
                    // in which they were sent.
                    self->handleRequest(c, std::move(*request));
                    self->readInbox(c);
                }, Qt::QueuedConnection);
            },
            cid);
        // The loop is taken up again by the posted call above, once this frame is done.
        return;
    }
}

// Acts on a frame once it is read. What dispatch() and submitCommit() throw as an Error becomes
// the answer to that request, so code below here may refuse by throwing as long as it has not yet
// counted or queued anything.
void Server::handleRequest(Client *client, Request &&request)
{
    switch (request.kind) {
    case Request::Kind::Broken:
        // A WebSocket close frame has room for no more than 123 bytes of reason, so the text is
        // cut short.
        client->socket->close(QWebSocketProtocol::CloseCode(request.closeCode), request.error->message().left(120));
        return;
    case Request::Kind::Refused:
        answerError(client->id, request.id, request.error->code(), request.error->message());
        if (request.tooBigToRead && !client->uid.isEmpty()) {
            // No client of ours sends such a frame: this account's
            // connections take small ones only for a while, each bigger one
            // ending its connection at its head.
            m_smallFramesUntil[client->uid] = QDeadlineTimer(SmallFramesAfterRefusalMs);
            // Takes effect at once on the account's open connections, not just on the one that
            // sent the frame, since they share one owner.
            for (auto &[id, c] : m_clients)
                if (c->uid == client->uid)
                    allowFrames(c.get());
        }
        return;
    case Request::Kind::Commit:
        try {
            // A batch read straight into writes does not pass through dispatch(), so the check for
            // an ended session is made here too.
            if (client->sessionEnded)
                throw sessionOver();
            submitCommit(client, request.id, std::move(request.ops), request.cost);
        } catch (const Error &e) {
            answerError(client->id, request.id,
                        e.code().isEmpty() ? QString::fromLatin1(codes::Internal) : e.code(), e.message());
        }
        return;
    case Request::Kind::Message:
        break;
    }
    const QCborMap &message = request.message;
    const QCborValue id = message.value(kId);
    const QCborValue op = message.value(kOp);
    const QCborValue args = message.value(kArgs);
    // Arguments may be left out; an undefined value then turns into an empty map below. Anything
    // else out of shape closes the connection, because without a proper id there is nothing an
    // answer could refer to.
    if (!id.isInteger() || !op.isString() || !(args.isMap() || args.isUndefined())) {
        client->socket->close(QWebSocketProtocol::CloseCodeProtocolError,
                              QStringLiteral("A request is {id: integer, op: text, args: map}."));
        return;
    }
    try {
        dispatch(client, id.toInteger(), op.toString(), args.toMap(), request.cost);
    } catch (const Error &e) {
        answerError(client->id, id.toInteger(), e.code().isEmpty() ? QString::fromLatin1(codes::Internal) : e.code(),
                    e.message());
    }
}

// Runs one commit of a connection at a time and queues the rest. If a client sends A, B and C, A
// goes to a worker while B and C wait; when A is done, nextCommit() starts B. Both limits are
// checked before anything is counted, so a refusal leaves nothing to undo.
void Server::commitInOrder(Client *client, qint64 id, std::function<Reply(WorkerScope &)> work, qint64 cost)
{
    if (client->pendingBytes + cost > m_config.maxPendingBytes)
        throw busy(QStringLiteral("Too many writes waiting on one connection: wait for the answers to earlier ones."));
    if (m_pendingBytes + cost > m_config.maxPendingBytesTotal)
        throw busy(QStringLiteral("The server is busy. Please try again shortly."));
    const quint64 cid = client->id;
    QPointer<Server> self(this);
    if (!client->committing) {
        // onWorker() may throw, so the flag and the byte counts are set after it. The callback
        // cannot get ahead of them: it is posted to this same thread and runs when control is back
        // in the event loop.
        onWorker(cid, id, std::move(work), [self, cid, cost] {
            if (!self)
                return;
            auto it = self->m_clients.find(cid);
            // The cost is given back whether the commit succeeded or failed, and to the total
            // alone if the client is gone.
            self->releasePending(it == self->m_clients.end() ? nullptr : it->second.get(), cost);
            self->nextCommit(cid);
        });
        client->committing = true; // (not when onWorker refused it)
        client->pendingBytes += cost;
        m_pendingBytes += cost;
        return;
    }
    if (client->pending >= MaxPendingPerClient)
        throw busy(QStringLiteral("Too many requests at once on one connection."));
    // A queued commit counts as a pending request although no worker has it yet; otherwise the
    // queue could grow past the limit.
    ++client->pending;
    client->commits.push_back({id, std::move(work), cost});
    client->pendingBytes += cost;
    m_pendingBytes += cost;
}

// Called after a commit has ended, also after one that failed: a refused batch does not hold up
// those behind it. The committing flag stays set from one commit to the next and is cleared when
// the queue is empty.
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
    Client::QueuedCommit next = std::move(client->commits.front());
    client->commits.pop_front();
    // onWorker() checks and counts the request itself. Giving up the queue's count first leaves a
    // free place, so the commit is not turned away when the connection is at its limit.
    --client->pending;
    QPointer<Server> self(this);
    const qint64 cost = next.cost;
    onWorker(clientId, next.id, std::move(next.work), [self, clientId, cost] {
        if (!self)
            return;
        auto it = self->m_clients.find(clientId);
        self->releasePending(it == self->m_clients.end() ? nullptr : it->second.get(), cost);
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
    // Errors of the server's own kind are passed on word for word, as they are meant for the
    // client. Any other exception is logged with its details and reaches the client as a general
    // failure.
    try {
        // The worker has no connection just now. "unavailable" tells the client that the same
        // request may work later.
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

// Sends a request to a pool and its outcome back to the client. The identity is copied now, so the
// work runs as whoever sent the request even if the session changes before a worker gets to it.
// Throws when the connection has too much waiting; `after` runs on the server's thread once the
// answer was handed over.
void Server::onWorker(quint64 clientId, qint64 id, std::function<Reply(WorkerScope &)> work,
                      std::function<void()> after, Lane lane)
{
    auto it = m_clients.find(clientId);
    if (it == m_clients.end())
        return;
    Client *client = it->second.get();
    if (client->pending >= MaxPendingPerClient)
        throw busy(QStringLiteral("Too many requests at once on one connection."));
    const bool accounts = lane == Lane::Accounts;
    if (accounts && client->accountWork >= MaxAccountWorkPerClient)
        throw busy(QStringLiteral("Too many sign-in requests at once on one connection: wait for the answer."));
    // Counted after both checks, so a refused request leaves the counters as they were.
    ++client->pending;
    if (accounts)
        ++client->accountWork;
    QPointer<Server> self(this);
    const QString uid = client->uid, email = client->email, token = client->token;
    // Plain pointers are enough for the configuration and the cache: the destructor takes the
    // pools down before these members go.
    const ServerConfig *config = &m_config;
    DocumentCache *cache = m_cache.get();
    (accounts ? m_accountsPool : m_pool)->submit(
        [self, clientId, id, work = std::move(work), after = std::move(after), uid, email, token, config, cache,
         accounts](WorkerPool::Context &ctx) {
            Reply result;
            const std::optional<Error> failure = runScoped(
                ctx, uid, email, token, *config, [&](WorkerScope &scope) { result = work(scope); }, cache);
            // Posted even when the work failed, since the counters and `after` depend on it. Calls
            // posted from one thread arrive in order, so anything the work itself posted is
            // handled before this.
            QMetaObject::invokeMethod(self, [self, clientId, id, result, failure, after, accounts] {
                if (!self)
                    return;
                if (auto it = self->m_clients.find(clientId); it != self->m_clients.end()) {
                    --it->second->pending;
                    if (accounts)
                        --it->second->accountWork;
                }
                if (failure)
                    self->answerError(clientId, id, failure->code(), failure->message());
                else
                    self->answer(clientId, id, result);
                // Run also when the client has gone: commits rely on it to give back their bytes.
                if (after)
                    after();
            }, Qt::QueuedConnection);
        },
        clientId);
}

#ifdef CORVANE_SERVER_ACCOUNTS
// Takes one try from the allowance of the client's address and throws when there is none left.
// Connections from one address share it, so opening more of them gains nothing. The wait is turned
// from milliseconds into microseconds for the error.
void Server::takeFromClientLimit(ClientLimit &limit, Client *client, const QString &what)
{
    if (const std::optional<qint64> waitMs = limit.take(client->socket->peerAddress(), m_steady.elapsed()))
        throw accounts::tooManyRequests(what, *waitMs * 1000);
}

// Prepares a reset mail on a database worker, answers, and then lets the mail go on its own. It
// does its own posting instead of using onWorker(), because the prepared mail has to come back to
// this thread to be sent.
void Server::sendResetMail(Client *client, qint64 id, const QString &email)
{
    const qint64 now = m_steady.elapsed();
    constexpr qint64 HourMs = 3600 * 1000;
    // Requests are added at the back, so the oldest are in front and the loop can stop at the
    // first one younger than an hour.
    while (!client->resetsAsked.empty() && client->resetsAsked.front() <= now - HourMs)
        client->resetsAsked.pop_front();
    // The connection's own limit comes first, so a request it refuses takes nothing from the
    // allowance of the network. The wait lasts until the oldest request is an hour old: asked at
    // minute 10 and again at minute 50, it is 20 minutes.
    if (int(client->resetsAsked.size()) >= m_config.resetsPerConnection)
        throw accounts::tooManyRequests(QStringLiteral("Too many password reset mails were asked for."),
                                        (client->resetsAsked.front() + HourMs - now) * 1000);
    takeFromClientLimit(m_resetLimit, client, QStringLiteral("Too many password reset mails were asked for from this network."));
    client->resetsAsked.push_back(now);

    if (client->pending >= MaxPendingPerClient)
        throw busy(QStringLiteral("Too many requests at once on one connection."));
    ++client->pending;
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
            if (auto it = self->m_clients.find(clientId); it != self->m_clients.end())
                --it->second->pending;
            if (failure) {
                self->answerError(clientId, id, failure->code(), failure->message());
                return;
            }
            // The same empty answer whether or not there is a mail to send, and given before the
            // sending starts. The caller learns neither from its content nor from a wait on the
            // mail server which case it was.
            self->answer(clientId, id, QCborValue(QCborMap()));
            if (!mail->to.isEmpty())
                self->deliverResetMail(mail);
        }, Qt::QueuedConnection);
    }, clientId);
}

// Sends the mail without blocking the server's thread. The shared pointer keeps the mail alive
// while the coroutine is suspended, and a failure is logged only, since the client has had its
// answer.
QCoro::Task<void> Server::deliverResetMail(std::shared_ptr<ResetMail> mail)
{
    QPointer<Server> self(this);
    QList<QByteArray> recipients;
    recipients.append(mail->to);
    try {
        co_await smtp::send(m_config.smtp, mail->from, std::move(recipients), mail->message);
        co_return;
    } catch (const std::exception &e) {
        // The details are the operator's business (they name the mail server).
        qCWarning(lcServer) << "password reset mail not sent:" << e.what();
    }
    // The server may have been destroyed while the mail was on its way, so the members must not be
    // used before this check.
    if (!self)
        co_return;
    // Nobody got the token: it must not stay usable.
    m_pool->submit([tokenHash = mail->tokenHash, config = &m_config](WorkerPool::Context &ctx) {
        runScoped(ctx, {}, {}, {}, *config, [&](WorkerScope &scope) { accounts(scope).dropReset(tokenHash); });
    });
}

// Signing in takes three steps: a database worker looks up the attempt, a timer sits out the wait
// it asks for, and an accounts thread checks the password. Kept apart like this, a wait holds up
// no thread and the costly hashing keeps to its own pool.
void Server::signIn(Client *client, qint64 id, const QString &email, const QString &password, SetSession setSession)
{
    // Taken before the password is looked at, so successful sign-ins use up the allowance as well.
    takeFromClientLimit(m_signInLimit, client, QStringLiteral("Too many sign-in attempts from this network."));
    if (client->pending >= MaxPendingPerClient)
        throw busy(QStringLiteral("Too many requests at once on one connection."));
    // Held through the lookup and the wait, so a connection cannot pile up delayed attempts beyond
    // its limit.
    ++client->pending; // until the password is being checked
    const quint64 clientId = client->id;
    QPointer<Server> self(this);
    const ServerConfig *config = &m_config;
    m_pool->submit([self, clientId, id, email, password, config, setSession](WorkerPool::Context &ctx) {
        auto attempt = std::make_shared<SignInAttempt>();
        const std::optional<Error> failure = runScoped(ctx, {}, {}, {}, *config, [&](WorkerScope &scope) {
            *attempt = accounts(scope).beginSignIn(email);
        });
        QMetaObject::invokeMethod(self, [self, clientId, id, password, attempt, failure, setSession] {
            if (!self)
                return;
            if (failure) {
                if (auto it = self->m_clients.find(clientId); it != self->m_clients.end())
                    --it->second->pending;
                self->answerError(clientId, id, failure->code(), failure->message());
                return;
            }
            // The wait holds no worker: a timer on this thread.
            QTimer::singleShot(std::chrono::milliseconds(attempt->waitMicros / 1000), self,
                               [self, clientId, id, password, attempt, setSession] {
                auto it = self->m_clients.find(clientId);
                if (it == self->m_clients.end())
                    return;
                // onWorker() counts the request anew for the password check, so this count ends
                // here.
                --it->second->pending;
                // A timer calls this, outside the try block in handleRequest(). A refusal by
                // onWorker() has to be caught here, or the client would get no answer.
                try {
                    self->onWorker(clientId, id, [password, attempt, setSession](WorkerScope &s) -> QCborValue {
                        const SessionInfo info = accounts(s).finishSignIn(*attempt, password);
                        // Posted from the worker ahead of the answer, so the connection is signed
                        // in by the time the client hears of it and its next request runs under
                        // the new identity.
                        setSession(info.uid, info.email, info.token);
                        return sessionMap(info);
                    }, {}, Lane::Accounts);
                } catch (const Error &e) {
                    self->answerError(clientId, id, e.code(), e.message());
                }
            });
        }, Qt::QueuedConnection);
    }, clientId);
}
#endif

#ifdef CORVANE_SERVER_RULES
// Records an invitation on a worker as the connection's user, then passes it to
// deliverInvitation(). The request stays pending until the mail server has replied, because the
// answer tells whether the mail went out.
void Server::sendInvitation(Client *client, qint64 id, const QString &churchId, const QString &email)
{
    if (client->pending >= MaxPendingPerClient)
        throw busy(QStringLiteral("Too many requests at once on one connection."));
    ++client->pending; // until the answer is sent
    const quint64 clientId = client->id;
    QPointer<Server> self(this);
    const ServerConfig *config = &m_config;
    DocumentCache *cache = m_cache.get();
    const QString uid = client->uid, userEmail = client->email, token = client->token;
    m_pool->submit([self, clientId, id, churchId, email, uid, userEmail, token, config, cache](WorkerPool::Context &ctx) {
        auto issued = std::make_shared<IssuedInvitation>();
        const std::optional<Error> failure = runScoped(ctx, uid, userEmail, token, *config, [&](WorkerScope &scope) {
            *issued = issueInvitation(scope, churchId, email);
        }, cache);
        QMetaObject::invokeMethod(self, [self, clientId, id, issued, failure] {
            if (!self)
                return;
            // Refused or failed: there is no mail to wait for, so the request ends here. Otherwise
            // deliverInvitation() lowers the count.
            if (failure) {
                if (auto it = self->m_clients.find(clientId); it != self->m_clients.end())
                    --it->second->pending;
                self->answerError(clientId, id, failure->code(), failure->message());
                return;
            }
            self->deliverInvitation(clientId, id, issued);
        }, Qt::QueuedConnection);
    }, clientId);
}

// Mails the invitation if there is a mail and then answers the admin. A mail that fails is no
// failed request: the invitation is recorded and its code still works, so the answer hands the
// code over instead.
QCoro::Task<void> Server::deliverInvitation(quint64 clientId, qint64 id, std::shared_ptr<IssuedInvitation> issued)
{
    QPointer<Server> self(this);
    QCborMap answer{{QStringLiteral("email"), issued->email}, {QStringLiteral("expiresAt"), issued->expiresAt}};
    bool mailed = false;
    if (!issued->mail.isEmpty()) {
        try {
            QList<QByteArray> recipients{issued->mailTo};
            co_await smtp::send(m_config.smtp, issued->mailFrom, std::move(recipients), issued->mail);
            mailed = true;
        } catch (const std::exception &e) {
            // The admin passes the code on instead; the details (they name
            // the mail server) are the operator's.
            qCWarning(lcServer) << "invitation mail not sent:" << e.what();
            answer.insert(QStringLiteral("mailFailure"),
                          QStringLiteral("The mail server did not take the invitation mail."));
        }
    }
    // The wait for the mail server may have outlived this object; m_clients must not be touched
    // before this check.
    if (!self)
        co_return;
    answer.insert(QStringLiteral("mailed"), mailed);
    // The code is in the answer only when no mail carried it. After a mail that went out, only its
    // recipient has the code.
    if (!mailed)
        answer.insert(QStringLiteral("code"), issued->code);
    if (auto it = m_clients.find(clientId); it != m_clients.end())
        --it->second->pending;
    this->answer(clientId, id, QCborValue(answer));
}
#endif

// Shared by batches read straight into writes and by "store.commit" requests that came through the
// general reader, so both get the same order and the same limits.
void Server::submitCommit(Client *client, qint64 id, std::vector<WriteOp> ops, qint64 cost)
{
    // The work runs once: the writes move on into the commit, and what the
    // commit leaves is freed with the work, once the answer is on its way.
    commitInOrder(client, id, [ops = std::move(ops), leftovers = std::shared_ptr<void>()](WorkerScope &s) mutable -> QCborValue {
        leftovers = commitWrites(s, std::move(ops)).leftovers;
        return QCborMap();
    }, cost);
}

// Picks the work for an operation by its name. Arguments are taken apart here, on the server's
// thread, so a malformed request throws and is answered before it takes up a worker; the closures
// carry plain values.
void Server::dispatch(Client *client, qint64 id, const QString &op, const QCborMap &args, qint64 cost)
{
    const quint64 cid = client->id;
    // After a session ended, the store and church operations are refused until the next sign-in,
    // instead of quietly running as nobody. Closing a listen stays possible, so a client can tidy
    // up, and the "auth." operations pass, so it can sign in again.
    if (client->sessionEnded && (op.startsWith(QLatin1String("store.")) || op.startsWith(QLatin1String("church.")))
        && op != QLatin1String("store.unlisten"))
        throw sessionOver();
    if (op == QLatin1String("store.get")) {
        const DocumentRef ref(wire::toSegments(args.value(QStringLiteral("path"))));
        // The document is encoded on the worker; the server's thread only puts the bytes into a
        // frame.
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
        submitCommit(client, id, std::move(ops), cost);
    } else if (op == QLatin1String("store.listenDoc") || op == QLatin1String("store.listenQuery")) {
        openListen(client, id, op == QLatin1String("store.listenDoc"), args);
    } else if (op == QLatin1String("store.unlisten")) {
        const QCborValue listen = args.value(kListen);
        if (!listen.isInteger())
            throw Error::service(codes::InvalidArgument, QStringLiteral("\"listen\" must be a listen id."));
        closeListen(client, listen.toInteger());
        // Answered the same way when no such listen is open: the server may have ended it just
        // before the request came.
        answer(cid, id, QCborValue(QCborMap()));
    }
#ifdef CORVANE_SERVER_RULES
    else if (op == QLatin1String(wire::ops::SyncPush)) {
        const QCborValue writes = args.value(QStringLiteral("writes"));
        if (!writes.isArray())
            throw Error::service(codes::InvalidArgument, QStringLiteral("\"writes\" must be a list."));
        // The client's own name for this batch, passed on with the writes so that sync::push() can
        // tell batches apart.
        const QString batch = argText(args, "batch");
        std::vector<WriteOp> ops;
        for (const QCborValue &w : writes.toArray())
            ops.push_back(wire::toWrite(w));
        // Goes through the same queue as "store.commit", so the two kinds of write from one
        // connection keep their order too.
        commitInOrder(client, id, [ops = std::move(ops), batch](WorkerScope &s) mutable -> QCborValue {
            return sync::push(s, batch, std::move(ops));
        }, cost);
    } else if (op == QLatin1String(wire::ops::SyncPull)) {
        const QCborValue since = args.value(QStringLiteral("since"));
        if (!since.isInteger())
            throw Error::service(codes::InvalidArgument, QStringLiteral("\"since\" is a change number."));
        onWorker(cid, id, [since = since.toInteger()](WorkerScope &s) -> QCborValue { return sync::pull(s, since); });
    } else if (op == QLatin1String(wire::ops::SyncSnapshot)) {
        const QCborValue after = args.value(QStringLiteral("after"));
        // With no "after", or one that is not a list, the position is empty; a missing limit falls
        // back to the standard page size. A client can thus ask for its first page without
        // arguments.
        const QStringList from = after.isArray() ? wire::toSegments(after) : QStringList();
        const int limit = int(args.value(QStringLiteral("limit")).toInteger(sync::SnapshotPageDocs));
        onWorker(cid, id, [from, limit](WorkerScope &s) -> QCborValue { return sync::snapshotPage(s, from, limit); });
    } else if (op == QLatin1String(wire::ops::SyncListen)) {
        // Changes are matched to sync listens by the owner's uid, so a connection without one
        // could not be told of its own.
        if (client->uid.isEmpty())
            throw Error::service(QStringLiteral("unauthenticated"), QStringLiteral("Please sign in first."));
        // Pushes name a listen by its id alone, so an id that is in use for a document or query
        // listen is refused as well.
        if (client->listens.count(id) || client->syncListens.count(id))
            throw Error::service(codes::InvalidArgument, QStringLiteral("A listen with this id is open already."));
        // Only the id is kept. Unlike other listens, nothing is read or sent at first; the client
        // is told when there is something to pull.
        client->syncListens.insert(id);
        answer(cid, id, QCborValue(QCborMap()));
    } else if (op == QLatin1String("church.join")) {
        const QCborValue writes = args.value(QStringLiteral("writes"));
        if (!writes.isArray())
            throw Error::service(codes::InvalidArgument, QStringLiteral("\"writes\" must be a list."));
        const QString code = argText(args, "code");
        std::vector<WriteOp> ops;
        for (const QCborValue &w : writes.toArray())
            ops.push_back(wire::toWrite(w));
        // An ordinary commit, except that the code from the invitation goes along for the checks.
        commitInOrder(client, id, [ops = std::move(ops), code, leftovers = std::shared_ptr<void>()](WorkerScope &s) mutable -> QCborValue {
            leftovers = commitWrites(s, std::move(ops), code).leftovers;
            return QCborMap();
        }, cost);
    } else if (op == QLatin1String("church.invite")) {
        sendInvitation(client, id, argText(args, "church"), argText(args, "email"));
    }
#endif
#ifdef CORVANE_SERVER_ACCOUNTS
    else if (op.startsWith(QLatin1String("auth."))) {
        // What follows "auth.", which is five characters long.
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
                // The same user signing in again keeps his listens. For anyone else they must end,
                // because each carries the identity it was opened with and would go on reading as
                // the former user.
                if (c->uid != uid) {
                    // Listens opened for someone else end, and say so.
                    const QCborMap changed = wire::fromError(QStringLiteral("unauthenticated"),
                                                             QStringLiteral("The session changed."));
                    for (const auto &[listenId, l] : c->listens)
                        self->send(c, QCborMap{{kListen, listenId}, {kError, changed}});
                    for (qint64 listenId : c->syncListens)
                        self->send(c, QCborMap{{kListen, listenId}, {kError, changed}});
                    // After the messages: this empties both collections they are sent from.
                    self->closeAllListens(c);
                }
                c->uid = uid;
                c->email = email;
                c->token = token;
                c->sessionEnded = false;
                // Being signed out is allowed for a limited time only, so signing out starts the
                // clock again as a new connection does.
                if (uid.isEmpty()) // signed out: to sign in again in time, or go
                    c->signInBy = self->signInDeadline();
                // Comes after the uid is set, as the size allowed depends on it.
                self->allowFrames(c);
            }, Qt::QueuedConnection);
        };
        if (name == QLatin1String("signIn")) {
            signIn(client, id, argText(args, "email"), argText(args, "password"), setSession);
        } else if (name == QLatin1String("signUp")) {
            const QString email = argText(args, "email"), password = argText(args, "password");
            // Taken before the work is queued, so a flood of sign-ups is turned away before it
            // costs any hashing.
            takeFromClientLimit(m_signUpLimit, client, QStringLiteral("Too many new accounts from this network."));
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                const SessionInfo info = accounts(s).signUp(email, password);
                setSession(info.uid, info.email, info.token);
                return sessionMap(info);
            }, {}, Lane::Accounts);
        } else if (name == QLatin1String("resume")) {
            const QString token = argText(args, "token");
            // Checks a token and hashes no password, so it runs with the ordinary database work
            // and not in the accounts' lane.
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                const auto info = accounts(s).resume(token);
                if (!info)
                    throw sessionOver();
                setSession(info->uid, info->email, info->token);
                return sessionMap(*info);
            });
        } else if (name == QLatin1String("signOut")) {
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                // Signing out without a session is no error. The connection's identity is cleared
                // either way, but not when signOut() throws.
                if (!s.token.isEmpty())
                    accounts(s).signOut(s.token);
                setSession({}, {}, {});
                return QCborMap();
            });
        } else if (name == QLatin1String("updateDisplayName")) {
            const QCborValue v = args.value(QStringLiteral("displayName"));
            if (!v.isString() && !v.isNull())
                throw Error::service(codes::InvalidArgument, QStringLiteral("\"displayName\" is text or null."));
            // Null means "remove the name" and becomes nullopt; an empty text is passed on as
            // text.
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
            // Sets the new password and does not sign the connection in; the client does that
            // next. It runs in the accounts' lane, as the new password is hashed.
            onWorker(cid, id, [=](WorkerScope &s) -> QCborValue {
                accounts(s).confirmPasswordReset(token, password);
                return QCborMap();
            }, {}, Lane::Accounts);
        } else {
            // The unknown name comes from the client and is cut, so an endless one does not come
            // back in full.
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
    // Checks first and changes later: if any check or argument below throws, no half-opened listen
    // is left in the maps.
    if (client->listens.count(id))
        throw Error::service(codes::InvalidArgument, QStringLiteral("A listen with this id is open already."));
    if (int(client->listens.size()) >= m_config.maxListensPerConnection)
        throw Error::service(codes::ResourceExhausted,
                             QStringLiteral("Too many listens on one connection (at most %1).")
                                 .arg(m_config.maxListensPerConnection));
    // Counts the account's listens over all its connections to this server. Those opened signed
    // out have no account and are bounded by the connection's limit alone.
    if (!client->uid.isEmpty() && m_listensByAccount[client->uid] >= m_config.maxListensPerAccount)
        throw Error::service(codes::ResourceExhausted,
                             QStringLiteral("Too many listens for one account on this server (at most %1).")
                                 .arg(m_config.maxListensPerAccount));
    auto listen = std::make_shared<Listen>();
    listen->clientId = client->id;
    listen->id = id;
    listen->isDoc = isDoc;
    // The identity is kept in the listen and used for each later run, when no request is there to
    // take it from.
    listen->uid = client->uid;
    listen->email = client->email;
    if (isDoc) {
        listen->ref = DocumentRef(wire::toSegments(args.value(QStringLiteral("path"))));
        if (QString why = listen->ref.invalidReason(); !why.isEmpty())
            throw Error::service(codes::InvalidArgument, why);
        // A document is watched through its collection, the key under which onChanges() looks:
        // "a/b" is found under "a".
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
    if (!listen->uid.isEmpty())
        ++m_listensByAccount[listen->uid];
    // Answered before the first run is started, so the client knows the listen is open when its
    // first snapshot arrives.
    answer(client->id, id, QCborValue(QCborMap()));
    runListen(listen);
}

// Ends a listen of either kind; an id that is not open is ignored. The maps are cleared at once,
// while a run still on a worker is left to finish and be discarded.
void Server::closeListen(Client *client, qint64 listenId)
{
    client->syncListens.erase(listenId);
    auto it = client->listens.find(listenId);
    if (it == client->listens.end())
        return;
    // Copied out of the map, as the erase below would otherwise drop a reference that is still
    // needed here.
    std::shared_ptr<Listen> listen = it->second;
    listen->alive = false;
    client->listens.erase(it);
    if (auto n = m_listensByAccount.find(listen->uid); n != m_listensByAccount.end() && --n->second <= 0)
        m_listensByAccount.erase(n);
    // Many listens can watch one collection, so the right entry is found by comparing the
    // pointers. The erase makes the iterator invalid, hence the break.
    auto range = m_byCollection.equal_range(listen->collection);
    for (auto i = range.first; i != range.second; ++i) {
        if (i->second == listen) {
            m_byCollection.erase(i);
            break;
        }
    }
}

// The ids are copied first, because closeListen() erases from the map that is being walked.
void Server::closeAllListens(Client *client)
{
    std::vector<qint64> ids;
    for (const auto &[id, l] : client->listens)
        ids.push_back(id);
    for (qint64 id : ids)
        closeListen(client, id);
    client->syncListens.clear();
}

// Evaluates a listen on a worker and brings the outcome back here. It may be called as often as
// one likes: a call for a listen that is closed, or whose client is gone or closing, does nothing,
// and one during a run asks for another run afterwards.
void Server::runListen(const std::shared_ptr<Listen> &listen)
{
    if (!listen->alive)
        return;
    if (auto it = m_clients.find(listen->clientId); it == m_clients.end() || it->second->closing)
        return;
    if (listen->running) {
        listen->dirty = true;
        return;
    }
    listen->running = true;
    // Cleared before the run reads anything, so a change that arrives from now on sets it again.
    listen->dirty = false;
    QPointer<Server> self(this);
    const ServerConfig *config = &m_config;
    DocumentCache *cache = m_cache.get();
    // A copy for the worker, since this thread may send a waiting result and change the listen's
    // digest during the run.
    const QByteArray previous = listen->digest;
    m_pool->submit([self, listen, config, cache, previous](WorkerPool::Context &ctx) {
        // The result is the server's shared documents and a digest; the
        // snapshot is written out only when it differs from the last.
        auto result = std::make_shared<ListenResult>();
        std::optional<Error> failure;
        try {
            if (!ctx.db)
                throw Error::service(codes::Unavailable,
                                     QStringLiteral("The server cannot reach its database: %1").arg(ctx.failure));
            // The identity is the one the listen was opened with. There is no request and so no
            // token.
            WorkerScope scope{*ctx.db, ctx.state, listen->uid, listen->email, {}, *config, cache};
            if (listen->isDoc) {
                result->document = wire::encodeDocument(readDocument(scope, listen->ref));
                result->digest = digestOf(result->document);
            } else {
                result->docs = readableResult(scope, listen->query);
                result->digest = digestOf(result->docs);
            }
            if (result->digest == previous) {
                result->document.clear();
                result->docs.clear();
            }
        } catch (const Error &e) {
            failure = e;
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "listen failed:" << e.what();
            failure = Error::service(codes::Internal, QStringLiteral("The server failed to run a listen."));
        }
        QMetaObject::invokeMethod(self, [self, listen, result, failure] {
            if (!self)
                return;
            listen->running = false;
            // Closed during the run: its result must not be sent, as the client may already use
            // the id for something else.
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
                    // The timer holds the listen weakly, so one that is closed within the half
                    // second is freed and not run again.
                    QTimer::singleShot(ListenRetryMs, self, [self, weak = std::weak_ptr<Listen>(listen)] {
                        if (auto l = weak.lock(); self && l)
                            self->runListen(l);
                    });
                    return;
                }
                // Any other failure, such as lost permission, is final: the client is told why,
                // and the listen is closed so that later changes do not repeat the message.
                self->send(client, QCborMap{{kListen, listen->id},
                                            {kError, wire::fromError(failure->code(), failure->message())}});
                self->closeListen(client, listen->id);
                return;
            }
            // Against what the client has, or will have once it reads.
            if (result->digest != (listen->waiting ? listen->waiting->digest : listen->digest))
                self->deliver(client, listen, result);
            // A change came while this run was under way and may not be in its result, so the
            // listen runs once more.
            if (listen->dirty)
                self->runListen(listen);
        }, Qt::QueuedConnection);
    }, listen->clientId);
}

// Sends a result, or puts it aside while the client is behind with its reading. At most one result
// waits for each listen, so a slow client skips the states in between and the memory held for it
// stays bounded.
void Server::deliver(Client *client, const std::shared_ptr<Listen> &listen, const std::shared_ptr<ListenResult> &result)
{
    if (result->digest == listen->digest) {
        // Back to what the client has: what waited is no longer news.
        listen->waiting.reset();
        return;
    }
    if (client->socket->bytesToWrite() > DeliveryBacklogBytes) {
        // The client has not read what it was sent: this waits, and a newer
        // result takes its place.
        if (!listen->waiting)
            client->waitingListens.push_back(listen->id);
        listen->waiting = result;
        return;
    }
    listen->waiting.reset(); // older than this one
    // Recorded as soon as the frame is handed to the socket; the next run is compared with this.
    listen->digest = result->digest;
    sendFrame(client, snapshotFrame(listen->id, *result));
}

// Called when a socket has written some bytes. It sends results put aside until the backlog is
// over the limit again.
void Server::deliverWaiting(Client *client)
{
    std::vector<qint64> ids = std::exchange(client->waitingListens, {});
    for (size_t i = 0; i < ids.size(); ++i) {
        auto it = client->listens.find(ids[i]);
        // The listen was closed, or what waited for it has been sent or withdrawn meanwhile. Its
        // id was left in the list and is simply passed over.
        if (it == client->listens.end() || !it->second->waiting)
            continue;
        if (client->socket->bytesToWrite() > DeliveryBacklogBytes || client->closing) {
            // This id and the ones after it go back for the next time. Of 3, 5 and 9, if the
            // backlog is too big after 3 was sent, 5 and 9 stay waiting.
            client->waitingListens.insert(client->waitingListens.end(), ids.begin() + qsizetype(i), ids.end());
            return;
        }
        const std::shared_ptr<Listen> listen = it->second;
        const std::shared_ptr<ListenResult> result = std::exchange(listen->waiting, {});
        // Compared once more with what was sent last, so the client does not get the same snapshot
        // twice in a row.
        if (result->digest != listen->digest) {
            listen->digest = result->digest;
            sendFrame(client, snapshotFrame(listen->id, *result));
        }
    }
}

// One commit's changes, as the feed reports them. The listens are gathered first and run
// afterwards, so a query whose collection had ten documents changed in one commit runs once and
// not ten times.
void Server::onChanges(qint64 seq, const std::vector<QString> &paths)
{
    pokeReplicas(seq, paths);
    std::unordered_set<Listen *> seen;
    std::vector<std::shared_ptr<Listen>> affected;
    auto add = [&](const std::shared_ptr<Listen> &l) {
        if (seen.insert(l.get()).second)
            affected.push_back(l);
    };
    for (const QString &path : paths) {
        const int slash = path.lastIndexOf(u'/');
        // For "churches/a/members/b" this is "churches/a/members". A query on it is affected by
        // any document in it, a document listen only by its own path.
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
                // Such a change can reveal or hide documents that did not change themselves, so
                // each listen at or below the church runs again. The slash in the comparison keeps
                // "churches/ab" out when the church is "a".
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

// Tells sync listens that there is something to pull, and sends the change's number instead of the
// documents. It errs on the side of telling too many: a change in any church goes to each of them,
// and a pull that finds nothing new does no harm.
void Server::pokeReplicas(qint64 seq, const std::vector<QString> &paths)
{
    // A replica holds its owner's tree and his churches' records: any change
    // to a church, or to his own tree, is worth a pull. (Which churches he
    // belongs to is the pull's to decide.)
    // No paths: changes may have been missed, every replica pulls.
    bool anyChurch = paths.empty();
    std::unordered_set<QString> owners;
    for (const QString &path : paths) {
        if (path.startsWith(QLatin1String("churches/")) || path == QLatin1String("churches"))
            anyChurch = true;
        else if (path.startsWith(QLatin1String("users/")))
            owners.insert(path.section(u'/', 1, 1));
    }
    for (auto &[cid, c] : m_clients) {
        if (c->syncListens.empty() || c->closing || (!anyChurch && !owners.count(c->uid)))
            continue;
        for (qint64 listenId : c->syncListens)
            send(c.get(), QCborMap{{kListen, listenId}, {kSnapshot, seq}});
    }
}

// Runs every document and query listen again, for when it is unknown what changed.
void Server::rerunAll()
{
    // Copies of the pointers, so the listens are held and the walk does not depend on the map
    // while they are being started.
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
    // An empty uid means every connection that holds a token, otherwise just that account's. The
    // tokens are asked about in one call, not one query for each connection.
    QStringList tokens;
    for (const auto &[cid, c] : m_clients) {
        if (c->token.isEmpty() || (!uid.isEmpty() && c->uid != uid))
            continue;
        held.emplace_back(cid, c->token);
        tokens.append(c->token);
    }
    // Nobody is signed in, so there is no need to trouble the database.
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
            // A failed check ends no session. Signing everybody out because the database did not
            // answer would be worse than asking again at the next interval.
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

// Returns a connection to the signed-out state without closing it, so the client can sign in again
// on it. Its listens are told and closed, and sessionEnded makes later store requests fail with a
// clear reason until then.
void Server::endSession(Client *client)
{
    qCInfo(lcServer) << "session ended on connection" << client->id;
    const QCborMap error = wire::fromError(QStringLiteral("unauthenticated"), sessionOver().message());
    for (const auto &[listenId, l] : client->listens)
        send(client, QCborMap{{kListen, listenId}, {kError, error}});
    for (qint64 listenId : client->syncListens)
        send(client, QCborMap{{kListen, listenId}, {kError, error}});
    // After the error messages, which need the ids this removes.
    closeAllListens(client);
    client->uid.clear();
    client->email.clear();
    client->token.clear();
    client->sessionEnded = true;
    // From here on the connection is treated as a new one: it has the usual time to sign in and
    // may send small frames only.
    client->signInBy = signInDeadline();
    allowFrames(client);
    // Said once, outside any request, for a client that wants to show it.
    send(client, QCborMap{{QStringLiteral("event"), QStringLiteral("sessionEnded")}, {kError, error}});
}

// Deletes old rows from the change log and old batch numbers. If the database is away or the
// deletion fails, nothing is lost: the rows stay and the next run of the timer takes them.
void Server::pruneChanges()
{
    // Copied, so the work carries the number itself and needs nothing from this object.
    const int retention = m_config.changeRetentionSecs;
    m_pool->submit([retention](WorkerPool::Context &ctx) {
        if (!ctx.db)
            return;
        try {
            PgStore(*ctx.db).pruneChanges(retention);
            sync::pruneBatches(*ctx.db, sync::BatchIdRetentionSecs);
        } catch (const std::exception &e) {
            qCWarning(lcServer) << "pruning the change log failed:" << e.what();
        }
    });
}

} // namespace corvane::server
