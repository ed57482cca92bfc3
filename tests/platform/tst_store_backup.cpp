// Backups of the embedded store: a copy taken while the store runs and a listen
// is open, put back in place of the store (the listen sees it), files that are
// not backups refused untouched, a full disk, and the daily copy's rotation.
#include "platform/clock.h"
#include "platform/store/embedded_store.h"
#include "platform/store/store_backups.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <sqlite3.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The -1 for a file that cannot be read matches no mode the tests compare with, so a missing file
// fails the check.
int fileMode(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // The mask drops the file type bits and keeps the permission bits, so a private regular file
    // gives exactly 0600 and a private folder 0700.
    return int(st.st_mode & 07777);
}

// A file that cannot be opened gives an empty array, while an existing empty file gives a 32-byte
// hash. The "missing" row relies on this: equal results before and after show that no file was
// created.
QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // On failure QVERIFY returns from this helper alone. The test is marked as failed, but its
    // caller goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

DocumentRef person(const QString &id) { return DocumentRef({"churches", "grace", "people", id}); }
CollectionRef people() { return CollectionRef({"churches", "grace", "people"}); }

// Turns a failure into a value that can be compared: the result of a task that succeeds is dropped
// and an empty string returned, which matches none of the expected codes. Exceptions other than
// Error pass through to the test.
template<typename T>
QString codeOf(QCoro::Task<T> &&task)
{
    try {
        await(std::move(task));
    } catch (const Error &e) {
        return e.code();
    }
    return {};
}

// Runs SQL on a new database file.
void makeDb(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    // sqlite3_open() also opens a file that exists, so the "badDocs" and "newer" cases can change
    // a copied backup in place.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
    // The connection is closed before the result is checked, because a failing QCOMPARE returns at
    // once and would leave the file open.
    sqlite3_close(db);
    QCOMPARE(rc, SQLITE_OK);
}

} // namespace

class StoreBackupTest : public QObject {
    Q_OBJECT
private slots:
    // Test mode points the standard paths at separate test folders, away from the user's own
    // settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void roundTripWhileListening();
    void refusesWhatIsNoBackup_data();
    void refusesWhatIsNoBackup();
    void fullDiskKeepsTheEarlierBackup();
    void dailyBackupKeepsTheLastSeven();

private:
    QTemporaryDir m_dir;
};

