/*
 * Keeps the app's records and accounts in one place at a time, this computer or a team server, and
 * moves between them while running. The app holds four switching objects that forward to the
 * current Place; openPlace builds a Place apart, and usePlace points the four at it before the old
 * one is destroyed. On a team server followUser opens a local replica for the signed-in user and
 * closes it at sign-out, retargeting the store each time. The switching store and identity need a
 * target before their first call, which open gives them.
 */
#include "platform/registry/app_platform.h"

#include "platform/identity/local_identity.h"
#include "platform/launcher/desktop_url_launcher.h"
#include "platform/net/qt_http_client.h"
#include "platform/prefs/file_preferences.h"
#include "platform/private_files.h"
#include "platform/remote/remote_connection.h"
#include "platform/remote/remote_identity.h"
#include "platform/remote/remote_invitations.h"
#include "platform/remote/remote_store.h"
#include "platform/remote/replica_store.h"
#include "platform/store/embedded_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include <vector>

namespace corvane {

// ---- the store and identity the app holds ---------------------------------

namespace {

// A listen of the app on the place of the moment. Moving to another place ends
// it there (its owner is signed out by then and lets it go).
struct Forwarded {
    Subscription inner;
};

// Holds the lasting reference to the Forwarded; the store keeps only a weak one, so an entry
// expires once the app drops its handle.
class ForwardedHandle final : public Subscription::Handle {
public:
    explicit ForwardedHandle(std::shared_ptr<Forwarded> f) : m_forwarded(std::move(f)) {}
    void cancel() override { m_forwarded->inner.cancel(); }

private:
    std::shared_ptr<Forwarded> m_forwarded;
};

} // namespace

// Forwards each call to the target of that moment. A task already started stays with the place it
// began on, while listens are tracked so that a change of target can end them.
class SwitchingStore final : public DocumentStore {
public:
    void setTarget(DocumentStore *target)
    {
        // Listens are ended, not carried over: whoever wants records from the new target must
        // listen again. This runs while the old target still exists, so callers must retarget
        // before destroying it.
        for (const auto &weak : m_listens)
            if (auto f = weak.lock())
                f->inner.cancel();
        m_listens.clear();
        m_target = target;
    }

    QCoro::Task<DocumentSnapshot> get(DocumentRef ref) override { return m_target->get(std::move(ref)); }
    QCoro::Task<QuerySnapshot> query(Query query) override { return m_target->query(std::move(query)); }
    QCoro::Task<void> set(DocumentRef ref, QVariantMap data) override
    {
        return m_target->set(std::move(ref), std::move(data));
    }
    QCoro::Task<void> setMerge(DocumentRef ref, QVariantMap data) override
    {
        return m_target->setMerge(std::move(ref), std::move(data));
    }
    QCoro::Task<void> update(DocumentRef ref, QVariantMap fields) override
    {
        return m_target->update(std::move(ref), std::move(fields));
    }
    QCoro::Task<void> create(DocumentRef ref, QVariantMap data) override
    {
        return m_target->create(std::move(ref), std::move(data));
    }
    QCoro::Task<void> remove(DocumentRef ref) override { return m_target->remove(std::move(ref)); }
    QCoro::Task<DocumentRef> add(CollectionRef collection, QVariantMap data) override
    {
        return m_target->add(std::move(collection), std::move(data));
    }
    QCoro::Task<void> commit(WriteBatch batch) override { return m_target->commit(std::move(batch)); }

    Subscription listen(DocumentRef ref, QObject *context, DocumentCallback onNext, ErrorCallback onError) override
    {
        return track(m_target->listen(std::move(ref), context, std::move(onNext), std::move(onError)));
    }
    Subscription listen(Query query, QObject *context, QueryCallback onNext, ErrorCallback onError) override
    {
        return track(m_target->listen(std::move(query), context, std::move(onNext), std::move(onError)));
    }

private:
    Subscription track(Subscription inner)
    {
        // Expired entries are dropped here, at each new listen, so the list does not grow with
        // every listen the app has ever made.
        std::erase_if(m_listens, [](const auto &w) { return w.expired(); });
        auto f = std::make_shared<Forwarded>();
        f->inner = std::move(inner);
        m_listens.push_back(f);
        return Subscription(std::make_unique<ForwardedHandle>(f));
    }

