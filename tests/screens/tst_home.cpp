// The home dashboard's controller: the status line follows the identity,
// sections and cards follow the app preferences, cards open their areas, and
// the four summaries load from a real store and a real sheet server on a
// fixed clock (TZ America/Chicago).
#include "tst_people_fixture.h"

#include "services/app_state.h"
#include "common/dates.h"
#include "platform/store/embedded_store.h"
#include "platform/store/store_backups.h"
#include "platform/store/store_engine.h"
#include "platform/store/value.h"
#include "records/followup_record.h"
#include "screens/home/home_screen.h"
#include "screens/prayer/prayer_screen.h"
#include "services/sermon_feed.h"
#include "records/log_entry_record.h"
#include "services/people_directory.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

#include <sqlite3.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// "Heading: Title (subtitle), …" per section.
QStringList layout(HomeScreenState &home)
{
    // Reads the models as they stand at the call, so a later change needs a new call. A section
    // that home has dropped has no entry here; an expected list therefore checks which sections
    // exist as well as their order.
    QStringList out;
    HomeSectionListModel *sections = home.sections();
    for (int s = 0; s < sections->count(); ++s) {
        QStringList cards;
        const HomeCardListModel *m = sections->cardsAt(s);
        for (int c = 0; c < m->count(); ++c)
            cards << m->at(c).title + " (" + m->at(c).subtitle + ")";
        out << sections->headingAt(s) + ": " + cards.join(", ");
    }
    return out;
}

// "Heading: Title, …" per section, without the lines that load.
QStringList cardTitles(HomeScreenState &home)
{
    // Kept apart from layout() so that visibility cases need not care whether a line has finished
    // loading.
    QStringList out;
    HomeSectionListModel *sections = home.sections();
    for (int s = 0; s < sections->count(); ++s) {
        QStringList cards;
        const HomeCardListModel *m = sections->cardsAt(s);
        for (int c = 0; c < m->count(); ++c)
            cards << m->at(c).title;
        out << sections->headingAt(s) + ": " + cards.join(", ");
    }
    return out;
}

// stamp keeps the time of day and midnight takes the start of the day. The tests mix both on the
// same dates, so that counting by moments instead of calendar days would give other numbers.
QVariant stamp(const QDateTime &local) { return value::fromTimestamp({dates::toMicros(local)}); }
QVariant midnight(const QDate &day) { return value::fromTimestamp({dates::startOfDayMicros(day)}); }

// A church of 5 March 2024 09:07 (the fixture's clock) or another moment.
struct DashboardFixture : PeopleFixture {
    // The moment goes to the fixture's clock, so a case can place home on a chosen day whatever
    // the machine's date is.
    explicit DashboardFixture(const QDateTime &now = QDateTime(QDate(2024, 3, 5), QTime(9, 7)))
        : PeopleFixture(QStringLiteral("elder@grace.org"), now)
    {
    }
    // Read from the same clock that home uses; a record dated relative to it keeps its distance
    // from the case's "now".
    QDate today() const { return dates::today(*clock); }
    // The due date is a QVariant because the tests also store text and an empty value in its
    // place. The write is awaited, so the record is in the store when the call returns.
    void followUp(const QString &id, const QVariant &due, bool completed = false)
    {
        await(store()->set(followups::followUpsOf(user.uid).doc(id),
                           {{"id", id}, {"name", "Ann Lee"}, {"dueDate", due}, {"completed", completed}}));
    }
    // Log entries are dated by "when", not by "dueDate" as follow-ups are.
    void logEntry(const QString &id, const QVariant &when)
    {
        await(store()->set(shepherding::logEntriesOf(user.uid).doc(id), {{"id", id}, {"name", "Bo"}, {"when", when}}));
    }
    // Takes the whole map, so that a test can leave out householdId or store it empty.
    void person(const QString &id, const QVariantMap &data)
    {
        await(store()->set(doc({"churches", Church, "people", id}), data));
    }
    // The gid must agree with the one in sermonPath(); otherwise home asks for a path that has no
    // route on the test server.
    void configureSermons(const QString &sheetId)
    {
        await(store()->set(StorePaths::sermonConfig(Church), {{"sheetId", sheetId}, {"gid", 3}}));
    }
    // The path and query that a configured sheet is asked for under, for use as a route key. For
    // "s1" it is /spreadsheets/d/s1/export?format=csv&gid=3.
    static QString sermonPath(const QString &sheetId)
    {
        return "/spreadsheets/d/" + sheetId + "/export?format=csv&gid=3";
    }
    // Returns with the loads possibly still running, so callers wait before they read a line.
    // Callers hold the result in a local declared after the fixture, and it is thus destroyed
    // before the app it was started with.
    std::unique_ptr<HomeScreenState> open()
    {
        auto home = std::make_unique<HomeScreenState>();
        home->start(app);
        return home;
    }
    // Makes every read of the store fail, or mends it.
    void breakStore(bool broken)
    {
        // The helper returns an empty string on success and otherwise the reason, which becomes
        // the failure message.
        const QString why = breakStoreReads(store(), broken);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
};

void waitForLoads(HomeScreenState &home)
{
    // Keeps the event loop turning until no load runs. The count is also zero before a load has
    // begun, so this belongs after the call that starts the loads. The ten seconds leave room for
    // the reply that one test delays by 1.5 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(home.loadsRunning(), 0, 10000);
}

// Four Sundays of March 2025 with their preachers, and one of 2026.
const QByteArray SermonSheet = "Sermon Calendar\n\n"
                               "Date,Series Title,Sermon Title,Scripture,Preacher,Notes\n"
                               "3/2/2025,John,The Word,John 1:1-18,Ann Lee,\n"
                               "3/9/2025,John,The Lamb,John 1:29-34, Bob ,\n"
                               "3/16/2025,John,The Wine,John 2:1-11,,\n"
                               "1/4/2026,Acts,Power,Acts 1,Cy,\n";

} // namespace

