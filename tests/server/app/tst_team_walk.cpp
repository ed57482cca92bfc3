// Two elders on two machines: two app instances, each with its own data
// folder, against one corvane-server on a real PostgreSQL, walked through the
// screens' controllers as people would use them. The church's people sheet
// comes from a real HTTP server on 127.0.0.1.
#include "team_app.h"

#include "screens/people/people_sync.h"
#include "screens/prayer/prayer_member_card.h"
#include "screens/prayer/prayer_models.h"
#include "screens/prayer/prayer_screen.h"
#include "screens/settings/settings_screen.h"
#include "records/store_paths.h"
#include "services/people_directory.h"
#include "support/sheet_server.h"

#include <QStandardPaths>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Church = QStringLiteral("grace");

std::unique_ptr<SettingsScreenState> openSettings(TeamApp &a)
{
    auto s = std::make_unique<SettingsScreenState>();
    s->start(a.app);
    spinUntil([&] { return !s->roles()->loading() && !s->church()->checkingRole(); }, 10000);
    return s;
}

std::unique_ptr<PrayerScreenState> openPrayer(TeamApp &a)
{
    auto s = std::make_unique<PrayerScreenState>();
    s->start(a.app);
    spinUntil([&] { return !s->loading() && s->requestsState() == PrayerScreenState::RequestsState::Ready; }, 10000);
    return s;
}

std::unique_ptr<PrayerMemberCardState> card(PrayerScreenState *s)
{
    auto c = std::make_unique<PrayerMemberCardState>();
    c->setPersonId("P1");
    c->setName("Ann Lee");
    c->setHouseholdId("H1");
    c->setScreen(s);
    return c;
}

QStringList texts(PrayerMemberCardState *c)
{
    QStringList out;
    for (const PersonRequestRow &r : c->requests()->rows())
        out.append(r.request.text);
    out.sort();
    return out;
}

QCoro::Task<void> read(DocumentStore *store, DocumentRef ref)
{
    co_await store->get(std::move(ref));
}

// Joins the church from the settings screen with an invitation code; the
// error line afterwards.
QString join(TeamApp &a, const QString &code = {})
{
    auto s = openSettings(a);
    s->church()->setJoinChurchId(Church);
    s->church()->setJoinCode(code);
    await(s->church()->joinChurch());
    return s->church()->error();
}

} // namespace