    DocumentStore *m_target = nullptr;
    std::vector<std::weak_ptr<Forwarded>> m_listens;
};

// Passes calls to the place's accounts and relays its state changes. Each
// listener hears the state once it is known (a team server's saved session is
// known once the server has answered) and then every change, never the same
// state twice in a row (a move to another place is a change only when the
// user differs).
class SwitchingIdentity final : public Identity {
public:
    struct Listener {
        QPointer<QObject> context;
        AuthStateCallback callback;
        bool active = true;
        // The outer optional is empty until the first telling; an empty inner one means it was
        // told that nobody is signed in.
        std::optional<std::optional<User>> last; // the state it was last told
    };

    void setTarget(Identity *target)
    {
        // The old place is silenced and its state forgotten first, so nothing it reports later can
        // pass for the new place's. Until the new place reports, m_known is empty and tell does
        // nothing.
        m_targetListen.cancel();
        m_known.reset();
        m_target = target;
        m_targetListen = m_target->onAuthStateChanged(&m_anchor, [this](const std::optional<User> &user) {
            m_known = user;
            tellAll();
        });
    }

    std::optional<User> currentUser() const override { return m_target->currentUser(); }

    Subscription onAuthStateChanged(QObject *context, AuthStateCallback callback) override
    {
        auto listener = std::make_shared<Listener>();
        // Without a context the listener is tied to this object's own anchor, so the checks for a
        // destroyed context work the same for both kinds.
        listener->context = context ? context : &m_anchor;
        listener->callback = std::move(callback);
        m_listeners.push_back(listener);
        // If the state is not known yet, nothing is queued: the target's first report reaches this
        // listener through tellAll.
        if (m_known) {
            // Never inside this call.
            QPointer<QObject> anchor(&m_anchor);
            // The context may outlive this object, hence the check of the anchor when the queued
            // call runs. If tellAll got there first, tell finds the state already told and stays
            // silent.
            QMetaObject::invokeMethod(listener->context, [this, anchor, listener] {
                if (anchor)
                    tell(listener);
            }, Qt::QueuedConnection);
        }
        return Subscription(std::make_unique<Handle>(listener));
    }

    QCoro::Task<User> signIn(QString email, QString password) override
    {
        return m_target->signIn(std::move(email), std::move(password));
    }
    QCoro::Task<User> createAccount(QString email, QString password) override
    {
        return m_target->createAccount(std::move(email), std::move(password));
    }
    QCoro::Task<void> updateDisplayName(std::optional<QString> displayName) override
    {
        return m_target->updateDisplayName(std::move(displayName));
    }
    QCoro::Task<void> reload() override { return m_target->reload(); }
    QCoro::Task<void> sendPasswordResetEmail(QString email) override
    {
        return m_target->sendPasswordResetEmail(std::move(email));
    }
    QCoro::Task<void> confirmPasswordReset(QString token, QString newPassword) override
    {
        return m_target->confirmPasswordReset(std::move(token), std::move(newPassword));
    }
    // A sign-out asked for here (not a session the server ended): told to
    // `beforeSignOut` first, while still signed in.
    QCoro::Task<void> signOut() override
    {
        // With nobody signed in the hook is skipped: followUser returns before clearing
        // signOutAsked when the user does not change, so a flag set then would linger into the
        // next session.
        if (beforeSignOut && m_target->currentUser())
            beforeSignOut();
        return m_target->signOut();
    }
    // Set by AppPlatform::open to mark the current place's sign-out as asked for, which decides
    // whether unsent writes are kept.
    std::function<void()> beforeSignOut;

private:
    class Handle final : public Subscription::Handle {
    public:
        explicit Handle(std::shared_ptr<Listener> l) : m_listener(std::move(l)) {}
        // Only marks the listener; tellAll removes it at the next change, so cancelling inside a
        // callback does not disturb the list.
        void cancel() override { m_listener->active = false; }

