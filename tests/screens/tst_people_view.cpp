// The home dashboard and the People screen as a person uses them: the app's
// own window on a real store, a local sheet server, clicks and keys.
//   - an admin opens People from home, syncs the sheet, searches a phone
//     number, opens the person and copies the Person ID;
//   - a member sees no Sync control.
#include "tst_people_fixture.h"

#include "app_state.h"
#include "screens/people/people_screen.h"

#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;

namespace {

const QByteArray Sheet =
    "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email,Phone,City,MemberStatus\n"
    "P-1,H-1,The Lees,Ann,Lee,no,ann@lee.org,555-0101,Springfield,Member\n"
    "P-2,H-1,The Lees,Cy,Lee,yes,,,Springfield,\n"
    "P-3,H-2,,Bo,Chen,no,bo@chen.org,555-0199,Riverside,Regular attender\n"
    "P-4,H-3,,Di,Park,no,,555-0300,,\n";

class AppWindow {
public:
    explicit AppWindow(PeopleFixture &f) : view(&f.engine, nullptr)
    {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(900, 800);
        view.setSource(CorvaneApp::rootUrl());
        view.show();
    }

    // An item by object name anywhere in the window's item tree (delegates
    // and popups included); with `visibleOnly`, the first one that is shown.
    QQuickItem *find(const QString &name, bool visibleOnly = true) const
    {
        return findUnder(view.contentItem(), name, visibleOnly);
    }
    static QQuickItem *findUnder(QQuickItem *from, const QString &name, bool visibleOnly = true)
    {
        for (QQuickItem *child : from->childItems()) {
            if (child->objectName() == name && (!visibleOnly || child->isVisible()))
                return child;
            if (QQuickItem *hit = findUnder(child, name, visibleOnly))
                return hit;
        }
        return nullptr;
    }
    QQuickItem *waitFor(const QString &name)
    {
        QQuickItem *item = nullptr;
        spinUntil([&] { return (item = find(name)) != nullptr; }, 5000);
        return item;
    }
    // Waits for a page transition of the navigation stack to end.
    void settle()
    {
        QQuickItem *stack = find(QStringLiteral("navigation"));
        spinUntil([&] { return stack && !stack->property("busy").toBool(); });
        spin(50);
    }
    // Waits until no dialog or sheet is shown, nor fading out.
    void popupsGone()
    {
        QQuickItem *overlay = nullptr;
        for (QQuickItem *c : view.contentItem()->childItems()) {
            if (c->inherits("QQuickOverlay"))
                overlay = c;
        }
        QVERIFY(overlay);
        QVERIFY(spinUntil([&] {
            const auto children = overlay->childItems();
            return std::none_of(children.begin(), children.end(), [](QQuickItem *i) { return i->isVisible(); });
        }));
    }
    QPoint centre(QQuickItem *item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    void click(QQuickItem *item)
    {
        QVERIFY(item);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre(item));
    }
    void longPress(QQuickItem *item)
    {
        QVERIFY(item);
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, centre(item));
        QTest::qWait(1200);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, centre(item));
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    QQuickView view;
};

// Signs the fixture's user into church "grace" so the gate shows home.
void joinChurch(PeopleFixture &f, const QString &role)
{
    f.setRole(role);
    await(f.store()->setMerge(FirestorePaths::user(f.user.uid), {{"churchId", "grace"}}));
}

} // namespace

