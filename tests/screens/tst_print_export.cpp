// Print and export: CSV for spreadsheet programs (RFC 4180, UTF-8 with a
// byte-order mark, formulas defused) from the follow-up and log screens, and
// the prayer month and people directory as PDF (read back with pdftotext and
// pdfinfo from poppler-utils).
#include "tst_people_fixture.h"

#include "common/csv_writer.h"
#include "screens/followups/followups_screen.h"
#include "screens/people/directory_print.h"
#include "screens/prayer/prayer_print.h"
#include "screens/shepherding_log/shepherding_log_screen.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;

namespace {

// A missing or unreadable file comes back as an empty array and so shows up as a mismatch in the
// caller's comparison. Opening without QIODevice::Text keeps the bytes untranslated, which the
// checks on \r\n rely on.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The output of a poppler tool, or a failed test when it is missing.
QString poppler(const QString &tool, const QStringList &args)
{
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty()) {
        // qFail records the failure but does not leave the calling test, so the empty string
        // returned next also makes the caller's contains() checks fail.
        QTest::qFail(qPrintable(tool + " is missing (scripts/setup.sh installs poppler-utils)"), __FILE__, __LINE__);
        return {};
    }
    QProcess p;
    p.start(exe, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Qt counts milliseconds since the epoch and Timestamp holds microseconds, hence the factor 1000:
// one second is 1000 ms and becomes 1,000,000. The day and time are local, so an export that
// prints local time shows the same 08:30 that a test passes in.
Timestamp at(const QDate &day, QTime time = QTime(0, 0))
{
    return Timestamp{QDateTime(day, time).toMSecsSinceEpoch() * 1000};
}

} // namespace

// Qt Test runs the private slots in the order they stand, and csvFields once for each row of
// csvFields_data. The export and print tests build their own fixture or temporary folder, so none
// depends on files or records left by another.
class TestPrintExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Escaping does two separate jobs: quoting keeps a value in one CSV cell, and a leading
    // apostrophe keeps a spreadsheet from running it as a formula. A row may need one, both or
    // neither.
    void csvFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "Ann Lee" << "Ann Lee";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("comma") << "Lee, Ann" << "\"Lee, Ann\"";
        // A field with quotes is wrapped in quotes and its own are doubled, so the 9 characters of
        // Says "hi" become 13.
        QTest::newRow("quotes") << "Says \"hi\"" << "\"Says \"\"hi\"\"\"";
        QTest::newRow("line break") << "a\r\nb" << "\"a\r\nb\"";
        // The apostrophe goes in first, inside the quotes that the formula's own quotes make
        // necessary; in front of the outer quote it would break the quoting.
        QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
        QTest::newRow("plus") << "+1 call" << "'+1 call";
        QTest::newRow("at") << "@home" << "'@home";
        // A minus needs a closer look than = or @: -cmd is guarded, but -5 must stay a number for
        // the spreadsheet, and a dash followed by a space is ordinary list text.
        QTest::newRow("minus then word") << "-cmd" << "'-cmd";
        QTest::newRow("negative number stays") << "-5" << "-5";
        QTest::newRow("dash list stays") << "- brought a meal" << "- brought a meal";
        QTest::newRow("accents") << "Zoë Müller" << "Zoë Müller";
    }
    void csvFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(csv::field(text), field);
    }

    // The follow-ups and the log from their screens: every record, whatever
    // the search shows, in the list's order.
    void exportsFromTheScreens()
    {
        PeopleFixture f("elder@grace.org", QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        const QString uid = f.user.uid;
        const QVariant created = value::fromTimestamp(at(QDate(2026, 12, 1), QTime(8, 30)));
        // f1 is stored first yet due on the 20th, f2 second and due on the 10th. The export must
        // list f2 first, which neither the ids nor the order of writing would give. The note holds
        // a comma, quotes and a line feed, so its field has to be quoted with the break kept.
        await(f.store()->set(DocumentRef({"users", uid, "followups", "f1"}),
                             {{"id", "f1"}, {"name", "Ann Lee"}, {"personId", "p1"},
                              {"note", "Call about \"Sunday\", then visit\nat home"},
                              {"dueDate", value::fromTimestamp(at(QDate(2026, 12, 20)))}, {"completed", false},
                              {"createdAt", created}, {"updatedAt", created}}));
        await(f.store()->set(DocumentRef({"users", uid, "followups", "f2"}),
                             {{"id", "f2"}, {"name", "=Bo"}, {"note", "Done"},
                              {"dueDate", value::fromTimestamp(at(QDate(2026, 12, 10)))}, {"completed", true},
                              {"createdAt", created}, {"updatedAt", created}}));
        await(f.store()->set(DocumentRef({"users", uid, "shepherding_logs", "l1"}),
                             {{"id", "l1"}, {"name", "Cy Park"}, {"kind", "Coffee"}, {"note", "Talked, prayed"},
                              {"when", value::fromTimestamp(at(QDate(2026, 12, 14)))}, {"isPrivate", true},
                              {"createdAt", created}, {"updatedAt", created}}));

        // The spy records signals only from its creation on, so it must exist before the exports;
        // takeLast then reads the newest notice.
        QSignalSpy notices(f.app, &CorvaneApp::noticeRequested);
        FollowUpsScreenState followUps;
        followUps.start(f.app);
        // start() returns before the records arrive; exporting sooner would give the not-loaded
        // notice instead of a file.
        QTRY_COMPARE(followUps.all().size(), 2);
        followUps.setSearchText("nobody matches this");
        const QString followPath = f.dir.filePath("followups.csv");
        followUps.exportCsv(QUrl::fromLocalFile(followPath));
        // The byte-order mark is a literal of its own because a hex escape takes in all hex digits
        // that follow: joined to Due, \xBF would swallow the D. Records end in \r\n, while the
        // break inside the quoted note stays a plain \n.
        QCOMPARE(readAll(followPath),
                 QByteArray("\xEF\xBB\xBF"
                            "Due,Name,Note,Completed,Created,Updated\r\n"
                            "2026-12-10,'=Bo,Done,Yes,2026-12-01 08:30,2026-12-01 08:30\r\n"
                            "2026-12-20,Ann Lee,\"Call about \"\"Sunday\"\", then visit\nat home\",No,"
                            "2026-12-01 08:30,2026-12-01 08:30\r\n"));
        QCOMPARE(notices.takeLast().at(0).toString(), QString("Exported 2 follow-ups to followups.csv."));

        ShepherdingLogScreenState log;
        log.start(f.app);
        QTRY_COMPARE(log.all().size(), 1);
        const QString logPath = f.dir.filePath("log.csv");
        log.exportCsv(QUrl::fromLocalFile(logPath));
        QCOMPARE(readAll(logPath), QByteArray("\xEF\xBB\xBF"
                                              "Date,Name,Type,Note,Private,Created,Updated\r\n"
                                              "2026-12-14,Cy Park,Coffee,\"Talked, prayed\",Yes,2026-12-01 08:30,"
                                              "2026-12-01 08:30\r\n"));
        QCOMPARE(notices.takeLast().at(0).toString(), QString("Exported 1 log entry to log.csv."));

        // A folder that cannot be written: the notice says so, nothing else.
        log.exportCsv(QUrl::fromLocalFile(f.dir.filePath("missing-folder/log.csv")));
        QVERIFY(notices.takeLast().at(0).toString().startsWith("Exception: Could not write \u201Clog.csv\u201D"));
    }

    // A list that has not loaded is not exported as an empty one: the store
    // still holds the records (a team server that cannot be reached answers
    // nothing; here, the export is asked before the first answer).
    void unloadedListsAreNotExported()
    {
        PeopleFixture f("elder@grace.org", QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        await(f.store()->set(DocumentRef({"users", f.user.uid, "followups", "f1"}),
                             {{"id", "f1"}, {"name", "Ann Lee"}, {"note", "Call"},
                              {"dueDate", value::fromTimestamp(at(QDate(2026, 12, 20)))}, {"completed", false}}));
        QSignalSpy notices(f.app, &CorvaneApp::noticeRequested);
        FollowUpsScreenState followUps;
        followUps.start(f.app);
        // Nothing between start() and the early export may run the event loop: an await or QTRY
        // here would let the first answer in, and the Loading case would no longer be tested.
        QCOMPARE(followUps.bodyState(), FollowUpsScreenState::BodyState::Loading);
        const QString path = f.dir.filePath("early.csv");
        followUps.exportCsv(QUrl::fromLocalFile(path));
        // Not even a file with headings may appear, because it would read as a list without
        // records.
        QVERIFY(!QFile::exists(path));
        QCOMPARE(notices.takeLast().at(0).toString(),
                 QString("Nothing exported: the follow-ups have not loaded yet. Try again once the list shows."));

        // Loaded, the same export writes the record.
        QTRY_COMPARE(followUps.all().size(), 1);
        followUps.exportCsv(QUrl::fromLocalFile(path));
        QCOMPARE(notices.takeLast().at(0).toString(), QString("Exported 1 follow-up to early.csv."));
        QVERIFY(readAll(path).contains("Ann Lee"));

        // Signed out, nothing is exported either.
        await(f.platform->services().identity->signOut());
        QTRY_COMPARE(followUps.bodyState(), FollowUpsScreenState::BodyState::SignedOut);
        followUps.exportCsv(QUrl::fromLocalFile(f.dir.filePath("signed-out.csv")));
        QVERIFY(!QFile::exists(f.dir.filePath("signed-out.csv")));
        QCOMPARE(notices.takeLast().at(0).toString(), QString("Nothing exported: sign in to export your follow-ups."));
    }

    // A month of the prayer plan: each day's households, rest days under
    // weekdays only; the paper as chosen; nobody at all still prints a page.
    void prayerMonth()
    {
        QTemporaryDir dir;
        QList<prayer::Household> households;
        for (int i = 0; i < 40; ++i) {
            prayer::Household h;
            h.householdId = QStringLiteral("H%1").arg(i);
            // The household number is padded to two digits, giving Family00 to Family39, while
            // members use the bare number: for i = 0, Adult0 Family0. A single arg() fills both %1
            // marks in such a name.
            h.name = QStringLiteral("Family%1 Household").arg(i, 2, 10, QLatin1Char('0'));
            h.members = {{QString(), h.householdId, QStringLiteral("Adult%1 Family%1").arg(i), false},
                         {QString(), h.householdId, QStringLiteral("Kid%1 Family%1").arg(i), true}};
            households.append(h);
        }
        const QString a4 = dir.filePath("month-a4.pdf");
        prayer::printPrayerMonth(a4, pdf::Paper::A4, households, prayer::Plan{2, true}, QDate(2026, 12, 9),
                                 QDate(2026, 12, 15));
        const QString text = poppler("pdftotext", {"-layout", a4, "-"});
        QVERIFY2(text.contains("Prayer plan • December 2026"), qPrintable(text.left(400)));
        QVERIFY(text.contains("40 households • 2 households a day, weekdays only • made 2026-12-15"));
        QVERIFY(text.contains("Tue, Dec 1"));
        QVERIFY(text.contains("Sat, Dec 5"));
        QVERIFY(text.contains("Rest day"));
        QVERIFY(text.contains("Thu, Dec 31"));
        // Day 1 prays for the first two households, with their members.
        const qsizetype dec1 = text.indexOf("Tue, Dec 1");
        // The text between the two headings is day 1 alone. indexOf finds the first match, which
        // matters because Tue, Dec 1 also begins Tue, Dec 15, and Wed, Dec 2 begins Wed, Dec 23.
        const qsizetype dec2 = text.indexOf("Wed, Dec 2");
        const QString first = text.mid(dec1, dec2 - dec1);
        QVERIFY2(first.contains("Family00 Household") && first.contains("Family01 Household")
                     && first.contains("Adult0 Family0, Kid0 Family0 (child)"),
                 qPrintable(first));
        const QString a4Info = poppler("pdfinfo", {a4});
        // A4 is 210 x 297 mm; at 72 points to the inch that is 595 x 842 after rounding. Letter,
        // 8.5 x 11 inches, gives exactly 612 x 792 below.
        QVERIFY2(a4Info.contains("595 x 842 pts (A4)"), qPrintable(a4Info));

        const QString letter = dir.filePath("month-letter.pdf");
        QCOMPARE(prayer::printPrayerMonth(letter, pdf::Paper::Letter, {}, prayer::Plan{}, QDate(2026, 12, 9),
                                          QDate(2026, 12, 15)),
                 1);
        QVERIFY(poppler("pdfinfo", {letter}).contains("612 x 792 pts (letter)"));
        QVERIFY(poppler("pdftotext", {letter, "-"}).contains("No households yet."));

        // Nowhere to write: a failure that names the file.
        try {
            prayer::printPrayerMonth(dir.filePath("no/such/folder.pdf"), pdf::Paper::A4, households, prayer::Plan{},
                                     QDate(2026, 12, 9), QDate(2026, 12, 15));
            QFAIL("no failure");
        } catch (const Error &e) {
            QCOMPARE(e.displayText(), QString("Exception: Could not write \u201Cfolder.pdf\u201D."));
        }
    }

    // The directory: households in card order, members with their phone and
    // e-mail, the address once.
    void directory()
    {
        QTemporaryDir dir;
        // The list below holds pointers into this vector, so it is sized in advance and must
        // neither grow nor go away before printDirectory has run.
        std::vector<people::PersonRow> rows(3);
        rows[0] = people::PersonRow::fromData({{"name", "Ann Lee"}, {"householdId", "H1"}, {"householdName", "The Lees"},
                                               {"fields", QVariantMap{{"Phone", "555-0101"}, {"Email", "ann@lee.org"},
                                                                      {"Address", "12 Elm St"}, {"City", "Springfield"}}}});
        rows[1] = people::PersonRow::fromData(
            {{"name", "Cy Lee"}, {"householdId", "H1"}, {"householdName", "The Lees"}, {"isChild", true}});
        rows[2] = people::PersonRow::fromData({{"name", "Bo Chen"}, {"householdId", "H2"}});
        const QList<const people::PersonRow *> all{&rows[0], &rows[1], &rows[2]};
        const QString path = dir.filePath("directory.pdf");
        people::printDirectory(path, pdf::Paper::Letter, "grace", people::groupByHousehold(all), QDate(2026, 12, 15));
        const QString text = poppler("pdftotext", {path, "-"});
        QVERIFY2(text.contains("People directory • grace"), qPrintable(text));
        QVERIFY(text.contains("2 households • 3 people • made 2026-12-15"));
        QVERIFY(text.contains("555-0101 • ann@lee.org"));
        QVERIFY2(text.contains("12 Elm St, Springfield"), qPrintable(text));
        QVERIFY(text.contains("Cy Lee (child)"));
        // Bo Chen was passed last and has no household name, yet that household must come before
        // The Lees, so the order comes from sorting and not from the input.
        QVERIFY(text.indexOf("Chen") < text.indexOf("The Lees"));

        const QString empty = dir.filePath("empty.pdf");
        QCOMPARE(people::printDirectory(empty, pdf::Paper::A4, "grace", {}, QDate(2026, 12, 15)), 1);
        QVERIFY(poppler("pdftotext", {empty, "-"}).contains("No people yet."));
    }
};

// QTEST_MAIN supplies main(). The .moc include follows because the Q_OBJECT class is declared in a
// .cpp file; without it the meta-object code would be missing at link time.
QTEST_MAIN(TestPrintExport)
#include "tst_print_export.moc"
