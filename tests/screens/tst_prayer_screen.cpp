// The Prayer screen's controllers against the real embedded store: the day's
// households from the people directory and the plan, the church and role,
// person prayer requests between two users of one church, the Team badge, the
// special request list kept per user, and store failures.
#include "records/church_session.h"
#include "corvane_app.h"
#include "platform/store/embedded_store.h"
#include "screens/prayer/prayer_member_card.h"
#include "screens/prayer/prayer_screen.h"
#include "common/dates.h"
#include "records/store_paths.h"
#include "services/people_directory.h"
#include "support/platform_fixture.h"
#include "support/test_support.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sqlite3.h>

using namespace corvane;
using namespace corvane::prayer;
using namespace corvane::test;

namespace {

constexpr auto Church = "grace";
const QString Password = QStringLiteral("secret1");

class Harness {
public:
    Harness()
    {
        app = CorvaneApp::install(&engine, f.services());
        notices = std::make_unique<QSignalSpy>(app, &CorvaneApp::noticeRequested);
    }
    ~Harness() { app->finishPendingWrites(std::chrono::seconds(5)); }

    DocumentStore *store() const { return f.services().store; }
    Preferences *prefs() const { return f.services().prefs; }
    CollectionRef requests() const { return collection({"churches", Church, "prayer_requests"}); }

    // A new account in the church with this role ("" for no role), signed in.
    QString join(const QString &email, const QString &name, const QString &role)
    {
        const QString uid = f.createAccount(email, Password);
        QVariantMap user{{"churchId", Church}};
        if (!name.isEmpty())
            user.insert("name", name);
        await(store()->set(StorePaths::user(uid), user));
        QVariantMap member{{"uid", uid}};
        if (!role.isEmpty())
            member.insert("role", role);
        await(store()->set(StorePaths::member(Church, uid), member));
        emails.insert(uid, email);
        return uid;
    }
    void signInAs(const QString &uid) { await(f.services().identity->signIn(emails.value(uid), Password)); }

    void addPerson(const QString &docId, const QVariantMap &data)
    {
        await(store()->set(doc({"churches", Church, "people", docId}), data));
    }

    // The screen as it opens for the signed-in user, its loads done.
    std::unique_ptr<PrayerScreenState> open()
    {
        const QString uid = f.services().identity->currentUser()->uid;
        app->session()->setChurch(uid, Church);
        auto s = std::make_unique<PrayerScreenState>();
        s->start(app);
        [&] { QTRY_VERIFY(!s->loading()); }();
        [&] { QTRY_VERIFY(s->requestsState() == PrayerScreenState::RequestsState::Ready); }();
        return s;
    }

    std::unique_ptr<PrayerMemberCardState> card(PrayerScreenState *s, const QString &personId, const QString &name)
    {
        auto c = std::make_unique<PrayerMemberCardState>();
        c->setPersonId(personId);
        c->setName(name);
        c->setHouseholdId("h1");
        c->setScreen(s);
        return c;
    }

    QString addRequest(const QVariantMap &data) { return await(store()->add(requests(), data)).id(); }
    QVariantMap read(const QString &id) { return await(store()->get(requests().doc(id))).data; }
    bool exists(const QString &id) { return await(store()->get(requests().doc(id))).exists; }

    QString lastNotice() const { return notices->isEmpty() ? QString() : notices->last().at(0).toString(); }

