// What is particular to the embedded store: its file, its lock, durability.
#include "platform/clock.h"
#include "platform/store/embedded_store.h"
#include "platform/store/store_engine.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

constexpr auto ChildEnv = "CORVANE_STORE_TEST_CHILD";
constexpr int BatchSize = 500;

QString openError(const QString &folder)
{
    try {
        EmbeddedStore::open(folder);
    } catch (const Error &e) {
        return e.code() + u'|' + e.message();
    }
    return {};
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Child process modes, chosen by the environment: "hold:<dir>" keeps the store
// open until killed; "write:<dir>" commits batch after batch until killed.
int runChild(const QString &mode)
{
    const QString dir = mode.section(u':', 1);
    auto store = EmbeddedStore::open(dir);
    if (mode.startsWith(QLatin1String("hold:"))) {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(1);
    }
    const QString payload(2000, u'x');
    for (int batchNo = 0;; ++batchNo) {
        WriteBatch b;
        for (int i = 0; i < BatchSize; ++i)
            b.set(doc({"people", QStringLiteral("b%1-%2").arg(batchNo).arg(i)}),
                  {{"batch", batchNo}, {"i", i}, {"payload", payload}});
        QCoro::waitFor(store->commit(b));
        std::printf("committed %d\n", batchNo);
        std::fflush(stdout);
    }
}

} // namespace

class EmbeddedStoreTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void dataSurvivesReopening()
    {
        QTemporaryDir dir;
        {
            auto store = EmbeddedStore::open(dir.path());
            await(store->set(doc({"users", "u1"}), {{"name", "Ann"}, {"n", 1}}));
            WriteBatch b;
            for (int i = 0; i < 10; ++i)
                b.set(doc({"people", QString::number(i)}), {{"i", i}});
            await(store->commit(b));
        }
        auto store = EmbeddedStore::open(dir.path());
        QCOMPARE(await(store->get(doc({"users", "u1"}))).data["name"].toString(), QStringLiteral("Ann"));
        QCOMPARE(await(store->query(Query(collection({"people"})))).size(), size_t(10));
        QVERIFY(QFile::exists(dir.filePath("store.sqlite")));
    }

    void serverTimestampUsesTheStoreClock()
    {
        QTemporaryDir dir;
        FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0), Qt::UTC));
        auto store = EmbeddedStore::open(dir.path(), &clock);
        await(store->set(doc({"c", "d"}), {{"at", serverTimestamp()}}));
        const auto at = value::timestamp(await(store->get(doc({"c", "d"}))).data["at"]);
        QVERIFY(at);
        QCOMPARE(at->micros, clock.nowMicros());
    }

    void memoryCopiesFollowTheListens()
    {
        QTemporaryDir dir;
        auto store = EmbeddedStore::open(dir.path());
        WriteBatch seed;
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < 10 * (c + 1); ++i)
                seed.set(doc({QStringLiteral("c%1").arg(c), QString::number(i)}), {{"i", i}});
        await(store->commit(seed));
        QCOMPARE(await(store->cacheStats()).collections, 0);

        // Two listens on one collection: its copy stays until the last ends.
        QObject context;
        int deliveries = 0;
        auto count = [&](const QuerySnapshot &) { ++deliveries; };
        Subscription first = store->listen(Query(collection({"c0"})), &context, count);
        Subscription second = store->listen(Query(collection({"c0"})).orderBy("i"), &context, count);
        QVERIFY(spinUntil([&] { return deliveries == 2; }));
        QCOMPARE(await(store->cacheStats()).documents, size_t(10));
        first.cancel();
        QCOMPARE(await(store->cacheStats()).documents, size_t(10));
        second.cancel();
        QCOMPARE(await(store->cacheStats()).collections, 0);
        // A listen whose context is destroyed ends then, before its owner lets go.
        Subscription orphan;
        {
            QObject gone;
            orphan = store->listen(Query(collection({"c1"})), &gone, count);
            QVERIFY(spinUntil([&] { return deliveries == 3; }));
            QCOMPARE(await(store->cacheStats()).collections, 1);
        }
        QCOMPARE(await(store->cacheStats()).collections, 0);
        orphan.cancel();

        // One-time reads keep only the few collections read last.
        for (int c = 0; c < 6; ++c)
            QCOMPARE(await(store->query(Query(collection({QStringLiteral("c%1").arg(c)})))).size(),
                     size_t(10 * (c + 1)));
        const auto stats = await(store->cacheStats());
        QCOMPARE(stats.collections, StoreEngine::IdleCollections);
        QCOMPARE(stats.documents, size_t(30 + 40 + 50 + 60));
        // A collection past the document budget stays only while read last.
        for (int from = 0; from < int(StoreEngine::IdleDocuments) + 100; from += 500) {
            WriteBatch b;
            for (int i = from; i < from + 500; ++i)
                b.set(doc({"big", QString::number(i)}), {{"i", i}});
            await(store->commit(b));
        }
        QVERIFY(await(store->query(Query(collection({"big"})))).size() > StoreEngine::IdleDocuments);
        QVERIFY(await(store->cacheStats()).documents > StoreEngine::IdleDocuments);
        await(store->query(Query(collection({"c4"}))));
        await(store->query(Query(collection({"c5"}))));
        QVERIFY(await(store->cacheStats()).documents <= StoreEngine::IdleDocuments);
        // Writes to a kept copy are seen by the next read.
        await(store->remove(doc({"c5", "0"})));
        QCOMPARE(await(store->query(Query(collection({"c5"})))).size(), size_t(59));
        // A listen's end drops a copy that one-time reads had kept too.
        Subscription third = store->listen(Query(collection({"c5"})), &context, count);
        QVERIFY(spinUntil([&] { return deliveries == 4; }));
        third.cancel();
        QCOMPARE(await(store->cacheStats()).documents, size_t(50));
    }

    void writeAheadLogIsCutBackAfterCheckpoints()
    {
        QTemporaryDir dir;
        auto store = EmbeddedStore::open(dir.path());
        const QString wal = dir.filePath("store.sqlite-wal");
        // About 5 MB in one commit: the log grows past it.
        WriteBatch big;
        for (int i = 0; i < 500; ++i)
            big.set(doc({"people", QString::number(i)}), {{"payload", QString(10000, QChar(u'a' + i % 26))}});
        await(store->commit(big));
        QVERIFY2(QFileInfo(wal).size() > 4 * 1024 * 1024, qPrintable(QString::number(QFileInfo(wal).size())));
        // The next commits start the log afresh, no longer than the limit.
        for (int i = 0; i < 3; ++i)
            await(store->set(doc({"users", "u1"}), {{"n", i}}));
        QVERIFY2(QFileInfo(wal).size() <= StoreEngine::JournalSizeLimit + 64 * 1024,
                 qPrintable(QString::number(QFileInfo(wal).size())));
        QCOMPARE(await(store->query(Query(collection({"people"})))).size(), size_t(500));
    }

    void foreignOrDamagedFilesAreRefusedAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text file") << "text";
        QTest::newRow("other sqlite database") << "foreign";
        QTest::newRow("damaged store") << "damaged";
    }

    void foreignOrDamagedFilesAreRefusedAndLeftAlone()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.sqlite");
        if (kind == "text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("name,email\nAnn,ann@example.org\n");
        } else if (kind == "foreign") {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            {
                auto store = EmbeddedStore::open(dir.path());
                WriteBatch b;
                for (int i = 0; i < 400; ++i)
                    b.set(doc({"people", QString::number(i)}), {{"payload", QString(500, u'p')}});
                await(store->commit(b));
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.size() > 8 * 4096);
            f.seek(3 * 4096);
            f.write(QByteArray(4 * 4096, '\xA5'));
        }
        const QByteArray before = fileHash(path);
        const QString err = openError(dir.path());
        QVERIFY2(err.startsWith(QLatin1String("data-loss|")), qPrintable(err));
        QVERIFY2(err.contains(path), qPrintable(err));
        QCOMPARE(fileHash(path), before);
        if (kind != "damaged") {
            QVERIFY(!QFile::exists(path + "-wal"));
        }
        // The lock was released: a second try gives the same answer, not "in use".
        QVERIFY(openError(dir.path()).startsWith(QLatin1String("data-loss|")));
    }

    void oneOwnerAtATime()
    {
        QTemporaryDir dir;
        {
            auto first = EmbeddedStore::open(dir.path());
            const QString err = openError(dir.path());
            QVERIFY2(err.startsWith(QLatin1String("failed-precondition|")), qPrintable(err));
            QVERIFY(err.contains(QLatin1String("already in use")));
        }
        QCOMPARE(openError(dir.path()), QString()); // free again once closed

        // Another process holds it.
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(ChildEnv, "hold:" + dir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        QVERIFY(openError(dir.path()).startsWith(QLatin1String("failed-precondition|")));
        child.kill();
        child.waitForFinished();
        // A lock left by a killed process does not keep the store shut.
        QCOMPARE(openError(dir.path()), QString());
    }

    void batchIsAllOrNothingWhenTheProcessIsKilled()
    {
        auto *rng = QRandomGenerator::global();
        for (int round = 0; round < 4; ++round) {
            QTemporaryDir dir;
            QProcess child;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert(ChildEnv, "write:" + dir.path());
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForStarted());
            // Let a few batches land, then kill at a random moment.
            QVERIFY(spinUntil([&] { return child.readAllStandardOutput().contains("committed 1"); }, 20000));
            QTest::qWait(int(rng->bounded(5, 80)));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());

            auto store = EmbeddedStore::open(dir.path());
            const auto all = await(store->query(Query(collection({"people"}))));
            QMap<qint64, int> perBatch;
            for (const auto &d : all.docs)
                ++perBatch[d.data["batch"].toLongLong()];
            QVERIFY(perBatch.size() >= 2);
            for (auto it = perBatch.cbegin(); it != perBatch.cend(); ++it)
                QVERIFY2(it.value() == BatchSize,
                         qPrintable(QStringLiteral("batch %1 has %2 documents").arg(it.key()).arg(it.value())));
            // The batches that landed are the first ones, without gaps.
            QCOMPARE(perBatch.lastKey(), qint64(perBatch.size() - 1));
        }
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString childMode = qEnvironmentVariable(ChildEnv);
    if (!childMode.isEmpty())
        return runChild(childMode);
    EmbeddedStoreTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_embedded_store.moc"
