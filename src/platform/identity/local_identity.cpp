/*
 * Keeps accounts, sessions, reset tokens and sign-in failures in one SQLite file, with the raw
 * session token in a file beside it. LocalIdentity only forwards: the work is done by static
 * coroutines on Impl, each holding a shared_ptr to it, so Impl outlives its owner until they
 * finish. An operation checks requireOpen, hashes passwords on the thread pool, checks requireOpen
 * again, writes in a transaction, and only then changes the signed-in user and queues news to the
 * listeners. Only the listener list has a mutex; the signed-in user and the pending counts have
 * none, so operations must run on one thread.
 */
#include "platform/identity/local_identity.h"

#include "platform/error.h"
#include "platform/identity/password_hash.h"
#include "platform/identity/smtp_client.h"
#include "platform/private_files.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSaveFile>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace corvane {

namespace {

using namespace accounts;

// One registered callback. The list in Impl and the subscription share ownership, while queued
// deliveries hold only a weak pointer.
struct Listener {
    // Goes null by itself when the context object is destroyed; deliver() then skips the listener
    // and notify() drops it from the list.
    QPointer<QObject> context;
    AuthStateCallback callback;
    // Cleared on cancel or when the identity goes away. It is read again when a queued delivery
    // runs, so a callback already in the event queue is still suppressed.
    std::atomic<bool> active{true};
};

// An account as read from the store, with the password hash that User leaves out so that it does
// not reach callers.
struct AccountRow {
    QString uid;
    QString email;
    std::optional<QString> displayName;
    QByteArray passwordHash;

    User user() const { return User{uid, email, displayName}; }
};

} // namespace

// Shared state behind LocalIdentity. The operations are static and take the shared_ptr by value
// because a coroutine keeps its parameters in its frame; a plain this pointer could dangle after a
// co_await.
class LocalIdentity::Impl {
public:
    Impl(const DeploymentConfig &config, const Clock &clock);
    ~Impl();

    // --- storage -------------------------------------------------------------
    class Statement;
    class Transaction;

    void open();
    void requireOpen() const;
    [[noreturn]] void storageFailure(const QString &what) const;

    // The three lookups return none when no row matches and throw when the store fails, so "not
    // there" and "could not read" stay apart.
    std::optional<AccountRow> accountByKey(const QString &key);
    std::optional<AccountRow> accountByUid(const QString &uid);
    std::optional<AccountRow> accountBySession(const QByteArray &hash);

    // --- sign-in throttle ----------------------------------------------------
    std::optional<qint64> lockedUntil(const QString &key, qint64 now);
    void recordFailure(const QString &key, qint64 now);
    void clearFailures(const QString &key);

    // --- sessions ------------------------------------------------------------
    // Inside a transaction: replaces this machine's session with a new one for
    // uid, writes the token file, and returns the token's hash.
    QByteArray startSession(const QString &uid);
    void writeSessionFile(const QByteArray &token);
    bool removeSessionFile();
    void restoreSession();
    // Forgets the local session (row already gone) and tells the listeners.
    void dropLocalSession();

    // --- state changes -------------------------------------------------------
    void setSignedIn(const User &user, const QByteArray &sessionHash);
    void notify();
    static void deliver(const std::shared_ptr<Listener> &listener, const std::optional<User> &user);

    // --- password hashing (on the thread pool) -------------------------------
    QFuture<QByteArray> hashPassword(const QString &password) const;
    QFuture<VerifyResult> verifyPassword(const QByteArray &hash, const QString &password) const;

    // --- reset mail ----------------------------------------------------------
    QByteArray resetMail(const QString &to, const QByteArray &token) const;
    QString writeToOutbox(const QByteArray &mail);

    // Microseconds, the unit of every time column in the database.
    qint64 now() const { return clock->nowMicros(); }

    // --- the operations ------------------------------------------------------
    static QCoro::Task<User> signIn(std::shared_ptr<Impl> self, QString email, QString password);
    static QCoro::Task<User> createAccount(std::shared_ptr<Impl> self, QString email, QString password);
    static QCoro::Task<void> updateDisplayName(std::shared_ptr<Impl> self, std::optional<QString> name);
    static QCoro::Task<void> reload(std::shared_ptr<Impl> self);
    static QCoro::Task<void> sendPasswordResetEmail(std::shared_ptr<Impl> self, QString email);
    static QCoro::Task<void> confirmPasswordReset(std::shared_ptr<Impl> self, QString token, QString newPassword);
    static QCoro::Task<void> signOut(std::shared_ptr<Impl> self);

    DeploymentConfig config;
    // Not owned. The clock must outlive this object, including operations that still run after the
    // LocalIdentity is gone.
    const Clock *clock;
    QString dir;
    QString dbPath;
    QString sessionPath;
    QString outboxPath;
    PasswordHasher hasher;

    sqlite3 *db = nullptr;
    // Why the store could not be opened. The constructor keeps it instead of throwing, and
    // requireOpen() throws it from the operations.
    std::optional<Error> openError;
    // Set when the LocalIdentity is gone; operations still running stop at
    // their next step.
    bool closed = false;

    // Changed only after the matching database write has gone through, so it does not run ahead of
    // the store.
    std::optional<User> current;
    // Hash of this process's session token, empty when signed out. It finds the session row and
    // tells whether the session file is still ours.
    QByteArray sessionHash;