    // The real engine refuses every write to the prayer requests.
    void refuseRequestWrites()
    {
        const char *sql = "CREATE TRIGGER refuse_insert BEFORE INSERT ON docs WHEN NEW.coll LIKE "
                          "'churches/%/prayer_requests' BEGIN SELECT RAISE(ABORT, 'write refused'); END;"
                          "CREATE TRIGGER refuse_delete BEFORE DELETE ON docs WHEN OLD.coll LIKE "
                          "'churches/%/prayer_requests' BEGIN SELECT RAISE(ABORT, 'write refused'); END;";
        const QString why = execStoreSql(store(), sql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    QStringList cardTexts(PrayerMemberCardState *c)
    {
        QStringList out;
        for (const PersonRequestRow &r : c->requests()->rows())
            out.append(r.request.text);
        return out;
    }

    PlatformFixture f;
    QQmlEngine engine;
    CorvaneApp *app = nullptr;
    std::unique_ptr<QSignalSpy> notices;
    QHash<QString, QString> emails;
};

QVariantMap request(const QString &personId, const QString &text, const QString &visibility, const QString &by,
                    const QVariant &createdAt = QVariant(), const QVariant &answered = false)
{
    QVariantMap m{{"personId", personId}, {"text", text}, {"createdByUid", by}, {"createdByName", by + " name"},
                  {"answered", answered}, {"createdAt", createdAt}};
    if (!visibility.isEmpty())
        m.insert("visibility", visibility);
    return m;
}

QVariant at(const QDateTime &local) { return QVariant::fromValue(Timestamp::fromDateTime(local)); }

QStringList texts(const QList<SpecialRequest> &list)
{
    QStringList out;
    for (const SpecialRequest &r : list)
        out.append(r.text);
    return out;
}

} // namespace

class TestPrayerScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The day's households follow the directory, the plan and the picked
    // date; the plan is stored, and stored values out of range are held in.
    void dayFollowsPeoplePlanAndDate()
    {
        Harness h;
        h.join("ann@grace.org", "Ann", "member");
        for (int i = 0; i < 10; ++i)
            h.addPerson(QString("p%1").arg(i), {{"name", QString("Person %1").arg(QChar('A' + i))},
                                                {"householdId", QString("h%1").arg(i)}});
        h.addPerson("nameless", {{"householdId", "h0"}});
        await(h.prefs()->setInt(prayer::PerDayKey, 75));

        auto s = h.open();
        QCOMPARE(s->householdCount(), 10);
        QCOMPARE(s->householdsPerDay(), 50);
        QCOMPARE(s->dateRowText(), QStringLiteral("Today: Dec 15"));
        QCOMPARE(s->dayHouseholds()->count(), 10); // 50 a day, 10 households: all of them
        QCOMPARE(s->summaryText(), QStringLiteral("Pray for 10 households today."));

        s->resetPerDay();
        QCOMPARE(s->planSettingText(), QStringLiteral("Auto"));
        // Auto, 31 days in December, 10 households: the first ten days.
        QCOMPARE(s->dayHouseholds()->count(), 0);
        QCOMPARE(s->emptyDayText(), QStringLiteral("No households assigned to this day."));
        s->setSelectedIso("2026-12-02");
        QCOMPARE(s->dateRowText(), QStringLiteral("Day: Dec 2"));
        QCOMPARE(s->dayHouseholds()->rows().first().name, QStringLiteral("B Household"));
        QCOMPARE(s->positionText(), QStringLiteral("2/31"));

        s->increasePerDay();
        s->increasePerDay();
        s->increasePerDay();
        QCOMPARE(s->planSettingText(), QStringLiteral("3/day"));
        QCOMPARE(s->forecastText(), QStringLiteral("At 3/day you will cover 10 households in ~4 day(s)."));
        QCOMPARE(s->dayHouseholds()->count(), 3);
        QCOMPARE(s->dayHouseholds()->rows().first().name, QStringLiteral("D Household"));
        s->setWeekdaysOnly(true);
        s->setSelectedIso("2026-12-19"); // a Saturday
        QVERIFY(s->restDay());
        QCOMPARE(s->summaryText(), QStringLiteral("Rest day. No households assigned."));
        QCOMPARE(s->emptyDayText(), QStringLiteral("Weekdays-only schedule: no households assigned today."));
        QCOMPARE(s->positionText(), QStringLiteral("—/23"));
        QTRY_COMPARE(h.prefs()->getInt(prayer::PerDayKey), std::optional<qint64>(3));
        QCOMPARE(h.prefs()->getBool(prayer::WeekdaysOnlyKey), std::optional<bool>(true));

        // The ends of the picker's range, and beyond them.
        s->setSelectedIso(s->minimumIso());
        QCOMPARE(s->selectedIso(), QStringLiteral("2024-01-01"));
        s->setSelectedIso("2030-06-01");
        QCOMPARE(s->selectedIso(), QStringLiteral("2028-12-31"));
        s->setSelectedIso("not a date");
        QCOMPARE(s->selectedIso(), QStringLiteral("2028-12-31"));

        // A new person moves the rotation at once; a household sheet follows.
        s->setSelectedIso("2026-12-01");
        s->openHousehold(0);
        QCOMPARE(s->openHouseholdName(), QStringLiteral("A Household"));
        h.addPerson("p0b", {{"name", "Zed A"}, {"householdId", "h0"}, {"type", "child"}});
        QTRY_COMPARE(s->openMembers()->count(), 2);
        QCOMPARE(s->openMembers()->data(s->openMembers()->index(1), HouseholdMemberModel::IsChildRole).toBool(), true);

        // Another opening reads the stored plan; -3 reads as Auto.
        await(h.prefs()->setInt(prayer::PerDayKey, -3));
        auto again = h.open();
        QCOMPARE(again->householdsPerDay(), 0);
        QVERIFY(again->weekdaysOnly());
    }

