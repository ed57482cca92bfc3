// The sermon feed: the date reader, the sheet parser, the coming-sermon rules
// and the year fetch against a real sheet server on 127.0.0.1.
#include "tst_people_fixture.h"

#include "platform/error.h"
#include "services/sermon_feed.h"

#include <QStandardPaths>

using namespace corvane;
using namespace corvane::sermons;
using namespace corvane::test;
using namespace std::chrono_literals;

using OptDate = std::optional<QDate>;
// Lets an optional date be a column type in the test tables. An empty optional is the expected
// value for text that gives no date.
Q_DECLARE_METATYPE(OptDate)

namespace {

// Flattens entries to one string each, so a single list comparison checks count, order and whether
// a date was read. A dated entry gives its ISO day. An undated one gives "~" and its raw text, so
// "TBD 2025" becomes "~TBD 2025" and can't pass for a date.
QStringList datesOf(const QList<SermonEntry> &entries)
{
    QStringList out;
    for (const SermonEntry &e : entries)
        out << (e.date ? e.date->toString(Qt::ISODate) : QStringLiteral("~") + e.dateText);
    return out;
}

// Fills both the text and the date, the state of an entry whose date cell could be read.
SermonEntry dated(const QDate &d)
{
    SermonEntry e;
    e.dateText = d.toString(Qt::ISODate);
    e.date = d;
    return e;
}

// Leaves the date empty and keeps only the text, the state of an entry whose date cell could not
// be read.
SermonEntry undated(const QString &text)
{
    SermonEntry e;
    e.dateText = text;
    return e;
}

// The export address of sheet id "sermons-1" and tab 3, query included. The fetch tests that
// register this route have to ask for the same id and tab, or the server has no matching route.
const QString SheetPath = QStringLiteral("/spreadsheets/d/sermons-1/export?format=csv&gid=3");

} // namespace