class TestPeopleView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void adminSyncsSearchesAndCopies()
    {
        PeopleFixture f;
        joinChurch(f, "admin");
        f.configureSheet();
        f.serveSheet(Sheet);
        AppWindow w(f);

        // Home: the status line and the three sections.
        QVERIFY(w.waitFor("homeScreen"));
        QCOMPARE(w.text("homeStatusText"), QString("Signed in as admin@grace.org"));
        QVERIFY(w.find("section_Soul") && w.find("section_Shepherding") && w.find("section_Planning"));

        w.click(w.waitFor("card_People"));
        QVERIFY(w.waitFor("peopleScreen"));
        w.settle();
        QQuickItem *sync = w.waitFor("syncButton");
        QVERIFY(sync);
        QVERIFY(spinUntil([&] { return sync->isEnabled(); }));
        QCOMPARE(w.text("bodyText"), QString("No people found."));

        // Sync, confirmed in the dialog.
        w.click(sync);
        QQuickItem *action = w.waitFor("dialogAction");
        QVERIFY(action);
        QCOMPARE(action->property("text").toString(), QString("Sync"));
        w.click(action);
        QVERIFY(spinUntil([&] { return w.text("noticeText") == "Synced 4 people to Firestore."; }, 10000));
        w.popupsGone();
        QVERIFY(spinUntil([&] { return w.find("household_The Lees") && w.find("household_Park"); }));
        QVERIFY(w.text("statusLine").startsWith("Team database • Last synced 2024-03-05 09:07 by admin@grace.org"));

        // Search a phone number: only the Chens remain.
        QQuickItem *search = w.find("searchField");
        QVERIFY(search);
        search->forceActiveFocus();
        for (char c : QByteArray("555-0199"))
            QTest::keyClick(&w.view, c);
        QVERIFY(spinUntil([&] { return !w.find("household_The Lees"); }));
        QQuickItem *chen = w.find("household_Chen");
        QVERIFY(chen);
        QCOMPARE(chen->property("countText").toString(), QString("1 people"));

        // Open the card and the person.
        QQuickItem *hh = AppWindow::findUnder(chen, "sectionHeader");
        w.click(hh);
        QQuickItem *bo = w.waitFor("member_Bo Chen");
        QVERIFY(bo);
        spin(400); // the card has slid open
        QCOMPARE(AppWindow::findUnder(bo, "memberSubtitle")->property("text").toString(),
                 QString("Regular attender"));
        w.click(bo);
        QVERIFY(spinUntil([&] { return w.text("personName") == "Bo Chen"; }));
        QCOMPARE(w.text("householdLabel"), QString("Chen"));
        QQuickItem *personId = AppWindow::findUnder(w.find("personIdRow"), "idValue");
        QCOMPARE(personId->property("text").toString(), QString("P-3"));
        QVERIFY(w.find("entry_Email") && w.find("entry_Phone") && w.find("entry_City") && w.find("entry_MemberStatus"));
        QVERIFY(!w.find("noDetails"));
        spin(400); // the sheet has risen

        // Long press copies the Person ID and confirms briefly.
        w.longPress(personId);
        QVERIFY(spinUntil([&] { return f.clipboard->text() == "P-3"; }));
        QVERIFY(spinUntil([&] { return w.text("noticeText") == "Copied to clipboard"; }));

        // A tap on the phone row dials.
        w.click(w.find("entry_Phone"));
        QVERIFY(spinUntil([&] { return !f.launcher->launched().isEmpty(); }));
        QCOMPARE(f.launcher->launched().last().toString(), QString("tel:5550199"));
    }

    void memberSeesNoSync()
    {
        PeopleFixture f(QStringLiteral("member@grace.org"));
        joinChurch(f, "member");
        f.configureSheet();
        await(f.store()->set(f.people().doc("p-1"), {{"personId", "P-1"}, {"name", "Ann Lee"}, {"householdId", "H-1"}}));
        AppWindow w(f);
        w.click(w.waitFor("card_People"));
        QVERIFY(w.waitFor("peopleScreen"));
        w.settle();
        QQuickItem *refresh = w.waitFor("refreshButton");
        QVERIFY(spinUntil([&] { return refresh->isEnabled(); }));
        QVERIFY(w.waitFor("household_Lee"));
        QVERIFY(w.find("syncButton", false));
        QVERIFY(!w.find("syncButton"));
        QVERIFY(!w.find("errorCard"));
    }

    // Cards hidden in the preferences leave the dashboard, with their heading
    // when a whole section goes.
    void homeFollowsCardChoices()
    {
        PeopleFixture f;
        joinChurch(f, "member");
        AppWindow w(f);
        QVERIFY(w.waitFor("card_Follow Ups"));
        f.app->appState()->setCardVisible("Shepherding Log", false);
        f.app->appState()->setCardVisible("Follow Ups", false);
        QVERIFY(spinUntil([&] { return !w.find("section_Shepherding"); }));
        QVERIFY(w.find("card_Personal Soul Care") && w.find("card_People"));
        w.click(w.find("settingsButton"));
        QVERIFY(spinUntil([&] { return w.find("navigation")->property("depth").toInt() == 2; }));
        spin(300); // let the preference saves end before the platform goes
    }
};

QTEST_MAIN(TestPeopleView)
#include "tst_people_view.moc"
