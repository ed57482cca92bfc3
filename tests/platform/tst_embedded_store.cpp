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
#include <sys/stat.h>
#include <cstdio>

using namespace corvane;
using namespace corvane::test;

namespace {

// Names the variable through which a test tells a second run of this same executable to act as a
// child. main() looks at it before any test is built.
constexpr auto ChildEnv = "CORVANE_STORE_TEST_CHILD";
// Documents per batch, used both by the child that writes and by the test that counts what is
// left. Both must agree, or whole batches would look torn.
constexpr int BatchSize = 500;

// Turns the outcome of an open into text: "code|message" for an Error, a null string for success.
// The opened store is a temporary that goes at the end of its statement, so a successful call
// leaves the folder free for the next open.
QString openError(const QString &folder)
{
    try {
        EmbeddedStore::open(folder);
    } catch (const Error &e) {
        return e.code() + u'|' + e.message();
    }
    return {};
}

// Masks the file type out of st_mode and keeps the permission bits with setuid, setgid and sticky,
// so a stray special bit also shows. A path that cannot be read gives -1, which equals no expected
// mode.
int fileMode(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Returns an empty array when the file cannot be opened. Two missing files would therefore compare
// equal, which is why the test of the log and shared memory checks that each file exists first.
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
    // Takes everything after the first colon, so a path with colons of its own stays whole:
    // "hold:/tmp/a:b" gives "/tmp/a:b".
    const QString dir = mode.section(u':', 1);
    auto store = EmbeddedStore::open(dir);
    if (mode.startsWith(QLatin1String("hold:"))) {
        std::printf("ready\n");
        // Output to a pipe is buffered in blocks, so without the flush the waiting parent would
        // not see the line.
        std::fflush(stdout);
        // Never returns, which keeps the store object, and with it the lock, alive until the
        // process is killed.
        for (;;)
            QThread::sleep(1);
    }
    const QString payload(2000, u'x');
    // Every id carries its batch number, so no batch overwrites documents of an earlier one and
    // each complete batch adds exactly BatchSize documents.
    for (int batchNo = 0;; ++batchNo) {
        WriteBatch b;
        for (int i = 0; i < BatchSize; ++i)
            b.set(doc({"people", QStringLiteral("b%1-%2").arg(batchNo).arg(i)}),
                  {{"batch", batchNo}, {"i", i}, {"payload", payload}});
        // Blocks until the commit is finished, and only then is the batch reported. The parent
        // relies on this order: a batch it has read about must be found after the kill.
        QCoro::waitFor(store->commit(b));
        std::printf("committed %d\n", batchNo);
        std::fflush(stdout);
    }
}

} // namespace