    // Who may see team requests is read from the church's membership record,
    // never from the user's own profile.
    void roleAndNameFromTheRightRecords()
    {
        Harness h;
        const QString uid = h.join("eve@grace.org", "", "");
        await(h.store()->setMerge(StorePaths::user(uid), {{"role", "pastor"}}));
        auto s = h.open();
        QVERIFY(!s->canViewTeam());
        QCOMPARE(s->userName(), QStringLiteral("eve@grace.org")); // no name, no display name
        QCOMPARE(s->teamText(), QStringLiteral("Only pastors and approved leaders can view shared team requests."));

        await(h.store()->setMerge(StorePaths::member(Church, uid), {{"role", " Pastor "}}));
        s->refresh();
        QTRY_VERIFY(s->canViewTeam());
        QTRY_VERIFY(!s->loading());

        // Without a church: the error card and unavailable requests.
        h.app->session()->setUser(uid);
        s->refresh();
        QTRY_COMPARE(s->errorText(),
                     QStringLiteral("Bad state: No church selected. Go to Settings → Church to join or create a church."));
        QVERIFY(!s->loading());
    }

    // A member and a pastor of one church: private requests stay with their
    // writer, team requests go to the pastors, and a member acts only on his
    // own requests.
    void requestsBetweenTwoUsers()
    {
        Harness h;
        const QString member = h.join("mary@grace.org", "Mary", "member");
        const QString pastor = h.join("paul@grace.org", "Paul", "pastor");
        h.addPerson("ann", {{"name", "Ann Lee"}, {"personId", "P1"}, {"householdId", "h1"}});

        h.signInAs(member);
        auto s = h.open();
        auto card = h.card(s.get(), "P1", "Ann Lee");
        QCOMPARE(card->bodyText(), QStringLiteral("No visible requests yet."));
        QVERIFY(card->canStartAdd());
        QVERIFY(!card->addRequest("  \n ", true));
        QCOMPARE(h.lastNotice(), QStringLiteral("Please enter a request."));
        const QString longText = QString("Line one\n").repeated(555) + "end"; // about 5,000 characters
        QVERIFY(card->addRequest("  " + longText + "  ", true));
        QTRY_COMPARE(h.lastNotice(), QStringLiteral("Saved prayer request for Ann Lee."));
        QVERIFY(card->addRequest("Mary's team request", false));
        QTRY_COMPARE(h.notices->size(), 3);
        QTRY_COMPARE(h.cardTexts(card.get()), QStringList{longText}); // his team request is hidden from him
        const PersonRequestRow mine = card->requests()->rows().first();
        QVERIFY(mine.canManage);
        QCOMPARE(mine.addedBy, QString());

        const QVariantMap stored = h.read(mine.request.id);
        QCOMPARE(stored.value("visibility").toString(), QStringLiteral("private"));
        QCOMPARE(stored.value("createdByUid").toString(), member);
        QCOMPARE(stored.value("createdByName").toString(), QStringLiteral("Mary"));
        QCOMPARE(stored.value("householdId").toString(), QStringLiteral("h1"));
        QCOMPARE(stored.value("answered"), QVariant(false));
        QVERIFY(value::isTimestamp(stored.value("createdAt")));
        QVERIFY(stored.contains("answeredAt") && value::isNull(stored.value("answeredAt")));
        QVERIFY(stored.contains("answerNote") && value::isNull(stored.value("answerNote")));

        // The pastor sees the team request, not the private one.
        h.signInAs(pastor);
        auto ps = h.open();
        auto pcard = h.card(ps.get(), "P1", "Ann Lee");
        QTRY_COMPARE(h.cardTexts(pcard.get()), QStringList{"Mary's team request"});
        QCOMPARE(pcard->requests()->rows().first().addedBy, QStringLiteral("Added by Mary"));
        QVERIFY(pcard->requests()->rows().first().canManage);
        QCOMPARE(ps->unseenCount(), 1);
        QCOMPARE(ps->teamState(), PrayerScreenState::TeamState::List);
        QCOMPARE(ps->teamRequests()->data(ps->teamRequests()->index(0), PersonRequestModel::TeamLineRole).toString(),
                 QStringLiteral("Shared with team by Mary"));
        QVERIFY(pcard->addRequest("Paul's team request", false));
        QVERIFY(pcard->addRequest("Paul's private request", true));
        QTRY_COMPARE(h.cardTexts(pcard.get()).size(), 3);
        QString paulsTeam, paulsPrivate;
        for (auto it = ps->personRequests().cbegin(); it != ps->personRequests().cend(); ++it) {
            if (it->text == u"Paul's team request")
                paulsTeam = it.key();
            if (it->text == u"Paul's private request")
                paulsPrivate = it.key();
        }
        QCOMPARE(ps->unseenCount(), 1); // his own never count

        // Back as the member: the pastor's requests cannot be answered or deleted by him.
        h.signInAs(member);
        auto ms = h.open();
        auto mcard = h.card(ms.get(), "P1", "Ann Lee");
        QTRY_COMPARE(h.cardTexts(mcard.get()), QStringList{longText});
        QCOMPARE(ms->unseenCount(), 1); // the pastor's team request, whatever his role
        const int before = int(h.notices->size());
        await(mcard->answer(paulsTeam));
        await(mcard->answer(paulsPrivate));
        await(mcard->remove(paulsTeam));
        QCOMPARE(h.read(paulsTeam).value("answered"), QVariant(false));
        QCOMPARE(h.read(paulsPrivate).value("answered"), QVariant(false));
        QVERIFY(h.exists(paulsTeam));
        QCOMPARE(h.notices->size(), before);

        // He answers his own: it leaves the card and shows as answered.
        await(mcard->answer(mine.request.id));
        QCOMPARE(h.lastNotice(), QStringLiteral("Prayer request marked as answered."));
        QVERIFY(value::isTimestamp(h.read(mine.request.id).value("answeredAt")));
        QTRY_COMPARE(mcard->bodyText(), QStringLiteral("No visible requests yet."));
        QTRY_COMPARE(ms->answeredPersonRequests()->count(), 1);
        QCOMPARE(ms->answeredTotal(), 1);
        QCOMPARE(ms->answeredPersonRequests()->data(ms->answeredPersonRequests()->index(0),
                                                    PersonRequestModel::PersonLineRole).toString(),
                 QStringLiteral("Ann Lee • Private"));
        // The pastor's screen, still open, follows the session to the member.
        QTRY_COMPARE(ps->answeredPersonRequests()->count(), 1);

        QCOMPARE(ms->deleteAnsweredPrompt(mine.request.id), QStringLiteral("Delete this answered request for Ann Lee?"));
        await(ms->deleteAnswered(mine.request.id));
        QCOMPARE(h.lastNotice(), QStringLiteral("Answered prayer request deleted."));
        QVERIFY(!h.exists(mine.request.id));
        QTRY_COMPARE(ms->answeredTotal(), 0);

        // Team for a member: the view is recorded, the sheet says who may read it.
        QSignalSpy opened(ms.get(), &PrayerScreenState::teamSheetRequested);
        ms->pressTeam();
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(ms->unseenCount(), 0);
        QCOMPARE(ms->teamState(), PrayerScreenState::TeamState::NotAllowed);
        QVERIFY(h.prefs()->getString(PrayerScreenState::userKey(PrayerScreenState::TeamLastViewedKey, member)));
    }