// The test slots build their own fixture and home, so none relies on what another left in a store.
// A slot named with _data supplies the rows for the slot of the same name, which Qt Test then runs
// once per row.
class TestHome : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first fixture exists, so that standard paths already point to Qt's test
    // locations when a platform is set up.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void statusLineFollowsIdentity()
    {
        PeopleFixture f(QStringLiteral("ann@x.org"));
        HomeScreenState home;
        home.start(f.app);
        QCOMPARE(home.statusText(), QString("Signed in as ann@x.org"));
        QCOMPARE(home.statusIcon(), QString("verified_user"));
        await(f.platform->services().identity->signOut());
        // Home may hear of the change on a later turn of the event loop than the one that ends the
        // sign-out, so the test waits for the screen's own flag before it reads the texts.
        QVERIFY(spinUntil([&] { return !home.signedIn(); }));
        QCOMPARE(home.statusText(), QString("Not signed in"));
        QCOMPARE(home.statusIcon(), QString("lock"));
    }

    void cardsAndStartingTexts()
    {
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        // Compared straight after start, with no wait in between, so these are the texts before an
        // answer is in. Follow Ups differs from the other loading lines: its counts begin at zero
        // and it reads "0 due in 7 days" rather than "Loading…".
        QCOMPARE(layout(home), (QStringList{
                                   "Soul: Personal Soul Care (Weekly reflection), Prayer (Loading…)",
                                   "Shepherding: Shepherding Log (Loading…), Follow Ups (0 due in 7 days)",
                                   "Planning: Sermon Calendar (Loading next Sunday… (tap to retry)), People (View People)",
                               }));
        // The first card of Soul is the featured one with a tagline; the second shows that a card
        // without a tagline gives an empty string.
        const HomeCardListModel *soul = home.sections()->cardsAt(0);
        const QModelIndex first = soul->index(0);
        QCOMPARE(soul->data(first, HomeCardListModel::FeaturedRole).toBool(), true);
        QCOMPARE(soul->data(first, HomeCardListModel::TaglineRole).toString(), QString("Take 5 minutes. Guard the heart."));
        QCOMPARE(soul->data(first, HomeCardListModel::IconRole).toString(), QString("self_improvement"));
        QCOMPARE(soul->data(soul->index(1), HomeCardListModel::TaglineRole).toString(), QString());
    }

    void visibility_data()
    {
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("headings");
        // Starts from the app's own list of titles, so a card added there is hidden here too.
        // "Weekly Review" is the preference title that governs the card shown as "Personal Soul
        // Care"; with its flag left on, that card is what remains, and the other two sections go.
        QStringList allButReview = AppState::defaultCardTitles();
        allButReview.removeAll("Weekly Review");
        QTest::newRow("every flag off but Weekly Review")
            << allButReview << QStringList{"Soul: Personal Soul Care"};
        // With both of its cards hidden the Shepherding section disappears, heading included, and
        // Planning moves up from third place to second.
        QTest::newRow("a whole section hidden")
            << QStringList{"Shepherding Log", "Follow Ups"}
            << QStringList{"Soul: Personal Soul Care, Prayer", "Planning: Sermon Calendar, People"};
        QTest::newRow("Weekly Review hides Personal Soul Care")
            << QStringList{"Weekly Review", "People"}
            << QStringList{"Soul: Prayer", "Shepherding: Shepherding Log, Follow Ups", "Planning: Sermon Calendar"};
    }
    void visibility()
    {
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, headings);
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        // Checks the section model's signals and indexes for consistency at each change, and
        // reports a violation as a failure of this test.
        QAbstractItemModelTester tester(home.sections(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Fetched before the flags change, to be compared with the model found afterwards. This
        // works because the rows all leave at least one Soul card visible; a row that hid both
        // would remove section 0 and make the comparison meaningless.
        HomeCardListModel *soul = home.sections()->cardsAt(0);
        QSignalSpy resets(home.sections(), &QAbstractItemModel::modelReset);
        for (const QString &t : hidden)
            f.app->appState()->setCardVisible(t, false);
        QCOMPARE(cardTitles(home), headings);
        // Updated in place: the Soul section keeps its card model throughout.
        QCOMPARE(home.sections()->cardsAt(0), soul);
        // A model reset would make a view throw away its delegates, so hiding a card must come
        // through as row changes.
        QVERIFY(resets.isEmpty());
        // Showing the cards again must bring back the sections that had been dropped, which makes
        // three once more.
        for (const QString &t : hidden)
            f.app->appState()->setCardVisible(t, true);
        QCOMPARE(layout(home).size(), 3);
    }

    // Every card opens its screen; the gear opens settings.
    void opensAreas()
    {
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        // Created before the first card is opened, so that the signals line up with the list by
        // position. The first argument of each is the page.
        QSignalSpy pushes(f.app, &CorvaneApp::pushRequested);
        // Cards are opened by the title they show, hence "Personal Soul Care" here and not the
        // preference title "Weekly Review".
        const QList<std::pair<QString, QString>> cards{
            {"People", "screens/people/PeopleScreen.qml"},
            {"Prayer", "screens/prayer/PrayerScreen.qml"},
            {"Follow Ups", "screens/followups/FollowUpsScreen.qml"},
            {"Shepherding Log", "screens/shepherding_log/ShepherdingLogScreen.qml"},
            {"Personal Soul Care", "screens/weekly_review/WeeklyReviewScreen.qml"},
            {"Sermon Calendar", "screens/sermon_calendar/SermonCalendarScreen.qml"},
        };
        for (const auto &[card, page] : cards)
            home.openCard(card);
        home.openSettings();
        // Six cards and the settings page make seven requests; a card that pushed twice or not at
        // all would shift the pairs compared below.
        QCOMPARE(pushes.size(), cards.size() + 1);
        for (int i = 0; i < cards.size(); ++i)
            QCOMPARE(pushes.at(i).at(0).toString(), cards.at(i).second);
        QCOMPARE(pushes.last().at(0).toString(), QString("screens/settings/SettingsScreen.qml"));
    }

    // Follow-ups and log entries counted on calendar days, on either side of
    // both clock changes of 2026 (Chicago: 8 March and 1 November).
    void followUpsAndShepherding_data()
    {
        QTest::addColumn<QDateTime>("now");
        const QTime nine(9, 0);
        QTest::newRow("a plain Tuesday") << QDateTime(QDate(2024, 3, 5), nine);
        // From midnight on 7 March to midnight on the 15th is 191 hours, not 192. Divided by 24
        // that is only 7 whole days, so a count by elapsed hours would take the follow-up due in 8
        // days for one due in 7.
        QTest::newRow("day before spring forward") << QDateTime(QDate(2026, 3, 7), nine);
        // The same short day seen backwards: midnight on 2 March lies 167 hours back, or 6 whole
        // days of 24 hours, yet by the calendar it is 7 days ago and outside the window.
        QTest::newRow("day after spring forward") << QDateTime(QDate(2026, 3, 9), nine);
        QTest::newRow("day before fall back") << QDateTime(QDate(2026, 10, 31), nine);
        // The day of 25 hours lies behind this date. Taking 6 times 24 hours from midnight on 2
        // November gives 01:00 on 27 October, an hour after the entry "6-days-ago", which must
        // still count.
        QTest::newRow("day after fall back") << QDateTime(QDate(2026, 11, 2), nine);
        // Five past midnight is the earliest moment tried; the log entry made today at 00:01 is
        // already in the past by then.
        QTest::newRow("just after midnight, fall back") << QDateTime(QDate(2026, 11, 2), QTime(0, 5));
    }
    void followUpsAndShepherding()
    {
        QFETCH(QDateTime, now);
        DashboardFixture f(now);
        // Every record below is dated from this day with dates::addDays, which moves by calendar
        // days, so one list of expected counts holds for all rows.
        const QDate today = f.today();
        // Open: due yesterday, today, in 7 days, in 8 days, in 3 days (as text).
        f.followUp("yesterday", midnight(dates::addDays(today, -1)));
        f.followUp("today", midnight(today));
        f.followUp("in7", midnight(dates::addDays(today, 7)));
        // Late on the seventh day still counts: the day decides, not the hour. At nine o'clock
        // this is more than 7 times 24 hours ahead.
        f.followUp("in7-late", stamp(QDateTime(dates::addDays(today, 7), QTime(23, 30))));
        f.followUp("in8", midnight(dates::addDays(today, 8)));
        // A due date stored as text must count like a timestamp. It falls on a day of its own
        // inside the window.
        f.followUp("in3-text", dates::formatYmd(dates::addDays(today, 3)));
        // Counted nowhere: done, unreadable, missing.
        f.followUp("done", midnight(dates::addDays(today, -3)), true);
        f.followUp("next-week", QStringLiteral("next week"));
        f.followUp("no-day", QVariant());
        // The window is today and the six days before (and anything later).
        f.logEntry("6-days-ago", midnight(dates::addDays(today, -6)));
        f.logEntry("7-days-ago", midnight(dates::addDays(today, -7)));
        // On the plain Tuesday this is 6 days and 9.5 hours before nine o'clock, less than 7 times
        // 24 hours, and still it must not count, since its day is the seventh one back.
        f.logEntry("7-days-ago-late", stamp(QDateTime(dates::addDays(today, -7), QTime(23, 30))));
        f.logEntry("tomorrow", midnight(dates::addDays(today, 1)));
        f.logEntry("today", stamp(QDateTime(today, QTime(0, 1))));

        auto home = f.open();
        waitForLoads(*home);
        // Overdue is "yesterday"; due today is "today"; the four in 7 days are "today",
        // "in3-text", "in7" and "in7-late". What is due today is thus part of the week's number
        // too, while what is overdue is not.
        QCOMPARE(home->followUpCounts(), (home::FollowUpCounts{1, 1, 4}));
        QCOMPARE(home->followUpsSubtitle(), QString("1 overdue • 4 due in 7 days"));
        // The three are "6-days-ago", "today" and "tomorrow".
        QCOMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 3 touches"));
        // The card models must carry the same texts as the getters, since the cards are what the
        // view shows.
        QVERIFY(layout(*home).contains("Shepherding: Shepherding Log (Last 7 days: 3 touches), "
                                       "Follow Ups (1 overdue • 4 due in 7 days)"));
    }

    void followUpTexts_data()
    {
        QTest::addColumn<int>("overdue");
        QTest::addColumn<int>("dueToday");
        QTest::addColumn<int>("dueIn7Days");
        QTest::addColumn<QString>("text");
        // One part comes before the week's number at most. Overdue takes that place here, so the
        // one due today is left out of the text.
        QTest::newRow("overdue first") << 3 << 1 << 5 << "3 overdue • 5 due in 7 days";
        QTest::newRow("then due today") << 0 << 1 << 1 << "1 due today • 1 due in 7 days";
        QTest::newRow("else the week") << 0 << 0 << 2 << "2 due in 7 days";
        // With nothing to report the week's number stays, as zero, and the line is not empty.
        QTest::newRow("nothing") << 0 << 0 << 0 << "0 due in 7 days";
    }
    void followUpTexts()
    {
        QFETCH(int, overdue);
        QFETCH(int, dueToday);
        QFETCH(int, dueIn7Days);
        QFETCH(QString, text);
        // The counts are given by position: overdue, due today, due in 7 days.
        QCOMPARE(home::followUpsText({overdue, dueToday, dueIn7Days}), text);
    }

    // Today's households from the shell's people directory and the plan
    // preferences, counted by the prayer rotation.
    void prayer_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<int>("households");
        QTest::addColumn<int>("perDay"); // -1: not stored
        QTest::addColumn<bool>("weekdaysOnly");
        QTest::addColumn<QString>("text");
        // One household a day over 30 days leaves 15 of the 45 over, so the 15th still has two and
        // the 16th has one. The first row leaves the preference unstored and the second stores 0;
        // both mean Auto.
        QTest::newRow("Auto, the 16th of a 30-day month") << QDate(2026, 11, 16) << 45 << -1 << false << "1 household today";
        QTest::newRow("Auto, the 15th") << QDate(2026, 11, 15) << 45 << 0 << false << "2 households today";
        QTest::newRow("fewer households than a day's share") << QDate(2026, 11, 15) << 3 << 5 << false
                                                              << "3 households today";
        QTest::newRow("a share above 50 is held at 50") << QDate(2026, 11, 15) << 60 << 80 << false
                                                          << "50 households today";
        QTest::newRow("weekdays only on a Sunday") << QDate(2026, 11, 15) << 45 << 0 << true << "Rest day";
        // November 2026 has 21 weekdays. 45 households over them make two each with three over,
        // and the 16th, the eleventh weekday, gets two. The same date without the weekday rule
        // gives one, so this row shows that the days off are left out of the division.
        QTest::newRow("weekdays only on a Monday") << QDate(2026, 11, 16) << 45 << 0 << true << "2 households today";
        QTest::newRow("nobody") << QDate(2026, 11, 16) << 0 << 0 << false << "0 households today";
    }
    void prayer()
    {
        QFETCH(QDate, day);
        QFETCH(int, households);
        QFETCH(int, perDay);
        QFETCH(bool, weekdaysOnly);
        QFETCH(QString, text);
        DashboardFixture f(QDateTime(day, QTime(9, 0)));
        Preferences *prefs = f.platform->services().prefs;
        // Skipped for -1, so that the key is really absent; storing 0 is a case of its own.
        if (perDay >= 0)
            await(prefs->setInt(prayer::PerDayKey, perDay));
        await(prefs->setBool(prayer::WeekdaysOnlyKey, weekdaysOnly));
        // A different householdId for each person makes the number of households equal to the
        // number of people.
        for (int i = 0; i < households; ++i)
            f.person(QString("p%1").arg(i), {{"name", QString("Person %1").arg(i)}, {"householdId", QString("h%1").arg(i)}});
        // Unnamed records count for no household.
        f.person("unnamed", {{"name", " "}, {"householdId", "h-unnamed"}});
        // Waits for the directory before home opens, so that the first count sees all the people.
        // The record with the blank name is left out of the directory's count too, which settles
        // at households and not at one more.
        QTRY_COMPARE(f.app->people()->count(), households);
        auto home = f.open();
        waitForLoads(*home);
        QCOMPARE(home->prayerSubtitle(), text);
    }

    // Records without a household id and with an empty one form one
    // household. The lines that read the app scope wait for it (the gate sets
    // it just after home shows) and follow a change of church.
    void prayerHouseholdKeysAndScope()
    {
        DashboardFixture f(QDateTime(QDate(2026, 11, 16), QTime(9, 0)));
        // Ten a day is more than the households stored below, so the line shows how many there are
        // and not a day's share.
        await(f.platform->services().prefs->setInt(prayer::PerDayKey, 10));
        f.person("a", {{"name", "Ann"}});
        f.person("b", {{"name", "Bo"}, {"householdId", ""}});
        f.person("c", {{"name", "Cy"}, {"householdId", "  "}});
        f.person("d", {{"name", "Di"}, {"householdId", "h1"}});
        // All four people are in the directory; "a", "b" and "c" share the household without an id
        // and "d" has its own, which makes two.
        QTRY_COMPARE(f.app->people()->count(), 4);
        // Puts the session in the state it has before the gate sets the scope. No load is left
        // running while the lines wait, so the wait below ends with "Loading…" still showing.
        f.app->session()->clear();
        auto home = f.open();
        waitForLoads(*home);
        QCOMPARE(home->prayerSubtitle(), QString("Loading…"));
        QCOMPARE(home->shepherdingSubtitle(), QString("Loading…"));

        // The blanks round the id must not matter: the lines load as they would for the plain id.
        f.app->session()->setChurch(f.user.uid, " grace ");
        waitForLoads(*home);
        QCOMPARE(home->prayerSubtitle(), QString("2 households today"));
        QCOMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 0 touches"));
        // Kept for comparison after the church is gone: the prayer line then asks for a church,
        // while the sermon line must stay as it was.
        const QString sermonLine = home->sermonSubtitle(); // no sheet set: it says so

        // Must be registered before the call that causes the message. Qt Test fails the test if
        // the message does not come, so this also proves that the load reports the missing church.
        QTest::ignoreMessage(QtWarningMsg, "Home next-sermon: missing church id (ScopeScope.of(context).churchId is empty)");
        f.app->session()->setUser(f.user.uid);
        waitForLoads(*home);
        QCOMPARE(home->prayerSubtitle(), QString("Select a church"));
        QCOMPARE(home->sermonSubtitle(), sermonLine);
    }

    // The next sermon from the sheet of next Sunday's year, or of the year
    // after when that one has none left; one download either way.
    void nextSermon_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("text");
        // A Sunday counts as its own next Sunday. The sheet has blanks round "Bob", which the line
        // drops.
        QTest::newRow("on a Sunday: that Sunday") << QDateTime(QDate(2025, 3, 9), QTime(9, 0))
                                                  << "Mar 9 • Bob";
        QTest::newRow("midweek: the coming Sunday, preacher blank")
            << QDateTime(QDate(2025, 3, 12), QTime(9, 0)) << "Mar 16 • TBD";
        // The Sunday after 31 December 2025 is 4 January 2026, so the year must come from that
        // Sunday and not from today.
        QTest::newRow("Wednesday 31 December: next year's sheet")
            << QDateTime(QDate(2025, 12, 31), QTime(9, 0)) << "Jan 4 • Cy";
        // The next Sunday is 21 December 2025, but the sheet's last date of 2025 is 16 March, so
        // the search goes on to 2026.
        QTest::newRow("December, the rest of the year without sermons: next year's first")
            << QDateTime(QDate(2025, 12, 20), QTime(9, 0)) << "Jan 4 • Cy";
        // The next Sunday is 11 January 2026 and the sheet's only date of that year, the 4th, has
        // gone by.
        QTest::newRow("every sermon of the sheet past: none, never a past one")
            << QDateTime(QDate(2026, 1, 5), QTime(9, 0)) << "No upcoming sermon";
    }
    void nextSermon()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, text);
        DashboardFixture f(now);
        // The configuration and the route must both be in place before open(), which starts the
        // load.
        f.configureSermons("s1");
        f.server.setRoute(f.sermonPath("s1"), SheetReply::csv(SermonSheet));
        auto home = f.open();
        waitForLoads(*home);
        QCOMPARE(home->sermonSubtitle(), text);
        QCOMPARE(f.server.requests().size(), 1);
    }

    // Two loads of the sermon line overlap: the one started last is shown,
    // even when the older one ends after it.
    void lastStartedLoadWins()
    {
        DashboardFixture f(QDateTime(QDate(2025, 3, 12), QTime(9, 0)));
        f.configureSermons("slow");
        SheetReply slow = SheetReply::csv("Date,Scripture,Preacher\n3/16/2025,Jn 2,Old Answer\n");
        // Long enough for the second load to start and finish while this reply is held back. The
        // two sheets have the same date and differ in the preacher, whose name tells which load is
        // shown.
        slow.delayMs = 1500;
        f.server.setRoute(f.sermonPath("slow"), slow);
        f.server.setRoute(f.sermonPath("fast"), SheetReply::csv("Date,Scripture,Preacher\n3/16/2025,Jn 2,New Answer\n"));
        auto home = f.open();
        QTRY_COMPARE(f.server.requests().size(), 1); // the first load waits for its answer
        // Changed only after the first request has reached the server. Any earlier, the first load
        // might read this id as well, and the two would not overlap on different sheets.
        f.configureSermons("fast");
        home->openCard("Sermon Calendar"); // a tap reloads the line
        QTRY_COMPARE(home->sermonSubtitle(), QString("Mar 16 • New Answer"));
        // The one still running is the slow load, which proves that the new answer was shown
        // before the old one came in. The same text after the wait shows that the late answer was
        // dropped.
        QCOMPARE(home->loadsRunning(), 1);
        waitForLoads(*home);
        QCOMPARE(f.server.requests().size(), 2);
        QCOMPARE(home->sermonSubtitle(), QString("Mar 16 • New Answer"));
    }

    // A failed load keeps the line it had and writes one diagnostic line; a
    // line that never loaded reads "Unable to load", never "0 due". The
    // follow-up and shepherding lines count the app's live lists, which fail
    // only when their listen does (here: opened while the store fails).
    void failedLoadsKeepTheirLines()
    {
        DashboardFixture f(QDateTime(QDate(2025, 3, 12), QTime(9, 0)));
        // The records are written while the store works, so that there is something to count once
        // it is mended.
        f.followUp("today", midnight(f.today()));
        f.logEntry("today", midnight(f.today()));
        f.configureSermons("s1");
        f.server.setRoute(f.sermonPath("s1"), SheetReply::csv(SermonSheet));

        // A home opened while the store fails has nothing to keep.
        f.breakStore(true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Home follow-ups subtitle error: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Home shepherding subtitle error: "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Home next-sermon error: "));
        auto home = f.open();
        waitForLoads(*home);
        QCOMPARE(home->followUpsSubtitle(), QString("Unable to load"));
        QCOMPARE(home->shepherdingSubtitle(), QString("Unable to load"));
        QCOMPARE(home->sermonSubtitle(), QString("Could not read the sermon sheet (tap to retry)"));

        // Loaded again once the store reads: the failed lists are opened again.
        f.breakStore(false);
        // The three loads are called directly, so the same home recovers without being opened
        // anew.
        home->loadFollowUpCounts();
        home->loadShepherdingSubtitle();
        home->loadNextSermonSubtitle();
        waitForLoads(*home);
        QCOMPARE(home->followUpsSubtitle(), QString("1 due today • 1 due in 7 days"));
        QCOMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 1 touches"));
        QCOMPARE(home->sermonSubtitle(), QString("Mar 16 • TBD"));

        // Failed loads after that keep what the lines show.
        f.server.setRoute(f.sermonPath("s1"), SheetReply::plain(500, "Internal error"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Home next-sermon error: Exception: Failed to fetch calendar CSV \\(500\\)"));
        // Run before the store is broken again: the message expected is that of the failed
        // download, and to get so far the load must first read which sheet is configured.
        home->loadNextSermonSubtitle();
        waitForLoads(*home);
        f.breakStore(true);
        home->loadFollowUpCounts();
        home->loadShepherdingSubtitle();
        waitForLoads(*home);
        QCOMPARE(home->followUpsSubtitle(), QString("1 due today • 1 due in 7 days"));
        QCOMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 1 touches"));
        QCOMPARE(home->sermonSubtitle(), QString("Mar 16 • TBD"));
        f.breakStore(false);
    }

    // Without a sermon to name, the line says why in a few words; a tap
    // retries.
    void sermonLineWithoutASermon_data()
    {
        // The setup word chooses what the fixture prepares; the text is what the line then reads.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("no sermon sheet set") << "nosheet" << "Sermon sheet not set up (Settings → Church)";
        QTest::newRow("the sheet is not shared") << "signin" << "Sermon sheet not shared: Share → Anyone with the link";
        QTest::newRow("the sheet service fails") << "500" << "Could not read the sermon sheet (tap to retry)";
        QTest::newRow("a sheet without sermons") << "empty" << "No upcoming sermon";
    }
    void sermonLineWithoutASermon()
    {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        DashboardFixture f(QDateTime(QDate(2025, 3, 12), QTime(9, 0)));
        // Without this record the load has no sheet to ask for, which is the case "nosheet".
        if (setup != "nosheet")
            f.configureSermons("s1");
        // A sheet that is not shared is answered with a sign-in page, HTML where CSV was asked
        // for, and the line must tell this apart from a failing service.
        if (setup == "signin")
            f.server.setRoute(f.sermonPath("s1"), SheetReply::csv("<!DOCTYPE html><html><body>Sign in</body></html>",
                                                                  "text/html; charset=utf-8"));
        else if (setup == "500")
            f.server.setRoute(f.sermonPath("s1"), SheetReply::plain(500, "Internal error"));
        else if (setup == "empty")
            f.server.setRoute(f.sermonPath("s1"), SheetReply::csv("Date,Scripture,Preacher\n"));
        // A sheet without sermons is an answer, not a failure, so it writes no diagnostic line.
        // Expecting one there would fail the test, because an expected message that does not come
        // counts as a failure.
        if (setup != "empty")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Home next-sermon error: "));
        auto home = f.open();
        waitForLoads(*home);
        QCOMPARE(home->sermonSubtitle(), text);

        // Mended, a tap on the card shows the sermon.
        f.configureSermons("s1");
        f.server.setRoute(f.sermonPath("s1"), SheetReply::csv(SermonSheet));
        // The tap reads the configuration and the sheet again, so even the case without a sheet
        // recovers on the home already open.
        home->openCard("Sermon Calendar");
        waitForLoads(*home);
        QCOMPARE(home->sermonSubtitle(), QString("Mar 16 • TBD"));
    }

    // The failures no local server gives, by their codes.
    void sermonFailureTexts()
    {
        // Wrapped in an exception pointer because that is what sermonFailureText takes. The code
        // picks the words: "Connection refused" does not appear in the result.
        const auto textFor = [](const Error &e) { return home::sermonFailureText(std::make_exception_ptr(e)); };
        QCOMPARE(textFor(Error::service(codes::Unavailable, "Connection refused")),
                 QString("Offline: sermon sheet not reached (tap to retry)"));
        QCOMPARE(textFor(Error::service(codes::DeadlineExceeded, sermons::noAnswerText(sheets::SheetFetchTimeout))),
                 QString("Sermon sheet did not answer (tap to retry)"));
    }

    // The follow-up, log and prayer lines follow the records they count,
    // whoever wrote them and however (an import, a restore), without home
    // being opened again; each line changes in place.
    void linesFollowTheRecords()
    {
        DashboardFixture f(QDateTime(QDate(2026, 11, 16), QTime(9, 0)));
        // Five a day is more than the three households that this test adds, so the prayer line
        // shows their number directly.
        await(f.platform->services().prefs->setInt(prayer::PerDayKey, 5));
        auto home = f.open();
        waitForLoads(*home);
        QCOMPARE(home->followUpsSubtitle(), QString("0 due in 7 days"));
        QCOMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 0 touches"));
        QCOMPARE(home->prayerSubtitle(), QString("0 households today"));
        // Section 1 is Shepherding as long as no card is hidden; in it row 0 is Shepherding Log
        // and row 1 is Follow Ups.
        HomeCardListModel *shepherding = home->sections()->cardsAt(1);
        QAbstractItemModelTester tester(shepherding, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Attached after the first loads have ended, so that their changes are not counted with
        // those of the new record.
        QSignalSpy changed(shepherding, &QAbstractItemModel::dataChanged);

        f.followUp("new", midnight(f.today()));
        QTRY_COMPARE(home->followUpsSubtitle(), QString("1 due today • 1 due in 7 days"));
        // One record gives one change signal, for the row of Follow Ups alone and naming the
        // subtitle role. Two signals or a wider range would make the view refresh more than the
        // line that changed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QVERIFY(changed.first().at(2).value<QList<int>>().contains(HomeCardListModel::SubtitleRole));
        f.logEntry("new", midnight(f.today()));
        QTRY_COMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 1 touches"));
        f.person("a", {{"name", "Ann Lee"}, {"householdId", "h1"}});
        f.person("b", {{"name", "Bo Chen"}, {"householdId", "h2"}});
        QTRY_COMPARE(home->prayerSubtitle(), QString("2 households today"));

        // A restore puts the store of the backup back: the lines follow it.
        StoreBackups *backups = f.platform->services().backups;
        const QString file = f.dir.filePath("before.sqlite");
        // Taken with one log entry, one follow-up and two households in the store; these are the
        // numbers that must return after the restore.
        await(backups->backUp(file));
        f.logEntry("later", midnight(f.today()));
        f.person("c", {{"name", "Cy Park"}, {"householdId", "h3"}});
        // Both lines must show the later records before the restore. Otherwise the checks after it
        // could pass on the earlier values without anything having been followed.
        QTRY_COMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 2 touches"));
        QTRY_COMPARE(home->prayerSubtitle(), QString("3 households today"));
        await(backups->restore(file));
        QTRY_COMPARE(home->shepherdingSubtitle(), QString("Last 7 days: 1 touches"));
        QTRY_COMPARE(home->prayerSubtitle(), QString("2 households today"));
        QCOMPARE(home->followUpsSubtitle(), QString("1 due today • 1 due in 7 days"));
        // The lines followed the restore through the live lists and left no load running.
        QCOMPARE(home->loadsRunning(), 0);
    }
};

// The test class is defined in this source file, so the moc output for its Q_OBJECT has to be
// included below.
QTEST_MAIN(TestHome)
#include "tst_home.moc"
