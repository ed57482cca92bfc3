#include "auth_gate.h"

#include "records/church_session.h"
#include "common/text.h"
#include "corvane_app.h"
#include "services/auth_service.h"
#include "records/store_paths.h"
#include "records/member_records.h"
#include "records/user_records.h"

#include <QPointer>
#include <QTimer>

namespace corvane {

namespace {
const QString SeenSignedOutKey = QStringLiteral("seen_signed_out_state_v1");
const QString MigrationDoneKey = QStringLiteral("profile_reauth_migration_v1_done");

void markMigrationDone(Preferences *prefs)
{
    if (prefs->getBool(MigrationDoneKey).value_or(false))
        return;
    // The value is in memory at once; the file write finishes on its own.
    prefs->setBool(MigrationDoneKey, true);
}

// Runs fn after the frame that shows the new state: the next turn of the event
// loop, never while the views are being built.
template<typename Fn>
void afterFrame(QObject *context, Fn fn)
{
    QTimer::singleShot(0, context, std::move(fn));
}
} // namespace

AuthGate::AuthGate(QObject *parent) : QObject(parent) {}
AuthGate::~AuthGate() = default;

void AuthGate::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void AuthGate::start(CorvaneApp *app)
{
    m_app = app;
    AuthService auth(app->services().identity);
    m_authListen = auth.authStateChanges(this, [this](const std::optional<User> &user) { onUser(user); });
}

void AuthGate::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void AuthGate::onUser(const std::optional<User> &user)
{
    const quint64 generation = ++m_generation;
    const bool firstDelivery = !m_delivered;
    m_delivered = true;
    QObject::disconnect(m_profileListen);
    if (!user) {
        // The forced sign-out is for sessions that predate the profile
        // migration. Starting with nobody signed in, there is no such session:
        // an account made or signed in from here on is never signed out by it.
        if (firstDelivery)
            markMigrationDone(m_app->services().prefs);
        const bool wasSignedIn = m_phase != Phase::WaitingForIdentity && m_phase != Phase::SignedOut;
        setPhase(Phase::SignedOut);
        // Screens opened over the signed-in root belong to that session.
        if (wasSignedIn)
            m_app->popToRoot();
        afterFrame(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_app->services().prefs->setBool(SeenSignedOutKey, true);
            m_app->session()->clear();
        });
        return;
    }
    signedIn(*user, generation);
}

QCoro::Task<void> AuthGate::signedIn(User user, quint64 generation)
{
    QPointer<AuthGate> self(this);
    CorvaneApp *app = m_app;

    setPhase(Phase::Migrating);
    auto migration = runOneTimeProfileReauthMigration(app);
    co_await migration;
    if (!self || generation != m_generation)
        co_return;

    setPhase(Phase::Bootstrapping);
    // The delivered user is a snapshot taken at sign-in. A display name set
    // since then (account creation sets it right after signing in) is read
    // afresh, so the bootstrap does not write the stale, empty one over it.
    if (const std::optional<User> now = app->services().identity->currentUser(); now && now->uid == user.uid)
        user = *now;
    auto bootstrap = ensureUserProfileAndMembership(app, user);
    co_await bootstrap;
    if (!self || generation != m_generation)
        co_return;

    setPhase(Phase::WaitingForProfile);
    listenProfile(user.uid, generation);
}

// A plain function: lambdas inside coroutines must not capture parameters
// (GCC 12 miscompiles that).
void AuthGate::listenProfile(const QString &uid, quint64 generation)
{
    ChurchSession *session = m_app->session();
    m_profileListen = QObject::connect(session, &ChurchSession::profileRead, this,
                                       [this, session, uid, generation](const QString &readFor) {
                                           if (readFor == uid)
                                               onProfile(uid, session->profileChurchId(), generation);
                                       });
    session->listenProfile(uid);
}

void AuthGate::onProfile(const QString &uid, std::optional<QString> churchId, quint64 generation)
{
    if (generation != m_generation)
        return;
    const bool hasChurch = churchId && !churchId->isEmpty();
    setPhase(hasChurch ? Phase::Home : Phase::Settings);
    afterFrame(this, [this, uid, churchId, hasChurch, generation] {
        if (generation != m_generation)
            return;
        if (hasChurch)
            m_app->session()->setChurch(uid, *churchId);
        else
            m_app->session()->setUser(uid);
    });
}

QCoro::Task<void> AuthGate::runOneTimeProfileReauthMigration(CorvaneApp *app)
{
    try {
        Preferences *prefs = app->services().prefs;
        if (prefs->getBool(MigrationDoneKey).value_or(false))
            co_return;
        if (prefs->getBool(SeenSignedOutKey).value_or(false)) {
            auto done = prefs->setBool(MigrationDoneKey, true);
            co_await done;
            AuthService auth(app->services().identity);
            auto signOut = auth.signOut();
            co_await signOut;
            co_return;
        }
        auto done = prefs->setBool(MigrationDoneKey, true);
        co_await done;
    } catch (...) {
        // Not reported: the gate goes on as after success.
    }
}

QCoro::Task<void> AuthGate::ensureUserProfileAndMembership(CorvaneApp *app, User user)
{
    try {
        DocumentStore *store = app->services().store;
        const records::UserProfile profile = records::UserProfile::fromUser(user);
        auto write = records::writeUserProfile(store, profile);
        co_await write;

        auto read = store->get(StorePaths::user(user.uid));
        const DocumentSnapshot snap = co_await read;
        const QVariant church = snap.data.value(QStringLiteral("churchId"));
        const QString churchId =
            value::kindOf(church) == value::Kind::String ? trimText(church.toString()) : QString();
        if (churchId.isEmpty())
            co_return;
        auto member = records::writeMemberProfile(store, churchId, profile);
        co_await member;
    } catch (...) {
        // A failed bootstrap is not reported; the gate goes on.
    }
}

} // namespace corvane