    // Sign-ins whose password check is running, per e-mail key; they count
    // against the throttle so parallel attempts cannot slip past it.
    std::map<QString, int> pendingSignIns;

    // Guards the listeners vector only. It is released before deliveries are queued.
    QMutex listenersMutex;
    std::vector<std::shared_ptr<Listener>> listeners;
    // Receives deliveries for listeners that gave no context.
    std::unique_ptr<QObject> anchor = std::make_unique<QObject>();
};

// ---------------------------------------------------------------------------
// Storage helpers

class LocalIdentity::Impl::Statement {
public:
    // A failed prepare leaves m_stmt null, so nothing leaks when this throws and the destructor
    // does not run.
    Statement(const Impl &d, const char *sql) : m_d(d)
    {
        if (sqlite3_prepare_v2(d.db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            d.storageFailure(QStringLiteral("prepare a query"));
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameter indexes start at 1, while the column indexes of the readers below start at 0.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is gone when this
    // returns.
    Statement &bind(int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // None is stored as NULL rather than as empty text, so that optionalText() can tell a cleared
    // value from an empty one.
    Statement &bind(int index, const std::optional<QString> &text)
    {
        if (!text)
            check(sqlite3_bind_null(m_stmt, index));
        else
            bind(index, *text);
        return *this;
    }
    Statement &bind(int index, qint64 value)
    {
        check(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    Statement &bindBlob(int index, const QByteArray &blob)
    {
        check(sqlite3_bind_blob(m_stmt, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT));
        return *this;
    }

    // Runs one step; SQLITE_ROW, SQLITE_DONE or the failure code.
    int stepRaw() { return sqlite3_step(m_stmt); }
    // True while there is a row; a failure throws.
    bool next()
    {
        const int rc = stepRaw();
        if (rc == SQLITE_ROW)
            return true;
        // Any code other than a row or the end, a busy database for instance, ends in an
        // exception, so callers only have to handle "row" and "no row".
        if (rc != SQLITE_DONE)
            m_d.storageFailure(QStringLiteral("read or write"));
        return false;
    }
    // Runs to the end.
    void run()
    {
        while (next()) {
        }
    }
    // SQLite keeps this count per connection, for the latest INSERT, UPDATE or DELETE. Read it
    // before running another statement. Rows removed by a cascade are not in it.
    int changes() const { return sqlite3_changes(m_d.db); }

    QString text(int col) const
    {
        // The text is fetched before its length, because sqlite3_column_text may convert the value
        // and the byte count must describe the converted form.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
        return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
    }
    std::optional<QString> optionalText(int col) const
    {
        if (sqlite3_column_type(m_stmt, col) == SQLITE_NULL)
            return std::nullopt;
        return text(col);
    }
    qint64 int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
    QByteArray bytes(int col) const
    {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, col));
        return p ? QByteArray(p, sqlite3_column_bytes(m_stmt, col)) : QByteArray();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            m_d.storageFailure(QStringLiteral("bind a value"));
    }
    const Impl &m_d;
    sqlite3_stmt *m_stmt = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT; rolled back unless committed.
class LocalIdentity::Impl::Transaction {
public:
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // halfway through. SQLite does not nest BEGIN: recordFailure() opens its own transaction and
    // must not be called inside another, while clearFailures() and startSession() open none and
    // join the caller's.
    explicit Transaction(const Impl &d) : m_d(d) { Statement(d, "BEGIN IMMEDIATE").run(); }
    ~Transaction()
    {
        // Uses the raw calls because Statement throws, and this may run while another exception
        // unwinds. Statements declared after the transaction are destroyed before it, so they are
        // finalized by the time of the rollback.
        if (!m_done) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(m_d.db, "ROLLBACK", -1, &stmt, nullptr) == SQLITE_OK)
                sqlite3_step(stmt);
            sqlite3_finalize(stmt);
        }
    }
    void commit()
    {
        Statement(m_d, "COMMIT").run();
        // Set only after COMMIT has succeeded; if that throws, the destructor still rolls back.
        m_done = true;
    }

private:
    const Impl &m_d;
    bool m_done = false;
};

void LocalIdentity::Impl::storageFailure(const QString &what) const
{
    // sqlite3_errmsg describes the latest call on the connection, so this must be called straight
    // after the one that failed.
    const QString detail = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("not open");
    throw internal(QStringLiteral("The account store %1 failed to %2: %3").arg(dbPath, what, detail));
}

void LocalIdentity::Impl::requireOpen() const
{
    // Operations call this at the start, and those that hash a password call it again after the
    // co_await, since the owner may have been destroyed and the database closed in between.
    if (closed)
        throw Error::service(QString::fromLatin1(codes::Cancelled), QStringLiteral("The identity service was closed."));
    if (openError)
        throw *openError;
}

LocalIdentity::Impl::Impl(const DeploymentConfig &cfg, const Clock &clk)
    : config(cfg), clock(&clk), hasher(cfg.pwhashOpsLimit, cfg.pwhashMemLimit)
{
    dir = config.resolvedDataDir();
    dbPath = QDir(dir).filePath(QStringLiteral("accounts.sqlite"));
    sessionPath = QDir(dir).filePath(QStringLiteral("session"));
    outboxPath = QDir(dir).filePath(QStringLiteral("outbox"));

    // A failure here does not leave the constructor. The object exists with nobody signed in, and
    // its operations report the stored error.
    try {
        if (!initCrypto())
            throw internal(QStringLiteral("The cryptography library could not start."));
        open();
    } catch (const Error &e) {
        openError = e;
        // SQLite can hand out a connection even when opening failed, and that one has to be closed
        // too.
        if (db) {
            sqlite3_close_v2(db);
            db = nullptr;
        }
        return;
    }
    // Runs before any listener can exist, so nobody is notified; a listener learns of the restored
    // user through its first delivery.
    try {
        restoreSession();
    } catch (const Error &) {
        // A session that cannot be read back means nobody is signed in.
        current.reset();
        sessionHash.clear();
    }
}

LocalIdentity::Impl::~Impl()
{
    if (db)
        sqlite3_close_v2(db);
}

void LocalIdentity::Impl::open()
{
    if (dir.isEmpty())
        throw internal(QStringLiteral("There is no data folder for the account store."));
    if (!files::makePrivateFolder(dir) && !QFileInfo(dir).isDir())
        throw internal(QStringLiteral("Could not create the data folder %1.").arg(dir));

    // 0600 before SQLite opens it, so that its -wal and -shm files get the
    // same mode; files left wider by an older version are narrowed.
    files::createPrivateFile(dbPath);
    files::makePrivateFile(dbPath + QStringLiteral("-wal"));
    files::makePrivateFile(dbPath + QStringLiteral("-shm"));
    const QByteArray path = QFile::encodeName(dbPath);
    // On failure db is usually set all the same, which lets storageFailure() read the message
    // before the constructor closes it.
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        storageFailure(QStringLiteral("open"));
    // Result codes now carry detail in their higher bits, so comparing with a basic code needs a
    // mask of 0xff, as createAccount() does.
    sqlite3_extended_result_codes(db, 1);
    // Milliseconds: a lock held by another connection is waited for up to five seconds before a
    // statement fails as busy.
    sqlite3_busy_timeout(db, 5000);

    Statement(*this, "PRAGMA journal_mode=WAL").run();
    // SQLite applies this per connection, so it has to be set at each open. Without it the ON
    // DELETE CASCADE clauses below do nothing.
    Statement(*this, "PRAGMA foreign_keys=ON").run();
    // email keeps the address as entered, apart from trimming, while email_key is the form used
    // for lookups. Its UNIQUE constraint is what finally stops two accounts for one address.
    Statement(*this, "CREATE TABLE IF NOT EXISTS accounts ("
                     " uid TEXT PRIMARY KEY,"
                     " email TEXT NOT NULL,"
                     " email_key TEXT NOT NULL UNIQUE,"
                     " display_name TEXT,"
                     " password_hash TEXT NOT NULL,"
                     " created_at INTEGER NOT NULL,"
                     " password_changed_at INTEGER NOT NULL)")
        .run();
    // Holds only the hash of a token. The raw token is in the session file, so the rows alone do
    // not give a usable session.
    Statement(*this, "CREATE TABLE IF NOT EXISTS sessions ("
                     " token_hash BLOB PRIMARY KEY,"
                     " uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,"
                     " created_at INTEGER NOT NULL)")
        .run();
    Statement(*this, "CREATE INDEX IF NOT EXISTS sessions_uid ON sessions(uid)").run();
    Statement(*this, "CREATE TABLE IF NOT EXISTS reset_tokens ("
                     " token_hash BLOB PRIMARY KEY,"
                     " uid TEXT NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,"
                     " created_at INTEGER NOT NULL,"
                     " expires_at INTEGER NOT NULL,"
                     " used_at INTEGER)")
        .run();
    // No reference to accounts, because failures are also recorded for addresses without one.
    // There is no primary key, so two failures at the same microsecond both count.
    Statement(*this, "CREATE TABLE IF NOT EXISTS signin_failures ("
                     " email_key TEXT NOT NULL,"
                     " at INTEGER NOT NULL)")
        .run();
    Statement(*this, "CREATE INDEX IF NOT EXISTS signin_failures_key ON signin_failures(email_key, at)").run();
    Statement(*this, "CREATE TABLE IF NOT EXISTS signin_locks ("
                     " email_key TEXT PRIMARY KEY,"
                     " until INTEGER NOT NULL)")
        .run();
}

std::optional<AccountRow> LocalIdentity::Impl::accountByKey(const QString &key)
{
    // At most one row can match, since email_key is unique.
    Statement q(*this, "SELECT uid, email, display_name, password_hash FROM accounts WHERE email_key = ?1");
    q.bind(1, key);
    if (!q.next())
        return std::nullopt;
    return AccountRow{q.text(0), q.text(1), q.optionalText(2), q.text(3).toUtf8()};
}

std::optional<AccountRow> LocalIdentity::Impl::accountByUid(const QString &uid)
{
    Statement q(*this, "SELECT uid, email, display_name, password_hash FROM accounts WHERE uid = ?1");
    q.bind(1, uid);
    if (!q.next())
        return std::nullopt;
    return AccountRow{q.text(0), q.text(1), q.optionalText(2), q.text(3).toUtf8()};
}

std::optional<AccountRow> LocalIdentity::Impl::accountBySession(const QByteArray &hash)
{
    // The join makes a session count only while its account exists. The caller passes the hash of
    // the token, not the token.
    Statement q(*this, "SELECT a.uid, a.email, a.display_name, a.password_hash"
                       " FROM sessions s JOIN accounts a ON a.uid = s.uid WHERE s.token_hash = ?1");
    q.bindBlob(1, hash);
    if (!q.next())
        return std::nullopt;
    return AccountRow{q.text(0), q.text(1), q.optionalText(2), q.text(3).toUtf8()};
}

// ---------------------------------------------------------------------------
// Sign-in throttle

std::optional<qint64> LocalIdentity::Impl::lockedUntil(const QString &key, qint64 now)
{
    // A lock that ends exactly now is over: with until = 1000 and now = 1000 this finds nothing,
    // and recordFailure() deletes such a row with the opposite test.
    Statement q(*this, "SELECT until FROM signin_locks WHERE email_key = ?1 AND until > ?2");
    q.bind(1, key).bind(2, now);
    if (q.next())
        return q.int64(0);

    // Failures already counted plus checks still running.
    Statement count(*this, "SELECT COUNT(*) FROM signin_failures WHERE email_key = ?1 AND at > ?2");
    count.bind(1, key).bind(2, failureWindowStart(now));
    count.next();
    const auto pending = pendingSignIns.find(key);
    const qint64 inFlight = pending == pendingSignIns.end() ? 0 : pending->second;
    // Refuses without storing a lock. With three recorded failures and two checks running, 3 and 2
    // are passed on; if that reaches the limit, the next attempt is turned away, but only for as
    // long as the numbers stay that high.
    if (reachesLimit(count.int64(0), inFlight))
        return lockoutEnd(now);
    return std::nullopt;
}

void LocalIdentity::Impl::recordFailure(const QString &key, qint64 now)
{
    // Pruning, inserting, counting and locking form one step, so another process on the same file
    // cannot change the count in between.
    Transaction tx(*this);
    // Prunes old failures of all addresses, not just this one, which keeps the table small. The
    // test is the exact opposite of the one in lockedUntil().
    Statement(*this, "DELETE FROM signin_failures WHERE at <= ?1").bind(1, failureWindowStart(now)).run();
    Statement(*this, "DELETE FROM signin_locks WHERE until <= ?1").bind(1, now).run();
    Statement(*this, "INSERT INTO signin_failures (email_key, at) VALUES (?1, ?2)").bind(1, key).bind(2, now).run();
    // Needs no time condition, as the rows outside the window were deleted just above. The new
    // failure is included.
    Statement count(*this, "SELECT COUNT(*) FROM signin_failures WHERE email_key = ?1");
    count.bind(1, key);
    count.next();
    if (reachesLimit(count.int64(0))) {
        // email_key is the primary key, so a lock that is already there is replaced by the new end
        // time.
        Statement(*this, "INSERT OR REPLACE INTO signin_locks (email_key, until) VALUES (?1, ?2)")
            .bind(1, key)
            .bind(2, lockoutEnd(now))
            .run();
        // The lock takes the place of the failures. Once it ends, counting starts again from zero.
        Statement(*this, "DELETE FROM signin_failures WHERE email_key = ?1").bind(1, key).run();
    }
    tx.commit();
}

void LocalIdentity::Impl::clearFailures(const QString &key)
{
    // Two statements without a transaction of their own; the callers run this inside theirs, so
    // both take effect together with the sign-in or the reset.
    Statement(*this, "DELETE FROM signin_failures WHERE email_key = ?1").bind(1, key).run();
    Statement(*this, "DELETE FROM signin_locks WHERE email_key = ?1").bind(1, key).run();
}

// ---------------------------------------------------------------------------
// Sessions

void LocalIdentity::Impl::writeSessionFile(const QByteArray &token)
{
    // QSaveFile writes to a temporary file and renames it on commit. If a step of the chain below
    // fails, the later ones do not run and the previous session file stays as it was.
    QSaveFile file(sessionPath);
    // The permissions go on the temporary file, before any secret is in it and
    // before it takes the final name.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(token + '\n') != token.size() + 1 || !file.commit())
        throw internal(QStringLiteral("Could not write the session file %1: %2").arg(sessionPath, file.errorString()));
}

// True means that the file does not hold this session's token: it was absent, belongs to another
// session, or has been removed. Call it while sessionHash is still set, since that is how the file
// is recognised. A file that cannot be read is not compared, and removal is tried anyway.
bool LocalIdentity::Impl::removeSessionFile()
{
    QFile file(sessionPath);
    if (!file.exists())
        return true;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray token = file.read(1024).trimmed();
        file.close();
        // Another start on this folder signed in since: the file is its session now.
        if (tokenHash(token) != sessionHash)
            return true;
    }
    return QFile::remove(sessionPath);
}

QByteArray LocalIdentity::Impl::startSession(const QString &uid)
{
    // Only the session of this process is replaced; sessions of the same account elsewhere go on.
    if (!sessionHash.isEmpty())
        Statement(*this, "DELETE FROM sessions WHERE token_hash = ?1").bindBlob(1, sessionHash).run();
    const QByteArray token = randomToken();
    const QByteArray hash = tokenHash(token);
    Statement(*this, "INSERT INTO sessions (token_hash, uid, created_at) VALUES (?1, ?2, ?3)")
        .bindBlob(1, hash)
        .bind(2, uid)
        .bind(3, now())
        .run();
    // Comes after the rows, so a failed write throws and the caller's transaction takes them back.
    // sessionHash is left alone here: the caller sets it through setSignedIn() once the commit is
    // done.
    writeSessionFile(token);
    return hash;
}

void LocalIdentity::Impl::restoreSession()
{
    QFile file(sessionPath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        return;
    // trimmed() removes the line break that writeSessionFile() adds.
    const QByteArray token = file.read(1024).trimmed();
    file.close();
    std::optional<AccountRow> row;
    // A storage error thrown here skips the removal below. The user then counts as signed out for
    // this run, but the file stays and the next start can try again.
    if (!token.isEmpty())
        row = accountBySession(tokenHash(token));
    if (!row) {
        // Signed out elsewhere, or the password was reset: the token is dead.
        QFile::remove(sessionPath);
        return;
    }
    current = row->user();
    sessionHash = tokenHash(token);
}

void LocalIdentity::Impl::dropLocalSession()
{
    // Remembered before current is reset, so listeners hear of a sign-out only if somebody was
    // signed in.
    const bool wasSignedIn = current.has_value();
    // Must come before sessionHash is cleared, because the file is compared with that hash.
    removeSessionFile();
    sessionHash.clear();
    current.reset();
    if (wasSignedIn)
        notify();
}

// ---------------------------------------------------------------------------
// State changes

void LocalIdentity::Impl::setSignedIn(const User &user, const QByteArray &hash)
{
    // Call this after the commit: from here on currentUser() and the listeners see the new user.
    current = user;
    sessionHash = hash;
    notify();
}

void LocalIdentity::Impl::deliver(const std::shared_ptr<Listener> &listener, const std::optional<User> &user)
{
    // The call is queued to the thread the context object lives in, so a callback does not run
    // inside the operation that caused it.
    QObject *target = listener->context.data();
    if (!target)
        return;
    // An event in the queue does not keep the listener alive. The user is copied instead, so a
    // sign-in quickly followed by a sign-out arrives as two deliveries with their own values, in
    // that order.
    std::weak_ptr<Listener> weak = listener;
    QMetaObject::invokeMethod(
        target,
        [weak, user] {
            const auto l = weak.lock();
            if (l && l->active.load())
                l->callback(user);
        },
        Qt::QueuedConnection);
}

void LocalIdentity::Impl::notify()
{
    std::vector<std::shared_ptr<Listener>> targets;
    {
        QMutexLocker lock(&listenersMutex);
        // Listeners whose context was destroyed without a cancel are dropped here.
        std::erase_if(listeners, [](const auto &l) { return !l->context || !l->active.load(); });
        // Delivering from a copy keeps the mutex free, so that other threads can add or cancel
        // listeners meanwhile.
        targets = listeners;
    }
    for (const auto &l : targets)
        deliver(l, current);
}

namespace {
// The handle a subscriber holds. It refers to Impl weakly, so a subscription may outlive the
// identity and does not keep it alive.
class AuthSubscription final : public Subscription::Handle {
public:
    AuthSubscription(std::weak_ptr<LocalIdentity::Impl> owner, std::shared_ptr<Listener> listener,
                     std::function<void(const std::shared_ptr<Listener> &)> detach)
        : m_listener(std::move(listener)), m_detach(std::move(detach)), m_owner(std::move(owner))
    {
    }
    void cancel() override
    {
        // Comes first and needs no Impl: deliveries already queued are stopped even if the
        // identity has gone. Taking the listener off the list is only tidying.
        m_listener->active.store(false);
        if (m_owner.lock())
            m_detach(m_listener);
    }

private:
    std::shared_ptr<Listener> m_listener;
    std::function<void(const std::shared_ptr<Listener> &)> m_detach;
    std::weak_ptr<LocalIdentity::Impl> m_owner;
};
} // namespace

// ---------------------------------------------------------------------------
// Password hashing

QFuture<QByteArray> LocalIdentity::Impl::hashPassword(const QString &password) const
{
    // The job gets copies of the password and the hasher, so the pool thread touches nothing in
    // Impl. Hashing is slow by design and would block the event loop if done here. An empty result
    // means that it failed.
    return QtConcurrent::run([password, hasher = hasher]() { return hasher.hash(password); });
}

QFuture<VerifyResult> LocalIdentity::Impl::verifyPassword(const QByteArray &hash, const QString &password) const
{
    return QtConcurrent::run([hash, password, hasher = hasher]() { return hasher.verify(hash, password); });
}

// ---------------------------------------------------------------------------
// Reset mail

QByteArray LocalIdentity::Impl::resetMail(const QString &to, const QByteArray &token) const
{
    return accounts::resetMail(config.mailFrom, to, token, clock->now(), config.resetTokenLifetimeSecs);
}

QString LocalIdentity::Impl::writeToOutbox(const QByteArray &mail)
{
    // An existing folder is accepted even when makePrivateFolder() reports failure.
    if (!files::makePrivateFolder(outboxPath) && !QFileInfo(outboxPath).isDir())
        throw internal(QStringLiteral("Could not create the mail outbox %1.").arg(outboxPath));
    QByteArray suffix(4, Qt::Uninitialized);
    // Four random bytes give eight hex digits, so mails written within the same second get
    // different names.
    randombytes_buf(suffix.data(), size_t(suffix.size()));
    // Microseconds become milliseconds for Qt: 5,000,000 turns into 5,000, five seconds after the
    // epoch. With the time first, names sort by age.
    const QString name = QStringLiteral("%1-%2.eml")
                             .arg(QDateTime::fromMSecsSinceEpoch(now() / 1000, QTimeZone::utc())
                                      .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                                  QString::fromLatin1(suffix.toHex()));
    const QString path = QDir(outboxPath).filePath(name);
    QSaveFile file(path);
    // The mail holds a live token: only its user may read it.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(mail) != mail.size() || !file.commit())
        throw internal(QStringLiteral("Could not write the mail %1: %2").arg(path, file.errorString()));
    return path;
}

// ---------------------------------------------------------------------------
// Operations

QCoro::Task<User> LocalIdentity::Impl::signIn(std::shared_ptr<Impl> self, QString email, QString password)
{
    // The order matters: the throttle is asked before the account is looked up, the slow password
    // check runs outside any transaction, and all changes come in one transaction after it.
    self->requireOpen();
    const CheckedEmail checked = checkEmail(email);
    const QString key = checked.key;
    {
        const qint64 t = self->now();
        if (const auto until = self->lockedUntil(key, t))
            throw tooManyRequests(*until - t);
    }
    const std::optional<AccountRow> row = self->accountByKey(key);
    if (!row) {
        // Unknown addresses count as failures too, so trying them runs into the same lock as
        // trying passwords.
        self->recordFailure(key, self->now());
        throw userNotFound();
    }

    // There is no suspension between lockedUntil() and this line, so a second attempt started on
    // this thread during the check already finds the first one counted.
    ++self->pendingSignIns[key];
    VerifyResult result;
    // An exception from the check is treated as no match. Catching it also makes sure that the
    // count below is taken back.
    try {
        result = co_await self->verifyPassword(row->passwordHash, password);
    } catch (...) {
        result.matches = false;
    }
    // Comes before requireOpen(), which may throw and would otherwise leave the count raised.
    // Entries at zero are erased so the map holds only addresses with a check running.
    if (--self->pendingSignIns[key] <= 0)
        self->pendingSignIns.erase(key);
    self->requireOpen();

    if (!result.matches) {
        self->recordFailure(key, self->now());
        throw wrongPassword();
    }

    // Clearing the failures and starting the session succeed or fail together; if the session file
    // cannot be written, the failures stay recorded.
    Transaction tx(*self);
    self->clearFailures(key);
    if (!result.newHash.isEmpty()) {
        Statement(*self, "UPDATE accounts SET password_hash = ?1 WHERE uid = ?2")
            .bind(1, QString::fromUtf8(result.newHash))
            .bind(2, row->uid)
            .run();
    }
    // The account may have changed while the password was checked.
    const std::optional<AccountRow> fresh = self->accountByUid(row->uid);
    if (!fresh)
        throw userNotFound();
    const QByteArray hash = self->startSession(fresh->uid);
    tx.commit();

    const User user = fresh->user();
    // After the commit, so nobody is told of a session that was not stored.
    self->setSignedIn(user, hash);
    co_return user;
}

QCoro::Task<User> LocalIdentity::Impl::createAccount(std::shared_ptr<Impl> self, QString email, QString password)
{
    self->requireOpen();
    const CheckedEmail checked = checkEmail(email);
    checkPasswordStrength(password);
    // An early answer that saves the cost of hashing. It does not settle the matter, since another
    // sign-up may take the address while the hash is computed.
    if (self->accountByKey(checked.key))
        throw emailInUse();

    const QByteArray passwordHash = co_await self->hashPassword(password);
    self->requireOpen();
    if (passwordHash.isEmpty())
        throw internal(QStringLiteral("Could not hash the password (not enough memory)."));

    const QString uid = randomUid();
    const qint64 t = self->now();
    Transaction tx(*self);
    // ?5 appears twice, so one bound time fills both created_at and password_changed_at.
    Statement insert(*self, "INSERT INTO accounts (uid, email, email_key, display_name, password_hash,"
                            " created_at, password_changed_at) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?5)");
    insert.bind(1, uid).bind(2, checked.trimmed).bind(3, checked.key).bind(4, QString::fromUtf8(passwordHash)).bind(5, t);
    // stepRaw() instead of run(), because a constraint failure needs its own answer here and run()
    // would throw it as a storage failure.
    const int rc = insert.stepRaw();
    // The mask strips the extended detail: a unique violation is 2067, and 2067 & 0xff is 19,
    // SQLITE_CONSTRAINT. The lookup then confirms that the address is what clashed and not another
    // constraint, such as the one on uid.
    if ((rc & 0xff) == SQLITE_CONSTRAINT && self->accountByKey(checked.key))
        throw emailInUse();
    if (rc != SQLITE_DONE)
        self->storageFailure(QStringLiteral("store the account"));
    const QByteArray hash = self->startSession(uid);
    tx.commit();

    const User user{uid, checked.trimmed, std::nullopt};
    self->setSignedIn(user, hash);
    co_return user;
}

QCoro::Task<void> LocalIdentity::Impl::updateDisplayName(std::shared_ptr<Impl> self, std::optional<QString> name)
{
    self->requireOpen();
    if (!self->current)
        throw noCurrentUser();
    Statement update(*self, "UPDATE accounts SET display_name = ?1 WHERE uid = ?2");
    // A single statement, which SQLite commits by itself. None becomes NULL and clears the name.
    update.bind(1, name).bind(2, self->current->uid).run();
    // Rows matched by the WHERE count even if the name is the same as before, so zero means that
    // the account has gone. Its sessions went with it, and the local one is dropped to match.
    if (update.changes() == 0) {
        self->dropLocalSession();
        throw userNotFound();
    }
    // Listeners are not notified: they hear of sign-ins and sign-outs, not of changes to the
    // record.
    self->current->displayName = name;
    co_return;
}

QCoro::Task<void> LocalIdentity::Impl::reload(std::shared_ptr<Impl> self)
{
    self->requireOpen();
    if (!self->current)
        throw noCurrentUser();
    const std::optional<AccountRow> row = self->accountByUid(self->current->uid);
    if (!row) {
        Statement(*self, "DELETE FROM sessions WHERE token_hash = ?1").bindBlob(1, self->sessionHash).run();
        self->dropLocalSession();
        throw userNotFound();
    }
    // Replaces the copy in memory with the stored one, again without telling the listeners.
    self->current = row->user();
    co_return;
}

QCoro::Task<void> LocalIdentity::Impl::sendPasswordResetEmail(std::shared_ptr<Impl> self, QString email)
{
    self->requireOpen();
    const CheckedEmail checked = checkEmail(email);
    const std::optional<AccountRow> row = self->accountByKey(checked.key);
    if (!row)
        throw userNotFound();

    // The raw token goes only into the mail, while the database gets its hash.
    // confirmPasswordReset() hashes what the user sends and looks for that.
    const QByteArray token = randomToken();
    const QByteArray hash = tokenHash(token);
    const qint64 t = self->now();
    {
        Transaction tx(*self);
        // Clears out expired and used tokens of all accounts. Tokens of this account that are
        // still valid stay, so asking twice leaves both mails usable until one is used.
        Statement(*self, "DELETE FROM reset_tokens WHERE expires_at <= ?1 OR used_at IS NOT NULL").bind(1, t).run();
        // The end is computed in microseconds and 64 bits: a lifetime of 3600 s adds
        // 3,600,000,000, more than a 32-bit int can hold.
        Statement(*self, "INSERT INTO reset_tokens (token_hash, uid, created_at, expires_at, used_at)"
                         " VALUES (?1, ?2, ?3, ?4, NULL)")
            .bindBlob(1, hash)
            .bind(2, row->uid)
            .bind(3, t)
            .bind(4, t + qint64(self->config.resetTokenLifetimeSecs) * MicrosPerSec)
            .run();
        // Committed before the mail goes out, so the token works as soon as it arrives and no
        // write lock is held during the slow SMTP exchange.
        tx.commit();
    }

    // Goes to the address stored with the account, not to the one typed in.
    const QByteArray mail = self->resetMail(row->email, token);
    // Kept rather than thrown at once, so that SMTP and the outbox share the cleanup below.
    std::exception_ptr failure;
    // With no SMTP host configured, the mail is written to the outbox folder instead.
    if (!self->config.smtpHost.isEmpty()) {
        smtp::Settings settings;
        settings.host = self->config.smtpHost;
        settings.port = self->config.smtpPort;
        settings.user = self->config.smtpUser;
        settings.password = self->config.smtpPassword;
        settings.startTls = self->config.smtpStartTls;
        try {
            QList<QByteArray> recipients;
            recipients.append(row->email.toUtf8());
            co_await smtp::send(settings, smtp::addressOf(self->config.mailFrom), recipients, mail);
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        try {
            self->writeToOutbox(mail);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // Nobody got the token: it must not stay usable.
        if (!self->closed && self->db) {
            // A failure of the cleanup is dropped so that the caller gets the reason the mail was
            // not delivered.
            try {
                Statement(*self, "DELETE FROM reset_tokens WHERE token_hash = ?1").bindBlob(1, hash).run();
            } catch (const Error &) {
            }
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> LocalIdentity::Impl::confirmPasswordReset(std::shared_ptr<Impl> self, QString token, QString newPassword)
{
    self->requireOpen();
    const QByteArray raw = token.trimmed().toUtf8();
    // Empty or overlong input is refused before it is hashed or looked up.
    if (raw.isEmpty() || raw.size() > 256)
        throw invalidActionCode();
    const QByteArray hash = tokenHash(raw);
    QString uid;
    {
        // A first look that spares the password hashing for a bad token. It changes nothing; the
        // UPDATE further down decides. The block ends the statement before the co_await.
        Statement q(*self, "SELECT uid FROM reset_tokens WHERE token_hash = ?1 AND used_at IS NULL AND expires_at > ?2");
        q.bindBlob(1, hash).bind(2, self->now());
        if (!q.next())
            throw invalidActionCode();
        uid = q.text(0);
    }
    // Checked while the token is still unused, so a weak password can be corrected with the same
    // mail.
    checkPasswordStrength(newPassword);

    const QByteArray passwordHash = co_await self->hashPassword(newPassword);
    self->requireOpen();
    if (passwordHash.isEmpty())
        throw internal(QStringLiteral("Could not hash the password (not enough memory)."));

    // The time is read again because the token may have expired while the password was hashed.
    const qint64 t = self->now();
    Transaction tx(*self);
    // Used up here, so two confirmations racing each other cannot both pass.
    Statement use(*self, "UPDATE reset_tokens SET used_at = ?1 WHERE token_hash = ?2 AND used_at IS NULL AND expires_at > ?1");
    use.bind(1, t).bindBlob(2, hash).run();
    // Exactly one row means that this call took the token. Zero means that it was used, removed or
    // expired since the first look.
    if (use.changes() != 1)
        throw invalidActionCode();
    Statement update(*self, "UPDATE accounts SET password_hash = ?1, password_changed_at = ?2 WHERE uid = ?3");
    update.bind(1, QString::fromUtf8(passwordHash)).bind(2, t).bind(3, uid).run();
    // Throwing rolls the transaction back, and with it the marking of the token as used.
    if (update.changes() != 1)
        throw userNotFound();
    // Every session of the account ends, and so does every other reset token
    // sent for it: a mail that asked for the old password is done with.
    Statement(*self, "DELETE FROM sessions WHERE uid = ?1").bind(1, uid).run();
    Statement(*self, "DELETE FROM reset_tokens WHERE uid = ?1").bind(1, uid).run();
    if (const auto row = self->accountByUid(uid))
        self->clearFailures(row->email.toLower());
    tx.commit();

    // Only after the commit: if the reset fails, the local user stays signed in. The session row
    // is already gone, so just the file and the state in memory remain to be dropped.
    if (self->current && self->current->uid == uid)
        self->dropLocalSession();
}

QCoro::Task<void> LocalIdentity::Impl::signOut(std::shared_ptr<Impl> self)
{
    // Only a closed service is an error here. If the store never opened, nobody is signed in, and
    // signing out simply has nothing to do.
    if (self->closed)
        self->requireOpen();
    if (!self->current)
        co_return;
    // A restart needs both the file with the token and the row with its hash, so removing either
    // one ends the session for good.
    bool rowGone = true;
    if (self->db && !self->sessionHash.isEmpty()) {
        try {
            Statement(*self, "DELETE FROM sessions WHERE token_hash = ?1").bindBlob(1, self->sessionHash).run();
        } catch (const Error &) {
            rowGone = false;
        }
    }
    // Called here for its result, which dropLocalSession() ignores, and before that call clears
    // sessionHash. The second removal then finds no file, or tries once more.
    const bool fileGone = self->removeSessionFile();
    self->dropLocalSession();
    // Signed out here either way; it only matters when the next start could
    // bring the session back.
    if (!rowGone && !fileGone)
        throw internal(QStringLiteral("Could not end the session: neither %1 nor %2 could be changed.")
                           .arg(self->sessionPath, self->dbPath));
}

// ---------------------------------------------------------------------------
// LocalIdentity

LocalIdentity::LocalIdentity(const DeploymentConfig &config, const Clock &clock)
    : d(std::make_shared<Impl>(config, clock))
{
}

LocalIdentity::~LocalIdentity()
{
    {
        // Listeners are switched off first, so deliveries still in the event queue find them
        // inactive and do nothing.
        QMutexLocker lock(&d->listenersMutex);
        for (const auto &l : d->listeners)
            l->active.store(false);
        d->listeners.clear();
    }
    // Impl may live on in suspended operations, and this flag stops them when they resume. No
    // Statement or Transaction is held across a co_await, so the database can be closed under
    // them.
    d->closed = true;
    if (d->db) {
        sqlite3_close_v2(d->db);
        d->db = nullptr;
    }
}

std::optional<User> LocalIdentity::currentUser() const
{
    return d->current;
}

Subscription LocalIdentity::onAuthStateChanged(QObject *context, AuthStateCallback callback)
{
    auto listener = std::make_shared<Listener>();
    // Without a context the anchor receives the calls. It belongs to Impl, so calls still queued
    // for it vanish with Impl.
    listener->context = context ? context : d->anchor.get();
    listener->callback = std::move(callback);
    {
        QMutexLocker lock(&d->listenersMutex);
        d->listeners.push_back(listener);
    }
    // Queued like every other delivery, so the callback first runs after this function has
    // returned, with the user as of now.
    Impl::deliver(listener, d->current);

    // Weak, so that a subscription kept by a caller does not keep Impl alive.
    std::weak_ptr<Impl> weak = d;
    auto detach = [weak](const std::shared_ptr<Listener> &l) {
        if (const auto impl = weak.lock()) {
            QMutexLocker lock(&impl->listenersMutex);
            std::erase(impl->listeners, l);
        }
    };
    return Subscription(std::make_unique<AuthSubscription>(weak, listener, std::move(detach)));
}

QCoro::Task<User> LocalIdentity::signIn(QString email, QString password)
{
    // Passing d copies the shared_ptr into the coroutine, which keeps Impl alive even if this
    // object is destroyed before the task ends. The other operations below do the same.
    return Impl::signIn(d, std::move(email), std::move(password));
}

QCoro::Task<User> LocalIdentity::createAccount(QString email, QString password)
{
    return Impl::createAccount(d, std::move(email), std::move(password));
}

QCoro::Task<void> LocalIdentity::updateDisplayName(std::optional<QString> displayName)
{
    return Impl::updateDisplayName(d, std::move(displayName));
}

QCoro::Task<void> LocalIdentity::reload()
{
    return Impl::reload(d);
}

QCoro::Task<void> LocalIdentity::sendPasswordResetEmail(QString email)
{
    return Impl::sendPasswordResetEmail(d, std::move(email));
}

QCoro::Task<void> LocalIdentity::confirmPasswordReset(QString token, QString newPassword)
{
    return Impl::confirmPasswordReset(d, std::move(token), std::move(newPassword));
}

QCoro::Task<void> LocalIdentity::signOut()
{
    return Impl::signOut(d);
}

} // namespace corvane
