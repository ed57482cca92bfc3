// Church membership from the settings screen: create, join, leave, switch and
// the user's own role, on the real embedded store with real local accounts.
#include "settings_fixture.h"

#include "records/store_paths.h"

#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;

namespace {

// Error texts are compared whole, so the "Bad state: " prefix belongs to the expected text.
// Failures that come from the store must not carry it, which storeFailureInTheMiddleOfCreate
// checks.
const QString Taken = QStringLiteral("Bad state: That Church ID is already taken. Choose another.");
const QString LastAdmin =
    QStringLiteral("Bad state: A church needs at least one admin. Give another member admin access first.");
// Leaving and switching show this same body text; their dialogs are told apart by the title.
const QString LeaveText = QStringLiteral("This removes your access to shared People and Sermon Calendar for this "
                                         "church.\n\nYour personal Prayer, Follow Ups, Logs, and Reviews remain in "
                                         "your account.");

// Shorthands for the records the flows work on: the church, the membership keyed by church and
// uid, and the user's profile, whose churchId field ties the user to a church.
DocumentRef churchRef(const QString &id) { return StorePaths::churchRoot(id); }
DocumentRef memberRef(const QString &church, const QString &uid) { return StorePaths::member(church, uid); }
DocumentRef userRef(const QString &uid) { return StorePaths::user(uid); }

// Runs the confirmation the flow asked for, and waits for the flow to end.
void answer(SettingsScreenState &s, bool yes)
{
    // A failed QVERIFY returns from this helper only. The test is then marked as failed, but the
    // calling slot carries on with its next line.
    QVERIFY(s.confirmOpen());
    s.answerConfirm(yes);
    QVERIFY(!s.confirmOpen());
    // The calls that open the dialog give the test no task to await, so the end of the flow is
    // seen by busy() being false.
    QVERIFY(spinUntil([&] { return !s.church()->busy(); }));
}

} // namespace

