/*
 * Keeps one signed-in user and token, mirrored in a session file, in step with a server reached
 * through a shared connection. Signing in, resuming and signing out all end in setUser(), which
 * updates memory, then the file, then the listeners. Since a fresh connection knows no session,
 * the hook given to it resumes the saved one each time it connects. Until a saved session is
 * confirmed or a timer runs out, listeners get nothing; settle() then gives them their first
 * state. Replies can arrive after the user has changed, so each is checked against the current
 * state before it is applied.
 */
#include "platform/remote/remote_identity.h"

#include "platform/identity/password_hash.h"
#include "platform/private_files.h"

#include <QCborMap>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <atomic>

namespace corvane::remote {

struct RemoteIdentity::Listener {
    QPointer<QObject> context;
    AuthStateCallback callback;
    // Cancelling only clears this flag. The entry leaves m_listeners at the next notify() or
    // settle(), and deliveries already queued read the flag before they call back.
    std::atomic<bool> active{true};
    bool started = false; // its first delivery is on its way
};

namespace {

const QString Unauthenticated = QStringLiteral("unauthenticated");

class ListenerHandle final : public Subscription::Handle {
public:
    // Held weakly, so a subscription cancelled after its identity is gone finds nothing and does
    // nothing.
    explicit ListenerHandle(std::weak_ptr<RemoteIdentity::Listener> l) : m_listener(std::move(l)) {}
    void cancel() override
    {
        if (auto l = m_listener.lock())
            l->active = false;
    }

private:
    std::weak_ptr<RemoteIdentity::Listener> m_listener;
};

QCborMap tokenArgs(const QString &token)
{
    QCborMap args;
    args.insert(QString::fromLatin1("token"), token);
    return args;
}

struct Session {
    User user;
    QString token;
};

Session sessionFrom(const QCborValue &result)
{
    const QCborMap m = result.toMap();
    Session s;
    s.user.uid = m.value(QStringLiteral("uid")).toString();
    const QCborValue email = m.value(QStringLiteral("email"));
    // Null or absent leaves the email unset, which differs from an empty text. The display name is
    // read the same way.
    if (email.isString())
        s.user.email = email.toString();
    const QCborValue name = m.value(QStringLiteral("displayName"));
    if (name.isString())
        s.user.displayName = name.toString();
    s.token = m.value(QStringLiteral("token")).toString();
    // A result that is not a map reads as an empty one, so a malformed answer ends here too and
    // never becomes a user without an id.
    if (s.user.uid.isEmpty())
        throw accounts::internal(QStringLiteral("The team server answered a sign-in without a user."));
    return s;
}

} // namespace

QCoro::Task<void> RemoteIdentity::resumeIfAlive(QPointer<RemoteIdentity> self)
{
    // The hook can still be running when the identity is destroyed, so it gets a guarded pointer
    // and does nothing once that is null.
    if (self) {
        auto resumed = self->resume();
        co_await resumed;
    }
}

RemoteIdentity::RemoteIdentity(std::shared_ptr<RemoteConnection> connection, QString sessionFile, QObject *parent)
    : QObject(parent), m_connection(std::move(connection)), m_sessionFile(std::move(sessionFile))
{
    QFile file(m_sessionFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
        const QString uid = o.value(QStringLiteral("uid")).toString();
        const QString token = o.value(QStringLiteral("token")).toString();
        // Both are needed to resume. A missing file, broken JSON or a half-filled object all leave
        // the identity signed out.
        if (!uid.isEmpty() && !token.isEmpty()) {
            User user{uid, std::nullopt, std::nullopt};
            if (o.value(QStringLiteral("email")).isString())
                user.email = o.value(QStringLiteral("email")).toString();
            if (o.value(QStringLiteral("displayName")).isString())
                user.displayName = o.value(QStringLiteral("displayName")).toString();
            m_user = user;
            m_token = token;
        }
    }
    if (!m_token.isEmpty()) {
        // The saved user is not confirmed yet, so first deliveries wait for resume() or for
        // SettleMs, whichever is first. With the server out of reach, listeners then get the saved
        // user.
        m_settled = false;
        QTimer::singleShot(SettleMs, this, &RemoteIdentity::settle);
    }
    // Each connection is anonymous until its session is resumed on it.
    QPointer<RemoteIdentity> self(this);
    m_connection->setOnConnected([self] { return resumeIfAlive(self); });
    // The server ended the session (revoked, expired, a new password).
    connect(m_connection.get(), &RemoteConnection::serverEvent, this, [this](const QString &event) {
        // After signOut() has cleared m_user this event changes nothing, so listeners are not told
        // twice.
        if (event == QLatin1String("sessionEnded") && m_user)
            setUser(std::nullopt, {});
    });
    // Made on a connection that is up already: resume on it now.
    if (m_connection->isConnected())
        resume();
}

RemoteIdentity::~RemoteIdentity()
{
    // The connection is shared and may outlive this object, so it must not keep the hook.
    m_connection->setOnConnected({});
    for (const auto &l : m_listeners)
        l->active = false;
}

Subscription RemoteIdentity::onAuthStateChanged(QObject *context, AuthStateCallback callback)
{
    auto listener = std::make_shared<Listener>();
    listener->context = context ? context : this;
    listener->callback = std::move(callback);
    m_listeners.push_back(listener);
    // The first delivery comes through the event loop, never inside this call.
    if (m_settled)
        deliver(listener);
    return Subscription(std::make_unique<ListenerHandle>(listener));
}

void RemoteIdentity::deliver(const std::shared_ptr<Listener> &listener)
{
    listener->started = true;
    // The user is captured now, not when the callback runs. Signing in and straight out again
    // therefore delivers the user and then nothing, in that order.
    const std::optional<User> now = m_user;
    QMetaObject::invokeMethod(listener->context, [listener, now] {
        // Checked again here because the listener can be cancelled, or its context destroyed,
        // between queueing and running.
        if (listener->active && listener->context)
            listener->callback(now);
    }, Qt::QueuedConnection);
}

void RemoteIdentity::notify()
{
    std::erase_if(m_listeners, [](const auto &l) { return !l->active || !l->context; });
    for (const auto &listener : m_listeners)
        if (listener->started)
            deliver(listener);
}

void RemoteIdentity::settle()
{
    if (m_settled)
        return;
    m_settled = true;
    std::erase_if(m_listeners, [](const auto &l) { return !l->active || !l->context; });
    for (const auto &listener : m_listeners)
        if (!listener->started)
            deliver(listener);
}

void RemoteIdentity::writeSessionFile()
{
    // Being signed out is stored as having no file, so the next start finds nothing to resume.
    if (!m_user || m_token.isEmpty()) {
        QFile::remove(m_sessionFile);
        return;
    }
    QJsonObject o{{QStringLiteral("uid"), m_user->uid}, {QStringLiteral("token"), m_token}};
    if (m_user->email)
        o.insert(QStringLiteral("email"), *m_user->email);
    if (m_user->displayName)
        o.insert(QStringLiteral("displayName"), *m_user->displayName);
    files::makePrivateFolder(QFileInfo(m_sessionFile).absolutePath());
    // QSaveFile writes to a temporary file and replaces the old one only in commit(), so a failed
    // write leaves the previous session file in place.
    QSaveFile file(m_sessionFile);
    // The permissions go on the temporary file, before the token is in it.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        throw accounts::internal(
            QStringLiteral("Could not write the session file %1: %2").arg(m_sessionFile, file.errorString()));
}