    // Store failures on add, answer and delete show their message and lose
    // nothing already stored.
    void storeFailures()
    {
        Harness h;
        const QString uid = h.join("ann@grace.org", "Ann", "admin");
        const QString open = h.addRequest(request("P1", "Open request", "team", uid));
        const QString done = h.addRequest(request("P1", "Answered request", "team", uid, QVariant(), true));
        auto s = h.open();
        auto card = h.card(s.get(), "P1", "Ann Lee");
        QTRY_COMPARE(h.cardTexts(card.get()), QStringList{"Open request"});
        QCOMPARE(s->answeredPersonRequests()->count(), 1);
        h.refuseRequestWrites();

        QVERIFY(card->addRequest("New one", false));
        QTRY_COMPARE(h.lastNotice(), QStringLiteral("Could not save prayer request right now."));
        await(card->answer(open));
        QCOMPARE(h.lastNotice(), QStringLiteral("Could not mark prayer request as answered right now."));
        await(card->remove(open));
        QCOMPARE(h.lastNotice(), QStringLiteral("Could not delete prayer request right now."));
        await(s->deleteAnswered(done));
        QCOMPARE(h.lastNotice(), QStringLiteral("Could not delete answered prayer request right now."));

        QCOMPARE(await(h.store()->query(Query(h.requests()))).size(), size_t(2));
        QCOMPARE(h.read(open).value("answered"), QVariant(false));
        QCOMPARE(h.read(done).value("text").toString(), QStringLiteral("Answered request"));
        QCOMPARE(h.cardTexts(card.get()), QStringList{"Open request"});
    }

