// The People screen's controller on a real store: role, status line, the live
// listen into household cards, search; and the person details with their
// outside actions on a recording launcher and clipboard.
#include "tst_people_fixture.h"

#include "screens/people/people_screen.h"
#include "screens/people/person_details.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;
using corvane::people::HouseholdGroup;
using corvane::people::PersonRow;

namespace {

// Hands back a started screen whose configuration and role have been read. The fixture must be
// declared before the returned screen in a test, so that the screen is destroyed first and does
// not outlive the app it was started on.
std::unique_ptr<PeopleScreenState> openScreen(PeopleFixture &f)
{
    auto state = std::make_unique<PeopleScreenState>();
    state->start(f.app);
    // The first load starts on the next turn of the event loop.
    QSignalSpy flags(state.get(), &PeopleScreenState::flagsChanged);
    // Both loading flags may still be clear before the load begins, so the wait also asks for at
    // least one flagsChanged. Without that it could end at once, on a screen that has read nothing
    // yet.
    const bool settled = QTest::qWaitFor([&] {
        return !flags.isEmpty() && !state->loadingConfig() && !state->loadingRole();
    }, 3000);
    // QVERIFY cannot be used here, because it expands to a plain return and this helper returns a
    // value. qFail records the failure but does not stop the test, so the caller still gets the
    // screen.
    if (!settled)
        QTest::qFail("the People screen's first load did not finish", __FILE__, __LINE__);
    return state;
}

// The id is the document's id, which need not match the personId inside the data. The write is
// finished on return, but a live listen may deliver it later, so callers wait for its effect.
void addPerson(PeopleFixture &f, const QString &id, const QVariantMap &data)
{
    await(f.store()->set(f.people().doc(id), data));
}

// Flattens the cards to one string each, such as "Chen (1 people): Bo Chen", so that a single
// comparison covers the order of cards, their titles and counts, and the order of members. It
// reads through the model's roles, as a view would.
QStringList cardTitles(PeopleScreenState &s)
{
    QStringList out;
    auto *m = s.households();
    for (int i = 0; i < m->rowCount(); ++i) {
        const QModelIndex ix = m->index(i);
        QStringList members;
        for (const QVariant &v : m->data(ix, HouseholdListModel::MembersRole).toList())
            members << v.toMap().value("title").toString();
        out << m->data(ix, HouseholdListModel::DisplayNameRole).toString() + " ("
                   + m->data(ix, HouseholdListModel::CountTextRole).toString() + "): " + members.join(", ");
    }
    return out;
}

} // namespace

// Each test builds its own fixture, so no records, role or session pass from one test to the next.
class TestPeopleScreen : public QObject {
    Q_OBJECT
private slots:
    // Sends QStandardPaths to separate test locations, so a run does not touch the user's real
    // data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // An invalid QVariant in the role column stands for a member record without a role; role()
    // then writes an isAdmin flag instead.
    void role_data()
    {
        QTest::addColumn<QVariant>("role");
        QTest::addColumn<bool>("admin");
        QTest::newRow("admin with blanks and capitals") << QVariant(" Admin ") << true;
        QTest::newRow("pastor") << QVariant("pastor") << false;
        QTest::newRow("member") << QVariant("member") << false;
        QTest::newRow("isAdmin flag alone does not count") << QVariant() << false;
    }
    void role()
    {
        QFETCH(QVariant, role);
        QFETCH(bool, admin);
        PeopleFixture f;
        // The merge writes the flag and no role, so a screen that trusted the flag would show an
        // admin here and fail the row.
        if (role.isValid())
            f.setRole(role.toString());
        else
            await(f.store()->setMerge(StorePaths::member("grace", f.user.uid), {{"isAdmin", true}}));
        auto state = openScreen(f);
        QCOMPARE(state->isAdmin(), admin);
        // No sheet is configured in this test, and an admin may still sync: a missing
        // configuration is not a reason to switch the action off.
        QCOMPARE(state->canSync(), admin);
        // A member's request is refused without asking.
        state->requestSync();
        QCOMPARE(state->confirmOpen(), admin);
    }