void RemoteIdentity::setUser(std::optional<User> user, QString token)
{
    // Compares the user alone. A new token for the same user is saved to the file, but listeners
    // are not called.
    const bool changed = user != m_user;
    m_user = std::move(user);
    m_token = std::move(token);
    writeSessionFile();
    if (changed)
        notify();
    // Has to follow notify(). The other way round, a waiting listener would be started by settle()
    // and then get the same user a second time from notify().
    settle();
}

QCoro::Task<void> RemoteIdentity::resume()
{
    if (m_token.isEmpty()) {
        settle();
        co_return;
    }
    QPointer<RemoteIdentity> self(this);
    const QString token = m_token;
    try {
        auto call = m_connection->call(QString::fromLatin1("auth.resume"), tokenArgs(token));
        const QCborValue result = co_await call;
        // Someone may have signed in or out during the wait. If the token is no longer the one
        // sent, the answer is about an old session and is dropped; the error path makes the same
        // check.
        if (self && self->m_token == token) {
            Session s = sessionFrom(result);
            // The token that was sent stays in use, whatever the answer has in that field.
            s.token = token;
            self->setUser(s.user, s.token);
        }
    } catch (const Error &e) {
        // A session the server no longer knows is over; anything else (the
        // server out of reach) keeps it for the next connect.
        if (self && self->m_token == token && e.code() == Unauthenticated)
            self->setUser(std::nullopt, {});
    }
    // Also reached after a failure that keeps the session, so listeners need not wait for the
    // timer.
    if (self)
        self->settle();
}