void StoreBackupTest::roundTripWhileListening()
{
    const QString folder = m_dir.filePath(QStringLiteral("round-trip"));
    // The clock stands still, so the time stamped into the backup can be compared exactly further
    // down.
    FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 30)));
    auto store = EmbeddedStore::open(folder, &clock);
    WriteBatch batch;
    for (int i = 0; i < 3; ++i)
        batch.set(person(QStringLiteral("p%1").arg(i)), {{QStringLiteral("name"), QStringLiteral("Person %1").arg(i)}});
    // A second collection under another parent checks that the counts are kept per collection name
    // and that a restore covers more than the collection being listened to.
    batch.set(DocumentRef({"users", "u1", "followups", "f1"}), {{QStringLiteral("title"), QStringLiteral("Call")}});
    batch.set(DocumentRef({"users", "u1", "followups", "f2"}), {{QStringLiteral("title"), QStringLiteral("Visit")}});
    await(store->commit(batch));

    // The callback holds this vector by reference, so it is declared before the subscription and
    // is destroyed after it.
    std::vector<QStringList> deliveries;
    QObject context;
    Subscription listen = store->listen(Query(people()), &context, [&](const QuerySnapshot &snap) {
        QStringList ids;
        for (const auto &d : snap.docs)
            ids.append(d.id());
        deliveries.push_back(ids);
    });
    // The first delivery must have arrived before the copy starts, or the copy would not be
    // running beside an open listen.
    QTRY_COMPARE(deliveries.size(), size_t(1));

    // The copy is taken with the listen open and a write queued just after it.
    const QString path = m_dir.filePath(QStringLiteral("copy.sqlite"));
    // Both tasks are started before either is awaited. The copy must hold the state at the time of
    // its own call: p0 to p2 and two followups make 5 documents, and p9 is not among them.
    auto copying = store->backUp(path);
    auto writing = store->set(person(QStringLiteral("p9")), {{QStringLiteral("name"), QStringLiteral("Late")}});
    const BackupInfo made = await(std::move(copying));
    await(std::move(writing));
    QCOMPARE(made.count(QStringLiteral("people")), 3);
    QCOMPARE(made.count(QStringLiteral("followups")), 2);
    QCOMPARE(made.documents, 5);
    QCOMPARE(fileMode(path), 0600);
    // Neither the temporary file nor a write-ahead log may remain: the backup has to be complete
    // as one file.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".part")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));

    const BackupInfo seen = await(store->inspect(path));
    QCOMPARE(seen.takenAt, QDateTime(QDate(2026, 12, 15), QTime(9, 30)));
    QCOMPARE(seen.counts, made.counts);

    // Later changes, then the restore: the listen delivers the copy's state.
    await(store->remove(person(QStringLiteral("p0"))));
    // One document has been removed and another is added after the copy, so the restore must both
    // bring back p0 and drop f3 and p9.
    await(store->set(DocumentRef({"users", "u1", "followups", "f3"}), {{QStringLiteral("title"), QStringLiteral("New")}}));
    QTRY_COMPARE(deliveries.back(), QStringList({"p1", "p2", "p9"}));
    const QByteArray before = fileHash(path);
    const BackupInfo restored = await(store->restore(path));
    QCOMPARE(restored.documents, 5);
    // The delivery may come after restore() has finished, hence the retrying comparison. p0 is
    // back and p9, written after the copy, is gone.
    QTRY_COMPARE(deliveries.back(), QStringList({"p0", "p1", "p2"}));
    QCOMPARE(fileHash(path), before); // only read
    QVERIFY(!await(store->get(DocumentRef({"users", "u1", "followups", "f3"}))).exists);
    QCOMPARE(await(store->get(person(QStringLiteral("p0")))).data.value(QStringLiteral("name")).toString(),
             QStringLiteral("Person 0"));

    // The store goes on working, and the restored state survives a restart.
    await(store->set(person(QStringLiteral("p5")), {{QStringLiteral("name"), QStringLiteral("After")}}));
    QTRY_COMPARE(deliveries.back(), QStringList({"p0", "p1", "p2", "p5"}));
    listen = Subscription();
    // The old store is destroyed first. Assigning the result of open() directly would open the
    // folder a second time while the old store still held it.
    store.reset();
    store = EmbeddedStore::open(folder, &clock);
    // The four are p0, p1, p2 and the later p5. With the two restored followups, the next backup
    // counts 6.
    QCOMPARE(await(store->query(Query(people()))).docs.size(), size_t(4));
    // A backup of the restored store holds no trace of the copy's own stamp.
    QCOMPARE(await(store->backUp(m_dir.filePath(QStringLiteral("again.sqlite")))).documents, 6);
}

void StoreBackupTest::refusesWhatIsNoBackup_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    // The columns are declared as QString and QFETCH needs that same type, so the C strings are
    // converted here.
    const auto row = [](const char *name, const char *kind, const char *code) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(code);
    };
    row("empty file", "empty", codes::DataLoss);
    row("binary", "binary", codes::DataLoss);
    row("html page", "html", codes::DataLoss);
    row("another program's database", "foreign", codes::DataLoss);
    row("cut short", "truncated", codes::DataLoss);
    row("damaged page", "damaged", codes::DataLoss);
    row("documents that cannot be read", "badDocs", codes::DataLoss);
    // This file is a sound backup apart from its version number, so it gets a code of its own
    // instead of the one for damaged data.
    row("newer schema", "newer", codes::FailedPrecondition);
    // No branch in the test matches this kind, so the candidate file is never created.
    row("missing", "missing", codes::Unavailable);
}