    // Without a configuration the screen shows no error (people may come from
    // a file; the sync says so when asked); the status line tells of the last
    // import.
    void configurationAndStatusLine()
    {
        // The steps build on one another: no configuration, then a full one, then an added name,
        // then a bad gid. Each merge leaves the earlier values in place, so the order matters.
        PeopleFixture f;
        f.setRole("member");
        auto state = openScreen(f);
        QCOMPARE(state->errorText(), QString());
        QVERIFY(!state->sheetId());
        QCOMPARE(state->statusLine(), QString("Team database (not yet synced)"));

        await(state->loadSheetConfig());
        QCOMPARE(state->errorText(), QString());
        QVERIFY(!state->sheetId());

        // The time is given in local time and the expected text is local too, so the check does
        // not depend on the machine's time zone. The 41 seconds are there to show that the status
        // line cuts off at the minute.
        const Timestamp at = Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 41)));
        // Both values carry blanks and the gid is text: " s1 " must come out as s1 and " 12 " as
        // the number 12.
        await(f.store()->setMerge(StorePaths::peopleConfig("grace"),
                                  {{"sheetId", " s1 "}, {"gid", " 12 "}, {"lastSyncedAt", value::fromTimestamp(at)}}));
        state->refresh();
        // The refresh runs in the background, and canRefresh may still be true before it starts.
        // The gid was unset until now, so its presence proves that the new configuration has been
        // read.
        QVERIFY(spinUntil([&] { return state->canRefresh() && state->gid(); }));
        QCOMPARE(*state->sheetId(), QString("s1"));
        QCOMPARE(*state->gid(), qint64(12));
        QCOMPARE(state->errorText(), QString());
        QCOMPARE(state->statusLine(), QString("Team database • Last synced 2024-03-05 09:07"));

        await(f.store()->setMerge(StorePaths::peopleConfig("grace"), {{"lastSyncedBy", " ann@x.org "}}));
        state->refresh();
        // The gid is already set from the refresh before, so it can no longer tell when this one
        // is done. The wait is therefore on the status text itself.
        QVERIFY(spinUntil([&] { return state->statusLine().endsWith(" by ann@x.org"); }));
        QCOMPARE(state->statusLine(), QString("Team database • Last synced 2024-03-05 09:07 by ann@x.org"));

        // A gid that is not a whole number leaves the sheet unconfigured.
        await(f.store()->setMerge(StorePaths::peopleConfig("grace"), {{"gid", "7a"}}));
        await(state->loadSheetConfig());
        // The 12 read earlier must be cleared, not kept as the last good value.
        QVERIFY(!state->gid());
        QCOMPARE(state->errorText(), QString());
    }

    void noChurch()
    {
        PeopleFixture f;
        // Setting the user without a church leaves the session with nobody's people to show.
        f.app->session()->setUser(f.user.uid);
        auto state = openScreen(f);
        QCOMPARE(state->bodyState(), PeopleScreenState::BodyState::NoChurch);
        QCOMPARE(state->bodyText(), QString("No church selected. Go to Settings → Church to join or create a church."));
        QVERIFY(!state->isAdmin());
    }

    // Records arrive through the live listen, are cleaned of duplicates,
    // grouped and searched; later writes regroup them.
    void cardsFollowTheStore()
    {
        PeopleFixture f;
        f.setRole("admin");
        // The six records cover one case each: a to c share household H1, d repeats the personId
        // of a, e has neither personId nor household, and f has a household but a blank name.
        addPerson(f, "a", {{"personId", "P1"}, {"name", "Ann Lee"}, {"householdId", "H1"}, {"isChild", false},
                           {"fields", QVariantMap{{"Phone", "555-0101"}, {"MemberStatus", "Member"}}}});
        addPerson(f, "b", {{"personId", "P2"}, {"name", "Bo Chen"}, {"householdId", "H1"},
                           {"fields", QVariantMap{{"Phone", "555-0102"}}}});
        addPerson(f, "c", {{"personId", "P3"}, {"name", "Cy Lee"}, {"householdId", "H1"}, {"isChild", true}});
        addPerson(f, "d", {{"personId", "P1"}, {"name", "Ann Lee (old)"}, {"householdId", ""}});
        addPerson(f, "e", {{"name", "Dee Solo"}});
        addPerson(f, "f", {{"name", "   "}, {"householdId", "H9"}});
        auto state = openScreen(f);
        // The tester follows the model's signals and indexes for the rest of the test and reports
        // a broken model as a test failure, even where no line below looks at it.
        QAbstractItemModelTester tester(state->households(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(state->households(), &QAbstractItemModel::modelReset);
        QTRY_COMPARE(state->bodyState(), PeopleScreenState::BodyState::List);
        // The six writes may reach the shell's listen in more than one delivery.
        QTRY_COMPARE(cardTitles(*state), (QStringList{"Household (1 people): Dee Solo",
                                                      "Lee & Chen (3 people): Ann Lee, Bo Chen, Cy Lee (Child)"}));
        // Row 1 is the Lee & Chen card, and its first member is Ann Lee, whose MemberStatus field
        // becomes the subtitle.
        const QModelIndex first = state->households()->index(1);
        QCOMPARE(state->households()->data(first, HouseholdListModel::MembersRole).toList().first().toMap().value("subtitle"),
                 QVariant("Member"));

        // The search text is trimmed and also looks into the phone field. A card keeps just the
        // members that match, and its title is made from those, so Lee & Chen turns into Chen. No
        // wait is needed, since the search takes effect within the call.
        state->setSearchText(" 555-0102 ");
        QCOMPARE(cardTitles(*state), QStringList{"Chen (1 people): Bo Chen"});
        state->setSearchText("The Lees");
        // No person and no household name here contains "The Lees", so the list is empty. Empty is
        // a different state from NoChurch and has its own text.
        QCOMPARE(state->bodyState(), PeopleScreenState::BodyState::Empty);
        QCOMPARE(state->bodyText(), QString("No people found."));
        state->setSearchText("");

        // Expanded cards stay expanded when the records change.
        state->toggleExpanded(1);
        // The search was cleared, so the card expanded just before is Lee & Chen at row 1. The new
        // household sorts behind it and leaves its row number as it was.
        addPerson(f, "g", {{"personId", "P4"}, {"name", "Abe Zed"}, {"householdId", "H2"}});
        QVERIFY(spinUntil([&] { return state->households()->count() == 3; }));
        QCOMPARE(cardTitles(*state).last(), QString("Zed (1 people): Abe Zed"));
        QCOMPARE(state->households()->data(state->households()->index(1), HouseholdListModel::ExpandedRole).toBool(),
                 true);
        // A card that has just arrived starts closed; it must not take over the open state of a
        // neighbour.
        QCOMPARE(state->households()->data(state->households()->index(2), HouseholdListModel::ExpandedRole).toBool(),
                 false);

        // The arguments are the card's row and the member's place within it, so (1, 2) is the
        // third member of Lee & Chen. The map also carries the card's title as householdLabel.
        const QVariantMap cy = state->personAt(1, 2);
        QCOMPARE(cy.value("name").toString(), QString("Cy Lee"));
        QCOMPARE(cy.value("householdLabel").toString(), QString("Lee & Chen"));
        // There is no row 7, and asking for it gives an empty map.
        QCOMPARE(state->personAt(7, 0), QVariantMap());
        // Deliveries and keystrokes changed rows; they never rebuilt the list.
        QCOMPARE(resets.count(), 0);
    }

    // The one directory of the app: records by document id, a change signal
    // naming what came, changed and went, and rows that did not change kept
    // as the same objects.
    void directoryReportsChangesByDocumentId()
    {
        // No screen is opened here: the directory belongs to the app and follows the store by
        // itself.
        PeopleFixture f;
        PeopleDirectory *dir = f.app->people();
        addPerson(f, "a", {{"personId", "P1"}, {"name", "Ann Lee"}, {"householdId", "H1"}});
        addPerson(f, "b", {{"personId", "P2"}, {"name", "Bo Chen"}, {"householdId", "H1"}});
        addPerson(f, "x", {{"name", " "}});
        QTRY_COMPARE(dir->count(), 2);
        QCOMPARE(dir->state(), PeopleDirectory::State::Ready);
        QCOMPARE(dir->person("b")->name, QStringLiteral("Bo Chen"));
        QVERIFY(!dir->person("x")); // no name: not a person of the directory
        // Holding the snapshot is what keeps the pointer taken on the next line usable. The
        // directory lets go of record a further down, and the pointer is still read after that.
        const std::shared_ptr<const PeopleDirectory::Snapshot> before = dir->snapshot();
        const PersonRow *ann = dir->person("a");

        // Made after the first records have arrived, so the counts below start from zero with the
        // batch.
        QSignalSpy changes(dir, &PeopleDirectory::changed);
        // Four writes go in one commit and must come out as one signal: c is new, b is changed and
        // a is gone. The write to x gives it a household but no name, so it appears in none of the
        // three lists.
        WriteBatch batch;
        batch.set(f.people().doc("b"), {{"personId", "P2"}, {"name", "Bo Chen-Park"}, {"householdId", "H1"}});
        batch.remove(f.people().doc("a"));
        batch.set(f.people().doc("c"), {{"personId", "P3"}, {"name", "Cy Lee"}});
        batch.set(f.people().doc("x"), {{"name", " "}, {"householdId", "H9"}});
        await(f.store()->commit(std::move(batch)));
        QTRY_COMPARE(changes.count(), 1);
        // The signal's arguments are three lists of document ids, in the order added, changed,
        // removed.
        QCOMPARE(changes.at(0).at(0).toStringList(), QStringList{"c"});
        QCOMPARE(changes.at(0).at(1).toStringList(), QStringList{"b"});
        QCOMPARE(changes.at(0).at(2).toStringList(), QStringList{"a"});
        QVERIFY(!dir->person("a"));
        QCOMPARE(dir->person("b")->name, QStringLiteral("Bo Chen-Park"));
        // The older snapshot still holds what it held.
        QCOMPARE(before->rows.size(), 2);
        // Compares addresses, not contents: the old snapshot must still hold the very object that
        // was handed out before the batch.
        QCOMPARE(before->all.at(0), ann);
        QCOMPARE(ann->name, QStringLiteral("Ann Lee"));

        // A write that changes nothing the directory reads is no change;
        // an unchanged row stays the same object.
        const PersonRow *cy = dir->person("c");
        // The first write touches a field the directory does not read and the second changes a
        // name. Had the first counted as a change, c would turn up in the signal checked below, or
        // in one of its own.
        await(f.store()->setMerge(f.people().doc("c"), {{"syncRunId", "r2"}}));
        await(f.store()->setMerge(f.people().doc("b"), {{"name", "Bo Park"}}));
        QTRY_COMPARE(changes.count(), 2);
        QCOMPARE(changes.at(1).at(1).toStringList(), QStringList{"b"});
        // Same address as before, so the row was carried over into the new snapshot and not built
        // again.
        QCOMPARE(dir->person("c"), cy);

        // Another church: everything goes, then the other church's people come.
        await(f.store()->set(doc({"churches", "hope", "people", "h1"}), {{"name", "Hal Hope"}}));
        // The state and the removal signal are checked without a wait: both must have happened by
        // the time setChurch returns, so that nobody sees the old church's people under the new
        // one.
        f.app->session()->setChurch(f.user.uid, "hope");
        QCOMPARE(dir->state(), PeopleDirectory::State::Loading);
        QCOMPARE(changes.at(2).at(2).toStringList(), (QStringList{"b", "c"}));
        QTRY_COMPARE(dir->state(), PeopleDirectory::State::Ready);
        QCOMPARE(dir->person("h1")->name, QStringLiteral("Hal Hope"));
        // Setting the user again without a church drops the church from the session, and the
        // directory empties at once.
        f.app->session()->setUser(f.user.uid);
        QCOMPARE(dir->state(), PeopleDirectory::State::NoChurch);
        QCOMPARE(dir->count(), 0);
    }

    // A new set of cards is applied row by row: the rows that stay keep their
    // place, and the model says exactly which rows came, went, moved or changed.
    void householdModelAppliesInPlace_data()
    {
        // The number columns count signals, not rows: neighbouring rows that come or go together
        // make one signal.
        QTest::addColumn<QString>("from"); // cards as keys; a capital letter: that card's member changed
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        QTest::newRow("same cards") << "abcd" << "abcd" << 0 << 0 << 0 << 0;
        QTest::newRow("a card changed") << "abcd" << "abCd" << 0 << 0 << 0 << 1;
        // The new cards a, c and e are parted by b and d, which stay, so they need three
        // insertions.
        QTest::newRow("cards came at both ends and between") << "bd" << "abcde" << 3 << 0 << 0 << 0;
        QTest::newRow("cards went, in three runs") << "abcde" << "bd" << 0 << 3 << 0 << 0;
        // The cards b to e lie next to each other and go in a single removal of four rows.
        QTest::newRow("a run went") << "abcdef" << "af" << 0 << 1 << 0 << 0;
        QTest::newRow("search narrows then widens") << "" << "abc" << 1 << 0 << 0 << 0;
        QTest::newRow("all went") << "abc" << "" << 0 << 1 << 0 << 0;
        // Two moves, not one, are expected. That fits filling the places from left to right:
        // moving c up to place 1 gives acbd, then moving d up to place 2 gives acdb, and b ends
        // last without a move of its own.
        QTest::newRow("a card moved") << "abcd" << "acdb" << 0 << 0 << 2 << 0;
        // Going a and c are two runs, which leaves bdef. The new x is one insertion, f passing e
        // is one move, and the capital D is one changed card.
        QTest::newRow("mixed") << "abcdef" << "xbDfe" << 1 << 2 << 1 << 1;
    }
    void householdModelAppliesInPlace()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);

        // Two rows per key: the member as it was, and as it changed.
        auto rows = std::make_shared<std::map<QString, PersonRow>>();
        // Both versions of a member stay in the map for the whole test. Entries of a std::map keep
        // their address when others are added, so the groups may point at them.
        for (const QChar c : QStringLiteral("abcdefx")) {
            (*rows)[QString(c)] = PersonRow::fromData({{"name", QString(c) + " Old"}});
            (*rows)[QString(c.toUpper())] = PersonRow::fromData({{"name", QString(c) + " New"}});
        }
        // The card's key is lower case for both spellings. "C" is therefore the same card as "c"
        // with another member object in it, which the model must report as a change and not as a
        // removal and an insertion.
        auto groups = [&](const QString &keys) {
            QList<HouseholdGroup> out;
            for (const QChar c : keys)
                out.append(HouseholdGroup{QString(c.toLower()), QString(c.toLower()), {&rows->at(QString(c))}});
            return out;
        };
        HouseholdListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The starting cards are set, and one is opened, before the spies exist, so the signals of
        // this preparation are not counted.
        model.apply(groups(from), rows);
        // Opens card b. In the row that starts with no cards, indexOf gives -1; the model has to
        // accept that, and no card may be open at the end.
        model.toggle(from.indexOf('b'));
        QSignalSpy ins(&model, &QAbstractItemModel::rowsInserted), rem(&model, &QAbstractItemModel::rowsRemoved),
            mov(&model, &QAbstractItemModel::rowsMoved), chg(&model, &QAbstractItemModel::dataChanged),
            resets(&model, &QAbstractItemModel::modelReset);
        model.apply(groups(to), rows);
        QCOMPARE(ins.count(), inserted);
        QCOMPARE(rem.count(), removed);
        QCOMPARE(mov.count(), moved);
        QCOMPARE(chg.count(), changed);
        QCOMPARE(resets.count(), 0);
        QString keys;
        // Turns the model back into the notation of the data rows: the key in row order, as a
        // capital where the member shown is the changed one. One comparison with the wanted string
        // then checks both order and content, for instance "xbDfe".
        for (int i = 0; i < model.count(); ++i) {
            const QString name = model.data(model.index(i), HouseholdListModel::MembersRole).toList().first().toMap().value("title").toString();
            keys += name.endsWith("New") ? model.data(model.index(i), HouseholdListModel::KeyRole).toString().toUpper()
                                         : model.data(model.index(i), HouseholdListModel::KeyRole).toString();
        }
        QCOMPARE(keys, to);
        // The open card stays open wherever it went.
        for (int i = 0; i < model.count(); ++i)
            QCOMPARE(model.data(model.index(i), HouseholdListModel::ExpandedRole).toBool(),
                     from.contains('b') && model.data(model.index(i), HouseholdListModel::KeyRole).toString() == "b");
    }

    // ---- person details --------------------------------------------------

    void detailsOrder()
    {
        PeopleFixture f;
        PersonDetailsState d;
        d.start(f.app);
        // The field names mix known spellings such as Email with others such as email and
        // allergies, so that the order and the tap actions can be told apart.
        const PersonRow row = PersonRow::fromData(
            {{"name", "Ann Lee"},
             {"personId", ""},
             {"householdId", "H1"},
             {"fields", QVariantMap{{"Notes", " Likes tea "}, {"City", "Springfield"}, {"email", "a@b.org"},
                                    {"Zeta", "z"}, {"Phone", "555"}, {"Email", "ann@x.org"}, {"allergies", "nuts"}}}});
        QAbstractItemModelTester tester(d.entries(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The details take a person as a variant map, not as a row, so nothing here depends on how
        // long the row lives.
        d.setPerson(row.toVariant());
        QStringList keys;
        QStringList underlined;
        for (const PersonEntryModel::Entry &e : d.entries()->rows()) {
            keys << e.key;
            if (e.underlined)
                underlined << keys.last();
        }
        // The four keys in their known spelling come first, in a fixed order. The others follow by
        // alphabet without regard to case; a case-sensitive sort would put Zeta before allergies.
        // The lower-case email is among these others.
        QCOMPARE(keys, (QStringList{"Email", "Phone", "City", "Notes", "allergies", "email", "Zeta"}));
        // Underlining marks the rows that do something when tapped. It does not depend on the
        // exact spelling, so email is underlined although it is sorted with the other keys.
        QCOMPARE(underlined, (QStringList{"Email", "Phone", "City", "email"}));
        QCOMPARE(d.personIdText(), QString("—"));
        QCOMPARE(d.householdIdText(), QString("H1"));
        const QModelIndex notes = d.entries()->index(3);
        QCOMPARE(d.entries()->data(notes, PersonEntryModel::ValueRole).toString(), QString("Likes tea"));

        // The lower-case email row still opens mail.
        d.tapEntry(5);
        QVERIFY(spinUntil([&] { return !f.launcher->launched().isEmpty(); }));
        QCOMPARE(f.launcher->launched().last().toString(), QString("mailto:a@b.org"));

        // Long press on an empty Person ID copies empty text and confirms.
        QSignalSpy notices(f.app, &CorvaneApp::noticeRequested);
        d.copyPersonId();
        QVERIFY(spinUntil([&] { return !notices.isEmpty(); }));
        // What is copied is the stored empty text, not the dash that stands for it on the screen.
        QCOMPARE(f.clipboard->history(), QStringList{""});
        QCOMPARE(notices.first().at(0).toString(), QString("Copied to clipboard"));
        QCOMPARE(notices.first().at(1).toInt(), 900);

        // Showing another person must clear the rows of the one before, even when the new one
        // brings no fields.
        d.setPerson(PersonRow::fromData({{"name", "No Fields"}}).toVariant());
        QCOMPARE(d.entries()->count(), 0);
    }

    void detailsActions_data()
    {
        QTest::addColumn<QVariantMap>("fields");
        QTest::addColumn<QString>("tapKey");
        QTest::addColumn<QString>("disabledScheme");
        QTest::addColumn<QString>("launched");  // fully encoded, "" for none
        QTest::addColumn<QString>("clipboard"); // "" for none
        QTest::addColumn<QString>("notice");    // "" for none

        // The three parts are joined with a comma and a space. Tapping one of them looks up the
        // joined text, so a city does not lead to the middle of the town.
        const QVariantMap home{{"Address", "1 Main St"}, {"City", "Springfield"}, {"PostalCode", "12345"}};
        QTest::newRow("city opens the whole address")
            << home << "City" << "" << "https://maps.example.test/maps/search/?api=1&query=1%20Main%20St%2C%20Springfield%2C%2012345"
            << "" << "";
        // A missing part leaves no comma behind: without a postal code the search text ends after
        // Springfield.
        QTest::newRow("address likewise")
            << QVariantMap{{"Address", "1 Main St"}, {"City", "Springfield"}} << "Address" << ""
            << "https://maps.example.test/maps/search/?api=1&query=1%20Main%20St%2C%20Springfield" << "" << "";
        // This key is not one of the joined parts, so its own value is searched. The hash sign
        // must be encoded, because a bare one would end the query and begin the fragment.
        QTest::newRow("lower-case address searches its own value")
            << QVariantMap{{"address", "Ann's (old) farm! #3/4"}} << "address" << ""
            << "https://maps.example.test/maps/search/?api=1&query=Ann's%20(old)%20farm!%20%233%2F4" << "" << "";
        // With https switched off the address goes to the clipboard as plain text, without percent
        // signs.
        QTest::newRow("maps not available")
            << home << "PostalCode" << "https" << "" << "1 Main St, Springfield, 12345"
            << "Maps not available on this device. Address copied.";
        // Digits are kept wherever they stand, so the 3 of the extension ends up at the end of the
        // number: 555, 010, 2000 and 3 give 55501020003.
        QTest::newRow("phone dials digits and plus")
            << QVariantMap{{"Phone", "(555) 010-2000 ext. 3"}} << "Phone" << "" << "tel:55501020003" << "" << "";
        QTest::newRow("mobile phone key") << QVariantMap{{"Mobile Phone", "+44 20 7946 0000"}} << "Mobile Phone" << ""
                                          << "tel:+442079460000" << "" << "";
        // The copy is meant for a person to read, so it keeps brackets, blanks and the extension
        // that dialling strips.
        QTest::newRow("cannot dial: the number as shown")
            << QVariantMap{{"Phone", "(555) 010-2000 ext. 3"}} << "Phone" << "tel" << "" << "(555) 010-2000 ext. 3"
            << "Calling not available on this device. Number copied.";
        QTest::newRow("phone without digits does nothing")
            << QVariantMap{{"Phone", "n/a"}} << "Phone" << "" << "" << "" << "";
        QTest::newRow("e-mail") << QVariantMap{{"Email", "ann@x.org"}} << "Email" << "" << "mailto:ann@x.org" << ""
                                << "";
        // In a mailto link a bare question mark begins the header fields. Encoded as %3F it
        // remains part of the address, and no bcc field comes about.
        QTest::newRow("e-mail that would smuggle headers stays one address")
            << QVariantMap{{"Email", "ann@x.org?bcc=eve"}} << "Email" << ""
            << "mailto:ann@x.org%3Fbcc=eve" << "" << "";
        QTest::newRow("e-mail without a dot is only copied")
            << QVariantMap{{"Email", "ann@localhost"}} << "Email" << "" << "" << "ann@localhost" << "Email copied.";
        QTest::newRow("no mail app")
            << QVariantMap{{"Email", "ann@x.org"}} << "Email" << "mailto" << "" << "ann@x.org"
            << "Email app not available. Email copied.";
        QTest::newRow("other keys do nothing") << QVariantMap{{"Notes", "x"}} << "Notes" << "" << "" << "" << "";
    }
    void detailsActions()
    {
        QFETCH(QVariantMap, fields);
        QFETCH(QString, tapKey);
        QFETCH(QString, disabledScheme);
        QFETCH(QString, launched);
        QFETCH(QString, clipboard);
        QFETCH(QString, notice);

        PeopleFixture f;
        // Must come before the tap, which is when the launcher is asked about the scheme.
        if (!disabledScheme.isEmpty())
            f.launcher->setCanLaunch(disabledScheme, false);
        PersonDetailsState d;
        d.start(f.app);
        d.setPerson(PersonRow::fromData({{"name", "Ann Lee"}, {"fields", fields}}).toVariant());
        // The row is looked up by its exact key, since its place depends on the sort order. If the
        // key is missing, -1 remains and the test stops before tapping.
        int index = -1;
        for (int i = 0; i < d.entries()->count(); ++i) {
            if (d.entries()->rows().at(i).key == tapKey)
                index = i;
        }
        QVERIFY(index >= 0);
        QSignalSpy notices(f.app, &CorvaneApp::noticeRequested);
        d.tapEntry(index);
        // Every tap ends in a launch, a copy, or nothing at all.
        const bool acts = !launched.isEmpty() || !clipboard.isEmpty();
        // Waits for either outcome, not for the expected one. A wrong outcome then fails in the
        // comparisons below with both values shown, and not as a bare timeout.
        if (acts)
            QTRY_VERIFY(!f.launcher->launched().isEmpty() || !f.clipboard->text().isEmpty());
        else
            QCoreApplication::sendPostedEvents(); // anything already queued runs first
        // The notice may come later than the copy it reports, so it has a wait of its own.
        if (!notice.isEmpty())
            QTRY_VERIFY(!notices.isEmpty());
        // Compares the encoded form, because QUrl's ordinary text form turns some escapes such as
        // %20 back into characters and would hide a difference.
        QCOMPARE(f.launcher->launched().isEmpty() ? QString() : QString::fromUtf8(f.launcher->launched().last().toEncoded()),
                 launched);
        QCOMPARE(f.clipboard->text(), clipboard);
        QCOMPARE(notices.isEmpty() ? QString() : notices.last().at(0).toString(), notice);
        if (!notice.isEmpty())
            QCOMPARE(notices.last().at(1).toInt(), 4000);
        // An address without a dot is ruled out before the launcher is even asked whether it can
        // open mail.
        if (tapKey == "Email" && fields.value("Email") == "ann@localhost")
            QVERIFY(f.launcher->asked().isEmpty());
    }
};

// Q_OBJECT stands in a source file here, so the generated moc code has to be included at the end,
// after the class.
QTEST_MAIN(TestPeopleScreen)
#include "tst_people_screen.moc"