    private:
        std::shared_ptr<Listener> m_listener;
    };

    void tell(const std::shared_ptr<Listener> &listener)
    {
        // Compares both optional layers. A move between two places where nobody is signed in
        // compares "told: no user" with "known: no user" and is silent, while a listener never
        // told differs from either and is called.
        if (!m_known || !listener->active || !listener->context || listener->last == m_known)
            return;
        // Recorded before the callback runs, so that a callback leading back here does not hear
        // the same state again.
        listener->last = m_known;
        listener->callback(*m_known);
    }
    void tellAll()
    {
        std::erase_if(m_listeners, [](const auto &l) { return !l->active || !l->context; });
        const auto listeners = m_listeners; // a callback may add or cancel listeners
        for (const auto &l : listeners)
            tell(l);
    }

    QObject m_anchor;
    Identity *m_target = nullptr;
    Subscription m_targetListen;
    // Empty while the target has not reported yet; otherwise the reported state, whose inner
    // optional is empty when signed out.
    std::optional<std::optional<User>> m_known;
    std::vector<std::shared_ptr<Listener>> m_listeners;
};

// Backups of the embedded store while the records are on this computer.
class SwitchingBackups final : public StoreBackups {
public:
    // A null target means the records are on a server, and the address is then used only to name
    // its host in the error.
    void setTarget(StoreBackups *target, QUrl server)
    {
        m_target = target;
        m_server = std::move(server);
    }

    QCoro::Task<BackupInfo> backUp(QString path) override
    {
        // Thrown inside a coroutine, so the error reaches the caller when it awaits the task, not
        // at the call itself.
        if (!m_target)
            throw elsewhere();
        // The target is read once, before any suspension, so a backup under way does not switch to
        // another store.
        auto run = m_target->backUp(std::move(path));
        co_return co_await run;
    }
    QCoro::Task<BackupInfo> inspect(QString path) override
    {
        if (!m_target)
            throw elsewhere();
        auto run = m_target->inspect(std::move(path));
        co_return co_await run;
    }
    QCoro::Task<BackupInfo> restore(QString path) override
    {
        if (!m_target)
            throw elsewhere();
        auto run = m_target->restore(std::move(path));
        co_return co_await run;
    }

private:
    Error elsewhere() const
    {
        return Error::service(codes::Unavailable,
                              QStringLiteral("The records are on the team server at %1; its operator backs them up.")
                                  .arg(m_server.host()));
    }

    StoreBackups *m_target = nullptr;
    QUrl m_server;
};

// Invitations of the team server of the moment; on this computer there are none.
class SwitchingInvitations final : public Invitations {
public:
    // Null while the records are on this computer, the reverse of the backups' target; invite and
    // join then fail as unavailable.
    void setTarget(Invitations *target) { m_target = target; }

    QCoro::Task<Sent> invite(QString churchId, QString email) override
    {
        if (!m_target)
            throw none();
        auto run = m_target->invite(std::move(churchId), std::move(email));
        co_return co_await run;
    }
    QCoro::Task<void> join(WriteBatch batch, QString code) override
    {
        if (!m_target)
            throw none();
        auto run = m_target->join(std::move(batch), std::move(code));
        co_await run;
    }

private:
    static Error none()
    {
        return Error::service(codes::Unavailable,
                              QStringLiteral("Invitations are kept by a team server; the records are on this computer."));
    }

