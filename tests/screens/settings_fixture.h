#pragma once
// What the settings controller tests share: the app shell on a real embedded
// platform in a temporary folder, a screen state started on it, and a way to
// make the real store refuse writes.

#include "records/church_session.h"
#include "corvane_app.h"
#include "platform/store/embedded_store.h"
#include "screens/settings/settings_screen.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

namespace corvane::test {

class SettingsHarness {
public:
    // `configure` may change the deployment configuration before the app starts.
    explicit SettingsHarness(const std::function<void(DeploymentConfig &)> &configure = {})
    {
        if (configure) {
            configure(f.config());
            f.restart();
        }
        app = CorvaneApp::install(&engine, f.services());
        notices = std::make_unique<QSignalSpy>(app, &CorvaneApp::noticeRequested);
    }
    // The app preferences write in the background, and such a write must not
    // outlive the platform: finish them first, as the host does at quit.
    ~SettingsHarness() { app->finishPendingWrites(std::chrono::seconds(5)); }

    DocumentStore *store() const { return f.services().store; }
    Identity *identity() const { return f.services().identity; }

    // A new account, signed in, with this display name (none when empty).
    QString signUp(const QString &email, const QString &displayName = {})
    {
        const QString uid = f.createAccount(email);
        if (!displayName.isEmpty())
            await(identity()->updateDisplayName(displayName));
        return uid;
    }

    // The screen as it opens: started on the shell, its four start loads done.
    std::unique_ptr<SettingsScreenState> open()
    {
        auto s = std::make_unique<SettingsScreenState>();
        s->start(app);
        settle(*s);
        return s;
    }

    // Lets the start loads (or any load) finish.
    static void settle(SettingsScreenState &s)
    {
        QVERIFY(spinUntil([&] { return !s.opening() && !s.roles()->loading() && !s.church()->checkingRole(); }));
    }

    QVariantMap read(const DocumentRef &ref) { return await(store()->get(ref)).data; }
    bool exists(const DocumentRef &ref) { return await(store()->get(ref)).exists; }
    void write(const DocumentRef &ref, const QVariantMap &data) { await(store()->set(ref, data)); }

    QStringList noticeTexts() const
    {
        QStringList out;
        for (const QList<QVariant> &args : *notices)
            out.append(args.at(0).toString());
        return out;
    }

    // Makes the store refuse every write to documents whose collection path
    // matches `collectionLike` (an SQL LIKE pattern, e.g. "churches/%/members"):
    // a real failure of the real engine, with its own text.
    void refuseWrites(const QString &collectionLike) { runSql(triggerSql(collectionLike)); }
    void allowWrites() { runSql("DROP TRIGGER IF EXISTS refuse_insert; DROP TRIGGER IF EXISTS refuse_delete;"); }

    PlatformFixture f;
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
    std::unique_ptr<QSignalSpy> notices;

private:
    static QByteArray triggerSql(const QString &like)
    {
        const QByteArray l = like.toUtf8();
        return "CREATE TRIGGER refuse_insert BEFORE INSERT ON docs WHEN NEW.coll LIKE '" + l
               + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;"
                 "CREATE TRIGGER refuse_delete BEFORE DELETE ON docs WHEN OLD.coll LIKE '"
               + l + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;";
    }
    void runSql(const QByteArray &sql)
    {
        const QString why = execStoreSql(store(), sql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

} // namespace corvane::test
