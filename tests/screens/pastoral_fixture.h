#pragma once
// What the follow-up and shepherding log tests share: the app shell on a real
// embedded platform in a temporary folder (fixed clock at 2026-12-15 09:00
// Chicago time), a signed-in account in a church, its people, and a way to
// make the real store refuse writes.

#include "records/church_session.h"
#include "corvane_app.h"
#include "platform/store/embedded_store.h"
#include "services/people_directory.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

namespace corvane::test {

class PastoralHarness {
public:
    static constexpr auto Church = "grace";

    PastoralHarness()
    {
        app = CorvaneApp::install(&engine, f.services());
        uid = f.createAccount(QStringLiteral("elder@grace.org"));
        app->session()->setChurch(uid, QString::fromLatin1(Church));
        notices = std::make_unique<QSignalSpy>(app, &CorvaneApp::noticeRequested);
    }
    ~PastoralHarness() { app->finishPendingWrites(std::chrono::seconds(5)); }

    DocumentStore *store() const { return f.services().store; }

    void addPerson(const QString &docId, const QString &name)
    {
        await(store()->set(doc({"churches", Church, "people", docId}), {{"name", name}, {"personId", docId}}));
    }
    // Waits until the shell's directory lists `count` people.
    void waitForPeople(int count)
    {
        QVERIFY2(spinUntil([&] { return app->people()->count() == count; }), "the people directory caught up");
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
    QString lastNotice() const { return notices->isEmpty() ? QString() : notices->last().at(0).toString(); }

    // Makes the store refuse every write to documents whose collection path
    // matches `collectionLike` (an SQL LIKE pattern): a real failure of the
    // real engine, with its own text.
    void refuseWrites(const QString &collectionLike)
    {
        const QByteArray l = collectionLike.toUtf8();
        runSql("CREATE TRIGGER refuse_insert BEFORE INSERT ON docs WHEN NEW.coll LIKE '" + l
               + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;"
                 "CREATE TRIGGER refuse_update BEFORE UPDATE ON docs WHEN NEW.coll LIKE '"
               + l
               + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;"
                 "CREATE TRIGGER refuse_delete BEFORE DELETE ON docs WHEN OLD.coll LIKE '"
               + l + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;");
    }
    void allowWrites()
    {
        runSql("DROP TRIGGER IF EXISTS refuse_insert; DROP TRIGGER IF EXISTS refuse_update;"
               "DROP TRIGGER IF EXISTS refuse_delete;");
    }

    PlatformFixture f;
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
    QString uid;
    std::unique_ptr<QSignalSpy> notices;

private:
    void runSql(const QByteArray &sql)
    {
        const QString why = execStoreSql(store(), sql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

} // namespace corvane::test