    Invitations *m_target = nullptr;
};

// ---- the places --------------------------------------------------------------

struct AppPlatform::Place {
    // This computer.
    std::unique_ptr<DocumentStore> embeddedStore;
    // Points into embeddedStore and is not owned; null for a team server, which is how
    // SwitchingBackups tells the two apart.
    StoreBackups *backups = nullptr; // the embedded store's
    std::unique_ptr<Identity> localIdentity;
    // A team server.
    std::shared_ptr<remote::RemoteConnection> connection;
    std::unique_ptr<remote::RemoteStore> remoteStore;
    std::unique_ptr<remote::RemoteIdentity> remoteIdentity;
    std::unique_ptr<remote::RemoteInvitations> remoteInvitations;
    // The signed-in user's records, on this computer.
    std::unique_ptr<remote::ReplicaStore> replica;
    // Empty exactly when no replica is open. followUser compares it with the reported user to see
    // whether anything changed.
    QString replicaUid;
    QString replicaFolder;
    // The user asked to sign out (the records go with him, writes still
    // waiting included); otherwise the server ended the session.
    bool signOutAsked = false;
    Subscription user; // follows the signed-in user

    // For a team server this is the replica while one is open, otherwise the server directly: when
    // signed out, or when the replica could not be opened.
    DocumentStore *store() const
    {
        if (embeddedStore)
            return embeddedStore.get();
        return replica ? static_cast<DocumentStore *>(replica.get()) : remoteStore.get();
    }
    Identity *identity() const
    {
        return localIdentity ? localIdentity.get() : static_cast<Identity *>(remoteIdentity.get());
    }
    // The subscription is cancelled before anything is released, so that no change of user reaches
    // followUser with a half-dismantled place. Resetting the connection only gives up this place's
    // share of it.
    ~Place()
    {
        // Users of the store go first, the store last.
        user.cancel();
        localIdentity.reset();
        remoteIdentity.reset();
        remoteInvitations.reset();
        replica.reset();
        remoteStore.reset();
        connection.reset();
        embeddedStore.reset();
    }
};

// The hash gives a file name of fixed length without characters a file system might reject. The
// first 32 hex digits are kept, 128 of the 256 bits. The name depends on the exact text of the
// address, so changing how addresses are written would orphan the saved sessions.
QString AppPlatform::sessionFile(const DeploymentConfig &config, const QUrl &server)
{
    const QByteArray key = QCryptographicHash::hash(server.toString().toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(config.resolvedDataDir()).filePath(QStringLiteral("team-sessions/") + QString::fromLatin1(key.left(32))
                                                   + QStringLiteral(".session"));
}

QString AppPlatform::replicaFolder(const DeploymentConfig &config, const QUrl &server, const QString &uid)
{
    // The line break keeps the two parts distinct: without it "ab" with "c" and "a" with "bc"
    // would hash alike.
    const QByteArray key =
        QCryptographicHash::hash((server.toString() + u'\n' + uid).toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(config.resolvedDataDir()).filePath(QStringLiteral("team-replicas/") + QString::fromLatin1(key.left(32)));
}

// Called by openPlace for a saved session and then at each report from the place's identity. It
// closes the last user's replica first and opens the new user's after, so a direct change from one
// user to another passes through both halves.
void AppPlatform::followUser(Place *place, const std::optional<User> &user)
{
    const QString uid = user ? user->uid : QString();
    // A repeated report changes nothing. After a failed open replicaUid is still empty, so another
    // report of the same user tries again.
    if (uid == place->replicaUid)
        return;
    // False while openPlace is still building the place; usePlace then sets the store's target and
    // emits the signal itself.
    const bool current = m_place.get() == place;
    if (place->replica) {
        // Signed out (the session ended, or another user): what this user
        // could read (members' names, addresses, pastoral notes) leaves the
        // computer with him. Unless the server ended the session while his
        // writes still wait to go up: then the folder stays, for him alone,
        // and the writes go up at his next sign-in on this server.
        const bool keep = !place->signOutAsked && place->replica->mayHaveWaiting();
        // Must come before the reset below: it ends the app's listens while the replica still
        // exists and leaves the store with a live target.
        if (current)
            m_store->setTarget(place->remoteStore.get());
        // Closed before its folder is deleted or left, so that nothing is still using the files
        // there.
        place->replica.reset();
        if (keep)
            qInfo("Signed out with changes not yet on the team server; they are kept for the next sign-in.");
        else
            QDir(place->replicaFolder).removeRecursively();
        place->replicaFolder.clear();
        place->replicaUid.clear();
    }
    // Cleared after every change of user, so that a sign-out asked for in one session is not
    // counted against the next.
    place->signOutAsked = false;
    if (!uid.isEmpty()) {
        const QString folder = replicaFolder(m_config, place->connection->url(), uid);
        // Makes the common parent private: other users cannot enter a 0700 folder, whatever the
        // modes of what lies in it.
        files::makePrivateFolder(QFileInfo(folder).absolutePath());
        try {
            place->replica = remote::ReplicaStore::open(folder, place->connection, m_clock.get());
        } catch (const Error &e) {
            // A damaged replica, or one from a newer version: kept aside as it
            // is, and made afresh from the server.
            const QString aside = folder + QStringLiteral(".set-aside-") + QString::number(m_clock->nowMicros() / 1000000);
            qWarning("The records kept on this computer could not be opened (%s); kept aside in %s and fetched again.",
                     qPrintable(e.message()), qPrintable(aside));
            // Moving the folder away frees its path, so the second open starts with no old files.
            QDir().rename(folder, aside);
            try {
                place->replica = remote::ReplicaStore::open(folder, place->connection, m_clock.get());
            } catch (const Error &again) {
                // Not fatal: with no replica the store stays on the server itself, and only the
                // local copy is lost.
                qWarning("The records cannot be kept on this computer: %s", qPrintable(again.message()));
            }
        }
        if (place->replica) {
            connect(place->replica.get(), &remote::ReplicaStore::statusChanged, this, &StoreLocation::syncChanged);
            connect(place->replica.get(), &remote::ReplicaStore::writesRefused, this,
                    [this](const QString &, const QString &text, const QString &record, const QString &written) {
                        // The signal's first argument is not used; the reason and the record go
                        // into the message, and what was written is passed on beside it.
                        emit writeRefused(QStringLiteral("Not saved on the team server: %1. %2").arg(record, text), written);
                    });
            place->replicaFolder = folder;
            place->replicaUid = uid;
            // Also ends listens the app made on the server's store before the replica was open.
            if (current)
                m_store->setTarget(place->replica.get());
        }
    }
    if (current)
        emit syncChanged();
}

StoreLocation::SyncState AppPlatform::syncState() const
{
    // Without a replica there is nothing to sync, and the base class gives the answer.
    if (!m_place->replica)
        return StoreLocation::syncState();
    switch (m_place->replica->syncState()) {
    case remote::ReplicaStore::SyncState::Synced:
        return SyncState::Synced;
    case remote::ReplicaStore::SyncState::Syncing:
        return SyncState::Syncing;
    // Leaves the switch for the return at the end, so that every path yields a value without a
    // default case.
    case remote::ReplicaStore::SyncState::Offline:
        break;
    }
    return SyncState::Offline;
}

// Not owned by the caller: the replica is destroyed at sign-out and on a move, so the pointer must
// not be kept across either.
remote::ReplicaStore *AppPlatform::replica() const { return m_place->replica.get(); }

int AppPlatform::waitingChanges() const { return m_place->replica ? m_place->replica->waitingCount() : 0; }

// An invalid QDateTime when there is no replica.
QDateTime AppPlatform::lastSynced() const { return m_place->replica ? m_place->replica->lastSynced() : QDateTime(); }

// Builds a place without touching the current one. An empty address means this computer, any other
// a team server. If opening throws, the half-built place is destroyed and the one in use stays.
std::unique_ptr<AppPlatform::Place> AppPlatform::openPlace(const QUrl &url)
{
    auto place = std::make_unique<Place>();
    if (url.isEmpty()) {
        auto store = EmbeddedStore::open(m_config.resolvedDataDir(), m_clock.get());
        // Taken while the pointer still has its concrete type; embeddedStore holds it as a plain
        // DocumentStore, which has no backup calls.
        place->backups = store.get();
        place->embeddedStore = std::move(store);
        place->localIdentity = std::make_unique<LocalIdentity>(m_config, *m_clock);
        return place;
    }
    files::makePrivateFolder(QFileInfo(sessionFile(m_config, url)).absolutePath());
    place->connection = std::make_shared<remote::RemoteConnection>(url);
    place->remoteStore = std::make_unique<remote::RemoteStore>(place->connection);
    place->remoteIdentity = std::make_unique<remote::RemoteIdentity>(place->connection, sessionFile(m_config, url));
    place->remoteInvitations = std::make_unique<remote::RemoteInvitations>(place->connection);
    connect(place->connection.get(), &remote::RemoteConnection::connectedChanged, this, &AppPlatform::onlineChanged);
    // A saved session opens onto its records at once, with no network.
    Place *raw = place.get();
    // Run before the connection opens, so the replica of a saved user is already the place's store
    // when usePlace asks for it.
    followUser(raw, place->remoteIdentity->currentUser());
    // The raw pointer is valid for as long as the listen: the place owns the subscription and
    // cancels it first when destroyed.
    place->user = place->remoteIdentity->onAuthStateChanged(this, [this, raw](const std::optional<User> &user) {
        followUser(raw, user);
    });
    // Opened last, once the listeners above are there to hear what it brings.
    place->connection->open();
    return place;
}

void AppPlatform::usePlace(std::unique_ptr<Place> place)
{
    // The store is switched before the identity, so that a listener told of the new user reads
    // from the new place. The old place is still alive here, as both setTarget calls cancel
    // listens on it.
    m_store->setTarget(place->store());
    m_identity->setTarget(place->identity());
    m_backups->setTarget(place->backups, place->connection ? place->connection->url() : QUrl());
    m_invitations->setTarget(place->remoteInvitations.get());
    // From here followUser counts the new place as current. On the first call, from open, there is
    // no old place and the parameter ends up null.
    std::swap(m_place, place);
    m_serverUrl = m_place->connection ? m_place->connection->url() : QUrl();
    emit syncChanged();
    // `place` (the one left) goes now, after everything points at the new one.
}

// The order matters: the clock comes first because the preferences and the place are given it, the
// preferences before the address is read from them, and the switching objects before usePlace sets
// their targets. An error from openPlace passes to the caller, and what was built so far is
// destroyed.
std::unique_ptr<AppPlatform> AppPlatform::open(const DeploymentConfig &config, Options options)
{
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<AppPlatform> p(new AppPlatform());
    p->m_config = config;
    p->m_checkTimeoutMs = options.checkTimeoutMs;
    p->m_clock = options.clock ? std::move(options.clock) : std::make_unique<SystemClock>();
    files::makePrivateFolder(config.resolvedDataDir());
    p->m_prefs = std::make_unique<FilePreferences>(config.resolvedPrefsDir(), p->m_clock.get());
    p->m_http = std::make_unique<QtHttpClient>(nullptr, config.httpMaxBodyBytes);
    p->m_launcher = options.launcher ? std::move(options.launcher) : std::make_unique<DesktopUrlLauncher>();
    p->m_clipboard = options.clipboard ? std::move(options.clipboard) : std::make_unique<SystemClipboard>();
    p->m_store = std::make_unique<SwitchingStore>();
    p->m_identity = std::make_unique<SwitchingIdentity>();
    p->m_backups = std::make_unique<SwitchingBackups>();
    p->m_invitations = std::make_unique<SwitchingInvitations>();
    // A raw pointer is enough because the platform owns the identity that holds this function.
    p->m_identity->beforeSignOut = [raw = p.get()] {
        if (raw->m_place)
            raw->m_place->signOutAsked = true;
    };

    // A kept address that no longer reads as one falls back to this computer.
    QUrl url;
    // An absent or empty preference leaves the address empty, which openPlace takes as this
    // computer.
    if (const auto kept = p->m_prefs->getString(QString::fromLatin1(PlaceKey)); kept && !kept->isEmpty()) {
        try {
            url = parseServerAddress(*kept);
        } catch (const Error &) {
        }
    }
    p->usePlace(p->openPlace(url));

    // These pointers stay valid for the platform's life: a move replaces the Place behind the
    // switching objects, not the objects themselves.
    p->m_services.config = &p->m_config;
    p->m_services.clock = p->m_clock.get();
    p->m_services.store = p->m_store.get();
    p->m_services.identity = p->m_identity.get();
    p->m_services.prefs = p->m_prefs.get();
    p->m_services.http = p->m_http.get();
    p->m_services.launcher = p->m_launcher.get();
    p->m_services.clipboard = p->m_clipboard.get();
    p->m_services.location = p.get();
    p->m_services.backups = p->m_backups.get();
    p->m_services.invitations = p->m_invitations.get();
    return p;
}

AppPlatform::~AppPlatform()
{
    // The place goes before the objects the app held. The clock is not reset here; as a member it
    // is destroyed after this body, so it outlives the place and the preferences that were given
    // it.
    m_place.reset();
    m_invitations.reset();
    m_backups.reset();
    m_identity.reset();
    m_store.reset();
    m_prefs.reset();
}

// With no connection the records are on this computer, which counts as online whatever the network
// does.
bool AppPlatform::isOnline() const
{
    // A connection the server sent away while signed out comes back by itself.
    return !m_place->connection || m_place->connection->isConnected() || m_place->connection->isResting();
}

// Tries the address on a connection of its own, leaving the current place alone. No member is read
// after the first suspension, and the probe belongs to the coroutine, so the check does not need
// the platform to outlive it.
QCoro::Task<void> AppPlatform::checkServer(QUrl url)
{
    const int timeoutMs = m_checkTimeoutMs;
    const QString name = displayName(url);
    auto probe = std::make_shared<remote::RemoteConnection>(url);
    probe->open();
    // Settled: connected, or refused (nothing listens there, or the name is
    // unknown); the limit is for an address that never answers at all.
    if (!probe->isConnected())
        co_await qCoro(probe.get(), &remote::RemoteConnection::settled, std::chrono::milliseconds(timeoutMs));
    // The wait ends alike on a connection, a refusal or the time limit (8000 ms by default), so
    // the outcome is read from the connection itself.
    if (!probe->isConnected())
        throw Error::service(codes::Unavailable,
                             QStringLiteral("No team server answered at %1. Check the address and that the server "
                                            "is running.")
                                 .arg(name));
    // Any well-formed answer shows a team server; an empty session is refused.
    try {
        auto call = probe->call(QStringLiteral("auth.resume"), QCborMap{{QStringLiteral("token"), QString()}});
        co_await call;
    } catch (const Error &e) {
        // This refusal is the expected answer to the empty token and passes the check. Other
        // errors are thrown on with their own code and the server's name added.
        if (e.code() != QLatin1String("unauthenticated"))
            throw Error::service(e.code(), QStringLiteral("The team server at %1 cannot serve now: %2").arg(name, e.message()));
    }
}

QCoro::Task<void> AppPlatform::moveTo(QUrl url)
{
    // Moving to the place already in use must not sign the user out.
    if (url == m_serverUrl)
        co_return;
    // The platform may be destroyed while the sign-out is awaited; no member may be touched
    // afterwards until this pointer is checked.
    QPointer<AppPlatform> self(this);
    try {
        // Goes through the switching identity, so it counts as asked for: writes still waiting do
        // not keep the replica's folder.
        auto out = m_identity->signOut();
        co_await out;
    } catch (const Error &) {
        // Signed out on this machine all the same.
    }
    if (!self)
        co_return;
    auto place = openPlace(url); // throws, and nothing changed
    const QString key = QString::fromLatin1(PlaceKey);
    // The preference changes in memory at once, but the disk is awaited last, so the switch and
    // its signals do not wait for it. A failed write therefore reaches the caller after the move
    // has taken effect.
    auto kept = url.isEmpty() ? m_prefs->remove(key) : m_prefs->setString(key, url.toString());
    usePlace(std::move(place));
    emit placeChanged();
    // isOnline now answers for another connection, or for none, without any connection having
    // changed.
    emit onlineChanged();
    co_await kept;
}

} // namespace corvane