QCoro::Task<User> RemoteIdentity::startSession(QString op, QString email, QString password)
{
    QPointer<RemoteIdentity> self(this);
    QCborMap args;
    args.insert(QString::fromLatin1("email"), email);
    args.insert(QString::fromLatin1("password"), password);
    auto call = m_connection->call(op, args);
    const QCborValue result = co_await call;
    const Session s = sessionFrom(result);
    // If the identity is gone by now, the caller still gets the user, but nothing is stored.
    if (self)
        self->setUser(s.user, s.token);
    co_return s.user;
}

QCoro::Task<User> RemoteIdentity::signIn(QString email, QString password)
{
    return startSession(QStringLiteral("auth.signIn"), std::move(email), std::move(password));
}

QCoro::Task<User> RemoteIdentity::createAccount(QString email, QString password)
{
    return startSession(QStringLiteral("auth.signUp"), std::move(email), std::move(password));
}

QCoro::Task<void> RemoteIdentity::updateDisplayName(std::optional<QString> displayName)
{
    if (!m_user)
        throw accounts::noCurrentUser();
    QPointer<RemoteIdentity> self(this);
    const QString uid = m_user->uid;
    QCborMap args;
    // No name is sent as an explicit null, which keeps it apart from an empty text.
    args.insert(QString::fromLatin1("displayName"), displayName ? QCborValue(*displayName) : QCborValue(QCborValue::Null));
    auto call = m_connection->call(QString::fromLatin1("auth.updateDisplayName"), args);
    co_await call;
    // Compares the uid, not the token: the name belongs to the account and still fits if its token
    // was replaced meanwhile. It is set without setUser(), so listeners are not called.
    if (self && self->m_user && self->m_user->uid == uid) {
        self->m_user->displayName = displayName;
        self->writeSessionFile();
    }
}

QCoro::Task<void> RemoteIdentity::reload()
{
    if (!m_user)
        throw accounts::noCurrentUser();
    QPointer<RemoteIdentity> self(this);
    const QString token = m_token;
    try {
        // The same request as resume(), but errors go on to the caller. Only "unauthenticated"
        // also signs out here; an unreachable server leaves the user as it was.
        auto call = m_connection->call(QString::fromLatin1("auth.resume"), tokenArgs(token));
        const QCborValue result = co_await call;
        if (self && self->m_token == token)
            self->setUser(sessionFrom(result).user, token);
    } catch (const Error &e) {
        if (self && self->m_token == token && e.code() == Unauthenticated)
            self->setUser(std::nullopt, {});
        throw;
    }
}

QCoro::Task<void> RemoteIdentity::sendPasswordResetEmail(QString email)
{
    QCborMap args;
    args.insert(QString::fromLatin1("email"), email);
    auto call = m_connection->call(QString::fromLatin1("auth.sendPasswordReset"), args);
    co_await call;
}

QCoro::Task<void> RemoteIdentity::confirmPasswordReset(QString token, QString newPassword)
{
    QPointer<RemoteIdentity> self(this);
    QCborMap args;
    args.insert(QString::fromLatin1("token"), token);
    args.insert(QString::fromLatin1("password"), newPassword);
    auto call = m_connection->call(QString::fromLatin1("auth.confirmPasswordReset"), args);
    co_await call;
    // A new password ends the account's sessions: this one too, when it was ours.
    if (self) {
        // Asking the server shows whose session ended. If ours did, resume() gets
        // "unauthenticated" and signs out; if the reset was for another account, the user stays.
        // Without a token it sends nothing.
        auto check = self->resume();
        co_await check;
    }
}

QCoro::Task<void> RemoteIdentity::signOut()
{
    if (!m_user)
        co_return;
    // Signed out here at once: the server then ends this connection's listens,
    // and their owners have already let them go.
    setUser(std::nullopt, {});
    try {
        // Sent without a token, which setUser() has just cleared, so the server has to know the
        // session from the connection itself.
        auto call = m_connection->call(QString::fromLatin1("auth.signOut"));
        co_await call;
    } catch (const Error &) {
        // Out of reach: the token is forgotten all the same, and the server
        // lets it expire.
    }
}

} // namespace corvane::remote
