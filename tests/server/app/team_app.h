#pragma once
// One app instance as a person runs it, for the team server tests: its own
// data and preference folders, the app's platform (AppPlatform), the app shell
// on a QML engine and the sign-in gate, which keeps the app scope in step
// with the account and its profile record as the real window does.

#include "../server_harness.h"
#include "auth_gate.h"
#include "corvane_app.h"
#include "records/church_session.h"
#include "platform/registry/app_platform.h"
#include "platform/remote/replica_store.h"
#include "support/test_support.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace corvane::test {

inline const QString TeamPassword = QStringLiteral("correct horse battery");

class TeamApp {
public:
    // On this computer, or on the team server at `serverUrl` (moved there as
    // a person would, before the window opens).
    explicit TeamApp(const QString &serverUrl = {}, const QString &sheetsBaseUrl = {})
    {
        config.dataDir = dir.filePath(QStringLiteral("data"));
        config.prefsDir = dir.filePath(QStringLiteral("prefs"));
        if (!sheetsBaseUrl.isEmpty())
            config.sheetsBaseUrl = sheetsBaseUrl;
        AppPlatform::Options options;
        // Far above any answer: an address where nothing listens must be
        // refused at once, not when this runs out.
        options.checkTimeoutMs = 60000;
        platform = AppPlatform::open(config, std::move(options));
        if (!serverUrl.isEmpty()) {
            await(platform->moveTo(QUrl(serverUrl)));
            if (!spinUntil([&] { return platform->isOnline(); }, 10000))
                QTest::qFail("the app did not reach the team server", __FILE__, __LINE__);
        }
        app = CorvaneApp::install(&engine, platform->services());
        notices = std::make_unique<QSignalSpy>(app, &CorvaneApp::noticeRequested);
        gate.start(app);
    }
    ~TeamApp() { app->finishPendingWrites(std::chrono::seconds(5)); }

    DocumentStore *store() const { return platform->services().store; }
    Identity *identity() const { return platform->services().identity; }
    QString uid() const { return app->session()->uid(); }
    QString churchId() const { return app->session()->churchId(); }

    // A new account, signed in; returns once the gate has set the scope.
    QString signUp(const QString &email)
    {
        const QString id = await(identity()->createAccount(email, TeamPassword), std::chrono::seconds(30)).uid;
        waitForScope(id);
        return id;
    }
    QString signIn(const QString &email)
    {
        const QString id = await(identity()->signIn(email, TeamPassword), std::chrono::seconds(30)).uid;
        waitForScope(id);
        return id;
    }
    void signOut()
    {
        await(identity()->signOut());
        QVERIFY2(spinUntil([&] { return !app->session()->isSet(); }, 10000), "the gate cleared the scope");
    }
    void waitForScope(const QString &id)
    {
        QVERIFY2(spinUntil([&] { return app->session()->uid() == id; }, 15000), "the gate set the scope");
    }
    // Until every write made here is on the server and the records hold
    // what it had then.
    bool synced(int timeoutMs = 15000)
    {
        return spinUntil([&] {
            return platform->syncState() == StoreLocation::SyncState::Synced && platform->waitingChanges() == 0;
        }, timeoutMs);
    }
    // The writes the server refused on this machine.
    std::vector<remote::RefusedWrite> refused() const
    {
        return platform->replica() ? await(platform->replica()->refusedWrites()) : std::vector<remote::RefusedWrite>();
    }
    QString lastNotice() const { return notices->isEmpty() ? QString() : notices->last().at(0).toString(); }

    QTemporaryDir dir;
    DeploymentConfig config;
    std::unique_ptr<AppPlatform> platform;
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
    std::unique_ptr<QSignalSpy> notices;
    AuthGate gate;
};

} // namespace corvane::test
