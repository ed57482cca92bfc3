// What is particular to the embedded store: its file, its lock, durability.
#include "platform/clock.h"
#include "platform/store/embedded_store.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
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