// The usual order in a test is to build a SettingsHarness, sign up an account, put its uid into
// the session, open the screen and then run a flow. Results are checked in three places that have
// to agree: the stored records, the session, and the texts and lists of the screen. Slots ending
// in _data supply the rows for the slot of the same name, which Qt Test runs once per row.
class ChurchMembershipTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test. Test mode moves the writable QStandardPaths
    // locations to separate test directories, so it has to be on before a harness asks for a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The plain successful create with no Church ID typed, so the ID has to come from the name. It
    // follows the result from the three records through to the session and the screen.
    void creatorBecomesAdminOfTheNewChurch()
    {
        SettingsHarness h;
        const QString uid = h.signUp("mary@example.org", "Mary Ann Smith");
        // The session is given the uid by hand before the screen opens, and at this point it has
        // no church.
        h.app->session()->setUser(uid);
        auto s = h.open();
        QVERIFY(!s->hasChurch());
        QCOMPARE(s->church()->titleLine(),
                 QStringLiteral("Join or create a church to enable shared People and Sermon Calendar"));

        // The outer blanks are dropped before use: the stored name is "My Church", and the ID made
        // from it is my_church, in lower case with an underscore for the gap.
        s->church()->setChurchName("  My Church ");
        await(s->church()->createChurch());

        QCOMPARE(s->church()->error(), QString());
        QVERIFY(!s->church()->busy());
        const QVariantMap church = h.read(churchRef("my_church"));
        QCOMPARE(church.value("name").toString(), QStringLiteral("My Church"));
        QCOMPARE(church.value("createdBy").toString(), uid);
        QVERIFY(value::isTimestamp(church.value("createdAt")));

        const QVariantMap member = h.read(memberRef("my_church", uid));
        QCOMPARE(member.value("role").toString(), QStringLiteral("admin"));
        QCOMPARE(member.value("isAdmin"), QVariant(true));
        // The creator's membership carries the pastor flag as well as the admin flag.
        QCOMPARE(member.value("isPastor"), QVariant(true));
        QCOMPARE(member.value("name").toString(), QStringLiteral("Mary Ann Smith"));
        QCOMPARE(member.value("email").toString(), QStringLiteral("mary@example.org"));
        QVERIFY(value::isTimestamp(member.value("joinedAt")));

        const QVariantMap profile = h.read(userRef(uid));
        QCOMPARE(profile.value("churchId").toString(), QStringLiteral("my_church"));
        // The display name is split at its first blank, so "Mary Ann Smith" gives "Mary" and "Ann
        // Smith". The unsplit name is stored next to the two parts.
        QCOMPARE(profile.value("firstName").toString(), QStringLiteral("Mary"));
        QCOMPARE(profile.value("lastName").toString(), QStringLiteral("Ann Smith"));
        QCOMPARE(profile.value("name").toString(), QStringLiteral("Mary Ann Smith"));

        // The scope, the role and the team list follow the new church.
        QCOMPARE(h.app->session()->churchId(), QStringLiteral("my_church"));
        QVERIFY(s->hasChurch());
        QCOMPARE(s->church()->churchRole(), QStringLiteral("admin"));
        QVERIFY(s->church()->isChurchAdmin());
        QCOMPARE(s->church()->roleLine(), QStringLiteral("Role: Admin"));
        // The title shows the Church ID, not the church's name "My Church".
        QCOMPARE(s->church()->titleLine(), QStringLiteral("Current: my_church • Admin"));
        QCOMPARE(s->church()->currentChurchLine(), QStringLiteral("Current Church ID: my_church"));
        // The cast is needed because QCOMPARE wants both sides to have the same type.
        QCOMPARE(s->roles()->items().size(), size_t(1));
        QCOMPARE(s->roles()->items()[0].name, QStringLiteral("Mary Ann Smith"));
        // Comparing the whole list also proves that no second notice was shown.
        QCOMPARE(h.noticeTexts(), QStringList{"Church created."});
    }

    // An empty error means the create should succeed under createdId; an empty createdId means
    // that nothing may be created.
    void createChecksItsInput_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("createdId");
        // A name of blanks counts as empty, and the name is checked first: the usable ID "grace"
        // does not rescue it.
        QTest::newRow("empty name") << "  " << "grace" << "Please enter a church name." << "";
        // This name is not empty, so it passes the name check, but nothing in it can go into an
        // ID. The message is therefore the one about the Church ID.
        QTest::newRow("name of punctuation") << "!!! ???" << "" << "Please enter a Church ID (or a name we can slugify)."
                                             << "";
        // A typed ID that slugifies to nothing is an error. There is no fallback to the name,
        // although "Grace" alone would have given grace.
        QTest::newRow("wanted id of emoji") << "Grace" << QString::fromUtf8("\U0001F64F\U0001F64F")
                                            << "Please enter a Church ID (or a name we can slugify)." << "";
        QTest::newRow("wanted id typed like the name") << "Grace" << "My Church" << "" << "my_church";
        // The typed ID goes through the same slug rule as a name: " GRACE church " is trimmed and
        // lowered to grace_church, and the grace from the name is not used.
        QTest::newRow("wanted id wins over the name") << "Grace" << " GRACE church " << "" << "grace_church";
        // An accented letter is dropped, not turned into its plain form, so "Église" becomes
        // "glise". The blank and the hyphen both become underscores.
        QTest::newRow("accents from the name") << QString::fromUtf8("Église Saint-Jean") << "" << ""
                                               << "glise_saint_jean";
    }
    void createChecksItsInput()
    {
        QFETCH(QString, name);
        QFETCH(QString, wanted);
        QFETCH(QString, error);
        QFETCH(QString, createdId);
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName(name);
        s->church()->setWantedChurchId(wanted);
        await(s->church()->createChurch());
        QCOMPARE(s->church()->error(), error);
        if (createdId.isEmpty()) {
            // A refused input must leave the profile without the churchId key, not with an empty
            // value.
            QVERIFY(!h.read(userRef(uid)).contains("churchId"));
            QVERIFY(h.noticeTexts().isEmpty());
        } else {
            QVERIFY(h.exists(churchRef(createdId)));
            QCOMPARE(h.read(userRef(uid)).value("churchId").toString(), createdId);
        }
    }

    void createOrJoinSignedOutAsksToSignIn()
    {
        SettingsHarness h;
        h.signUp("a@example.org");
        // The account exists but is signed out, and setUser is not called, so neither the identity
        // nor the session offers a user.
        await(h.identity()->signOut());
        auto s = h.open();
        s->church()->setChurchName("Grace");
        await(s->church()->createChurch());
        QCOMPARE(s->church()->error(), QStringLiteral("Please sign in first."));
        s->church()->setJoinChurchId("grace");
        await(s->church()->joinChurch());
        QCOMPARE(s->church()->error(), QStringLiteral("Please sign in first."));
        // This calls the leave step directly, without the dialog. The error is read on the next
        // line with no wait, so the sign-in check has to happen before the call returns.
        s->church()->leaveChurch(true);
        QCOMPARE(s->church()->error(), QStringLiteral("Not signed in."));
        QVERIFY(!s->confirmOpen());
        QVERIFY(!h.exists(churchRef("grace")));
    }

    void takenChurchIdChangesNothing()
    {
        SettingsHarness h;
        // The ID is occupied before the flow starts, so the flow's own lookup can find it. The
        // next test covers an ID that is taken after that lookup.
        h.write(churchRef("grace"), {{"name", "Grace"}, {"createdBy", "someone"}});
        const QString uid = h.signUp("a@example.org", "Ann");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Grace");
        await(s->church()->createChurch());
        QCOMPARE(s->church()->error(), Taken);
        QVERIFY(!s->church()->busy());
        // The whole record is compared, so a changed creator or an added field such as createdAt
        // would fail here.
        QCOMPARE(h.read(churchRef("grace")), (QVariantMap{{"name", "Grace"}, {"createdBy", "someone"}}));
        QVERIFY(!h.exists(memberRef("grace", uid)));
        QVERIFY(!h.read(userRef(uid)).contains("churchId"));
        QVERIFY(!h.app->session()->hasChurch());
        QVERIFY(h.noticeTexts().isEmpty());
    }

    // Two people take the same Church ID at once: the one whose record lands
    // second is told the id is taken and claims nothing.
    void takingAChurchIdIsAtomic()
    {
        SettingsHarness h;
        const QString uid = h.signUp("late@example.org", "Late");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Grace");

        // The flow has read "no such church"; the other device's create is
        // queued behind that read and lands before the flow's own write.
        auto flow = s->church()->createChurch();
        // This must come after createChurch() has started. Issued first, the record would already
        // be there for the flow's lookup, and the test would only repeat
        // takenChurchIdChangesNothing instead of exercising the flow's own write.
        auto other = h.store()->create(churchRef("grace"), {{"name", "Grace"}, {"createdBy", "early"}});
        await(std::move(other));
        await(std::move(flow));

        // The late loser sees the same text as someone whose lookup found the church.
        QCOMPARE(s->church()->error(), Taken);
        QCOMPARE(h.read(churchRef("grace")).value("createdBy").toString(), QStringLiteral("early"));
        QVERIFY(!h.exists(memberRef("grace", uid)));
        QVERIFY(!h.read(userRef(uid)).contains("churchId"));
        QVERIFY(!h.app->session()->hasChurch());
        QVERIFY(h.noticeTexts().isEmpty());
    }

    void joinLooksUpTheSlugifiedIdAndMakesAMember()
    {
        SettingsHarness h;
        h.write(churchRef("grace_church"), {{"name", "Grace Church"}, {"createdBy", "admin"}});
        const QString uid = h.signUp("joe@example.org");
        // Names already stored are kept; the identity has none to offer.
        h.write(userRef(uid), {{"firstName", "Old"}, {"lastName", "Name"}});
        h.app->session()->setUser(uid);
        auto s = h.open();

        // Joining slugifies what was typed just as creating does: "  GRACE church " looks up
        // grace_church.
        s->church()->setJoinChurchId("  GRACE church ");
        await(s->church()->joinChurch());

        QCOMPARE(s->church()->error(), QString());
        const QVariantMap member = h.read(memberRef("grace_church", uid));
        QCOMPARE(member.value("role").toString(), QStringLiteral("member"));
        // The variant itself is compared because toBool() would turn a missing field into false
        // and pass. The flag has to be stored.
        QCOMPARE(member.value("isAdmin"), QVariant(false));
        QCOMPARE(member.value("isPastor"), QVariant(false));
        // The account has no display name, so the email address stands in for it, here and in the
        // profile. The stored "Old" and "Name" are not joined to make one.
        QCOMPARE(member.value("name").toString(), QStringLiteral("joe@example.org"));
        const QVariantMap profile = h.read(userRef(uid));
        QCOMPARE(profile.value("churchId").toString(), QStringLiteral("grace_church"));
        QCOMPARE(profile.value("firstName").toString(), QStringLiteral("Old"));
        QCOMPARE(profile.value("lastName").toString(), QStringLiteral("Name"));
        QCOMPARE(profile.value("name").toString(), QStringLiteral("joe@example.org"));
        QCOMPARE(h.app->session()->churchId(), QStringLiteral("grace_church"));
        QCOMPARE(s->church()->churchRole(), QStringLiteral("member"));
        QCOMPARE(s->church()->roleLine(), QStringLiteral("Role: Member"));
        QCOMPARE(h.noticeTexts(), QStringList{"Joined church."});
    }

    void joinRefusesEmptyAndUnknownIds_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "" << "Please enter a Church ID.";
        // Punctuation slugifies to nothing, so it is treated like an empty field and no lookup is
        // needed.
        QTest::newRow("punctuation only") << " --- " << "Please enter a Church ID.";
        // "Nowhere" gives the valid ID nowhere, so this row gets past the input check and fails at
        // the lookup. That is why its message has the "Bad state: " prefix.
        QTest::newRow("unknown") << "Nowhere" << "Bad state: Church not found. Check the Church ID.";
    }
    void joinRefusesEmptyAndUnknownIds()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        SettingsHarness h;
        const QString uid = h.signUp("joe@example.org");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setJoinChurchId(typed);
        await(s->church()->joinChurch());
        QCOMPARE(s->church()->error(), error);
        QVERIFY(!s->church()->busy());
        QCOMPARE(s->church()->joinChurchId(), typed); // the field keeps its text
        QVERIFY(!h.read(userRef(uid)).contains("churchId"));
        QVERIFY(!h.exists(memberRef("nowhere", uid)));
    }

    void busyWhileAFlowRuns()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Grace");
        QList<bool> busy;
        // The value is recorded at each signal, so the list shows the order of changes. An extra
        // signal, even one with an unchanged value, would make the list longer and fail the
        // comparison.
        connect(s->church(), &ChurchMembership::busyChanged, this, [&] { busy << s->church()->busy(); });
        await(s->church()->createChurch());
        QCOMPARE(busy, (QList<bool>{true, false}));
    }

    void leaveDeletesTheMembershipAfterConfirmation()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org", "Ann");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Grace");
        await(s->church()->createChurch());
        // A personal record under the user, not the church. It must still be there after the user
        // has left.
        h.write(doc({"users", uid, "followups", "f1"}), {{"title", "Call Bob"}});
        // Drops "Church created." so that the later notice checks see only what leaving produces.
        h.notices->clear();

        // The only admin may not leave; the church keeps everything.
        s->church()->leave();
        answer(*s, true);
        QCOMPARE(s->church()->error(), LastAdmin);
        QCOMPARE(h.read(userRef(uid)).value("churchId").toString(), QStringLiteral("grace"));
        QVERIFY(h.exists(memberRef("grace", uid)));
        QVERIFY(h.noticeTexts().isEmpty());

        // With another admin, the creator may go.
        h.write(memberRef("grace", "bob"), {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}});
        // Bob has a membership record but no account was signed up for him, so the rule about the
        // last admin is decided from the membership records.
        s->church()->leave();
        QCOMPARE(s->confirmTitle(), QStringLiteral("Leave this church?"));
        QCOMPARE(s->confirmText(), LeaveText);
        QCOMPARE(s->confirmAction(), QStringLiteral("Continue"));
        answer(*s, true);

        QCOMPARE(s->church()->error(), QString());
        const QVariantMap profile = h.read(userRef(uid));
        QVERIFY(!profile.contains("churchId")); // removed, not null
        QVERIFY(!h.exists(memberRef("grace", uid)));
        QVERIFY(h.exists(doc({"users", uid, "followups", "f1"})));
        QVERIFY(h.exists(churchRef("grace")));
        // Leaving ends the tie to the church, not the sign-in: the session keeps its uid.
        QCOMPARE(h.app->session()->uid(), uid);
        QVERIFY(!h.app->session()->hasChurch());
        QCOMPARE(s->church()->churchRole(), QString());
        QVERIFY(!s->church()->isChurchAdmin());
        QVERIFY(s->roles()->items().empty());
        QCOMPARE(h.noticeTexts(), QStringList{"Church cleared."});
    }

    // Creating or joining splits the display name only for a profile without
    // names: names typed at sign-up stay as typed.
    void namesTypedAtSignUpAreKept()
    {
        SettingsHarness h;
        const QString uid = h.signUp("mary@example.org", "Mary Ann Smith");
        // These names show whether a split took place: splitting "Mary Ann Smith" would give
        // "Mary" and "Ann Smith" instead.
        h.write(userRef(uid), {{"firstName", "Mary Ann"}, {"lastName", "Smith"}, {"name", "Mary Ann Smith"}});
        h.write(churchRef("grace"), {{"name", "Grace"}});
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Hope");
        await(s->church()->createChurch());
        QCOMPARE(s->church()->error(), QString());
        QVariantMap profile = h.read(userRef(uid));
        QCOMPARE(profile.value("firstName").toString(), QStringLiteral("Mary Ann"));
        QCOMPARE(profile.value("lastName").toString(), QStringLiteral("Smith"));

        // Only a last name stored: kept, and no first name is made up.
        h.write(userRef(uid), {{"lastName", "Smith"}});
        h.app->session()->setUser(uid);
        s->church()->setJoinChurchId("grace");
        await(s->church()->joinChurch());
        QCOMPARE(s->church()->error(), QString());
        profile = h.read(userRef(uid));
        QCOMPARE(profile.value("lastName").toString(), QStringLiteral("Smith"));
        QVERIFY(!profile.contains("firstName"));
        QCOMPARE(profile.value("churchId").toString(), QStringLiteral("grace"));
    }

    // "Switch church" keeps the membership record; joining again makes a
    // member of an admin, unless that would leave the church without one.
    void switchKeepsTheMembershipAndRejoiningMakesAMember_data()
    {
        // The role column is the one expected after rejoining. The expected flags are not in the
        // table; they are the opposite of anotherAdmin.
        QTest::addColumn<bool>("anotherAdmin");
        QTest::addColumn<QString>("role");
        // Bea remains as admin, so the returning user can be made a plain member.
        QTest::newRow("another admin stays") << true << "member";
        // With no other admin, a demotion would leave the church with none, so the returning user
        // keeps the admin role and both flags.
        QTest::newRow("the last admin") << false << "admin";
    }

    void switchKeepsTheMembershipAndRejoiningMakesAMember()
    {
        QFETCH(bool, anotherAdmin);
        QFETCH(QString, role);
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org", "Ann");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Grace");
        await(s->church()->createChurch());
        if (anotherAdmin)
            h.write(memberRef("grace", "bea"), {{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}});

        s->church()->switchChurch();
        QCOMPARE(s->confirmTitle(), QStringLiteral("Switch churches?"));
        QCOMPARE(s->confirmText(), LeaveText);
        answer(*s, true);
        QVERIFY(!h.read(userRef(uid)).contains("churchId"));
        // This is the difference from leave(), which deletes the membership. The record still says
        // admin, and rejoining has to deal with that.
        QCOMPARE(h.read(memberRef("grace", uid)).value("role").toString(), QStringLiteral("admin"));
        // Only the last notice is compared because "Church created." is still in the list.
        QCOMPARE(h.noticeTexts().last(), QStringLiteral("Church cleared."));

        s->church()->setJoinChurchId("grace");
        await(s->church()->joinChurch());
        QCOMPARE(s->church()->error(), QString());
        const QVariantMap member = h.read(memberRef("grace", uid));
        QCOMPARE(member.value("role").toString(), role);
        QCOMPARE(member.value("isAdmin"), QVariant(!anotherAdmin));
        QCOMPARE(member.value("isPastor"), QVariant(!anotherAdmin));
        QCOMPARE(s->church()->isChurchAdmin(), !anotherAdmin);
    }

    void cancellingTheDialogChangesNothing()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        h.write(churchRef("grace"), {{"name", "Grace"}});
        h.write(memberRef("grace", uid), {{"role", "member"}});
        // The church is set in the profile and in the session, giving a joined member without
        // running a join, which would add a notice of its own.
        h.write(userRef(uid), {{"churchId", "grace"}});
        h.app->session()->setChurch(uid, "grace");
        auto s = h.open();
        s->church()->leave();
        s->answerConfirm(false);
        // The reads below queue behind any write the store had been given.
        QVERIFY(!s->confirmOpen());
        QVERIFY(!s->church()->busy());
        QCOMPARE(h.read(userRef(uid)).value("churchId").toString(), QStringLiteral("grace"));
        QVERIFY(h.exists(memberRef("grace", uid)));
        QCOMPARE(h.app->session()->churchId(), QStringLiteral("grace"));
        QVERIFY(h.noticeTexts().isEmpty());
        QCOMPARE(s->church()->error(), QString());
    }

    void leavingWithoutAChurch()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        h.app->session()->setUser(uid);
        auto s = h.open();
        // The user is signed in but has no church, so the request is refused before a dialog
        // opens.
        s->church()->switchChurch();
        QCOMPARE(s->church()->error(), QStringLiteral("No church to leave."));
        QVERIFY(!s->confirmOpen());
    }

    void roleIsReadByTheRoleRule_data()
    {
        QTest::addColumn<QVariantMap>("record"); // empty: no record at all
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("isPastor");
        QTest::addColumn<QString>("roleLine");
        QTest::addColumn<QString>("titleLine");
        // The two lines treat an unknown role differently: the role line falls back to "Member",
        // while the title leaves the role out.
        QTest::newRow("no membership record") << QVariantMap() << "" << false << false << "Role: Member"
                                              << "Current: grace";
        // The role is trimmed and lowered before it is compared, and "admin" alone makes both
        // flags true although the record stores neither.
        QTest::newRow("Admin with capital and blank") << QVariantMap{{"role", "Admin "}} << "admin" << true << true
                                                      << "Role: Admin" << "Current: grace • Admin";
        // The flag lifts a stored "member" to pastor but gives no admin rights.
        QTest::newRow("pastor flag") << QVariantMap{{"role", "member"}, {"isPastor", true}} << "pastor" << false
                                     << true << "Role: Pastor" << "Current: grace • Pastor";
        QTest::newRow("plain member") << QVariantMap{{"role", "member"}} << "member" << false << false
                                      << "Role: Member" << "Current: grace • Member";
        // The role is a number where text is expected, so the whole record counts as unread. Its
        // isAdmin flag is ignored too, and the result equals that of a missing record.
        QTest::newRow("role of another kind fails the read")
            << QVariantMap{{"role", qint64(3)}, {"isAdmin", true}} << "" << false << false << "Role: Member"
            << "Current: grace";
    }
    void roleIsReadByTheRoleRule()
    {
        QFETCH(QVariantMap, record);
        QFETCH(QString, role);
        QFETCH(bool, isAdmin);
        QFETCH(bool, isPastor);
        QFETCH(QString, roleLine);
        QFETCH(QString, titleLine);
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        // The empty row must skip the write, because writing an empty map is not the same as
        // having no record.
        if (!record.isEmpty())
            h.write(memberRef("grace", uid), record);
        h.app->session()->setChurch(uid, "grace");
        auto s = h.open();
        // The role is read straight after open(), so the screen must have finished its first role
        // load by then.
        QCOMPARE(s->church()->churchRole(), role);
        QCOMPARE(s->church()->isChurchAdmin(), isAdmin);
        QCOMPARE(s->church()->isChurchPastor(), isPastor);
        QCOMPARE(s->church()->roleLine(), roleLine);
        QCOMPARE(s->church()->titleLine(), titleLine);

        // While a read runs, the lines say so.
        QStringList seen;
        // Each signal adds two entries, the role line and then the title line. The first two
        // entries are therefore the texts at the start of the read.
        connect(s->church(), &ChurchMembership::textsChanged, this,
                [&] { seen << s->church()->roleLine() << s->church()->titleLine(); });
        await(s->church()->loadChurchRoleIfAny());
        QCOMPARE(seen.mid(0, 2), (QStringList{"Role: Checking…", "Current: grace • Checking role…"}));
        QCOMPARE(s->church()->roleLine(), roleLine);
        QCOMPARE(s->church()->titleLine(), titleLine);
    }

    // A store failure part-way through leaves what was already written, shows
    // the store's own text and frees the buttons. The church and its admin are
    // one write: a refused membership leaves no church behind, so the same id
    // can be taken again.
    void storeFailureInTheMiddleOfCreate()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org", "Ann");
        h.app->session()->setUser(uid);
        auto s = h.open();
        // Membership writes are refused while profile writes still succeed, which places the
        // failure in the middle of the flow.
        h.refuseWrites("churches/%/members");
        s->church()->setChurchName("Grace");
        // The flow writes the names to the profile, then the church together with its admin, and
        // last the churchId in the profile. The checks below follow that order.
        await(s->church()->createChurch());

        QVERIFY2(s->church()->error().contains("write refused"), qPrintable(s->church()->error()));
        QVERIFY(!s->church()->error().startsWith("Bad state") && !s->church()->error().startsWith("Exception"));
        QVERIFY(!s->church()->busy());
        QVERIFY(!h.exists(churchRef("grace")));             // not without its admin
        QCOMPARE(h.read(userRef(uid)).value("name").toString(), QStringLiteral("Ann")); // written before
        QVERIFY(!h.exists(memberRef("grace", uid)));        // the failed write
        QVERIFY(!h.read(userRef(uid)).contains("churchId")); // never reached
        QVERIFY(!h.app->session()->hasChurch());
        QVERIFY(h.noticeTexts().isEmpty());
        // The typed name survives the failure, so the retry below can run without setting it
        // again.
        QCOMPARE(s->church()->churchName(), QStringLiteral("Grace"));

        h.allowWrites();
        await(s->church()->createChurch());
        QCOMPARE(s->church()->error(), QString());
        QCOMPARE(h.read(memberRef("grace", uid)).value("role").toString(), QStringLiteral("admin"));
        QCOMPARE(h.read(churchRef("grace")).value("createdBy").toString(), uid);
    }

    void storeFailureInTheMiddleOfLeave()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        // A plain member is used so that the rule about the last admin does not stop the flow
        // before it reaches the store.
        h.write(memberRef("grace", uid), {{"role", "member"}});
        h.write(userRef(uid), {{"churchId", "grace"}});
        h.app->session()->setChurch(uid, "grace");
        auto s = h.open();
        // The refusal has to start after the setup, since the setup itself writes a membership.
        h.refuseWrites("churches/%/members");
        s->church()->leave();
        answer(*s, true);
        QVERIFY(s->church()->error().contains("write refused"));
        // Leaving clears the churchId first and deletes the membership second. After this failure
        // the user has no church but still has a membership record, the same state that switching
        // leaves on purpose.
        QVERIFY(!h.read(userRef(uid)).contains("churchId")); // step before the failure stays done
        QVERIFY(h.exists(memberRef("grace", uid)));
        QVERIFY(h.noticeTexts().isEmpty());
    }

    // The screen goes away while a create runs (the gate replaces it): the
    // records are written, nothing touches the gone screen, and its notice
    // is still shown.
    void createFinishesItsWritesWhenTheScreenCloses()
    {
        SettingsHarness h;
        const QString uid = h.signUp("a@example.org");
        h.app->session()->setUser(uid);
        auto s = h.open();
        s->church()->setChurchName("Grace");
        // The test holds the running flow itself, so destroying the screen does not destroy the
        // flow with it.
        auto flow = s->church()->createChurch();
        // From here on s is null, so the remaining checks go through the harness.
        s.reset();
        await(std::move(flow));
        QCOMPARE(h.read(userRef(uid)).value("churchId").toString(), QStringLiteral("grace"));
        QCOMPARE(h.read(memberRef("grace", uid)).value("role").toString(), QStringLiteral("admin"));
        QVERIFY(!h.app->session()->hasChurch()); // the gate's listen sets it, not the gone screen
        // The notices belong to the harness, not the screen, so they can still be read after the
        // screen is gone.
        QCOMPARE(h.noticeTexts(), QStringList{"Church created."});
    }
};

// Generates main(). The moc include after it is required because a class with Q_OBJECT is defined
// in this .cpp and not in a header.
QTEST_MAIN(ChurchMembershipTest)
#include "tst_church_membership.moc"
