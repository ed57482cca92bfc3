// The "Team roles" panel: the member list with its name fallbacks, the admin
// and pastoral switches, and removing a member, on the real embedded store.
#include "settings_fixture.h"

#include <QAbstractItemModelTester>

#include "records/store_paths.h"

#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;

namespace {

// The church id is fixed to "grace", the same id that signInAsAdmin() hands to the session, so a
// record written through this helper belongs to the church whose list the panel loads.
DocumentRef memberRef(const QString &uid) { return StorePaths::member("grace", uid); }
DocumentRef userRef(const QString &uid) { return StorePaths::user(uid); }

// A signed-in admin of the church "grace" (the current user).
QString signInAsAdmin(SettingsHarness &h)
{
    // The uid from signUp() keys the membership record and the profile and is also the church's
    // createdBy, so one id ties them all to the signed-in user.
    const QString uid = h.signUp("admin@example.org", "Admin Person");
    h.write(StorePaths::churchRoot("grace"), {{"name", "Grace"}, {"createdBy", uid}});
    h.write(memberRef(uid), {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Admin Person"}});
    h.write(userRef(uid), {{"churchId", "grace"}});
    // The session learns of the church last, when the church, membership and profile records are
    // already stored, so whatever reacts to the change can find them.
    h.app->session()->setChurch(uid, "grace");
    return uid;
}

// Keeps the order of the list, so comparing the result with a QStringList checks the sorting as
// well as the names.
QStringList names(const ChurchRoles &roles)
{
    QStringList out;
    for (const ChurchMemberRoleItem &item : roles.items())
        out.append(item.name);
    return out;
}

// Returns a copy, which stays valid when a later load replaces the list. A uid that isn't listed
// gives a default-constructed item rather than a failure, so a check on one flag does not by
// itself prove that the member has a row.
ChurchMemberRoleItem item(const ChurchRoles &roles, const QString &uid)
{
    for (const ChurchMemberRoleItem &i : roles.items())
        if (i.uid == uid)
            return i;
    return {};
}

} // namespace

// Each test builds its own SettingsHarness, writes its records first and then calls h.open(). By
// the time open() returns, the first load of the list has ended, so tests read roles()->items()
// without waiting. Changes made through the view's setters have to be waited for with spinUntil(),
// while the calls that return something to await are awaited.
class ChurchRolesTest : public QObject {
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at separate test folders, so a run leaves the user's own
    // settings and data alone.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each member reaches a different step of the name fallback: first and last name, the record's
    // name, the profile's name, the email, and at the end the uid. Roles are read in the same
    // load, from the role text as well as from the flags.
    void membersAreListedUnderReadableNames()
    {
        SettingsHarness h;
        const QString me = signInAsAdmin(h);
        // First and last name together win over "name", so "Countess" must not show up in the
        // list.
        h.write(memberRef("ada"), {{"firstName", "Ada"}, {"lastName", "Lovelace"}, {"name", "Countess"}});
        h.write(memberRef("bob"), {{"role", "pastor"}});
        h.write(userRef("bob"), {{"name", " Bob Brown "}, {"email", "bob@example.org"}});
        h.write(memberRef("carl"), {{"email", " carl@example.org "}});
        // With no name or email anywhere, the first eight characters of the uid are shown:
        // "dan_uid_long_123" becomes "dan_uid_".
        h.write(memberRef("dan_uid_long_123"), {{"role", "member"}});
        h.write(memberRef("eve"), {{"displayName", "Eve"}});
        h.write(userRef("eve"), {{"name", "Evelyn"}}); // the profile's name comes before the record's displayName
        // A profile field of the wrong kind ends that profile read; what was
        // filled before it stays.
        h.write(memberRef("frank"), {});
        h.write(userRef("frank"), {{"name", "Frank Fisher"}, {"displayName", qint64(7)}, {"email", "f@x.org"}});
        h.write(memberRef("gus"), {{"isAdmin", "yes"}}); // not exactly true: not admin
        // The bad "name" ends the profile read before "displayName" is reached, so "Gus" is not
        // used and the row falls back to the uid "gus". Frank differs because his good name is
        // read before the bad field.
        h.write(userRef("gus"), {{"name", qint64(1)}, {"displayName", "Gus"}});

        auto s = h.open();
        ChurchRoles *roles = s->roles();
        QCOMPARE(names(*roles), (QStringList{"Ada Lovelace", "Admin Person", "Bob Brown", "carl@example.org",
                                             "dan_uid_", "Evelyn", "Frank Fisher", "gus"}));
        // Bob's record has no isPastor flag; the role text "pastor" is enough to give it.
        QVERIFY(item(*roles, "bob").isPastor && !item(*roles, "bob").isAdmin);
        QVERIFY(item(*roles, me).isAdmin && item(*roles, me).isPastor);
        QVERIFY(!item(*roles, "gus").isAdmin && !item(*roles, "gus").isPastor);

        // What the view gets: the current user's own row has no Remove button.
        ChurchMemberListModel *rows = roles->members();
        // The tester is attached before the reload below, so it also checks that the signals and
        // row counts of that reload agree with each other.
        QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        int selfRows = 0;
        for (int i = 0; i < rows->count(); ++i)
            selfRows += rows->data(rows->index(i), ChurchMemberListModel::IsSelfRole).toBool() ? 1 : 0;
        QCOMPARE(selfRows, 1);
        // Row 1 is the current user because "Ada Lovelace" sorts before "Admin Person".
        QCOMPARE(rows->data(rows->index(1), ChurchMemberListModel::UidRole).toString(), me);
        QVERIFY(rows->data(rows->index(1), ChurchMemberListModel::IsSelfRole).toBool());
        QCOMPARE(rows->data(rows->index(2), ChurchMemberListModel::NameRole).toString(), QStringLiteral("Bob Brown"));
        QVERIFY(rows->data(rows->index(2), ChurchMemberListModel::IsPastorRole).toBool());

        // A reload that finds the same members changes no row.
        QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
        await(roles->loadChurchMembersForRoles());
        QCOMPARE(rows->count(), 8);
        // Removed rows have no spy of their own: with no insert and no reset, the unchanged count
        // of 8 shows that none went away.
        QCOMPARE(changes.count() + resets.count() + inserts.count(), 0);
    }

    // Each row puts one value of the wrong type into one field of a membership record. Such a
    // field is treated more strictly here than in a profile, where it ends the reading of that
    // profile and the member stays listed.
    void aFieldOfTheWrongKindFailsTheWholeLoad_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("bad");
        QTest::newRow("role number") << "role" << QVariant(qint64(1));
        QTest::newRow("name bool") << "name" << QVariant(true);
        QTest::newRow("email number") << "email" << QVariant(qint64(3));
        QTest::newRow("displayName list") << "displayName" << QVariant(QVariantList{"x"});
        QTest::newRow("firstName map") << "firstName" << QVariant(QVariantMap{{"a", "b"}});
        QTest::newRow("lastName double") << "lastName" << QVariant(1.5);
    }
    void aFieldOfTheWrongKindFailsTheWholeLoad()
    {
        QFETCH(QString, field);
        QFETCH(QVariant, bad);
        SettingsHarness h;
        signInAsAdmin(h);
        h.write(memberRef("zed"), {{field, bad}});
        auto s = h.open();
        // The admin's own record is good, yet it isn't listed either: one unreadable membership
        // record leaves the whole list empty rather than showing part of it.
        QVERIFY(s->roles()->items().empty());
        // The loading flag has to drop on the failure path too, or the panel would stay busy.
        QVERIFY(!s->roles()->loading());
        // Fixed, the list loads again.
        h.write(memberRef("zed"), {{"name", "Zed"}});
        // This passes because h.write() replaces the record whole. If it merged fields, the bad
        // one would still be there and the load would fail again.
        await(s->roles()->loadChurchMembersForRoles());
        QCOMPARE(names(*s->roles()), (QStringList{"Admin Person", "Zed"}));
    }

    // The stored role follows from the two switches: admin gives "admin", else pastoral access
    // gives "pastor", else "member". Admin also forces isPastor to true. Bob is taken through
    // member, admin, pastor, member, pastor and admin, with the record read back after each
    // change.
    void adminAccessBringsPastoralAccess()
    {
        SettingsHarness h;
        signInAsAdmin(h);
        h.write(memberRef("bob"), {{"role", "member"}, {"email", "bob@example.org"}});
        auto s = h.open();
        ChurchRoles *roles = s->roles();
        QCOMPARE(item(*roles, "bob").name, QStringLiteral("bob@example.org"));

        // The view's switch: turning "Admin access" on.
        roles->setAdminAccess("bob", true);
        // setAdminAccess() is not awaited, so the test waits for the row to change. The record is
        // read straight after, which relies on the store being written before the list shows the
        // new flag.
        QVERIFY(spinUntil([&] { return item(*roles, "bob").isAdmin; }));
        QVariantMap rec = h.read(memberRef("bob"));
        QCOMPARE(rec.value("role").toString(), QStringLiteral("admin"));
        QCOMPARE(rec.value("isAdmin"), QVariant(true));
        QCOMPARE(rec.value("isPastor"), QVariant(true));
        QCOMPARE(rec.value("name").toString(), QStringLiteral("bob@example.org")); // the shown name is written
        QVERIFY(value::isTimestamp(rec.value("updatedAt")));

        // Off again: pastoral access stays.
        await(roles->updateChurchMemberRoles(item(*roles, "bob"), false, item(*roles, "bob").isPastor));
        // Pastoral access is passed as the row has it now, true since the admin switch set it, so
        // dropping admin gives "pastor" and not "member".
        rec = h.read(memberRef("bob"));
        QCOMPARE(rec.value("role").toString(), QStringLiteral("pastor"));
        QCOMPARE(rec.value("isAdmin"), QVariant(false));
        QCOMPARE(rec.value("isPastor"), QVariant(true));
        QVERIFY(!item(*roles, "bob").isAdmin && item(*roles, "bob").isPastor);

        // "Pastoral access" off makes a member.
        roles->setPastoralAccess("bob", false);
        QVERIFY(spinUntil([&] { return !item(*roles, "bob").isPastor; }));
        QCOMPARE(h.read(memberRef("bob")).value("role").toString(), QStringLiteral("member"));

        // Granting only pastoral access.
        await(roles->updateChurchMemberRoles(item(*roles, "bob"), false, true));
        QCOMPARE(h.read(memberRef("bob")).value("role").toString(), QStringLiteral("pastor"));
        // Asking for admin without pastor still stores an admin with pastoral access.
        await(roles->updateChurchMemberRoles(item(*roles, "bob"), true, false));
        QCOMPARE(h.read(memberRef("bob")).value("isPastor"), QVariant(true));
    }

    // A change to one's own role has to reach beyond the list: the church state, its role line and
    // the people sheet all follow it without reopening the settings.
    void anAdminWhoDropsTheirOwnAdminAccessLosesThePanels()
    {
        SettingsHarness h;
        const QString me = signInAsAdmin(h);
        // Bob is a second admin. Without him the user's change would be refused, because the
        // church would be left with no admin.
        h.write(memberRef("bob"), {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Bob"}});
        auto s = h.open();
        QVERIFY(s->church()->isChurchAdmin());
        // The sheet is opened first, so that finding it closed at the end shows that the role
        // change closed it.
        s->peopleSheet()->toggle();
        QVERIFY(s->peopleSheet()->open());

        await(s->roles()->updateChurchMemberRoles(item(*s->roles(), me), false, true));
        QVERIFY(!s->church()->isChurchAdmin());
        QVERIFY(s->church()->isChurchPastor());
        QCOMPARE(s->church()->roleLine(), QStringLiteral("Role: Pastor"));
        QVERIFY(!s->peopleSheet()->open());
        QCOMPARE(s->peopleSheet()->closedText(), QStringLiteral("Only admins can manage the church people sheet."));
    }

    // Whatever takes the last admin away is refused, with the reason.
    void theLastAdminStays_data()
    {
        // "action" picks the way the change is asked for, and "meAdmin" tells whether the target
        // is the current user. Removal needs another target, because removing oneself is turned
        // down earlier with a different notice.
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("meAdmin");
        QTest::newRow("own admin access off") << "adminOff" << true;
        QTest::newRow("own admin and pastoral access off") << "bothOff" << true;
        QTest::newRow("removing the only admin") << "remove" << false;
    }
    void theLastAdminStays()
    {
        QFETCH(QString, action);
        QFETCH(bool, meAdmin);
        SettingsHarness h;
        const QString me = signInAsAdmin(h);
        const QString target = meAdmin ? me : QStringLiteral("bob");
        if (!meAdmin) {
            // Writing the record again without isAdmin takes the flag away, since a write replaces
            // the record. Bob is then the church's one admin. Both writes come before h.open(), so
            // the first load already sees them.
            h.write(memberRef(me), {{"role", "pastor"}, {"isPastor", true}, {"name", "Admin Person"}});
            h.write(memberRef("bob"), {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}, {"name", "Bob"}});
            h.write(userRef("bob"), {{"churchId", "grace"}});
        }
        // Carl starts as a pastor, so he does not count as an admin until he is promoted further
        // down.
        h.write(memberRef("carl"), {{"role", "pastor"}, {"isPastor", true}, {"name", "Carl"}});
        auto s = h.open();
        const QVariantMap before = h.read(memberRef(target));

        if (action == "adminOff") {
            s->roles()->setAdminAccess(target, false);
        } else if (action == "bothOff") {
            await(s->roles()->updateChurchMemberRoles(item(*s->roles(), target), false, false));
        } else {
            s->roles()->remove(target);
            // The dialog opens even for the last admin; the refusal comes after the answer, not
            // before the question.
            QVERIFY(s->confirmOpen());
            s->answerConfirm(true);
        }
        const QString refused =
            QStringLiteral("Bad state: A church needs at least one admin. Give another member admin access first.");
        QVERIFY(spinUntil([&] { return h.noticeTexts().contains(refused); }));
        // The extra wait gives a second notice time to arrive, so the comparison below also fails
        // when the refusal is shown twice.
        spin(50);
        QCOMPARE(h.noticeTexts(), QStringList{refused});
        QCOMPARE(h.read(memberRef(target)).value("role"), before.value("role"));
        QCOMPARE(h.read(memberRef(target)).value("isAdmin"), QVariant(true));
        QVERIFY(item(*s->roles(), target).isAdmin);
        // A refused removal must stop before the profile step as well, so Bob's active church is
        // still set.
        if (!meAdmin)
            QCOMPARE(h.read(userRef("bob")).value("churchId").toString(), QStringLiteral("grace"));

        // Once another member is an admin, the same change goes through.
        await(s->roles()->updateChurchMemberRoles(item(*s->roles(), "carl"), true, true));
        QVERIFY(item(*s->roles(), "carl").isAdmin);
        if (action == "remove") {
            s->roles()->remove(target);
            s->answerConfirm(true);
            // The removal goes on after the record is gone (the profile, the reload):
            // wait for its notice, so that no step outlives this test's store.
            QVERIFY(spinUntil([&] { return h.noticeTexts().join('\n').contains("was removed from this church."); }));
            QVERIFY(!h.exists(memberRef(target)));
        } else {
            await(s->roles()->updateChurchMemberRoles(item(*s->roles(), target), false, true));
            QCOMPARE(h.read(memberRef(target)).value("isAdmin"), QVariant(false));
        }
    }

    void aFailedRoleWriteShowsNothingAndKeepsTheFlags()
    {
        SettingsHarness h;
        signInAsAdmin(h);
        h.write(memberRef("bob"), {{"role", "member"}, {"name", "Bob"}});
        auto s = h.open();
        // Set after h.open(), so that the records and the first load are in place and the role
        // change is what fails.
        h.refuseWrites("churches/%/members");
        await(s->roles()->updateChurchMemberRoles(item(*s->roles(), "bob"), true, true));
        QCOMPARE(h.read(memberRef("bob")).value("role").toString(), QStringLiteral("member"));
        QVERIFY(!item(*s->roles(), "bob").isAdmin);
        // A store failure here leaves no notice, unlike the refusal for the last admin. The row
        // keeps its old flags because the write did not go through.
        QVERIFY(h.noticeTexts().isEmpty());
    }

    // Removal has two parts: the membership record is deleted, then churchId is cleared from the
    // profile if it still names this church. The list is loaded again afterwards.
    void removingAMemberClearsTheirChurchWhenItIsThisOne()
    {
        SettingsHarness h;
        signInAsAdmin(h);
        h.write(memberRef("bob"), {{"role", "member"}, {"name", "Bob Brown"}});
        h.write(userRef("bob"), {{"churchId", "grace"}, {"email", "bob@example.org"}});
        auto s = h.open();

        s->roles()->remove("bob");
        QCOMPARE(s->confirmTitle(), QStringLiteral("Remove from church?"));
        QCOMPARE(s->confirmText(),
                 QStringLiteral("Remove Bob Brown from this church? This will remove their church membership and "
                                "clear their active church assignment, but it will not delete their login account."));
        QCOMPARE(s->confirmAction(), QStringLiteral("Remove"));
        s->answerConfirm(true);
        // The success notice comes after the other steps, so once it is there the records and the
        // list can be read without more waiting.
        QVERIFY(spinUntil([&] { return !h.noticeTexts().isEmpty(); }));

        QCOMPARE(h.noticeTexts(), QStringList{"Bob Brown was removed from this church."});
        QVERIFY(!h.exists(memberRef("bob")));
        const QVariantMap profile = h.read(userRef("bob"));
        // The field is taken out of the record, not set to an empty text. The email checked below
        // shows that the rest of the profile is kept.
        QVERIFY(!profile.contains("churchId"));
        QVERIFY(value::isTimestamp(profile.value("updatedAt")));
        QCOMPARE(profile.value("email").toString(), QStringLiteral("bob@example.org"));
        QCOMPARE(names(*s->roles()), QStringList{"Admin Person"});
    }

    // An admin of this church has no say over a member's active church once
    // that member has moved to another church.
    void removingAMemberKeepsAnotherActiveChurch_data()
    {
        QTest::addColumn<QVariant>("activeChurch");
        QTest::newRow("another church") << QVariant("other_church");
        // An invalid QVariant stands for a profile with no churchId field at all.
        QTest::newRow("no church") << QVariant();
        // A number can't be equal to "grace", so it counts as another church, and the removal
        // still succeeds.
        QTest::newRow("not text") << QVariant(qint64(5));
    }
    void removingAMemberKeepsAnotherActiveChurch()
    {
        QFETCH(QVariant, activeChurch);
        SettingsHarness h;
        signInAsAdmin(h);
        h.write(memberRef("carl"), {{"role", "member"}, {"name", "Carl"}});
        QVariantMap profile{{"email", "carl@example.org"}};
        if (activeChurch.isValid())
            profile.insert("churchId", activeChurch);
        h.write(userRef("carl"), profile);
        auto s = h.open();

        s->roles()->remove("carl");
        s->answerConfirm(true);
        QVERIFY(spinUntil([&] { return !h.noticeTexts().isEmpty(); }));
        QCOMPARE(h.noticeTexts(), QStringList{"Carl was removed from this church."});
        QVERIFY(!h.exists(memberRef("carl")));
        // The whole map is compared, so even a new updatedAt would fail the test: the profile must
        // not be written at all.
        QCOMPARE(h.read(userRef("carl")), profile); // untouched
    }

    void removalAsksAndCancelChangesNothing()
    {
        SettingsHarness h;
        const QString me = signInAsAdmin(h);
        h.write(memberRef("bob"), {{"name", "Bob"}});
        h.write(userRef("bob"), {{"churchId", "grace"}});
        auto s = h.open();

        // Removing oneself is turned down before any dialog opens.
        s->roles()->remove(me);
        QVERIFY(!s->confirmOpen());
        QCOMPARE(h.noticeTexts(), QStringList{"Use Leave church to remove yourself."});
        QVERIFY(h.exists(memberRef(me)));

        s->roles()->remove("bob");
        s->answerConfirm(false);
        // Nothing signals that a cancelled removal did nothing, so the test waits a while for a
        // wrong one to show itself.
        spin(100);
        QVERIFY(h.exists(memberRef("bob")));
        QCOMPARE(h.read(userRef("bob")).value("churchId").toString(), QStringLiteral("grace"));
        // The one notice is still the one about Leave church; cancelling adds none.
        QCOMPARE(h.noticeTexts().size(), 1);
    }

    // The two rows stop the removal at its first and its second step. Deleting the membership
    // comes first, so a refused profile write leaves it deleted: the removal is not rolled back.
    void aFailedRemovalSaysSoAndKeepsWhatWasDone_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("memberDeleted");
        QTest::newRow("membership delete refused") << "churches/%/members" << false;
        QTest::newRow("profile write refused") << "users" << true;
    }
    void aFailedRemovalSaysSoAndKeepsWhatWasDone()
    {
        QFETCH(QString, refused);
        QFETCH(bool, memberDeleted);
        SettingsHarness h;
        signInAsAdmin(h);
        h.write(memberRef("bob"), {{"name", "Bob"}});
        h.write(userRef("bob"), {{"churchId", "grace"}});
        auto s = h.open();
        h.refuseWrites(refused);
        s->roles()->remove("bob");
        s->answerConfirm(true);
        QVERIFY(spinUntil([&] { return !h.noticeTexts().isEmpty(); }));
        const QString notice = h.noticeTexts().value(0);
        // Only the start and the reason are compared, so the store may put details of its own
        // between them.
        QVERIFY2(notice.startsWith("Could not remove member: Store error") && notice.contains("write refused"),
                 qPrintable(notice));
        QCOMPARE(h.exists(memberRef("bob")), !memberDeleted);
        // The profile still names the church in both cases: in the first its step isn't reached,
        // in the second its write is refused.
        QCOMPARE(h.read(userRef("bob")).value("churchId").toString(), QStringLiteral("grace"));
    }

    void theListIsEmptiedOnLeaveAndReloadedOnProfileSave()
    {
        SettingsHarness h;
        const QString me = signInAsAdmin(h);
        auto s = h.open();
        QCOMPARE(names(*s->roles()), QStringList{"Admin Person"});

        s->setFirstName("Ada");
        s->setLastName("King");
        await(s->saveProfile());
        // The saved first and last name replace "Admin Person" in the row, as they come before the
        // record's name.
        QCOMPARE(names(*s->roles()), QStringList{"Ada King"});

        s->church()->switchChurch();
        s->answerConfirm(true);
        QVERIFY(spinUntil([&] { return !s->church()->busy(); }));
        // Switching church empties the list but keeps the membership record, as the next check
        // shows.
        QVERIFY(s->roles()->items().empty());
        QVERIFY(h.exists(memberRef(me)));
    }
};

QTEST_MAIN(ChurchRolesTest)
#include "tst_church_roles.moc"
