/*
 * Builds the app once per test and lets the test set the scene through the store and the sheet
 * server, then read the outcome back from the store. The constructor signs the user in and sets
 * the church but writes no role, so a test that needs one calls setRole() before it opens a
 * screen. setRole() and configureSheet() write straight to the documents, and an open screen may
 * still hold what it read earlier. Calls that go to the store wait for their answer, so the next
 * line of a test can count on it.
 */
#pragma once

// A whole app for the People tests: the embedded platform in a temporary
// folder, a signed-in local account, the app shell on a QML engine, a church in
// the scope, and a sheet server on 127.0.0.1 that the deployment points at.

#include "records/church_session.h"
#include "corvane_app.h"
#include "platform/registry/platform.h"
#include "records/store_paths.h"
#include "support/recording_launcher.h"
#include "support/sheet_server.h"
#include "support/test_support.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>

namespace corvane::test {

class PeopleFixture {
public:
    static constexpr auto Church = "grace";
    static constexpr auto SheetPath = "/spreadsheets/d/sheet-1/export?format=csv&gid=7";

    explicit PeopleFixture(const QString &email = QStringLiteral("admin@grace.org"),
                           const QDateTime &now = QDateTime(QDate(2024, 3, 5), QTime(9, 7)))
    {
        DeploymentConfig config;
        config.dataDir = dir.filePath(QStringLiteral("data"));
        config.prefsDir = dir.filePath(QStringLiteral("prefs"));
        config.sheetsBaseUrl = server.baseUrl().toString();
        config.mapSearchBaseUrl = QStringLiteral("https://maps.example.test");
        // The lowest cost libsodium allows for password hashing, so that creating an account in
        // every fixture stays quick.
        config.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
        config.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
        // The platform takes ownership of the clock, launcher and clipboard. The plain pointers
        // are taken before the move and are valid only as long as the platform lives.
        auto clockOwned = std::make_unique<FixedClock>(now);
        clock = clockOwned.get();
        auto launcherOwned = std::make_unique<RecordingLauncher>();
        launcher = launcherOwned.get();
        auto clipboardOwned = std::make_unique<RecordingClipboard>();
        clipboard = clipboardOwned.get();
        platform = EmbeddedPlatform::open(config, std::move(clockOwned), std::move(launcherOwned),
                                          std::move(clipboardOwned));
        user = await(platform->services().identity->createAccount(email, QStringLiteral("secret-pass")));
        app = CorvaneApp::install(&engine, platform->services());
        app->session()->setChurch(user.uid, QString::fromLatin1(Church));
    }

    // The app preferences' saves end before the platform goes, as at quit.
    ~PeopleFixture() { app->finishPendingWrites(std::chrono::seconds(5)); }

    DocumentStore *store() const { return platform->services().store; }

    void setRole(const QString &role)
    {
        // A merge leaves the other fields of the member document as they are.
        await(store()->setMerge(StorePaths::member(Church, user.uid), {{"role", role}}));
    }
    // The parameters are variants so that a test can also store values of another type than the
    // usual text and number.
    void configureSheet(const QVariant &sheetId = QStringLiteral("sheet-1"), const QVariant &gid = qint64(7))
    {
        await(store()->setMerge(StorePaths::peopleConfig(Church), {{"sheetId", sheetId}, {"gid", gid}}));
    }
    void serveSheet(const QByteArray &csv, const QByteArray &contentType = "text/csv; charset=utf-8")
    {
        // The route is the path with its query, so it answers only for the default sheet-1 and gid
        // 7 of configureSheet().
        server.setRoute(QString::fromLatin1(SheetPath), SheetReply::csv(csv, contentType));
    }
    void serve(SheetReply reply) { server.setRoute(QString::fromLatin1(SheetPath), std::move(reply)); }

    CollectionRef people() const { return collection({"churches", Church, "people"}); }
    // Document id -> data of every person record.
    QMap<QString, QVariantMap> peopleDocs() const
    {
        QMap<QString, QVariantMap> out;
        for (const DocumentSnapshot &d : await(store()->query(Query(people()))).docs)
            out.insert(d.id(), d.data);
        return out;
    }

    // Members are destroyed in reverse order: the engine goes before the platform, and the folder
    // last, after everything that keeps files in it.
    QTemporaryDir dir;
    SheetServer server;
    FixedClock *clock = nullptr;
    RecordingLauncher *launcher = nullptr;
    RecordingClipboard *clipboard = nullptr;
    std::unique_ptr<EmbeddedPlatform> platform;
    User user;
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
};

} // namespace corvane::test
