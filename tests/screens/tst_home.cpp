// The home dashboard's controller: the status line follows the identity,
// sections and cards follow the app preferences, cards open their areas.
#include "tst_people_fixture.h"

#include "app_state.h"
#include "screens/home/home_screen.h"

#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;

namespace {

// "Heading: Title (subtitle), …" per section.
QStringList layout(const HomeScreenState &home)
{
    QStringList out;
    for (const QVariant &s : home.sections()) {
        QStringList cards;
        for (const QVariant &c : s.toMap().value("cards").toList())
            cards << c.toMap().value("title").toString() + " (" + c.toMap().value("subtitle").toString() + ")";
        out << s.toMap().value("heading").toString() + ": " + cards.join(", ");
    }
    return out;
}

} // namespace

class TestHome : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void statusLineFollowsIdentity()
    {
        PeopleFixture f(QStringLiteral("ann@x.org"));
        HomeScreenState home;
        home.start(f.app);
        QCOMPARE(home.statusText(), QString("Signed in as ann@x.org"));
        QCOMPARE(home.statusIcon(), QString("verified_user"));
        await(f.platform->services().identity->signOut());
        QVERIFY(spinUntil([&] { return !home.signedIn(); }));
        QCOMPARE(home.statusText(), QString("Not signed in"));
        QCOMPARE(home.statusIcon(), QString("lock"));
    }

    void cardsAndStartingTexts()
    {
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        QCOMPARE(layout(home), (QStringList{
                                   "Soul: Personal Soul Care (Weekly reflection), Prayer (Loading…)",
                                   "Shepherding: Shepherding Log (Loading…), Follow Ups (0 due in 7 days)",
                                   "Planning: Sermon Calendar (Loading next Sunday… (tap to retry)), People (View People)",
                               }));
        const QVariantMap soul = home.sections().first().toMap().value("cards").toList().first().toMap();
        QCOMPARE(soul.value("featured").toBool(), true);
        QCOMPARE(soul.value("tagline").toString(), QString("Take 5 minutes. Guard the heart."));
        QCOMPARE(soul.value("icon").toString(), QString("self_improvement"));
    }

    void visibility_data()
    {
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QStringList>("headings");
        QTest::newRow("all flags off")
            << AppState::defaultCardTitles() << QStringList{"Soul: Personal Soul Care (Weekly reflection)"};
        QTest::newRow("a whole section hidden")
            << QStringList{"Shepherding Log", "Follow Ups"}
            << QStringList{"Soul: Personal Soul Care (Weekly reflection), Prayer (Loading…)",
                           "Planning: Sermon Calendar (Loading next Sunday… (tap to retry)), People (View People)"};
        QTest::newRow("Weekly Review hides nothing on home")
            << QStringList{"Weekly Review", "People"}
            << QStringList{"Soul: Personal Soul Care (Weekly reflection), Prayer (Loading…)",
                           "Shepherding: Shepherding Log (Loading…), Follow Ups (0 due in 7 days)",
                           "Planning: Sermon Calendar (Loading next Sunday… (tap to retry))"};
    }
    void visibility()
    {
        QFETCH(QStringList, hidden);
        QFETCH(QStringList, headings);
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        QSignalSpy changed(&home, &HomeScreenState::sectionsChanged);
        for (const QString &t : hidden)
            f.app->appState()->setCardVisible(t, false);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(layout(home), headings);
    }

    // Every card opens a page: People its screen, areas still to come a page
    // that names them; the gear opens settings.
    void opensAreas()
    {
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        QSignalSpy pushes(f.app, &CorvaneApp::pushRequested);
        home.openCard("People");
        home.openCard("Prayer");
        home.openSettings();
        QCOMPARE(pushes.size(), 3);
        QCOMPARE(pushes.at(0).at(0).toString(), QString("screens/people/PeopleScreen.qml"));
        QCOMPARE(pushes.at(1).at(0).toString(), QString("screens/home/AreaPage.qml"));
        QCOMPARE(pushes.at(1).at(1).toMap().value("title").toString(), QString("Prayer"));
        QCOMPARE(pushes.at(2).at(0).toString(), QString("screens/settings/SettingsScreen.qml"));
    }

    // The Sermon Calendar and Personal Soul Care cards open their screens.
    void opensSermonCalendarAndWeeklyReview()
    {
        PeopleFixture f;
        HomeScreenState home;
        home.start(f.app);
        QSignalSpy pushes(f.app, &CorvaneApp::pushRequested);
        home.openCard("Sermon Calendar");
        home.openCard("Personal Soul Care");
        QCOMPARE(pushes.size(), 2);
        QCOMPARE(pushes.at(0).at(0).toString(), QString("screens/sermon_calendar/SermonCalendarScreen.qml"));
        QCOMPARE(pushes.at(1).at(0).toString(), QString("screens/weekly_review/WeeklyReviewScreen.qml"));
    }
};

QTEST_MAIN(TestHome)
#include "tst_home.moc"
