// The Sermon Calendar screen's controller on a fixed clock, with the sermon
// sheet served by a real HTTP server on 127.0.0.1.
#include "tst_people_fixture.h"

#include "screens/sermon_calendar/sermon_calendar_screen.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Body = SermonCalendarScreenState::BodyState;

namespace {

// The sheet id and tab number in this path must equal the sheetId and gid written by configure();
// otherwise the screen asks for a path that has no reply set.
const QString CalendarPath = QStringLiteral("/spreadsheets/d/sermons-1/export?format=csv&gid=3");

// Sundays of March 2025, a Wednesday service, one of 2026 and an undated row.
const QByteArray Sheet = "Sermon Calendar\n\n"
                         "Date,Series Title,Sermon Title,Scripture,Preacher,Notes\n"
                         "3/2/2025,John,The Word,John 1:1-18,Ann,\n"
                         "3/9/2025,John,The Lamb,John 1:29-34,Bob,\n"
                         "3/12/2025,,Midweek,Ps 23,Cy,\n"
                         "3/16/2025,John,The Wine,John 2:1-11,Ann,\"Communion.\nBring a friend.\"\n"
                         "3/23/2025,John,The Temple,John 2:13-22,Bob,\n"
                         "1/4/2026,Acts,Power,Acts 1,Ann,\n"
                         "TBD 2025,,Advent,,Dee,\n";

// Adds the sermon sheet to the people fixture. Tests that load the sheet call configure() and
// serve() before open(), since the screen starts to load as soon as it opens.
struct CalendarFixture : PeopleFixture {
    // The default now is Monday, 17 March 2025, the day after the sheet's 16 March service, so the
    // next Sunday is the 23rd.
    explicit CalendarFixture(const QDateTime &now = QDateTime(QDate(2025, 3, 17), QTime(8, 0)))
        : PeopleFixture(QStringLiteral("pastor@grace.org"), now)
    {
    }
    void configure(const QVariantMap &extra = {})
    {
        QVariantMap data{{"sheetId", "sermons-1"}, {"gid", 3}};
        data.insert(extra);
        await(store()->set(StorePaths::sermonConfig(Church), data));
    }
    void serve(SheetReply reply) { server.setRoute(CalendarPath, std::move(reply)); }
    std::unique_ptr<SermonCalendarScreenState> open()
    {
        auto state = std::make_unique<SermonCalendarScreenState>();
        // The timeout is set before start() so that it covers the first fetch too. The 800 ms are
        // tied to staleFetchIsDropped, which watches for 1200 ms and must outlast them.
        state->setFetchTimeout(800ms);
        state->start(app);
        return state;
    }
    int fetches() const { return int(server.requests().size()); }
};

QStringList titles(SermonEntryListModel *m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->data(m->index(r), SermonEntryListModel::TitleRole).toString();
    return out;
}

} // namespace