    // The unseen count: twelve shared requests of others read 9+; pressing
    // Team clears it; a request stamped in the future stays seen; requests
    // without a visibility never count.
    void teamBadge()
    {
        Harness h;
        const QString uid = h.join("ann@grace.org", "Ann", "pastor");
        const QDateTime now = h.f.clock().now();
        for (int i = 0; i < 12; ++i)
            h.addRequest(request("P1", QString("Shared %1").arg(i), "team", "other", at(now.addSecs(-60 * i))));
        h.addRequest(request("P1", "No visibility", "", "other", at(now)));
        h.addRequest(request("P1", "Team, any case", "Team", "other", at(now)));
        h.addRequest(request("P1", "Mine", "team", uid, at(now.addSecs(-3600))));
        h.addRequest(request("P1", "Answered", "team", "other", at(now), true));
        auto s = h.open();
        QCOMPARE(s->unseenCount(), 12);
        QCOMPARE(s->badgeText(), QStringLiteral("9+"));
        // Listed: every active team request (lenient read is not applied to the filter).
        QCOMPARE(s->teamRequests()->count(), 13);
        QCOMPARE(s->teamRequests()->rows().first().request.text, QStringLiteral("Shared 0")); // newest first

        const QString future = h.addRequest(request("P1", "From the future", "team", "other", at(now.addSecs(3600))));
        QTRY_COMPARE(s->unseenCount(), 13);
        s->pressTeam();
        QTRY_COMPARE(s->unseenCount(), 0);
        QCOMPARE(s->teamLastViewed(), std::optional<Micros>(now.addSecs(3600).toMSecsSinceEpoch() * 1000));
        h.f.clock().advanceMillis(60 * 1000);
        h.addRequest(request("P1", "Before the future", "team", "other", at(now.addSecs(1800))));
        h.addRequest(request("P1", "After the future", "team", "other", at(now.addSecs(7200))));
        QTRY_COMPARE(s->unseenCount(), 1);
        QCOMPARE(s->badgeText(), QStringLiteral("1"));
        Q_UNUSED(future);

        // The stored time is read back on the next opening, for this user only.
        auto again = h.open();
        QCOMPARE(again->unseenCount(), 1);
        const QString other = h.join("bo@grace.org", "Bo", "pastor");
        auto theirs = h.open();
        QVERIFY(theirs->unseenCount() > 1);
        Q_UNUSED(other);
    }

