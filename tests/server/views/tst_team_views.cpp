// The app's views on a team server: every tst_*.qml in this folder, run by Qt
// Quick Test against a corvane-server on a real, throwaway PostgreSQL. Each
// file's engine gets the app on its own machine (data and preference folders
// of its own), moved to that server as a person would; `TestPlatform` reaches
// the server as an admin of the church "grace" (AppTestCase.qml of the view
// tests loads the app through it).
#include "../server_harness.h"
#include "support/test_support.h"

#include "corvane_app.h"
#include "platform/registry/app_platform.h"
#include "platform/remote/remote_invitations.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>
#include <vector>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Church = QStringLiteral("grace");

// The server and its church, shared by every file.
struct Team {
    PgCluster pg;
    std::unique_ptr<server::Server> server;
    std::shared_ptr<remote::RemoteConnection> admin;
    std::unique_ptr<remote::RemoteStore> store;
    std::unique_ptr<remote::RemoteInvitations> invitations;

    bool start()
    {
        if (!pg.start() || !pg.createDatabase(QStringLiteral("corvane")))
            return false;
        server = startServer(pg.conninfo(QStringLiteral("corvane")));
        admin = connectTo(server->url());
        store = std::make_unique<remote::RemoteStore>(admin);
        invitations = std::make_unique<remote::RemoteInvitations>(admin);
        const QString uid = signUp(*admin, QStringLiteral("ann@grace.org"));
        WriteBatch batch;
        batch.create(doc({"churches", Church}),
                     {{"name", "Grace Chapel"}, {"createdAt", serverTimestamp()}, {"createdBy", uid}});
        batch.set(doc({"churches", Church, "members", uid}),
                  {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Ann Admin"},
                   {"joinedAt", serverTimestamp()}, {"updatedAt", serverTimestamp()}},
                  true);
        await(store->commit(std::move(batch)));
        await(store->setMerge(doc({"users", uid}), {{"email", "ann@grace.org"}, {"name", "Ann Admin"}, {"churchId", Church}}));
        return true;
    }
};

} // namespace

// What a view test may ask of the machine and of the server. Calls are
// synchronous; a failure is thrown into QML as an Error.
class TeamTestPlatform : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUrl rootUrl READ rootUrl CONSTANT)
public:
    TeamTestPlatform(Team *team, AppPlatform *platform, QQmlEngine *engine)
        : QObject(engine), m_team(team), m_platform(platform), m_engine(engine)
    {
    }

    QUrl rootUrl() const { return CorvaneApp::rootUrl(); }

    // The admin invites the address; the code they are given (this server
    // sends no mail).
    Q_INVOKABLE QString invite(const QString &email)
    {
        try {
            return await(m_team->invitations->invite(Church, email)).code;
        } catch (const std::exception &e) {
            m_engine->throwError(QString::fromUtf8(e.what()));
            return {};
        }
    }
    // The uid signed in on the app's machine, or "".
    Q_INVOKABLE QString currentUid() const
    {
        const auto user = m_platform->services().identity->currentUser();
        return user ? user->uid : QString();
    }
    // The role in the church's membership record of `uid`, as the admin
    // reads it; "" without one.
    Q_INVOKABLE QString memberRole(const QString &uid)
    {
        const DocumentSnapshot s = await(m_team->store->get(doc({"churches", Church, "members", uid})));
        return s.data.value(QStringLiteral("role")).toString();
    }
    // Whether an invitation for the address is still there.
    Q_INVOKABLE bool invited(const QString &email)
    {
        return await(m_team->store->get(doc({"churches", Church, "invites", email.toLower()}))).exists;
    }
    // The team server stopped, and started again on the same port (the
    // same database): the app meanwhile is offline.
    Q_INVOKABLE void stopServer()
    {
        m_port = m_team->server->port();
        m_team->server.reset();
    }
    Q_INVOKABLE void startServer()
    {
        const quint16 port = m_port;
        m_team->server = corvane::test::startServer(m_team->pg.conninfo(QStringLiteral("corvane")),
                                                    [port](server::ServerConfig &c) { c.port = port; });
    }
    // A shepherding log entry of the signed-in user, written on the app's
    // machine as a screen writes it.
    Q_INVOKABLE void writeOwnLogEntry(const QString &id, const QString &note)
    {
        await(m_platform->services().store->set(doc({"users", currentUid(), "shepherding_logs", id}),
                                                {{"note", note}}));
    }
    Q_INVOKABLE QString ownLogEntry(const QString &id)
    {
        return await(m_platform->services().store->get(doc({"users", currentUid(), "shepherding_logs", id})))
            .data.value(QStringLiteral("note"))
            .toString();
    }
    // Changes made on the app's machine that the server does not have yet.
    Q_INVOKABLE int waitingChanges() const { return m_platform->waitingChanges(); }
    Q_INVOKABLE bool online() const { return m_platform->isOnline(); }
    // The team server as the app names it ("host:port").
    Q_INVOKABLE QString serverName() const { return StoreLocation::displayName(m_platform->serverUrl()); }

    Q_INVOKABLE void signOut()
    {
        if (m_platform->services().identity->currentUser())
            await(m_platform->services().identity->signOut());
    }

private:
    Team *m_team;
    AppPlatform *m_platform;
    QQmlEngine *m_engine;
    quint16 m_port = 0;
};

class TeamViewSetup : public QObject {
    Q_OBJECT
public:
    TeamViewSetup() { QStandardPaths::setTestModeEnabled(true); }

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QGuiApplication::setFont(QFont(QStringLiteral("Roboto"), 10));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        if (!m_team) {
            m_team = std::make_unique<Team>();
            if (!m_team->start())
                qFatal("the team server did not start: %s", qPrintable(m_team->pg.failure()));
        }
        // A machine of its own, on the team server; it outlives the engine.
        auto machine = std::make_unique<Machine>();
        machine->config.dataDir = machine->dir.filePath(QStringLiteral("data"));
        machine->config.prefsDir = machine->dir.filePath(QStringLiteral("prefs"));
        machine->platform = AppPlatform::open(machine->config);
        await(machine->platform->moveTo(QUrl(m_team->server->url())));
        if (!spinUntil([&] { return machine->platform->isOnline(); }, 10000))
            qFatal("the app did not reach the team server");
        CorvaneApp::install(engine, machine->platform->services());
        auto *helper = new TeamTestPlatform(m_team.get(), machine->platform.get(), engine);
        engine->rootContext()->setContextProperty(QStringLiteral("TestPlatform"), helper);
        m_machines.push_back(std::move(machine));
    }

    void cleanupTestCase()
    {
        m_machines.clear();
        m_team.reset();
    }

private:
    struct Machine {
        QTemporaryDir dir;
        DeploymentConfig config;
        std::unique_ptr<AppPlatform> platform;
    };
    std::unique_ptr<Team> m_team;
    std::vector<std::unique_ptr<Machine>> m_machines;
};

QUICK_TEST_MAIN_WITH_SETUP(team_views, TeamViewSetup)

#include "tst_team_views.moc"