class TestTeamWalk : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::Server> m_server;
    SheetServer m_sheet;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = startServer(m_pg.conninfo("corvane"));
    }

    void twoEldersOnTwoMachines()
    {
        TeamApp a(m_server->url(), m_sheet.baseUrl().toString());
        TeamApp b(m_server->url(), m_sheet.baseUrl().toString());

        // The admin creates the church on machine A.
        const QString ada = a.signUp("ada@grace.org");
        auto adminSettings = openSettings(a);
        adminSettings->church()->setChurchName("Grace Church");
        adminSettings->church()->setWantedChurchId(Church);
        await(adminSettings->church()->createChurch());
        QCOMPARE(adminSettings->church()->error(), QString());
        QTRY_COMPARE(a.churchId(), Church);
        QVERIFY(adminSettings->church()->isChurchAdmin());
        QVERIFY(a.synced()); // (written on A first, then sent)

        // Knowing the Church ID is not enough on a team server.
        const QString pat = b.signUp("pat@grace.org");
        QCOMPARE(join(b), QStringLiteral("Joining this church takes the invitation code sent to pat@grace.org. "
                                         "Enter it beside the Church ID; if you have none, ask an admin of the "
                                         "church to invite you."));
        QVERIFY(!b.app->session()->hasChurch());

        // The admin invites three addresses (any case; kept under the
        // lower-cased one). This server sends no mail: the admin is given
        // each code to pass on.
        ChurchInvites *invites = adminSettings->invites();
        invites->toggle();
        QMap<QString, QString> codes;
        for (const QString email : {"Pat@Grace.org", "mo@grace.org", "lou@grace.org"}) {
            invites->setNewEmail(email);
            await(invites->addInvite());
            QCOMPARE(invites->error(), QString());
            QVERIFY(!invites->issuedCode().isEmpty());
            QVERIFY2(invites->issuedText().contains(email), qPrintable(invites->issuedText()));
            codes.insert(email.toLower(), invites->issuedCode());
        }
        QTRY_COMPARE(invites->emails(), (QStringList{"lou@grace.org", "mo@grace.org", "Pat@Grace.org"}));
        // A mistyped address is refused; a wrong one can be taken back.
        invites->setNewEmail("pat grace.org");
        await(invites->addInvite());
        QVERIFY2(!invites->error().isEmpty(), "a bad address is refused with a text");
        invites->setNewEmail("pta@grace.org");
        await(invites->addInvite());
        QTRY_COMPARE(invites->emails().size(), 4);
        await(invites->removeInvite("pta@grace.org"));
        QCOMPARE(invites->error(), QString());
        QTRY_COMPARE(invites->emails(), (QStringList{"lou@grace.org", "mo@grace.org", "Pat@Grace.org"}));
        QVERIFY(await(a.store()->get(doc({"churches", Church, "invites", "pat@grace.org"}))).exists);

        // Another's code, or a mistyped one, lets nobody in; with the right
        // code the join goes through, as a member.
        QVERIFY(join(b, codes.value("mo@grace.org")).startsWith("That code is not the one sent to pat@grace.org"));
        QCOMPARE(join(b, codes.value("pat@grace.org").toLower()), QString());
        QTRY_COMPARE(b.churchId(), Church);
        // The invitation is used up.
        QTRY_COMPARE(invites->emails(), (QStringList{"lou@grace.org", "mo@grace.org"}));
        // An invitation is the admin's list, not the member's: his removal
        // is refused by the server and kept on his machine; the list stays.
        await(b.store()->remove(doc({"churches", Church, "invites", "mo@grace.org"})));
        QTRY_COMPARE(b.refused().size(), size_t(1));
        QCOMPARE(b.refused()[0].code, QStringLiteral("permission-denied"));
        QTRY_COMPARE(b.lastNotice(), "Not saved on the team server: churches/" + Church
                                         + "/invites/mo@grace.org. Missing or insufficient permissions.");
        // Its button copies what was written.
        b.app->runNoticeAction();
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), "churches/" + Church + "/invites/mo@grace.org (deleted)");
        QCOMPARE(invites->emails(), (QStringList{"lou@grace.org", "mo@grace.org"}));

        // The admin grants pastoral access.
        await(adminSettings->roles()->loadChurchMembersForRoles());
        std::optional<ChurchMemberRoleItem> patRow;
        for (const ChurchMemberRoleItem &m : adminSettings->roles()->items())
            if (m.uid == pat)
                patRow = m;
        QVERIFY(patRow);
        await(adminSettings->roles()->updateChurchMemberRoles(*patRow, false, true));
        adminSettings.reset();
        QVERIFY(a.synced());
        QTRY_VERIFY(await(b.store()->get(doc({"churches", Church, "members", pat}))).data.value("isPastor").toBool());

        // The pastor's prayer screen on machine B.
        auto pastorScreen = openPrayer(b);
        QVERIFY(pastorScreen->canViewTeam());
        auto pastorCard = card(pastorScreen.get());
        QTRY_COMPARE(pastorCard->bodyState(), PrayerMemberCardState::BodyState::Empty);

        // A member on machine A shares one request with the team and keeps one private.
        QVERIFY(a.synced());
        a.signOut();
        const QString mo = a.signUp("mo@grace.org");
        QCOMPARE(join(a, codes.value("mo@grace.org")), QString());
        QTRY_COMPARE(a.churchId(), Church);
        {
            auto memberScreen = openPrayer(a);
            QVERIFY(!memberScreen->canViewTeam());
            auto memberCard = card(memberScreen.get());
            QVERIFY(memberCard->addRequest("Mo's request for the team", false));
            QTRY_COMPARE(a.lastNotice(), QStringLiteral("Saved prayer request for Ann Lee."));
            QVERIFY(memberCard->addRequest("Mo's private request", true));
            QTRY_COMPARE(texts(memberCard.get()), QStringList{"Mo's private request"});
        }

        // The pastor sees the shared one appear, without a refresh; never the private one.
        QTRY_COMPARE(texts(pastorCard.get()), QStringList{"Mo's request for the team"});
        QString privateId;
        {
            const auto all = await(a.store()->query(Query(collection({"churches", Church, "prayer_requests"}))));
            for (const DocumentSnapshot &d : all.docs)
                if (d.data.value("visibility") == QVariant(QStringLiteral("private")))
                    privateId = d.id();
        }
        QVERIFY(!privateId.isEmpty());
        spin(200);
        QCOMPARE(texts(pastorCard.get()), QStringList{"Mo's request for the team"});

        // Another member sees neither of Mo's requests, and cannot read them.
        QVERIFY(a.synced());
        a.signOut();
        a.signUp("lou@grace.org");
        QCOMPARE(join(a, codes.value("lou@grace.org")), QString());
        QTRY_COMPARE(a.churchId(), Church);
        {
            auto louScreen = openPrayer(a);
            auto louCard = card(louScreen.get());
            QTRY_COMPARE(louCard->bodyState(), PrayerMemberCardState::BodyState::Empty);
            QVERIFY(louScreen->personRequests().isEmpty());
        }
        QCOMPARE(await(a.store()->query(Query(collection({"churches", Church, "prayer_requests"})))).docs.size(),
                 size_t(0));
        QCOMPARE(failureCode(read(a.store(), doc({"churches", Church, "prayer_requests", privateId}))),
                 QStringLiteral("permission-denied"));

        // The admin syncs the people sheet on machine A; B's people list follows.
        QVERIFY(a.synced());
        a.signOut();
        QCOMPARE(a.signIn("ada@grace.org"), ada);
        QTRY_COMPARE(a.churchId(), Church);
        const QString sheetPath = "/spreadsheets/d/sheet-1/export?format=csv&gid=7";
        m_sheet.setRoute(sheetPath, SheetReply::csv("PersonID,HouseholdID,FirstName,LastName,Child\n"
                                                    "P1,H1,Ann,Lee,no\nP2,H1,Ben,Lee,yes\nP3,H2,Cy,Moss,no\n"));
        await(a.store()->setMerge(StorePaths::peopleConfig(Church), {{"sheetId", QStringLiteral("sheet-1")}, {"gid", qint64(7)}}));
        QTRY_COMPARE(b.app->people()->count(), 0);
        people::PeopleSyncJob job;
        job.services = a.platform->services();
        job.user = a.identity()->currentUser();
        job.churchId = Church;
        job.sheetId = QStringLiteral("sheet-1");
        job.gid = 7;
        QCOMPARE(await(people::syncPeopleSheet(job, nullptr, nullptr), std::chrono::seconds(30)), 3);
        QTRY_COMPARE(b.app->people()->count(), 3);
        // A member may not write the church's people: kept on his machine as
        // refused, with what he wrote; the record is not there.
        await(b.store()->set(doc({"churches", Church, "people", "P9"}), {{"name", "Nobody"}}));
        QTRY_COMPARE(b.refused().size(), size_t(2));
        QCOMPARE(b.refused()[1].writes[0].data.value("name").toString(), QStringLiteral("Nobody"));
        QTRY_COMPARE(b.app->people()->count(), 3);
        Q_UNUSED(mo);
    }

    void cleanupTestCase() { m_server.reset(); }
};

QTEST_MAIN(TestTeamWalk)
#include "tst_team_walk.moc"