    // The special request list: kept per user, its JSON form, the cards'
    // limits, the operations, and a stored text that cannot be read.
    void specialRequests()
    {
        Harness h;
        const QString legacy = QStringLiteral(
            R"([3,"x",{"id":17,"text":"Old one","createdAt":"2026-01-02T03:04:05.123456","answered":"true"}])");
        await(h.prefs()->setString(PrayerScreenState::SpecialRequestsKey, legacy));
        const QString first = h.join("ann@grace.org", "Ann", "member");
        auto s = h.open();
        QCOMPARE(texts(s->specialRequests()), QStringList{"Old one"});
        QCOMPARE(s->specialRequests().first().id, QStringLiteral("17"));
        QVERIFY(!s->specialRequests().first().answered); // "true" as text is active
        // Handed to this user once: the shared value is gone.
        QCOMPARE(h.prefs()->getString(PrayerScreenState::SpecialRequestsKey), std::nullopt);
        QCOMPARE(h.prefs()->getString(PrayerScreenState::userKey(PrayerScreenState::SpecialRequestsKey, first)),
                 std::optional<QString>(legacy));

        QVERIFY(!s->saveSpecialRequest({}, "   "));
        QCOMPARE(s->specialRequestError(), QStringLiteral("Please enter a request."));
        s->clearSpecialRequestError();
        QCOMPARE(s->specialRequestError(), QString());
        for (int i = 1; i <= 5; ++i) {
            h.f.clock().advanceMillis(1000);
            QVERIFY(s->saveSpecialRequest({}, QString("  Request %1 ").arg(i)));
        }
        QCOMPARE(s->activeRequests()->count(), 4);
        QCOMPARE(s->activeMoreText(), QStringLiteral("+2 more…"));
        QCOMPARE(s->activeRequests()->data(s->activeRequests()->index(0), SpecialRequestModel::TextRole).toString(),
                 QStringLiteral("Request 5"));
        const QString id5 = s->specialRequests().first().id;
        QCOMPARE(id5, QString::number(h.f.clock().nowMicros()));
        s->markSpecialAnswered(id5);
        QCOMPARE(s->activeMoreText(), QStringLiteral("+1 more…"));
        QCOMPARE(s->answeredTotal(), 1);
        QCOMPARE(s->answeredClosedText(), QStringLiteral("Tap to view answered requests."));
        QVERIFY(s->saveSpecialRequest(id5, "Request 5, edited"));
        QCOMPARE(s->specialRequests().first().id, id5);
        QVERIFY(s->specialRequests().first().answered);
        s->markSpecialActive(id5);
        QCOMPARE(s->answeredTotal(), 0);
        QCOMPARE(s->activeRequests()->data(s->activeRequests()->index(0), SpecialRequestModel::TextRole).toString(),
                 QStringLiteral("Request 5, edited"));
        s->removeSpecialRequest(id5);
        QCOMPARE(s->specialRequests().size(), 5);

        // The stored form: compact, members in order, local times.
        const QString stored =
            *h.prefs()->getString(PrayerScreenState::userKey(PrayerScreenState::SpecialRequestsKey, first));
        QVERIFY2(stored.startsWith(QString(R"([{"id":"%1","text":"Request 4","createdAt":"2026-12-15T09:00:04.000","answered":false},)")
                                       .arg(s->specialRequests().first().id)),
                 qPrintable(stored));
        QVERIFY(stored.endsWith(R"({"id":"17","text":"Old one","createdAt":"2026-01-02T03:04:05.123456","answered":false}])"));

        // Another user of this machine starts with his own (empty) list.
        const QString second = h.join("bo@grace.org", "Bo", "member");
        auto theirs = h.open();
        QVERIFY(theirs->specialRequests().isEmpty());
        Q_UNUSED(second);

        // A list that cannot be read is kept aside before anything is saved.
        h.signInAs(first);
        const QString key = PrayerScreenState::userKey(PrayerScreenState::SpecialRequestsKey, first);
        await(h.prefs()->setString(key, "{not json"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("special requests could not be read"));
        auto broken = h.open();
        QVERIFY(broken->specialRequests().isEmpty());
        QCOMPARE(h.prefs()->getString(key + ".unreadable"), std::optional<QString>("{not json"));
        QVERIFY(broken->saveSpecialRequest({}, "Fresh start"));
        QCOMPARE(texts(parseSpecialRequests(*h.prefs()->getString(key), 0)), QStringList{"Fresh start"});
        QCOMPARE(h.prefs()->getString(key + ".unreadable"), std::optional<QString>("{not json"));
        // A JSON object (not a list) likewise.
        await(h.prefs()->setString(key, R"({"id":"1"})"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("special requests could not be read"));
        auto object = h.open();
        QVERIFY(object->specialRequests().isEmpty());
        QCOMPARE(h.prefs()->getString(key + ".unreadable.2"), std::optional<QString>(R"({"id":"1"})"));
    }

    // Two requests may share an id (a list written elsewhere, or by hand):
    // Edit changes the one whose row was pressed, and only that one.
    void editingOneOfTwoSharingAnId()
    {
        Harness h;
        const QString uid = h.join("dee@grace.org", "Dee", "member");
        await(h.prefs()->setString(
            PrayerScreenState::userKey(PrayerScreenState::SpecialRequestsKey, uid),
            R"([{"id":"7","text":"Older","createdAt":"2026-01-01T08:00:00.000","answered":false},)"
            R"({"id":"7","text":"Newer","createdAt":"2026-02-01T08:00:00.000","answered":true},)"
            R"({"id":"7","text":"Newest","createdAt":"2026-03-01T08:00:00.000","answered":false}])"));
        auto s = h.open();
        SpecialRequestModel *active = s->activeRequests();
        QCOMPARE(active->count(), 2);
        // The row's key, as the sheet reads it by its role name.
        const int keyRole = active->roleNames().key("requestKey");
        const QString pressed = active->data(active->index(1), keyRole).toString();
        QCOMPARE(active->data(active->index(1), SpecialRequestModel::TextRole).toString(), QString("Older"));
        QCOMPARE(s->specialRequestText(pressed), QString("Older"));
        QVERIFY(s->saveSpecialRequest(pressed, "Older, edited"));
        QCOMPARE(texts(s->specialRequests()), (QStringList{"Newest", "Newer", "Older, edited"}));
        QCOMPARE(s->specialRequests().at(1).answered, true);
        QCOMPARE(s->specialRequests().at(2).createdAt,
                 dates::toMicros(QDateTime(QDate(2026, 1, 1), QTime(8, 0))));
    }

    // "Sync" reloads the people after their listen failed (the households
    // come from the shared directory, which does not recover by itself).
    void syncRetriesTheFailedPeople()
    {
        Harness h;
        h.join("eli@grace.org", "Eli", "member");
        h.addPerson("p1", {{"name", "Ann Lee"}, {"householdId", "h1"}});
        auto s = h.open();
        QCOMPARE(s->errorText(), QString());
        QVERIFY(s->householdsLoaded());

        QVERIFY(breakStoreReads(h.store(), true).isEmpty());
        h.app->people()->reload();
        QTRY_COMPARE(h.app->people()->state(), PeopleDirectory::State::Error);
        QTRY_VERIFY(!s->errorText().isEmpty());
        QVERIFY(breakStoreReads(h.store(), false).isEmpty());

        s->refresh();
        QTRY_COMPARE(h.app->people()->state(), PeopleDirectory::State::Ready);
        QTRY_VERIFY(!s->loading());
        QCOMPARE(s->errorText(), QString());
        QCOMPARE(h.app->people()->count(), 1);
    }

    // A thousand requests and a long text with line breaks survive the round trip.
    void specialRequestsAtScale()
    {
        QList<SpecialRequest> list;
        const QString longText = QString("Line\n").repeated(999) + "Last";
        for (int i = 0; i < 1000; ++i)
            list.append({QString::number(1'700'000'000'000'000LL + i), i == 500 ? longText : QString("R%1").arg(i),
                         1'700'000'000'000'000LL + i, i % 2 == 0});
        sortNewestFirst(list);
        const QList<SpecialRequest> back = parseSpecialRequests(specialRequestsToJson(list), 0);
        QVERIFY(back == list);
        QVERIFY(parseSpecialRequests("   ", 0).isEmpty());
        QVERIFY_THROWS_EXCEPTION(Error, parseSpecialRequests("{}", 0));
    }

    void storedDatesAndVisibility_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("readable");
        QTest::newRow("timestamp") << at(QDateTime(QDate(2026, 1, 2), QTime(3, 4))) << true;
        QTest::newRow("ISO local") << QVariant("2026-01-02T03:04:00") << true;
        QTest::newRow("ISO with zone") << QVariant("2026-01-02T09:04:00Z") << true;
        QTest::newRow("blank") << QVariant("  ") << false;
        QTest::newRow("garbage") << QVariant("yesterday") << false;
        QTest::newRow("number") << QVariant(qint64(12)) << false;
        QTest::newRow("null") << QVariant() << false;
    }
    void storedDatesAndVisibility()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, readable);
        const std::optional<Micros> d = readDate(stored);
        QCOMPARE(d.has_value(), readable);
        if (readable)
            QCOMPARE(QDateTime::fromMSecsSinceEpoch(*d / 1000, Qt::UTC).date(), QDate(2026, 1, 2));
        QCOMPARE(visibilityFromString(" Private "), Visibility::Private);
        QCOMPARE(visibilityFromString(QVariant()), Visibility::Team);
        QCOMPARE(visibilityFromString("secret"), Visibility::Team);
        QCOMPARE(localIsoText(*parseLocalIso("2024-05-01T09:30:00.123456")), QStringLiteral("2024-05-01T09:30:00.123456"));
        QCOMPARE(localIsoText(*parseLocalIso("2024-05-01T09:30:00.123")), QStringLiteral("2024-05-01T09:30:00.123"));
    }
};

QTEST_MAIN(TestPrayerScreen)
#include "tst_prayer_screen.moc"
