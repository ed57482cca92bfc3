/*
 * Checks a typed key-value store that keeps its values in one JSON file, preferences.json, inside
 * a folder. Each test works in a temporary folder of its own, so nothing carries over between
 * tests. Values go in through setters that return tasks. They are read back from the same store,
 * from a second store opened on the folder, or from the raw bytes on disk. Tests of damaged input
 * write the file first and open the store afterwards. The small helpers look at the file without
 * going through the store.
 */
#include "platform/clock.h"
#include "platform/prefs/file_preferences.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <vector>

using corvane::FixedClock;
using corvane::FilePreferences;
using corvane::test::await;

namespace {

// A file that can't be opened reads as an empty array. isJsonObject() rejects that, so a missing
// file counts as a broken one wherever the two are used together.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The checks return from this helper only. A failed write marks the test as failed, but the
// calling test still runs on to its next line.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Parsed by Qt's own reader, not the store's, so the file is checked as any
// other program would see it.
bool isJsonObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError && doc.isObject();
}

// The mask drops the file-type bits and keeps the permission bits, so the result compares directly
// with a literal such as 0600. A failed stat gives -1, which no real mode equals.
int fileMode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Returns bare file names, so a caller that wants to open one must join it to the folder again.
QStringList corruptCopies(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("preferences.json.corrupt-*")}, QDir::Files);
}

} // namespace

class PreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void typesAreKeptApart()
    {
        QTemporaryDir dir;
        FilePreferences prefs(dir.path());

        // The value is there as soon as the call returns, before the save.
        auto pending = prefs.setString("theme", "dark");
        // This read must stay ahead of the await. After it, the check could no longer tell a value
        // set at once from one set by the finished save.
        QCOMPARE(prefs.getString("theme"), QString("dark"));
        await(std::move(pending));
        await(prefs.setInt("perDay", 5));
        await(prefs.setBool("weekdaysOnly", false));

        // A getter of the wrong type gives nullopt instead of converting: 5 is not offered as "5",
        // and false is not offered as 0.
        QCOMPARE(prefs.getInt("theme"), std::nullopt);
        QCOMPARE(prefs.getBool("theme"), std::nullopt);
        QCOMPARE(prefs.getString("perDay"), std::nullopt);
        QCOMPARE(prefs.getBool("perDay"), std::nullopt);
        QCOMPARE(prefs.getString("weekdaysOnly"), std::nullopt);
        QCOMPARE(prefs.getInt("weekdaysOnly"), std::nullopt);
        QCOMPARE(prefs.getInt("perDay"), qint64(5));
        // An empty optional doesn't equal false, so this also proves that a stored false differs
        // from a missing key.
        QCOMPARE(prefs.getBool("weekdaysOnly"), false);
        QCOMPARE(prefs.getString("missing"), std::nullopt);

        // Writing a key as another type replaces it entirely.
        await(prefs.setInt("theme", 2));
        QCOMPARE(prefs.getString("theme"), std::nullopt);
        QCOMPARE(prefs.getInt("theme"), qint64(2));

        await(prefs.remove("perDay"));
        QCOMPARE(prefs.getInt("perDay"), std::nullopt);
    }

    void valuesSurviveANewInstance()
    {
        QTemporaryDir dir;
        // Neither level exists, so the writes below succeed only if the store creates the whole
        // path.
        const QString folder = dir.filePath("nested/prefs"); // not there yet
        // The two ends of the range catch a detour through double, which has 53 bits of precision:
        // 9223372036854775807 would come back as 9223372036854775808.
        const qint64 big = std::numeric_limits<qint64>::max();
        const qint64 small = std::numeric_limits<qint64>::min();
        {
            FilePreferences prefs(folder);
            await(prefs.setString("name", QStringLiteral("Zoë “quoted” ✓\nline")));
            // An empty text is a value, not a removal. The read below expects an optional that
            // holds an empty string, where a dropped key would give nullopt.
            await(prefs.setString("empty", QString()));
            await(prefs.setInt("big", big));
            await(prefs.setInt("small", small));
            await(prefs.setBool("on", true));
            await(prefs.setBool("off", false));
            await(prefs.setString("gone", "soon"));
            await(prefs.remove("gone"));
        }
        // The first store is destroyed by now, so these values can only come from the file.
        FilePreferences again(folder);
        QCOMPARE(again.getString("name"), QStringLiteral("Zoë “quoted” ✓\nline"));
        QCOMPARE(again.getString("empty"), QString());
        QCOMPARE(again.getInt("big"), big);
        QCOMPARE(again.getInt("small"), small);
        QCOMPARE(again.getBool("on"), true);
        QCOMPARE(again.getBool("off"), false);
        QCOMPARE(again.getString("gone"), std::nullopt);
        QCOMPARE(again.getString("big"), std::nullopt);
    }

    void writesLandInTheOrderMade()
    {
        QTemporaryDir dir;
        {
            FilePreferences prefs(dir.path());
            // Started without waiting for one another.
            std::vector<QCoro::Task<void>> writes;
            // Each pass writes the shared counter and one of seven rotating keys, so every key is
            // overwritten many times while earlier writes may still be pending. A save finishing
            // out of turn would leave an older number in the file.
            for (int i = 0; i < 200; ++i) {
                writes.push_back(prefs.setInt("counter", i));
                writes.push_back(prefs.setString(QStringLiteral("k%1").arg(i % 7), QString::number(i)));
            }
            // Every task is finished inside this block, while the store it belongs to still
            // exists. Tasks can't be copied, hence the move.
            for (auto &write : writes)
                await(std::move(write));
        }
        FilePreferences again(dir.path());
        QCOMPARE(again.getInt("counter"), qint64(199));
        for (int k = 0; k < 7; ++k) {
            // Finds the largest i up to 199 with i % 7 == k. For k = 4, (199 - 4) % 7 is 6, so the
            // last write was 193, and 193 % 7 is 4. For k = 3 the remainder is 0 and the answer is
            // 199 itself.
            const int last = 199 - ((199 - k) % 7);
            QCOMPARE(again.getString(QStringLiteral("k%1").arg(k)), QString::number(last));
        }
    }

    void fileIsWholeAtEveryMoment()
    {
        QTemporaryDir dir;
        FilePreferences prefs(dir.path());
        const QString path = prefs.filePath();
        // The file has to exist before the reader starts, or its first reads would find nothing
        // and be counted as broken.
        await(prefs.setString("seed", "x"));

        // A reader on another thread keeps opening the file while it is being
        // rewritten; it must never see a half-written one.
        std::atomic<bool> stop = false;
        std::atomic<int> reads = 0;
        std::atomic<int> broken = 0;
        // The lambda holds references to path and the three atomics, so the thread must be joined
        // before this function returns by any route.
        std::thread reader([&] {
            while (!stop) {
                const QByteArray bytes = readFile(path);
                ++reads;
                if (!isJsonObject(bytes))
                    ++broken;
            }
        });

        // A long payload gives the reader more chance to catch a file that is only partly written.
        const QString filler(20000, QLatin1Char('a'));
        for (int i = 0; i < 150; ++i) {
            await(prefs.setString("payload", filler + QString::number(i)));
            // object() gives an empty object when the bytes don't parse, so damaged contents fail
            // the next check just as a missing key does.
            const QJsonObject onDisk = QJsonDocument::fromJson(readFile(path)).object();
            if (!onDisk.contains("payload")) {
                // QFAIL returns from the function, and destroying a thread that is still joinable
                // ends the whole program. The reader is therefore stopped and joined first.
                stop = true;
                reader.join();
                QFAIL(qPrintable(QStringLiteral("write %1 not on disk once awaited").arg(i)));
            }
        }
        stop = true;
        reader.join();
        // Without at least one read, a broken count of zero would prove nothing.
        QVERIFY(reads > 0);
        QCOMPARE(broken.load(), 0);

        FilePreferences again(dir.path());
        QCOMPARE(again.getString("payload"), filler + QString::number(149));
        QVERIFY(corruptCopies(dir.path()).isEmpty());
    }

    void corruptFileIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("not JSON") << QByteArray("theme=dark\n");
        QTest::newRow("cut short") << QByteArray("{\"theme\": {\"s\": \"da");
        // A file of zero bytes is corrupt, while a file that doesn't exist is simply a fresh
        // start, as missingFileMeansDefaultsAndNoFile() shows.
        QTest::newRow("empty file") << QByteArray();
        // This row and the next are well-formed JSON. They are refused because the top level must
        // be an object.
        QTest::newRow("array at the top") << QByteArray("[{\"theme\": {\"s\": \"dark\"}}]");
        QTest::newRow("string at the top") << QByteArray("\"dark\"");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"theme\": {\"s\": \"\xff\xfe\"}}");
    }

    void corruptFileIsSetAside()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        writeFile(path, contents);

        // Named by the local time of the clock it was given.
        const FixedClock clock(QDateTime(QDate(2026, 12, 15), QTime(9, 0, 5)));
        // The store gets the clock by address, so the clock is declared first and outlives it.
        FilePreferences prefs(dir.path(), &clock);
        QCOMPARE(prefs.getString("theme"), std::nullopt);
        // The bad file is moved, not copied: its old name is free again, and the bytes live on
        // unchanged under the new one.
        QVERIFY(!QFile::exists(path));
        const QStringList copies = corruptCopies(dir.path());
        QCOMPARE(copies, QStringList{"preferences.json.corrupt-20261215-090005"});
        QCOMPARE(readFile(dir.filePath(copies.first())), contents);

        // The store goes on working from the defaults.
        await(prefs.setString("theme", "light"));
        QVERIFY(isJsonObject(readFile(path)));
        QCOMPARE(FilePreferences(dir.path()).getString("theme"), QString("light"));
        // Still one copy, so the store opened on the line above accepted the rewritten file.
        QCOMPARE(corruptCopies(dir.path()).size(), 1);
    }

    void badEntryIsSkipped()
    {
        QTemporaryDir dir;
        // A good entry is an object with exactly one tag, s, i or b, whose value has the matching
        // JSON type. The other entries each break that rule in one way; 9223372036854775808, for
        // instance, is one more than a qint64 can hold.
        writeFile(dir.filePath("preferences.json"), R"({
            "name": {"s": "Ann"},
            "perDay": {"i": 7},
            "negative": {"i": -3},
            "weekdaysOnly": {"b": false},
            "intAsText": {"i": "7"},
            "fraction": {"i": 1.5},
            "pastInt64": {"i": 9223372036854775808},
            "boolAsNumber": {"b": 1},
            "twoTags": {"s": "a", "b": true},
            "unknownTag": {"x": "a"},
            "bare": "Ann",
            "nothing": null,
            "emptyEntry": {}
        })");

        FilePreferences prefs(dir.path());
        QCOMPARE(prefs.getString("name"), QString("Ann"));
        QCOMPARE(prefs.getInt("perDay"), qint64(7));
        QCOMPARE(prefs.getInt("negative"), qint64(-3));
        QCOMPARE(prefs.getBool("weekdaysOnly"), false);
        // All three getters are tried, so a bad entry can't turn up under another type either. The
        // ! tests whether the optional is empty, not the value inside, so a stored false would
        // still fail here.
        for (const char *key : {"intAsText", "fraction", "pastInt64", "boolAsNumber", "twoTags", "unknownTag", "bare",
                                "nothing", "emptyEntry"}) {
            QVERIFY2(!prefs.getString(key) && !prefs.getInt(key) && !prefs.getBool(key), key);
        }
        // Bad entries cost only themselves; the file as a whole is not set aside.
        QVERIFY(corruptCopies(dir.path()).isEmpty());
    }

    // The file holds special prayer requests: 0600 under the usual umask,
    // on the first write and on every rewrite, even of a file made wider.
    void fileIsItsOwnersAlone()
    {
        // The umask belongs to the whole process, so the old one is kept and put back at the end.
        // Under 022 a file created with the common 0666 would end up as 0644, which means 0600 has
        // to come from the store.
        const mode_t before = ::umask(022);
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        {
            FilePreferences prefs(dir.path());
            await(prefs.setString("prayer_special_requests_v1", "[]"));
            QCOMPARE(fileMode(path), 0600);
            // Widens the file on purpose, to show that the next save doesn't carry the old mode
            // over.
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
            await(prefs.setBool("weekdaysOnly", true));
            QCOMPARE(fileMode(path), 0600);
        }
        ::umask(before);
    }

    void missingFileMeansDefaultsAndNoFile()
    {
        QTemporaryDir dir;
        FilePreferences prefs(dir.path());
        QCOMPARE(prefs.getBool("weekdaysOnly"), std::nullopt);
        // Looking up a value must not create the file as a side effect.
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(PreferencesTest)
#include "tst_preferences.moc"