// Qt Test calls each _data slot first to fill a table, then runs the slot of the same name once
// per row. The reader, parser, rule and link tests call the functions directly with values. The
// configuration and fetch tests each build their own PeopleFixture inside the slot, so every row
// starts with a fresh store or server and no test depends on the order of the others.
class TestSermonFeed : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots, so QStandardPaths points at test locations before any
    // fixture is built and the user's own files stay out of it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Expected days assume the asked year 2025, which matters only for text that names no year,
    // such as "3/16". Numeric dates out of range roll over into the next month or year instead of
    // being refused.
    void dateReader_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptDate>("date");
        const OptDate mar16 = QDate(2025, 3, 16);
        QTest::newRow("iso") << "2025-03-16" << mar16;
        QTest::newRow("iso without dashes") << "20250316" << mar16;
        QTest::newRow("iso with time") << "2025-03-16 10:30" << mar16;
        QTest::newRow("iso T time seconds fraction") << "2025-03-16T10:30:15.250" << mar16;
        // The day is taken in UTC, not in the zone of the machine. Local time would turn 23:30Z
        // into March 17 anywhere east of Greenwich.
        QTest::newRow("iso zone Z is the UTC day") << "2025-03-16T23:30:00Z" << mar16;
        // 01:00 at +02:00 is 23:00 UTC on the day before, hence the 16th.
        QTest::newRow("iso zone ahead of UTC, UTC day before") << "2025-03-17T01:00+02:00" << mar16;
        // 22:00 at -0500 is 03:00 UTC on the next day. The blank before the offset and the offset
        // without a colon are accepted too.
        QTest::newRow("iso zone behind UTC, UTC day after") << "2025-03-15T22:00:00 -0500" << mar16;
        // February 2025 has 28 days, so day 30 lands two days past its end, on March 2.
        QTest::newRow("iso rolls over") << "2025-02-30" << OptDate(QDate(2025, 3, 2));
        QTest::newRow("m/d/y") << "3/16/2025" << mar16;
        QTest::newRow("m/d in the asked year") << "3/16" << mar16;
        // Month 16 is 12 + 4, so it becomes April of the following year. The result is outside the
        // year written in the text, which the year fetch below relies on to drop such a row.
        QTest::newRow("d/m/y read as m/d/y rolls over") << "16/3/2025" << OptDate(QDate(2026, 4, 3));
        QTest::newRow("2/30 rolls into March") << "2/30" << OptDate(QDate(2025, 3, 2));
        QTest::newRow("4/31 is May 1") << "4/31" << OptDate(QDate(2025, 5, 1));
        QTest::newRow("13/1 is January next year") << "13/1" << OptDate(QDate(2026, 1, 1));
        // Day 0 is the day before March 1, and 2024 is a leap year, so the result is February 29.
        QTest::newRow("day 0 is the month before's last") << "3/0/2024" << OptDate(QDate(2024, 2, 29));
        QTest::newRow("month name, comma") << "March 16, 2025" << mar16;
        QTest::newRow("short month, comma") << "Mar 16, 2025" << mar16;
        QTest::newRow("lower case, no comma") << "mar 16 2025" << mar16;
        QTest::newRow("month and day in the asked year") << "Mar 16" << mar16;
        QTest::newRow("Sept") << "Sept 7, 2025" << OptDate(QDate(2025, 9, 7));
        // The word runs past the full name "March", so it is refused even though it begins with a
        // valid month.
        QTest::newRow("unknown month name") << "Marchy 16, 2025" << OptDate();
        // Only a single blank between month and day is accepted.
        QTest::newRow("two spaces") << "Mar  16, 2025" << OptDate();
        QTest::newRow("TBD") << "TBD" << OptDate();
        QTest::newRow("TBD 2025") << "TBD 2025" << OptDate();
        // These characters are digits to Unicode, so a check built on QChar::isDigit would let
        // them through. Only 0 to 9 count.
        QTest::newRow("Arabic-Indic digits are no digits") << QString::fromUtf8("٣/١٦") << OptDate();
        QTest::newRow("empty") << "" << OptDate();
    }
    void dateReader()
    {
        QFETCH(QString, text);
        QFETCH(OptDate, date);
        QCOMPARE(tryParseDate(text, 2025), date);
    }

    void monthNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("month");
        QTest::newRow("full") << "December" << 12;
        QTest::newRow("three letters") << "jan" << 1;
        QTest::newRow("Sept") << "Sept" << 9;
        // Neither the short nor the full form, yet accepted, while "Marchy" below is refused for
        // going beyond the full name.
        QTest::newRow("Janu") << "Janu" << 1;
        QTest::newRow("too long") << "Marchy" << 0;
        QTest::newRow("no month") << "Foo" << 0;
    }
    void monthNames()
    {
        QFETCH(QString, text);
        QFETCH(int, month);
        // Months run from 1 to 12, so 0 is free to stand for "no month" in the table.
        QCOMPARE(monthStrToInt(text).value_or(0), month);
    }

    // Where the header is, which columns count, and what a row gives.
    void parsing_data()
    {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<QStringList>("dates");
        const QString header = "Date,Series Title,Sermon Title,Scripture,Preacher,Notes\n";
        // The later date comes first on purpose. The expected list below is ascending, so these
        // rows also check that the parser sorts.
        const QString rows = "3/16/2025,S,T,John 1,Ann,\n3/9/2025,S,T,John 2,Bob,\n";
        const QStringList both{"2025-03-09", "2025-03-16"};
        QTest::newRow("header on line 0") << header + rows << both;
        QTest::newRow("title and empty line before the header")
            << "Sermons 2025\n\n" + header + rows << both;
        // "t" and four empty lines put the header on the sixth line, the last one where it is
        // still found. Empty lines count towards that limit, so one more in the next row leaves
        // the sheet without entries.
        QTest::newRow("header on line 6 of the sheet")
            << "t\n\n\n\n\n" + header + rows << both;
        QTest::newRow("header on line 7 is not found") << "t\n\n\n\n\n\n" + header + rows << QStringList();
        // Header cells are compared without surrounding blanks and without regard to case. The
        // title, series and notes columns may be missing.
        QTest::newRow("header in any case, spaced") << " date , PREACHER, Scripture\n3/16/2025,Ann,x\n"
                                                   << QStringList{"2025-03-16"};
        // The cell must be "Date" as a whole; containing the word is not enough.
        QTest::newRow("Sermon Date is no Date column") << "Sermon Date,Preacher,Scripture\n3/16/2025,Ann,x\n"
                                                       << QStringList();
        // Without a Scripture column the header is accepted on the very first line only. The next
        // row moves the same header down two lines and gets nothing.
        QTest::newRow("no Scripture column, header on line 0") << "Date,Preacher\n3/16/2025,Ann\n"
                                                               << QStringList{"2025-03-16"};
        QTest::newRow("no Scripture column, header on line 2") << "t\n\nDate,Preacher\n3/16/2025,Ann\n"
                                                               << QStringList();
        // Rows with an empty date cell are dropped, even when another cell has text. A row that
        // ends after its date is kept, and cells beyond the header's columns are ignored.
        QTest::newRow("empty, blank and ragged rows")
            << header + "\n,,,\n,Series only\n3/16/2025\n   \n3/9/2025,S,T,J,B,N,extra,cells\n"
            << both;
        // Undated rows follow all dated ones and are ordered by their text, so "August?" comes
        // before "TBD 2025" although the sheet has them the other way round.
        QTest::newRow("undated after dated, by text")
            << header + "TBD 2025,,,,,\n3/16/2025,,,,,\nAugust?,,,,,\n" << QStringList{"2025-03-16", "~August?", "~TBD 2025"};
        QTest::newRow("CR line ends") << QString(header + rows).replace('\n', '\r') << both;
        // If the inch mark opened a quoted cell, the text up to the end would be swallowed and the
        // March 9 row would be lost.
        QTest::newRow("a quote inside an unquoted cell takes no later row")
            << header + "3/16/2025,S,T,John 1,Ann,Bring a 5\" ruler\n3/9/2025,S,T,John 2,Bob,\n" << both;
        QTest::newRow("empty text") << "" << QStringList();
    }
    void parsing()
    {
        QFETCH(QString, csv);
        QFETCH(QStringList, dates);
        QCOMPARE(datesOf(parseSermonCsv(csv, 2025)), dates);
    }

    void cells()
    {
        // The literal is split after \xBF because a hex escape takes in every hex digit that
        // follows, and "Da" would be read as part of it. The byte-order mark has to be dropped by
        // the parser, or the first header cell would not equal "Date". The columns stand in
        // another order than in the parsing table, so cells must be found by header name.
        const QString csv = "\xEF\xBB\xBF" "Date,Sermon Title,Scripture,Preacher,Notes,Series Title\r\n"
                            "2025-03-16,\"Grace, \"\"free\"\" grace\",  Eph 2:8 ,Ann,\"Bring a friend.\nPotluck after.\","
                            "Ephesians\r\n"
                            "2025-03-23,Short row\r\n"
                            "2025-03-30,Tools,Neh 4,Cy,Bring a 5\" ruler,Build\r\n"
                            "2025-04-06,  \"Quoted\" after blanks,x,Di,\r\n";
        const QList<SermonEntry> e = parseSermonCsv(csv, 2025);
        // Checked first, since the lines below index up to e[3]. The line break inside the quoted
        // Notes cell must not count as a fifth row.
        QCOMPARE(e.size(), 4);
        // The comma stays in the cell because it is quoted, and each doubled quote becomes one.
        QCOMPARE(e[0].sermonTitle, QString("Grace, \"free\" grace"));
        QCOMPARE(e[0].scripture, QString("Eph 2:8"));
        QCOMPARE(e[0].preacher, QString("Ann"));
        // A quoted Notes cell with a line break stays in its row.
        QCOMPARE(e[0].notes, QString("Bring a friend.\nPotluck after."));
        QCOMPARE(e[0].seriesTitle, QString("Ephesians"));
        QCOMPARE(e[1].sermonTitle, QString("Short row"));
        // A row shorter than the header gives empty text for the cells it lacks.
        QCOMPARE(e[1].preacher, QString());
        QCOMPARE(e[1].dateText, QString("2025-03-23"));
        // A quote inside an unquoted cell is text; one after blanks opens quoting.
        QCOMPARE(e[2].notes, QString("Bring a 5\" ruler"));
        QCOMPARE(e[2].seriesTitle, QString("Build"));
        // Text after the closing quote is joined to the quoted part, and the blanks before the
        // opening quote are dropped.
        QCOMPARE(e[3].sermonTitle, QString("Quoted after blanks"));
        QCOMPARE(e[3].preacher, QString("Di"));
    }

    // The coming sermon for the dashboard, and the row the calendar shows.
    void comingSermon_data()
    {
        // "next" is the index given by nextUpcomingSermon and "target" the one given by
        // targetIndex. Both prefer the first Sunday from today on, today included, and differ only
        // in what they fall back to.
        QTest::addColumn<QList<SermonEntry>>("entries");
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("next");
        QTest::addColumn<int>("target");
        // Sundays Mar 9, 16, 23 2025; a Wednesday service on Mar 19.
        const QList<SermonEntry> march{dated({2025, 3, 9}), dated({2025, 3, 16}), dated({2025, 3, 19}),
                                       dated({2025, 3, 23})};
        QTest::newRow("on a Sunday: that day's") << march << QDate(2025, 3, 16) << 1 << 1;
        // The Wednesday at index 2 is nearer, but a coming Sunday wins, so both give index 3.
        QTest::newRow("on a Monday: next Sunday's, past the Wednesday") << march << QDate(2025, 3, 17) << 3 << 3;
        // With nothing ahead, the home index goes back to the first entry, while the list stays at
        // its last Sunday, March 23.
        QTest::newRow("all past: first for home, last Sunday for the list")
            << march << QDate(2025, 6, 1) << 0 << 3;
        const QList<SermonEntry> weekdays{dated({2025, 3, 19}), dated({2025, 3, 26})};
        QTest::newRow("only weekdays ahead") << weekdays << QDate(2025, 3, 17) << 0 << 0;
        const QList<SermonEntry> mixed{dated({2025, 3, 9}), dated({2025, 3, 19}), undated("TBD 2025")};
        // March 9 is the only Sunday and is past. Home takes the weekday still ahead at index 1,
        // the list goes back to the Sunday at index 0, and the undated entry is picked by neither.
        QTest::newRow("no Sunday left: home takes the weekday, list the past Sunday")
            << mixed << QDate(2025, 3, 17) << 1 << 0;
        const QList<SermonEntry> none{undated("TBD"), undated("later")};
        QTest::newRow("no dates") << none << QDate(2025, 3, 17) << 0 << 0;
        // Home signals an empty list with -1, but the list index is still 0, which points at no
        // entry. A caller of targetIndex has to check for an empty list itself.
        QTest::newRow("empty") << QList<SermonEntry>() << QDate(2025, 3, 17) << -1 << 0;
    }
    void comingSermon()
    {
        QFETCH(QList<SermonEntry>, entries);
        QFETCH(QDate, today);
        QFETCH(int, next);
        QFETCH(int, target);
        QCOMPARE(nextUpcomingSermon(entries, today), next);
        QCOMPARE(targetIndex(entries, today), target);
    }

    // Only an https link on the spreadsheet host goes to the browser.
    void sheetLink_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("sheetId");
        QTest::addColumn<QString>("opened");
        // The fallback built from the sheet id, expected wherever the stored link is refused. An
        // accepted link comes back trimmed but otherwise as stored, with its case, port and tab.
        const QString edit = "https://docs.google.com/spreadsheets/d/abc/edit";
        QTest::newRow("stored link, tab and all")
            << " https://docs.google.com/spreadsheets/d/abc/edit?gid=3#gid=3 " << "abc"
            << "https://docs.google.com/spreadsheets/d/abc/edit?gid=3#gid=3";
        QTest::newRow("host in another case") << "https://DOCS.google.com/spreadsheets/d/abc/edit" << "abc"
                                              << "https://DOCS.google.com/spreadsheets/d/abc/edit";
        QTest::newRow("port 443 written out") << "https://docs.google.com:443/spreadsheets/d/abc" << "abc"
                                              << "https://docs.google.com:443/spreadsheets/d/abc";
        QTest::newRow("another port") << "https://docs.google.com:8443/spreadsheets/d/abc/edit" << "abc" << edit;
        // The expected path appears here only inside the query, so the link's real path has to be
        // looked at, not the whole text.
        QTest::newRow("a redirect on the host") << "https://docs.google.com/url?q=https://evil.example/spreadsheets/d/abc"
                                                << "abc" << edit;
        QTest::newRow("another path on the host") << "https://docs.google.com/document/d/abc/edit" << "abc" << edit;
        // The text begins with the right path, but with the ".." steps resolved it becomes
        // /spreadsheets/url.
        QTest::newRow("out of the sheet's path")
            << "https://docs.google.com/spreadsheets/d/abc/../../url?q=x" << "abc" << edit;
        QTest::newRow("another spreadsheet") << "https://docs.google.com/spreadsheets/d/other/edit" << "abc" << edit;
        QTest::newRow("no link: edit page without tab") << "" << "abc" << edit;
        QTest::newRow("http") << "http://docs.google.com/spreadsheets/d/abc/edit" << "abc" << edit;
        // The host must match as a whole; beginning with the expected name is not enough.
        QTest::newRow("another host") << "https://docs.google.com.evil.example/x" << "abc" << edit;
        // Everything before the "@" is user info, so the host here is evil.example.
        QTest::newRow("user info") << "https://docs.google.com@evil.example/x" << "abc" << edit;
        QTest::newRow("javascript") << "javascript:alert(1)" << "abc" << edit;
        QTest::newRow("file") << "file:///etc/passwd" << "abc" << edit;
        QTest::newRow("sheet id percent-encoded") << "" << "a/../b?c" << "https://docs.google.com/spreadsheets/d/a%2F..%2Fb%3Fc/edit";
        // The link is refused and there is no sheet id to build an edit page from, so the result
        // is empty.
        QTest::newRow("nothing") << "ftp://x" << "" << "";
    }
    void sheetLink()
    {
        QFETCH(QString, stored);
        QFETCH(QString, sheetId);
        QFETCH(QString, opened);
        QCOMPARE(sheetLinkToOpen(DeploymentConfig(), stored, sheetId), opened);
    }

    void longDates()
    {
        QCOMPARE(longDate(QDate(2025, 3, 16)), QString("Sunday, March 16, 2025"));
        QCOMPARE(longDate(QDate(2026, 1, 1)), QString("Thursday, January 1, 2026"));
    }

    // The configuration read by the rule every sheet reader follows.
    void config()
    {
        PeopleFixture f;
        DocumentStore *store = f.store();
        const DocumentRef ref = StorePaths::sermonConfig("grace");
        // Returns the text of the error the load fails with, or an empty string if it succeeds. It
        // asks for " grace " with blanks while the document is stored under "grace", so the church
        // id has to be trimmed for the expected results to come out.
        const auto message = [&] {
            try {
                await(loadSermonCalendarConfig(" grace ", store));
                return QString();
            } catch (...) {
                return displayText(std::current_exception());
            }
        };
        const QString notConfigured = "Bad state: " + NotConfiguredText;
        QCOMPARE(message(), notConfigured); // no document
        // All three values carry blanks and the gid is text, so this covers both trimming and
        // reading a number from text.
        await(store->set(ref, {{"sheetId", " s1 "}, {"gid", " 42 "}, {"url", " https://docs.google.com/x "}}));
        const SermonCalendarConfig c = await(loadSermonCalendarConfig("grace", store));
        QCOMPARE(c.sheetId, QString("s1"));
        QCOMPARE(c.gid, 42);
        QCOMPARE(c.url, QString("https://docs.google.com/x"));
        // A sheetId of blanks counts as none, even with a good gid. A gid of 1.5 below is likewise
        // treated as not configured.
        await(store->set(ref, {{"sheetId", "  "}, {"gid", 1}}));
        QCOMPARE(message(), notConfigured);
        await(store->set(ref, {{"sheetId", "s"}, {"gid", 1.5}}));
        QCOMPARE(message(), notConfigured);
        // A url of the wrong kind is a different failure from a missing configuration, so the text
        // has another prefix.
        await(store->set(ref, {{"sheetId", "s"}, {"gid", 1}, {"url", 5}}));
        QVERIFY(message().startsWith("Exception: "));
    }

    // The year's entries over HTTP, whatever the charset.
    void fetchesTheYear_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        // For 2025, the 2024 row is dropped, "3/16" takes the asked year, and "TBD 2025" stays
        // because its text names the year while plain "TBD" does not. "16/3/2025" rolls over to
        // April 3, 2026 and is dropped in spite of its text. The January row is last here but must
        // come first in the result.
        const QByteArray rows = "Date,Sermon Title,Scripture,Preacher,Notes\n"
                                "12/28/2024,Old,x,Al,\n"
                                "3/16,Caf\xC3\xA9,x,Zo\xC3\xAB,\n"
                                "TBD 2025,Later,x,Bo,\n"
                                "TBD,Never,x,Bo,\n"
                                "16/3/2025,Rolled,x,Bo,\n"
                                "2025-01-05,First,x,Al,\"Line one\nline two\"\n";
        QTest::newRow("utf-8") << rows << QByteArray("text/csv; charset=utf-8");
        // Each two-byte UTF-8 letter is replaced by its single windows-1252 byte. The copy is
        // needed because replace changes the array it is called on.
        QTest::newRow("windows-1252")
            << QByteArray(rows).replace("\xC3\xA9", "\xE9").replace("\xC3\xAB", "\xEB")
            << QByteArray("text/csv; charset=windows-1252");
        QTest::newRow("undeclared with byte-order mark") << QByteArray("\xEF\xBB\xBF") + rows << QByteArray("text/csv");
    }
    void fetchesTheYear()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        PeopleFixture f;
        f.server.setRoute(SheetPath, SheetReply::csv(body, contentType));
        const QList<SermonEntry> e =
            await(fetchSermonEntriesForYear(f.platform->services(), "sermons-1", 3, 2025));
        QCOMPARE(datesOf(e), (QStringList{"2025-01-05", "2025-03-16", "~TBD 2025"}));
        QCOMPARE(e[1].sermonTitle, QString("Café"));
        QCOMPARE(e[1].preacher, QString("Zoë"));
        QCOMPARE(e[0].notes, QString("Line one\nline two"));
    }

    void fetchFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        // The %1 stands for the server's port, which is known only once the fixture runs. The test
        // fills it in before comparing.
        const QString url = "url=http://127.0.0.1:%1" + SheetPath;
        QTest::newRow("403") << "403" << "Exception: Failed to fetch calendar CSV (403). " + url + " body=denied";
        QTest::newRow("404") << "404" << "Exception: Failed to fetch calendar CSV (404). " + url + " body=denied";
        QTest::newRow("500") << "500" << "Exception: Failed to fetch calendar CSV (500). " + url + " body=denied";
        // The server sends 400 characters, and the message may quote only the first 300.
        QTest::newRow("long body cut at 300")
            << "long" << "Exception: Failed to fetch calendar CSV (404). " + url + " body=" + QString(300, u'x');
        // The test passes a time-out of 800 ms, which the message rounds up to one second.
        QTest::newRow("stall past the time-out") << "stall" << "The sheet did not answer within 1 second.";
        const QString notShared = "The sermon sheet is not shared: in the sheet choose Share → Anyone with the link.";
        QTest::newRow("a sign-in page: not shared") << "html" << notShared;
        // Neither the type nor the first character gives this page away, so the body has to be
        // examined past its leading white space.
        QTest::newRow("a sign-in page sent as plain text") << "htmlplain" << notShared;
    }
    void fetchFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        PeopleFixture f;
        // Setup words without a branch of their own are read as the HTTP status, so "403" answers
        // with 403. A new word needs its own branch, since toInt() would turn it into 0.
        if (setup == "stall")
            f.server.setRoute(SheetPath, SheetReply::stalled());
        else if (setup == "long")
            f.server.setRoute(SheetPath, SheetReply::plain(404, QByteArray(400, 'x')));
        else if (setup == "html")
            f.server.setRoute(SheetPath, SheetReply::csv("<!DOCTYPE html>\n<html><body>Sign in, Date</body></html>\n",
                                                         "text/html; charset=utf-8"));
        else if (setup == "htmlplain")
            f.server.setRoute(SheetPath, SheetReply::csv("\n  <html lang=\"en\"><body>Sign in</body></html>\n",
                                                         "text/plain"));
        else
            f.server.setRoute(SheetPath, SheetReply::plain(setup.toInt(), "denied"));
        QString got;
        QList<SermonEntry> entries;
        try {
            entries = await(fetchSermonEntriesForYear(f.platform->services(), "sermons-1", 3, 2025, 800ms));
        } catch (...) {
            got = displayText(std::current_exception());
        }
        QCOMPARE(got, error.arg(f.server.baseUrl().port()));
        // Guards against a fetch that returns entries instead of throwing.
        QVERIFY(entries.isEmpty());
        QCOMPARE(noAnswerText(sheets::SheetFetchTimeout), QString("The sheet did not answer within 20 seconds."));
    }

    // A stored sheet id cannot steer the request elsewhere.
    void sheetIdIsEncoded()
    {
        PeopleFixture f;
        // The route is registered in its encoded form. Sent raw, the "?" in the id would end the
        // path early and turn the rest into a query.
        f.server.setRoute("/spreadsheets/d/a%2F..%2Fb%3Fx/export?format=csv&gid=3",
                          SheetReply::csv("Date,Preacher,Scripture\n3/16/2025,Ann,x\n"));
        const QList<SermonEntry> e = await(fetchSermonEntriesForYear(f.platform->services(), "a/../b?x", 3, 2025));
        QCOMPARE(e.size(), 1);
        // Compares the request target as the server received it, so the encoding is checked on the
        // wire and not just through the matching route.
        QCOMPARE(f.server.requests().first().target, QByteArray("/spreadsheets/d/a%2F..%2Fb%3Fx/export?format=csv&gid=3"));
    }
};

// Supplies main() and runs the private slots. The moc output is included after it because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSermonFeed)
#include "tst_sermon_feed.moc"