class TestSermonCalendar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Opened on a Monday: the year's list, positioned once on next Sunday.
    void opensOnTheComingSunday()
    {
        CalendarFixture f;
        f.configure();
        f.serve(SheetReply::csv(Sheet));
        auto state = f.open();
        // start() has run, but no event loop since, so the first reply is still to come: the
        // tester and the spy are attached in time to see the first fill and scroll, and the body
        // is still Message.
        QAbstractItemModelTester tester(state->entries(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy scrolls(state.get(), &SermonCalendarScreenState::scrollRequested);
        QCOMPARE(state->bodyState(), Body::Message); // before the first load
        QTRY_COMPARE(state->bodyState(), Body::List);
        QCOMPARE(state->selectedYear(), 2025);
        // Only 2025 is listed, so the 2026 row is gone. The undated row has no day to format as a
        // weekday and date, so it keeps its own text, and it stands last.
        QCOMPARE(titles(state->entries()),
                 (QStringList{"Sunday, March 2, 2025", "Sunday, March 9, 2025", "Wednesday, March 12, 2025",
                              "Sunday, March 16, 2025", "Sunday, March 23, 2025", "TBD 2025"}));
        const auto *m = state->entries();
        QCOMPARE(m->data(m->index(3), SermonEntryListModel::DayRole).toString(), QString("16"));
        QCOMPARE(m->data(m->index(3), SermonEntryListModel::NotesRole).toString(), QString("Communion.\nBring a friend."));
        QCOMPARE(m->data(m->index(3), SermonEntryListModel::PreacherRole).toString(), QString("Preacher: Ann"));
        QCOMPARE(m->data(m->index(2), SermonEntryListModel::SeriesRole).toString(), QString());
        QCOMPARE(m->data(m->index(5), SermonEntryListModel::DayRole).toString(), QString());
        QCOMPARE(scrolls.size(), 1);
        // Rows count from 0: the services of 2, 9, 12 and 16 March take 0 to 3 and lie before the
        // 17th, so the target is row 4. The false after it means a scroll without animation.
        QCOMPARE(scrolls.at(0).at(0).toInt(), 4); // March 23, past the Wednesday
        QCOMPARE(scrolls.at(0).at(1).toBool(), false);

        // Jump does it again, animated; Refresh fetches anew but does not move.
        state->jump();
        QCOMPARE(scrolls.size(), 2);
        QCOMPARE(scrolls.at(1).at(1).toBool(), true);
        state->refresh();
        // Checked at once, without waiting: refresh() has to leave the List state by itself, or
        // the wait on the next line would pass on the old list before the new reply.
        QCOMPARE(state->bodyState(), Body::Loading);
        QTRY_COMPARE(state->bodyState(), Body::List);
        QCOMPARE(f.fetches(), 2);
        QCOMPARE(scrolls.size(), 2);
    }

    // The years offered follow the clock: never fewer than up to 2035, and
    // always five past the current year.
    void yearRange_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("selected");
        // The last year is the greater of 2035 and the current year plus 5: 2026 gives 2031, so
        // 2035 holds, while 2031 gives 2036. The selected year is the current one, but not below
        // 2025.
        QTest::newRow("2024 shows 2025") << 2024 << 2035 << 2025;
        QTest::newRow("2026") << 2026 << 2035 << 2026;
        QTest::newRow("2031") << 2031 << 2036 << 2031;
        QTest::newRow("2036 keeps working") << 2036 << 2041 << 2036;
        QTest::newRow("2050") << 2050 << 2055 << 2050;
    }
    void yearRange()
    {
        QFETCH(int, current);
        QFETCH(int, last);
        QFETCH(int, selected);
        // An hour before New Year in local time it is already next year in UTC for zones behind
        // it, so a year taken from UTC would fail there.
        CalendarFixture f(QDateTime(QDate(current, 12, 31), QTime(23, 0)));
        auto state = f.open();
        const QVariantList years = state->years();
        QCOMPARE(years.first().toInt(), 2025);
        QCOMPARE(years.last().toInt(), last);
        QCOMPARE(years.size(), last - 2025 + 1);
        QCOMPARE(state->selectedYear(), selected);
    }

    // Each year is fetched once; a failed one keeps its failure until Refresh.
    void yearsAreCached()
    {
        CalendarFixture f;
        f.configure();
        f.serve(SheetReply::plain(500, "down"));
        auto state = f.open();
        QTRY_COMPARE(state->bodyState(), Body::Failed);
        QCOMPARE(state->bodyText(),
                 QString("Failed to load data for 2025.\nException: Failed to fetch calendar CSV (500). url=%1%2 body=down")
                     .arg(f.server.baseUrl().toString(), CalendarPath));
        QCOMPARE(state->entries()->count(), 0);

        f.serve(SheetReply::csv(Sheet));
        // The same sheet holds both years, yet each selected year keeps its own result: 2025 stays
        // failed while 2026 is fetched, as the second request.
        state->selectYear(2026);
        QCOMPARE(state->selectedYear(), 2026);
        QTRY_COMPARE(state->bodyState(), Body::List);
        QCOMPARE(titles(state->entries()), QStringList{"Sunday, January 4, 2026"});
        QCOMPARE(f.fetches(), 2);

        state->selectYear(2025); // the old failure, not a new fetch
        QCOMPARE(state->bodyState(), Body::Failed);
        QCOMPARE(f.fetches(), 2);
        state->refresh();
        QTRY_COMPARE(state->bodyState(), Body::List);
        QCOMPARE(state->entries()->count(), 6);
        state->selectYear(2026);
        // Refresh renewed the selected 2025 only. 2026 is shown at once from its kept result, so
        // the count stays at 3: 2025, 2026 and 2025 again.
        QCOMPARE(state->bodyState(), Body::List);
        QCOMPARE(f.fetches(), 3);

        state->selectYear(2030);
        QTRY_COMPARE(state->bodyState(), Body::Empty);
        QCOMPARE(state->bodyText(), QString("No data found for 2030."));
        state->selectYear(1999); // not offered
        QCOMPARE(state->selectedYear(), 2030);
    }

    // A refresh replaced by another: only the last one's answer shows.
    void staleFetchIsDropped()
    {
        CalendarFixture f;
        f.configure();
        f.serve(SheetReply::csv(Sheet));
        auto state = f.open();
        QTRY_COMPARE(state->bodyState(), Body::List);
        f.serve(SheetReply::stalled());
        state->refresh();
        f.serve(SheetReply::csv("Date,Preacher,Scripture\n3/30/2025,Eve,x\n"));
        state->refresh();
        // The second refresh has put the body into Loading, so List here means a new answer. The
        // watch after it runs 1200 ms, longer than the 800 ms fetch timeout, so a late failure
        // would fall within it.
        QTRY_COMPARE(state->bodyState(), Body::List);
        QCOMPARE(titles(state->entries()), QStringList{"Sunday, March 30, 2025"});
        // The stalled one times out later; its failure is dropped.
        QVERIFY(!spinUntil([&] { return state->bodyState() != Body::List; }, 1200));
    }

    void configurationStates_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("no church") << "nochurch"
                                   << "Bad state: No church selected. Go to Settings → Church to join or create a church.";
        QTest::newRow("no configuration")
            << "none"
            << "Bad state: Sermon calendar sheet is not configured for this church. Ask an admin to set it in "
               "Settings → Church.";
        QTest::newRow("no tab") << "nogid"
                                << "Bad state: Sermon calendar sheet is not configured for this church. Ask an admin "
                                   "to set it in Settings → Church.";
    }
    void configurationStates()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        CalendarFixture f;
        // nochurch sets the user again by uid alone, so the session has no church; nogid stores a
        // sheet id without its tab; none writes nothing and leaves the fixture as built.
        if (setup == "nochurch")
            f.app->session()->setUser(f.user.uid);
        else if (setup == "nogid")
            await(f.store()->set(StorePaths::sermonConfig("grace"), {{"sheetId", "x"}}));
        auto state = f.open();
        QTRY_COMPARE(state->bodyState(), Body::Message);
        // Message is also the state before the first load, so the wait that counts is this one, on
        // the text.
        QTRY_COMPARE(state->bodyText(), text);
        QCOMPARE(f.fetches(), 0);
        state->refresh();
        state->selectYear(2026);
        QCOMPARE(state->bodyText(), text);
        QCOMPARE(f.fetches(), 0);
        QSignalSpy notices(f.app, &CorvaneApp::noticeRequested);
        state->openSheet();
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QString("Sheet link not configured"));
        QVERIFY(f.launcher->launched().isEmpty());
    }

    // "Open Sheet": the stored https link on the spreadsheet host as it is;
    // any other stored link falls back to the edit page.
    void openSheet_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("opened");
        QTest::newRow("stored https link on the host")
            << "https://127.0.0.1/spreadsheets/d/sermons-1/edit#gid=3" << "https://127.0.0.1/spreadsheets/d/sermons-1/edit#gid=3";
        // %1 stands for the test server's base address, known only while it runs; openSheet()
        // fills it in. Without a usable stored link, the edit page is built from the sheet id.
        QTest::newRow("another host") << "https://evil.example/x" << "%1/spreadsheets/d/sermons-1/edit";
        QTest::newRow("none") << "" << "%1/spreadsheets/d/sermons-1/edit";
    }
    void openSheet()
    {
        QFETCH(QString, stored);
        QFETCH(QString, opened);
        CalendarFixture f;
        f.configure({{"url", stored}});
        f.serve(SheetReply::csv(Sheet));
        auto state = f.open();
        QTRY_COMPARE(state->bodyState(), Body::List);
        state->openSheet();
        QTRY_COMPARE(f.launcher->launched().size(), 1);
        QCOMPARE(f.launcher->launched().first().toString(), QString(opened).replace("%1", f.server.baseUrl().toString()));

        QSignalSpy notices(f.app, &CorvaneApp::noticeRequested);
        // The failure is set for the scheme of the link just opened, because it is https in the
        // first row and the server's own scheme in the others.
        f.launcher->setLaunchFails(f.launcher->launched().first().scheme(), true);
        state->openSheet();
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QString("Could not open link"));
    }

    // Closing the screen mid-fetch is harmless.
    void closedMidFetch()
    {
        CalendarFixture f;
        f.configure();
        f.serve(SheetReply::stalled());
        auto state = f.open();
        // Waiting for Loading makes sure a fetch is under way when the screen is destroyed;
        // closing it earlier would not test the pending reply.
        QTRY_COMPARE(state->bodyState(), Body::Loading);
        state.reset();
        // The stalled fetch gives up after the screen went: nothing happens.
        QTRY_VERIFY_WITH_TIMEOUT(f.server.closedConnections() >= 1, 5000);
        // Runs what is still queued, so that a leftover callback into the destroyed screen would
        // show up inside this test and not in a later one.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(f.fetches(), 1);
    }
};

QTEST_MAIN(TestSermonCalendar)
#include "tst_sermon_calendar.moc"
