/*
 * Runs account sign-up, sign-in, sessions and password resets as SQL statements on one
 * PgConnection, with the slow password hashing kept outside the transactions. migrate creates the
 * tables that the rest relies on. A sign-in goes from beginSignIn, which records the attempt and
 * works out a wait, to finishSignIn, which checks the password and opens a session through
 * startSession. A reset goes from prepareReset, which records a token and writes the mail, to
 * confirmPasswordReset, which uses the token up. Session and reset tokens are stored as hashes, so
 * a lookup hashes what the client sent and compares that.
 */
#include "server/server_accounts.h"

#include "platform/identity/password_hash.h"
#include "server/pg.h"

#include <QEventLoop>
#include <QHash>
#include <QCoro/QCoroTask>

namespace corvane::server {

using namespace accounts;

namespace {

// Counted in UTF-8 bytes after trimming. Longer input is turned away before it is hashed or
// reaches the database.
constexpr int MaxTokenLength = 256;

// Keeps SQL NULL (no value) apart from an empty string.
std::optional<QString> optionalText(const PgConnection::Result &r, int row, int col)
{
    return r.isNull(row, col) ? std::nullopt : std::optional<QString>(r.text(row, col));
}

Error noMailServer()
{
    return Error::service(QString::fromLatin1(codes::Unavailable),
                          QStringLiteral("This server has no mail server set up, so it cannot send a password reset "
                                         "mail. Ask the server's operator."));
}

// Holds references to waitFor's locals, so waitFor must not return before this has finished. The
// failure is carried out as an exception_ptr because an exception that escaped here would skip
// loop.quit() and leave the loop running.
QCoro::Task<void> finishInto(QCoro::Task<void> task, QEventLoop &loop, bool &done, std::exception_ptr &failure)
{
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

// Runs an asynchronous step to its end on this (worker) thread, failure
// included (QCoro::waitFor would wait for ever on a failure).
void waitFor(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    // A QCoro task starts at once and runs up to its first suspension, so it may already have
    // ended when this line returns.
    auto running = finishInto(std::move(task), loop, done, failure);
    // quit() does nothing to a loop that is not running yet. Had the task ended without
    // suspending, exec() would then wait for a quit that had already been and gone.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// The connection is held by reference and must outlive this object. The crypto library is started
// here, before a method can hash or make a token.
ServerAccounts::ServerAccounts(PgConnection &db, AccountsConfig config) : m_db(db), m_config(std::move(config))
{
    if (!initCrypto())
        throw internal(QStringLiteral("The cryptography library could not start."));
}

void ServerAccounts::migrate(PgConnection &db)
{
    // The advisory lock below lasts until this transaction ends, so a second instance waits there
    // and then finds the tables made.
    db.transaction([&] {
        // Two instances starting at once create the tables once.
        db.exec("SELECT pg_advisory_xact_lock(hashtext('corvane.accounts'))");
        // email is the address as its owner typed it, trimmed; email_key is the form that lookups
        // use, and its UNIQUE constraint is what finally decides between two sign-ups. Times in
        // these tables are in microseconds.
        db.exec("CREATE TABLE IF NOT EXISTS accounts ("
                " uid text PRIMARY KEY,"
                " email text NOT NULL,"
                " email_key text NOT NULL UNIQUE,"
                " display_name text,"
                " password_hash text NOT NULL,"
                " created_at bigint NOT NULL,"
                " password_changed_at bigint NOT NULL)");
        // Removing an account cascades to its sessions, and those deletes fire the trigger below
        // as direct ones do.
        db.exec("CREATE TABLE IF NOT EXISTS account_sessions ("
                " token_hash bytea PRIMARY KEY,"
                " uid text NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,"
                " created_at bigint NOT NULL,"
                " expires_at bigint NOT NULL)");
        db.exec("CREATE INDEX IF NOT EXISTS account_sessions_uid ON account_sessions (uid)");
        db.exec("CREATE TABLE IF NOT EXISTS account_reset_tokens ("
                " token_hash bytea PRIMARY KEY,"
                " uid text NOT NULL REFERENCES accounts(uid) ON DELETE CASCADE,"
                " created_at bigint NOT NULL,"
                " expires_at bigint NOT NULL,"
                " used_at bigint)");
        // A row is an attempt, not yet a known failure: beginSignIn adds it before the password is
        // checked, and a success deletes it.
        db.exec("CREATE TABLE IF NOT EXISTS account_signin_failures ("
                " id bigserial PRIMARY KEY,"
                " email_key text NOT NULL,"
                " at bigint NOT NULL)");
        db.exec("CREATE INDEX IF NOT EXISTS account_signin_failures_key ON account_signin_failures (email_key, at)");
        // The index above serves the count for one address; this one serves the pruning by age,
        // which names no address.
        db.exec("CREATE INDEX IF NOT EXISTS account_signin_failures_at ON account_signin_failures (at)");
        // Reset mails asked for, by address (whether it has an account or not).
        db.exec("CREATE TABLE IF NOT EXISTS account_reset_requests ("
                " id bigserial PRIMARY KEY,"
                " email_key text NOT NULL,"
                " at bigint NOT NULL)");
        db.exec("CREATE INDEX IF NOT EXISTS account_reset_requests_key ON account_reset_requests (email_key, at)");
        db.exec("CREATE INDEX IF NOT EXISTS account_reset_requests_at ON account_reset_requests (at)");
        // (Sign-ins were once locked out per address here.)
        db.exec("DROP TABLE IF EXISTS account_signin_locks");
        // Whatever ends a session tells the servers, whoever runs the statement.
        db.exec("CREATE OR REPLACE FUNCTION corvane_session_ended() RETURNS trigger LANGUAGE plpgsql AS $$"
                " BEGIN PERFORM pg_notify('corvane_sessions', OLD.uid); RETURN NULL; END $$");
        // Fires for each deleted row, expired sessions cleared by startSession included, so a
        // notification means "check this account again", not that its live sessions are over.
        // PostgreSQL delivers it when the transaction commits. The channel name must stay equal to
        // SessionsChannel.
        db.exec("CREATE OR REPLACE TRIGGER account_sessions_ended AFTER DELETE ON account_sessions"
                " FOR EACH ROW EXECUTE FUNCTION corvane_session_ended()");
    });
}

// Microseconds, from the configured clock if there is one. Expiries, windows and limits here are
// all reckoned from this value, not from the database's own time.
qint64 ServerAccounts::now() const
{
    static const SystemClock system;
    return (m_config.clock ? m_config.clock : &system)->nowMicros();
}

// ----- the sign-in throttle --------------------------------------------------

void ServerAccounts::clearFailures(const QString &key)
{
    // Takes out all the address's attempts, those still running on other connections included.
    m_db.exec("DELETE FROM account_signin_failures WHERE email_key = $1", {key});
}

const QByteArray &ServerAccounts::decoyHash()
{
    // Made on first use and then kept. It takes the same cost limits as real hashes, since the
    // cost of a check follows from the limits stored in the hash.
    if (m_decoyHash.isEmpty())
        m_decoyHash = PasswordHasher(m_config.pwhashOpsLimit, m_config.pwhashMemLimit).hash(QString::fromLatin1(randomToken()));
    return m_decoyHash;
}

// ----- sessions --------------------------------------------------------------

// Inside the caller's transaction.
SessionInfo ServerAccounts::startSession(const QString &uid)
{
    // Read first, so that an account that has gone gives "user-not-found" and not a foreign key
    // error from the insert below.
    const auto row = m_db.exec("SELECT email, display_name FROM accounts WHERE uid = $1", {uid});
    if (row.rows() == 0)
        throw userNotFound();
    const QByteArray token = randomToken();
    const qint64 t = now();
    // Clears this account's expired rows only, so its other live sessions go on.
    m_db.exec("DELETE FROM account_sessions WHERE uid = $1 AND expires_at <= $2", {uid, t});
    // The expiry is fixed here and resume does not extend it. With the default lifetime of
    // 2,592,000 s, a session ends 30 days after its sign-in however much it is used.
    m_db.exec("INSERT INTO account_sessions (token_hash, uid, created_at, expires_at) VALUES ($1, $2, $3, $4)",
              {tokenHash(token), uid, t, t + m_config.sessionLifetimeSecs * MicrosPerSec});
    return {uid, row.text(0, 0), optionalText(row, 0, 1), QString::fromLatin1(token)};
}

SessionInfo ServerAccounts::signUp(const QString &email, const QString &password)
{
    const CheckedEmail checked = checkEmail(email);
    checkPasswordStrength(password);

    const PasswordHasher hasher(m_config.pwhashOpsLimit, m_config.pwhashMemLimit);
    const QByteArray hash = hasher.hash(password);
    // An empty hash is how the hasher reports failure; stored, it would make an account that no
    // password opens.
    if (hash.isEmpty())
        throw internal(QStringLiteral("Could not hash the password (not enough memory)."));
    // Spares the insert in the usual case of a taken address. It cannot settle a race, which the
    // UNIQUE constraint on email_key does below.
    if (m_db.exec("SELECT 1 FROM accounts WHERE email_key = $1", {checked.key}).rows() > 0)
        throw emailInUse();

    const QString uid = randomUid();
    const qint64 t = now();
    try {
        // Account and first session share one transaction, so a failed session leaves no account
        // behind that the client was never told about.
        return m_db.transaction([&] {
            m_db.exec("INSERT INTO accounts (uid, email, email_key, display_name, password_hash, created_at,"
                      " password_changed_at) VALUES ($1, $2, $3, NULL, $4, $5, $5)",
                      {uid, checked.trimmed, checked.key, QString::fromUtf8(hash), t});
            return startSession(uid);
        });
    } catch (const Error &e) {
        // Two sign-ups for one address at once: the second finds it taken.
        if (e.code() == QLatin1String(codes::AlreadyExists))
            throw emailInUse();
        throw;
    }
}

// Works out the wait but does not wait; that is up to the caller. The statements run outside a
// transaction on purpose: the inserted row has to be visible to other connections before the count
// is taken.
SignInAttempt ServerAccounts::beginSignIn(const QString &email)
{
    const CheckedEmail checked = checkEmail(email);
    const qint64 t = now();
    const qint64 windowStart = t - qint64(signin::WindowSecs) * MicrosPerSec;
    // Old failures no longer count, for any address.
    m_db.exec("DELETE FROM account_signin_failures WHERE at <= $1", {windowStart});
    // Recorded (and visible to every server) before it counts those before
    // it, ended or still running: of attempts at once, each waits at least
    // as long as if they had come one after the other.
    const qint64 id =
        m_db.exec("INSERT INTO account_signin_failures (email_key, at) VALUES ($1, $2) RETURNING id", {checked.key, t})
            .integer(0, 0);
    // No time condition is needed, as rows older than the window were just deleted. The attempt's
    // own row is left out: with 4 others the wait is 0, with 5 it is 1 s, with 7 it is 4 s, and
    // from 10 on it stays at 20 s.
    const auto before = m_db.exec("SELECT count(*) FROM account_signin_failures WHERE email_key = $1 AND id <> $2",
                                  {checked.key, id});
    return SignInAttempt{checked.trimmed, checked.key, id, signin::waitMicros(before.integer(0, 0))};
}

// Does not check that attempt.waitMicros has passed; the caller must have waited. On a wrong
// password the attempt's row simply stays, which is what makes it count against the next one.
SessionInfo ServerAccounts::finishSignIn(const SignInAttempt &attempt, const QString &password)
{
    const auto row = m_db.exec("SELECT uid, password_hash FROM accounts WHERE email_key = $1", {attempt.key});
    const PasswordHasher hasher(m_config.pwhashOpsLimit, m_config.pwhashMemLimit);
    if (row.rows() == 0) {
        // As much work, and the same answer, as a wrong password; the attempt
        // stays counted.
        hasher.verify(decoyHash(), password);
        throw invalidCredential();
    }
    const QString uid = row.text(0, 0);
    VerifyResult result;
    try {
        result = hasher.verify(row.text(0, 1).toUtf8(), password);
    } catch (...) {
        // A check that throws is answered as a wrong password, so the client sees no difference.
        result.matches = false;
    }
    if (!result.matches)
        throw invalidCredential();

    // Opened only after the slow password check, so no transaction is held open during it.
    return m_db.transaction([&] {
        clearFailures(attempt.key);
        // The hasher hands back a new hash when the stored one should be replaced. The password
        // itself is the same, so password_changed_at and the other sessions are left alone.
        if (!result.newHash.isEmpty())
            m_db.exec("UPDATE accounts SET password_hash = $1 WHERE uid = $2",
                      {QString::fromUtf8(result.newHash), uid});
        // The account may have gone while the password was checked.
        return startSession(uid);
    });
}

SessionInfo ServerAccounts::signIn(const QString &email, const QString &password)
{
    return finishSignIn(beginSignIn(email), password);
}

// The token comes back trimmed, in the form that was hashed. A session counts as expired from the
// very microsecond of expires_at, matching the <= in startSession.
std::optional<SessionInfo> ServerAccounts::resume(const QString &token)
{
    const QByteArray raw = token.trimmed().toUtf8();
    if (raw.isEmpty() || raw.size() > MaxTokenLength)
        return std::nullopt;
    const auto row = m_db.exec("SELECT a.uid, a.email, a.display_name FROM account_sessions s"
                               " JOIN accounts a ON a.uid = s.uid WHERE s.token_hash = $1 AND s.expires_at > $2",
                               {tokenHash(raw), now()});
    if (row.rows() == 0)
        return std::nullopt;
    return SessionInfo{row.text(0, 0), row.text(0, 1), optionalText(row, 0, 2), QString::fromUtf8(raw)};
}

// An unknown or malformed token is no error: signing out twice ends the same way.
void ServerAccounts::signOut(const QString &token)
{
    const QByteArray raw = token.trimmed().toUtf8();
    if (raw.isEmpty() || raw.size() > MaxTokenLength)
        return;
    m_db.exec("DELETE FROM account_sessions WHERE token_hash = $1", {tokenHash(raw)});
}

int ServerAccounts::revokeSessions(const QString &uid)
{
    // The count includes expired sessions that had not been cleared yet.
    return m_db.exec("DELETE FROM account_sessions WHERE uid = $1", {uid}).affected();
}

QSet<QString> ServerAccounts::liveSessions(const QStringList &tokens)
{
    QSet<QString> live;
    if (tokens.isEmpty())
        return live;
    // One statement for all: the hashes as a bytea array in its text form.
    QStringList items;
    // Leads from a hash found in the database back to the token as the caller wrote it, untrimmed,
    // so the caller can match the result against its own list.
    QHash<QByteArray, QString> byHash;
    for (const QString &token : tokens) {
        const QByteArray raw = token.trimmed().toUtf8();
        if (raw.isEmpty() || raw.size() > MaxTokenLength)
            continue;
        const QByteArray hash = tokenHash(raw);
        byHash.insert(hash, token);
        // Inside a quoted array element a backslash must be doubled. The bytes 0a ff are sent as
        // "\\x0aff", which the array parser reads as \x0aff and bytea as those two bytes.
        items.append(QStringLiteral("\"\\\\x") + QString::fromLatin1(hash.toHex()) + u'"');
    }
    if (items.isEmpty())
        return live;
    // Asked for in binary so that the returned bytes equal the raw hashes used as keys in byHash.
    const auto rows = m_db.exec("SELECT token_hash FROM account_sessions WHERE token_hash = ANY($1::bytea[])"
                                " AND expires_at > $2",
                                {u'{' + items.join(u',') + u'}', now()}, /*binary*/ true);
    for (int i = 0; i < rows.rows(); ++i)
        if (auto it = byHash.constFind(rows.bytes(i, 0)); it != byHash.cend())
            live.insert(*it);
    return live;
}

std::optional<QString> ServerAccounts::uidOf(const QString &email)
{
    const CheckedEmail checked = checkEmail(email);
    const auto row = m_db.exec("SELECT uid FROM accounts WHERE email_key = $1", {checked.key});
    if (row.rows() == 0)
        return std::nullopt;
    return row.text(0, 0);
}

void ServerAccounts::updateDisplayName(const QString &uid, const std::optional<QString> &name)
{
    const auto update = m_db.exec("UPDATE accounts SET display_name = $1 WHERE uid = $2",
                                  {name ? QVariant(*name) : QVariant(), uid});
    // An UPDATE that matches no row is not an error in SQL; the affected count is what shows that
    // the account has gone.
    if (update.affected() == 0)
        throw userNotFound();
}

// ----- password reset --------------------------------------------------------

ResetMail ServerAccounts::prepareReset(const QString &email)
{
    const CheckedEmail checked = checkEmail(email);
    // Checked before the request is counted, so a server without mail uses up nobody's limit.
    if (m_config.smtp.host.isEmpty())
        throw noMailServer();
    const qint64 t = now();
    const qint64 hourAgo = t - 3600 * MicrosPerSec;
    // Counted for any address, so the limit tells nothing either.
    const qint64 asked = m_db.transaction([&] {
        // One request for an address at a time (on any server) is counted.
        m_db.exec("SELECT pg_advisory_xact_lock(hashtext('corvane.reset'), hashtext($1))", {checked.key});
        m_db.exec("DELETE FROM account_reset_requests WHERE at <= $1", {hourAgo});
        const auto r = m_db.exec("SELECT count(*), min(at) FROM account_reset_requests WHERE email_key = $1",
                                 {checked.key});
        const qint64 count = r.integer(0, 0);
        // Returns the time of the oldest request, which also marks a refusal; 0 means allowed. A
        // refused request is not recorded, so asking again does not lengthen the wait.
        if (count >= m_config.resetsPerAddressPerHour)
            return r.integer(0, 1);
        m_db.exec("INSERT INTO account_reset_requests (email_key, at) VALUES ($1, $2)", {checked.key, t});
        return qint64(0);
    });
    // Thrown outside the transaction, so the pruning above is kept. The wait runs until the oldest
    // request is an hour old: with a limit of 3 and requests at 12:00, 12:10 and 12:20, one at
    // 12:30 is told 30 minutes.
    if (asked > 0)
        throw tooManyRequests(QStringLiteral("Too many password reset mails were asked for this address."),
                              asked + 3600 * MicrosPerSec - t);

    const auto row = m_db.exec("SELECT uid, email FROM accounts WHERE email_key = $1", {checked.key});
    if (row.rows() == 0)
        return ResetMail{}; // nobody to write to
    const QString uid = row.text(0, 0);
    const QString to = row.text(0, 1);

    const QByteArray token = randomToken();
    const QByteArray hash = tokenHash(token);
    // Committed before the mail is handed back, so a token that reaches its reader is already
    // known. Earlier unused tokens of the account stay valid until they expire or one of them is
    // confirmed.
    m_db.transaction([&] {
        m_db.exec("DELETE FROM account_reset_tokens WHERE expires_at <= $1 OR used_at IS NOT NULL", {t});
        m_db.exec("INSERT INTO account_reset_tokens (token_hash, uid, created_at, expires_at, used_at)"
                  " VALUES ($1, $2, $3, $4, NULL)",
                  {hash, uid, t, t + qint64(m_config.resetTokenLifetimeSecs) * MicrosPerSec});
    });

    // Microseconds to milliseconds.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(t / 1000);
    return ResetMail{smtp::addressOf(m_config.mailFrom), to.toUtf8(),
                     resetMail(m_config.mailFrom, to, token, date, m_config.resetTokenLifetimeSecs,
                               m_config.resetLink),
                     hash};
}

void ServerAccounts::dropReset(const QByteArray &tokenHash)
{
    m_db.exec("DELETE FROM account_reset_tokens WHERE token_hash = $1", {tokenHash});
}

void ServerAccounts::sendPasswordReset(const QString &email)
{
    const ResetMail mail = prepareReset(email);
    if (mail.to.isEmpty())
        return;
    try {
        waitFor(smtp::send(m_config.smtp, mail.from, {mail.to}, mail.message));
    } catch (...) {
        // A failure to drop the token is swallowed so that the throw below still passes on the
        // mail's own error.
        try {
            dropReset(mail.tokenHash);
        } catch (const Error &) {
        }
        throw;
    }
}

void ServerAccounts::confirmPasswordReset(const QString &token, const QString &newPassword)
{
    const QByteArray raw = token.trimmed().toUtf8();
    if (raw.isEmpty() || raw.size() > MaxTokenLength)
        throw invalidActionCode();
    const QByteArray hash = tokenHash(raw);
    const auto found = m_db.exec("SELECT uid FROM account_reset_tokens"
                                 " WHERE token_hash = $1 AND used_at IS NULL AND expires_at > $2",
                                 {hash, now()});
    if (found.rows() == 0)
        throw invalidActionCode();
    // Comes after the token check, so a stranger's token learns nothing more, and before the token
    // is used up, so a weak password can be corrected with the same mail.
    checkPasswordStrength(newPassword);

    const PasswordHasher hasher(m_config.pwhashOpsLimit, m_config.pwhashMemLimit);
    const QByteArray passwordHash = hasher.hash(newPassword);
    if (passwordHash.isEmpty())
        throw internal(QStringLiteral("Could not hash the password (not enough memory)."));

    // Read afresh because hashing takes time: a token that expired meanwhile is refused by the
    // UPDATE below.
    const qint64 t = now();
    m_db.transaction([&] {
        // Used up here, so two confirmations racing each other cannot both pass.
        const auto use = m_db.exec("UPDATE account_reset_tokens SET used_at = $1"
                                   " WHERE token_hash = $2 AND used_at IS NULL AND expires_at > $1 RETURNING uid",
                                   {t, hash});
        if (use.rows() != 1)
            throw invalidActionCode();
        const QString uid = use.text(0, 0);
        const auto update = m_db.exec(
            "UPDATE accounts SET password_hash = $1, password_changed_at = $2 WHERE uid = $3 RETURNING email_key",
            {QString::fromUtf8(passwordHash), t, uid});
        if (update.rows() != 1)
            throw userNotFound();
        // Every session of the account ends, and so does every other reset
        // token sent for it.
        m_db.exec("DELETE FROM account_sessions WHERE uid = $1", {uid});
        m_db.exec("DELETE FROM account_reset_tokens WHERE uid = $1", {uid});
        // The failures were against the old password; left in place, they would slow the owner's
        // first sign-in with the new one.
        clearFailures(update.text(0, 0));
    });
}

} // namespace corvane::server