// Each row makes one candidate file, mostly from a good backup of a second store. inspect() and
// restore() must refuse it with the same code, leave its bytes alone and leave the running store
// with its single document.
void StoreBackupTest::refusesWhatIsNoBackup()
{
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QTemporaryDir dir;
    FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
    auto store = EmbeddedStore::open(dir.filePath(QStringLiteral("store")), &clock);
    await(store->set(person(QStringLiteral("kept")), {{QStringLiteral("name"), QStringLiteral("Kept")}}));

    // A good backup with more people, to cut or damage.
    auto other = EmbeddedStore::open(dir.filePath(QStringLiteral("other")), &clock);
    WriteBatch batch;
    // 400 names of 200 characters are about 80,000 characters, enough for a file of many pages
    // that can be cut in half or damaged in the middle.
    for (int i = 0; i < 400; ++i)
        batch.set(person(QStringLiteral("o%1").arg(i)), {{QStringLiteral("name"), QString(200, u'x')}});
    await(other->commit(batch));
    const QString good = dir.filePath(QStringLiteral("good.sqlite"));
    await(other->backUp(good));
    QFile goodFile(good);
    QVERIFY(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();
    // The damage below reaches byte 14,287, so the file has to be well beyond that size.
    QVERIFY(goodBytes.size() > 40000);

    const QString path = dir.filePath(QStringLiteral("candidate.sqlite"));
    if (kind == u"empty") {
        writeFile(path, {});
    } else if (kind == u"binary") {
        QByteArray b(4096, '\0');
        // Gives the same bytes on each run, starting 00 EF DE, which is not how an SQLite file
        // begins.
        for (int i = 0; i < b.size(); ++i)
            b[i] = char((i * 7919) & 0xff);
        writeFile(path, b);
    } else if (kind == u"html") {
        writeFile(path, "<!DOCTYPE html><html><body>Sign in</body></html>");
    } else if (kind == u"foreign") {
        // This is a valid SQLite database, so opening it succeeds and only its tables show that it
        // is no backup.
        makeDb(path, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('hello');");
    } else if (kind == u"truncated") {
        writeFile(path, goodBytes.left(goodBytes.size() / 2));
    } else if (kind == u"damaged") {
        QByteArray b = goodBytes;
        // Overwrites 2,000 bytes from offset 12,288. The header and the file size stay right, so
        // the damage shows only when later pages are read.
        for (qsizetype i = 4096 * 3; i < 4096 * 3 + 2000; ++i)
            b[i] = char(0xA5);
        writeFile(path, b);
    } else if (kind == u"badDocs") {
        QVERIFY(QFile::copy(good, path));
        // The database stays sound as SQLite sees it. One document of the 400 has unreadable data,
        // which is found only by decoding the documents.
        makeDb(path, "UPDATE docs SET data = x'FFFF00' WHERE id = 'o7';");
    } else if (kind == u"newer") {
        QVERIFY(QFile::copy(good, path));
        makeDb(path, "PRAGMA user_version = 99;");
    }
    const QByteArray before = fileHash(path);

    QCOMPARE(codeOf(store->inspect(path)), code);
    QCOMPARE(codeOf(store->restore(path)), code);
    QCOMPARE(fileHash(path), before);
    const QuerySnapshot now = await(store->query(Query(people())));
    QCOMPARE(now.docs.size(), size_t(1));
    QCOMPARE(now.docs.front().id(), QStringLiteral("kept"));
}

void StoreBackupTest::fullDiskKeepsTheEarlierBackup()
{
    QTemporaryDir dir;
    FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
    auto store = EmbeddedStore::open(dir.filePath(QStringLiteral("store")), &clock);
    await(store->set(person(QStringLiteral("a")), {{QStringLiteral("name"), QStringLiteral("A")}}));
    const QString path = dir.filePath(QStringLiteral("backup.sqlite"));
    await(store->backUp(path));
    const QByteArray earlier = fileHash(path);

    WriteBatch batch;
    // About 800,000 characters, far more than the 65,536 bytes allowed below. They are committed
    // before the limit is set, so this write is not cut off. Together with "a" they make the 401
    // documents of the last backup.
    for (int i = 0; i < 400; ++i)
        batch.set(person(QStringLiteral("big%1").arg(i)), {{QStringLiteral("name"), QString(2000, u'y')}});
    await(store->commit(batch));

    // No file may grow past 64 KiB for a moment: the disk is "full".
    struct rlimit old{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the size limit raises SIGXFSZ, which ends the process by default. When it is
    // ignored, the write fails with an error that the store can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 64 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The code is only stored here. A check that failed at this point would return with the limit
    // still set and disturb the tests after it.
    const QString code = codeOf(store->backUp(path));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // The limit makes writes fail with EFBIG, not with the ENOSPC of a disk that is really full,
    // and either code is accepted.
    QVERIFY2(code == QLatin1String(codes::ResourceExhausted) || code == QLatin1String(codes::Unavailable),
             qPrintable(code));
    QCOMPARE(fileHash(path), earlier);
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.part*")}, QDir::Files), QStringList());
    QCOMPARE(await(store->inspect(path)).documents, 1);
    // With room again, the next one is written.
    QCOMPARE(await(store->backUp(path)).documents, 401);
}

void StoreBackupTest::dailyBackupKeepsTheLastSeven()
{
    QTemporaryDir dir;
    FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(8, 0)));
    auto store = EmbeddedStore::open(dir.filePath(QStringLiteral("store")), &clock);
    await(store->set(person(QStringLiteral("a")), {{QStringLiteral("name"), QStringLiteral("A")}}));
    const QString folder = dir.filePath(QStringLiteral("store/backups"));
    QVERIFY(QDir().mkpath(folder));
    // Nine older days, and a file of the user's that is not ours to delete.
    for (int d = 1; d <= 9; ++d)
        writeFile(QDir(folder).filePath(DailyBackup::fileNameFor(QDate(2026, 12, 5 + d - 1))), "old");
    // The name does not fit the pattern of the daily copies, so it must be neither counted among
    // the seven nor deleted.
    writeFile(QDir(folder).filePath(QStringLiteral("my-notes.sqlite")), "mine");

    // The object is given a bare pointer to the store. Being declared later, it is destroyed
    // before the store.
    DailyBackup daily(store.get(), folder, &clock);
    const QString written = await(daily.runOnce());
    QCOMPARE(QFileInfo(written).fileName(), QStringLiteral("corvane-2026-12-15.sqlite"));
    QCOMPARE(fileMode(written), 0600);
    QCOMPARE(fileMode(folder), 0700);
    // The old files run from 5 to 13 December, so with the new one there are ten and the three
    // oldest go. There is none for the 14th and the 8th is still kept: the limit counts files, not
    // calendar days.
    QCOMPARE(DailyBackup::backupsIn(folder),
             QStringList({"corvane-2026-12-15.sqlite", "corvane-2026-12-13.sqlite", "corvane-2026-12-12.sqlite",
                          "corvane-2026-12-11.sqlite", "corvane-2026-12-10.sqlite", "corvane-2026-12-09.sqlite",
                          "corvane-2026-12-08.sqlite"}));
    QVERIFY(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("my-notes.sqlite"))));
    QCOMPARE(await(store->inspect(written)).documents, 1);

    // Later the same day: nothing to do. The next day: one more.
    clock.advanceMillis(10 * 3600 * 1000);
    // 8:00 plus ten hours is 18:00 on the same date, for which a copy exists, so the returned path
    // is empty.
    QCOMPARE(await(daily.runOnce()), QString());
    // 18:00 plus six hours is exactly midnight, the first moment of 16 December.
    clock.advanceMillis(6 * 3600 * 1000);
    // The spy is connected before start(), so that the first check cannot be missed.
    QSignalSpy checked(&daily, &DailyBackup::checked);
    // With an interval of one hour, the wait below succeeds only if start() makes its first check
    // promptly.
    daily.start(std::chrono::hours(1));
    QTRY_COMPARE(checked.size(), 1);
    QCOMPARE(checked.at(0).at(1).toString(), QString());
    QCOMPARE(DailyBackup::backupsIn(folder).first(), QStringLiteral("corvane-2026-12-16.sqlite"));
    // The new copy pushes out the one of 8 December, so the number stays at seven.
    QCOMPARE(DailyBackup::backupsIn(folder).size(), 7);
}

QTEST_GUILESS_MAIN(StoreBackupTest)
#include "tst_store_backup.moc"