// Tests of the store's files, lock and memory copies. Each works in temporary folders of its own,
// so none sees another's data, and a store is closed by letting its pointer leave a block. Tests
// that need a second process start this executable again with ChildEnv set.
class EmbeddedStoreTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test. It points QStandardPaths at test locations,
    // away from the user's own folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void dataSurvivesReopening()
    {
        QTemporaryDir dir;
        {
            // The block ends this store before the folder is opened again. While it lived, the
            // second open would be refused as already in use.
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

    // The sentinel must be replaced by the time of the clock given to open(). With a clock that
    // stands still the result can be compared to the exact microsecond. The clock is declared
    // before the store and so outlives it.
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

    // Follows cacheStats() through listens and one-time reads. Collection c0 has 10 documents, c1
    // has 20, up to 60 in c5, so a document total tells which collections are held in memory. The
    // steps build on each other: deliveries and kept copies carry over from one to the next.
    void memoryCopiesFollowTheListens()
    {
        QTemporaryDir dir;
        auto store = EmbeddedStore::open(dir.path());
        WriteBatch seed;
        for (int c = 0; c < 6; ++c)
            for (int i = 0; i < 10 * (c + 1); ++i)
                seed.set(doc({QStringLiteral("c%1").arg(c), QString::number(i)}), {{"i", i}});
        await(store->commit(seed));
        // Writing alone brings no collection into memory.
        QCOMPARE(await(store->cacheStats()).collections, 0);

        // Two listens on one collection: its copy stays until the last ends.
        QObject context;
        int deliveries = 0;
        auto count = [&](const QuerySnapshot &) { ++deliveries; };
        Subscription first = store->listen(Query(collection({"c0"})), &context, count);
        // A different query on the same collection. The total stays at 10 documents, not 20,
        // because both listens share one copy.
        Subscription second = store->listen(Query(collection({"c0"})).orderBy("i"), &context, count);
        // Each listen brings one first delivery. The counter is never reset, so the later listens
        // wait for 3 and then 4.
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
            // The subscription is declared outside the block and its context inside, so the
            // context goes first. The copy must be gone by then, and the late cancel() must do no
            // harm.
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
        // All six collections were read in order, and c2 to c5 remain: 30 + 40 + 50 + 60 = 180
        // documents.
        const auto stats = await(store->cacheStats());
        QCOMPARE(stats.collections, StoreEngine::IdleCollections);
        QCOMPARE(stats.documents, size_t(30 + 40 + 50 + 60));
        // A collection past the document budget stays only while read last.
        for (int from = 0; from < int(StoreEngine::IdleDocuments) + 100; from += 500) {
            // Written in steps of 500 until the collection has at least 100 documents more than
            // the budget. With a budget of 1000, for example, from would take the values 0, 500
            // and 1000, giving 1500 documents.
            WriteBatch b;
            for (int i = from; i < from + 500; ++i)
                b.set(doc({"big", QString::number(i)}), {{"i", i}});
            await(store->commit(b));
        }
        QVERIFY(await(store->query(Query(collection({"big"})))).size() > StoreEngine::IdleDocuments);
        // The collection read last is kept even though it exceeds the budget by itself.
        QVERIFY(await(store->cacheStats()).documents > StoreEngine::IdleDocuments);
        // Once other collections have been read, the big one is no longer the latest and has to
        // give way to the budget.
        await(store->query(Query(collection({"c4"}))));
        await(store->query(Query(collection({"c5"}))));
        QVERIFY(await(store->cacheStats()).documents <= StoreEngine::IdleDocuments);
        // Writes to a kept copy are seen by the next read.
        await(store->remove(doc({"c5", "0"})));
        // One of the 60 documents was removed after c5 had been read, so a stale copy would still
        // give 60.
        QCOMPARE(await(store->query(Query(collection({"c5"})))).size(), size_t(59));
        // A listen's end drops a copy that one-time reads had kept too.
        Subscription third = store->listen(Query(collection({"c5"})), &context, count);
        QVERIFY(spinUntil([&] { return deliveries == 4; }));
        third.cancel();
        // The 50 are c4 alone. The 59 of c5 went with the listen, although a one-time read had
        // kept them before it.
        QCOMPARE(await(store->cacheStats()).documents, size_t(50));
    }

    // SQLite by itself leaves the log at its greatest length after a checkpoint and writes it
    // again from the start. A shorter file therefore shows that it was cut. The store stays open
    // throughout, since closing the last connection would normally remove the log.
    void writeAheadLogIsCutBackAfterCheckpoints()
    {
        QTemporaryDir dir;
        auto store = EmbeddedStore::open(dir.path());
        const QString wal = dir.filePath("store.sqlite-wal");
        // About 5 MB in one commit: the log grows past it.
        WriteBatch big;
        // 500 documents of 10,000 characters make 5,000,000 bytes of payload, above the 4,194,304
        // checked below. The letter changes with the document: number 27 is filled with "b".
        for (int i = 0; i < 500; ++i)
            big.set(doc({"people", QString::number(i)}), {{"payload", QString(10000, QChar(u'a' + i % 26))}});
        await(store->commit(big));
        QVERIFY2(QFileInfo(wal).size() > 4 * 1024 * 1024, qPrintable(QString::number(QFileInfo(wal).size())));
        // The next commits start the log afresh, no longer than the limit.
        for (int i = 0; i < 3; ++i)
            await(store->set(doc({"users", "u1"}), {{"n", i}}));
        QVERIFY2(QFileInfo(wal).size() <= StoreEngine::JournalSizeLimit + 64 * 1024,
                 qPrintable(QString::number(QFileInfo(wal).size())));
        // Cutting the log must lose nothing: the large commit has to be readable in full
        // afterwards.
        QCOMPARE(await(store->query(Query(collection({"people"})))).size(), size_t(500));
    }

    // The kind selects how the test prepares store.sqlite. A value other than "text" or "foreign"
    // takes the damaged branch.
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
            // A valid SQLite database with a table that is not the store's. It is closed again, so
            // an open handle cannot be the cause of the refusal.
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
            sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            {
                // The store is closed at the end of this block, so its pages are in the main file
                // before they are overwritten.
                auto store = EmbeddedStore::open(dir.path());
                WriteBatch b;
                for (int i = 0; i < 400; ++i)
                    b.set(doc({"people", QString::number(i)}), {{"payload", QString(500, u'p')}});
                await(store->commit(b));
            }
            QFile f(path);
            // ReadWrite keeps the existing content, where WriteOnly alone would empty the file.
            QVERIFY(f.open(QIODevice::ReadWrite));
            // The bytes overwritten run from 12,288 to 28,672, and this makes sure they lie inside
            // the file. The start with the SQLite header stays intact, so the file still looks
            // like a database and the damage has to be found further in.
            QVERIFY(f.size() > 8 * 4096);
            f.seek(3 * 4096);
            f.write(QByteArray(4 * 4096, '\xA5'));
        }
        const QByteArray before = fileHash(path);
        const QString err = openError(dir.path());
        QVERIFY2(err.startsWith(QLatin1String("data-loss|")), qPrintable(err));
        QVERIFY2(err.contains(path), qPrintable(err));
        QCOMPARE(fileHash(path), before);
        // A file that is no store must not gain a log beside it. The damaged store is left out of
        // this check.
        if (kind != "damaged") {
            QVERIFY(!QFile::exists(path + "-wal"));
        }
        // The lock was released: a second try gives the same answer, not "in use".
        QVERIFY(openError(dir.path()).startsWith(QLatin1String("data-loss|")));
    }

    // A store damaged while its last session's log was still open: the check
    // refuses it and leaves the file, its -wal and its -shm byte for byte,
    // since the log holds the newest committed data a recovery would need.
    void damagedStoreKeepsItsLogAndSharedMemory()
    {
        // The session runs in source, and dir receives the copied files. Only the copy is damaged
        // and opened.
        QTemporaryDir source, dir;
        {
            auto store = EmbeddedStore::open(source.path());
            WriteBatch b;
            for (int i = 0; i < 400; ++i)
                b.set(doc({"people", QString::number(i)}), {{"payload", QString(500, u'p')}});
            await(store->commit(b));
        }
        // Another session writes and is caught before it checkpoints: copy its
        // files while it is open.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(source.filePath("store.sqlite").toUtf8().constData(), &db), SQLITE_OK);
        // Switching off automatic checkpoints keeps the new row in the -wal file. The statement
        // writes to the docs table directly and depends on its having three columns.
        QCOMPARE(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; INSERT INTO docs VALUES ('zz', 'newest', x'01');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        // This has to come before sqlite3_close(), because the last connection to close would
        // checkpoint the log and delete the -wal and -shm files.
        for (const char *name : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm"})
            QVERIFY(QFile::copy(source.filePath(name), dir.filePath(name)));
        sqlite3_close(db);

        const QString path = dir.filePath("store.sqlite");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(3 * 4096);
            f.write(QByteArray(4 * 4096, '\xA5'));
        }
        // Without a log that holds something, the comparison below would prove nothing about
        // keeping it.
        QVERIFY(QFileInfo(path + "-wal").size() > 0);
        // Taken after the damage and before the first open, so a difference can only come from
        // opening.
        QMap<QString, QByteArray> before;
        for (const QString &f : {path, path + "-wal", path + "-shm"})
            before.insert(f, fileHash(f));

        // The second attempt shows that the first refusal changed nothing and released its lock.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString err = openError(dir.path());
            QVERIFY2(err.startsWith(QLatin1String("data-loss|")), qPrintable(err));
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                QVERIFY2(QFile::exists(it.key()), qPrintable(it.key()));
                QVERIFY2(fileHash(it.key()) == it.value(), qPrintable(it.key()));
            }
        }
    }

    // Texts come back exactly as they went in, in values, field names, ids
    // and collection names alike: a leading U+FEFF stays, lone surrogates
    // stay, and ids that differ only there are distinct documents.
    void unicodeRoundTripsExactly()
    {
        const QString bom = QStringLiteral("\uFEFF");
        // The two halves of a surrogate pair. Each alone is not valid Unicode text, yet a QString
        // can hold it.
        const QChar high(char16_t(0xD800)), low(char16_t(0xDC00));
        // Some entries differ only in what a careless conversion loses. Dropping the mark would
        // merge the first two, and writing "?" for a lone surrogate would merge the next two.
        const QStringList texts = {
            bom + "x",
            "x",
            QString("a") + high,
            "a?",
            QString("a") + low + high, // a pair the wrong way round
            QString(high) + low,       // a proper pair (U+10000)
            bom + bom + QString(low),
            QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x99\x8f"),
        };
        const QString collName = QString("notes") + high;
        QVariantMap data;
        // Puts each text in three places: as a field name, as a list element and as the key of a
        // nested map.
        for (int i = 0; i < texts.size(); ++i)
            data.insert(texts[i], QVariantList{texts[i], QVariantMap{{texts[i], i}}});

        // The value codec on its own.
        QCOMPARE(value::decode(value::encode(data)), data);
        for (const QString &t : texts) {
            // "(refused)" is none of the texts, so a refused decoding shows up as a difference.
            const QByteArray stored = value::storedText(t);
            QCOMPARE(value::textFromStored(stored.constData(), stored.size()).value_or("(refused)"), t);
        }

        QTemporaryDir dir;
        // Run on the store that wrote the data and again after reopening, so both the live store
        // and the file are covered. A failed QCOMPARE leaves only this lambda, but the failure is
        // still recorded.
        const auto check = [&](EmbeddedStore &store) {
            const auto all = await(store.query(Query(collection({collName}))));
            QStringList ids;
            for (const auto &d : all.docs) {
                ids.append(d.id());
                QCOMPARE(d.data, data);
                QCOMPARE(d.ref.parent().id(), collName);
            }
            QStringList expected = texts;
            expected.removeOne(bom + "x"); // deleted below
            // Both lists are sorted the same way, so the order in which the query returns
            // documents plays no part.
            std::sort(expected.begin(), expected.end());
            std::sort(ids.begin(), ids.end());
            QCOMPARE(ids, expected);
            for (const QString &id : expected)
                QVERIFY(await(store.get(doc({collName, id}))).exists);
            // The id with the mark was deleted while plain "x" is still expected, which shows that
            // the two were never one document.
            QVERIFY(!await(store.get(doc({collName, bom + "x"}))).exists);
        };
        {
            auto store = EmbeddedStore::open(dir.path());
            WriteBatch b;
            for (const QString &id : texts)
                b.set(doc({collName, id}), data);
            await(store->commit(b));
            await(store->remove(doc({collName, bom + "x"})));
            check(*store);
        }
        auto store = EmbeddedStore::open(dir.path());
        check(*store);
    }

    // Another local user can read none of it: the folder is 0700 and every
    // file 0600, also when an older version left them wider.
    void filesArePrivate()
    {
        QTemporaryDir parent;
        // The folder does not exist yet, so open() has to create it and its mode is the one the
        // store chose.
        const QString folder = parent.filePath("data");
        // Collects each wrong entry with its mode in octal, such as "store.sqlite 644". An empty
        // list means all is right, and a failed comparison prints the culprits.
        const auto modes = [&] {
            QStringList wrong;
            if (fileMode(folder) != 0700)
                wrong.append(QStringLiteral("folder %1").arg(fileMode(folder), 0, 8));
            for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (fileMode(f.filePath()) != 0600)
                    wrong.append(QStringLiteral("%1 %2").arg(f.fileName()).arg(fileMode(f.filePath()), 0, 8));
            }
            return wrong;
        };
        {
            auto store = EmbeddedStore::open(folder);
            await(store->set(doc({"people", "p1"}), {{"phone", "555-0100"}}));
            // The log and shared memory files must be there while the modes are read, or they
            // would pass unexamined.
            QVERIFY(QFile::exists(folder + "/store.sqlite-wal"));
            QVERIFY(QFile::exists(folder + "/store.sqlite-shm"));
            QCOMPARE(modes(), QStringList());
        }
        QVERIFY(QFile::exists(folder + "/store.sqlite"));

        // Left wide by an older version: narrowed at the next open.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        // The folder now has mode 0755 and the database 0644, both readable by others.
        QVERIFY(QFile::setPermissions(folder + "/store.sqlite", QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        auto store = EmbeddedStore::open(folder);
        // A write before the check, so that the files of an active session are examined as well.
        await(store->set(doc({"people", "p2"}), {{"phone", "555-0101"}}));
        QCOMPARE(modes(), QStringList());
    }

    void oneOwnerAtATime()
    {
        QTemporaryDir dir;
        {
            auto first = EmbeddedStore::open(dir.path());
            // A second open is refused within one process too, not only between processes.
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
        // Starts this executable again without arguments. The variable in its environment makes
        // main() run runChild() in place of the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        // The child prints "ready" only after its open has returned. Trying earlier could find the
        // lock not yet taken.
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        QVERIFY(openError(dir.path()).startsWith(QLatin1String("failed-precondition|")));
        // On Unix kill() sends SIGKILL, so the child cannot release anything itself. Waiting for
        // its end makes sure that it is gone before the next open.
        child.kill();
        child.waitForFinished();
        // A lock left by a killed process does not keep the store shut.
        QCOMPARE(openError(dir.path()), QString());
    }

    void batchIsAllOrNothingWhenTheProcessIsKilled()
    {
        auto *rng = QRandomGenerator::global();
        // The moment of the kill is random, so several rounds hit different points of a commit.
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
            // Waits 5 to 79 ms, as the upper bound is excluded. The child goes on committing
            // meanwhile, so the kill may fall inside a batch.
            QTest::qWait(int(rng->bounded(5, 80)));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());

            auto store = EmbeddedStore::open(dir.path());
            const auto all = await(store->query(Query(collection({"people"}))));
            // A QMap is sorted by key, so lastKey() is the highest batch number. Batches 0, 1 and
            // 2 give 3 entries and a last key of 2; with batch 1 missing, 2 entries would still
            // have the last key 2, and the final check would fail.
            QMap<qint64, int> perBatch;
            for (const auto &d : all.docs)
                ++perBatch[d.data["batch"].toLongLong()];
            // The child had reported batches 0 and 1 before the kill, so at least these two must
            // have survived.
            QVERIFY(perBatch.size() >= 2);
            // A batch caught by the kill is either absent from the map or complete. Any count
            // below BatchSize means that part of a commit was kept.
            for (auto it = perBatch.cbegin(); it != perBatch.cend(); ++it)
                QVERIFY2(it.value() == BatchSize,
                         qPrintable(QStringLiteral("batch %1 has %2 documents").arg(it.key()).arg(it.value())));
            // The batches that landed are the first ones, without gaps.
            QCOMPARE(perBatch.lastKey(), qint64(perBatch.size() - 1));
        }
    }
};

// Written out in place of a Qt Test macro because the same program also serves as the child
// process.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Comes after the application object and before the tests. In both child modes runChild()
    // loops until killed, so the return is not reached there.
    const QString childMode = qEnvironmentVariable(ChildEnv);
    if (!childMode.isEmpty())
        return runChild(childMode);
    EmbeddedStoreTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_embedded_store.moc"
