// The Shepherding Log screen's controller and editor on a real store: the
// entry's round trip (all nine fields, days that cannot be read), the list
// newest first with search, edit and delete, the store's refusals.
#include "pastoral_fixture.h"

#include "common/dates.h"
#include "platform/store/value.h"
#include "screens/shepherding_log/shepherding_log_screen.h"

#include <QAbstractItemModelTester>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;
using shepherding::LogEntry;

namespace {

// Creates and starts the screen, then runs the event loop until the first load is over, so callers
// can read the list at once. The harness must outlive the result, so tests declare it first.
std::unique_ptr<ShepherdingLogScreenState> openScreen(PastoralHarness &h)
{
    auto s = std::make_unique<ShepherdingLogScreenState>();
    s->start(h.app);
    // Waits at most five seconds. qFail() records the failure but does not end the calling test,
    // which still gets the screen back.
    if (!QTest::qWaitFor([&] { return s->bodyState() != ShepherdingLogScreenState::BodyState::Loading; }, 5000))
        QTest::qFail("the log did not load", __FILE__, __LINE__);
    return s;
}

// Names in row order, so comparing the list checks the sorting and the filtering together.
QStringList names(ShepherdingLogScreenState &s)
{
    QStringList out;
    for (int i = 0; i < s.items()->rowCount(); ++i)
        out << s.items()->data(s.items()->index(i), LogEntryListModel::NameRole).toString();
    return out;
}

QVariant role(ShepherdingLogScreenState &s, int row, int role) { return s.items()->data(s.items()->index(row), role); }

// Entries are stored under the user and not under a church, which is why noChurchStillLogs() can
// work.
DocumentRef entryDoc(const QString &uid, const QString &id) { return shepherding::logEntriesOf(uid).doc(id); }

// Turns a local date and time into the store's timestamp value, counted in microseconds.
QVariant ts(const QDateTime &local) { return value::fromTimestamp({dates::toMicros(local)}); }

// Gives -1 for a value that is not a timestamp, so a missing or wrongly typed field fails its
// comparison instead of reading an empty optional.
qint64 micros(const QVariant &v)
{
    const auto t = value::timestamp(v);
    return t ? t->micros : -1;
}

} // namespace

// Tests build their own harness and open the screen after it. Saves and deletes finish later than
// the call, so results are mostly awaited with the QTRY macros; a plain check right after save()
// is used where validation answers at once.
class TestShepherdingLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A new entry with two picked people: the second pick links, all nine
    // fields are stored.
    void addStoresAllNineFields()
    {
        PastoralHarness h;
        h.addPerson("p-ann", "Ann Lee");
        h.addPerson("p-bob", "Bob Ray");
        // The picker searches these people, so both have to be there before the screen opens.
        h.waitForPeople(2);
        auto s = openScreen(h);
        QAbstractItemModelTester tester(s->items(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(s->bodyText(), QString("No log entries yet. Tap + to add one."));

        s->openAdd();
        LogEditorState *e = s->editor();
        QCOMPARE(e->title(), QString("New log entry"));
        // The harness's clock stands on this day, and the expected texts with today's date rest on
        // it.
        QCOMPARE(e->dateText(), QString("Date: 2026-12-15"));
        // The limits are 1825 days, 5 times 365, on either side of today. A leap day falls in each
        // span, 2024 before and 2028 after, so they end one day short of five calendar years:
        // 2021-12-16 and 2031-12-14.
        QCOMPARE(e->minimumDate(), QString("2021-12-16"));
        QCOMPARE(e->maximumDate(), QString("2031-12-14"));
        e->person()->edit("ann");
        e->person()->pick(0);
        // Continues after the first pick. Only the part behind the last comma is searched, so "bo"
        // finds Bob alone though Ann's name is still in the text.
        e->person()->edit(e->person()->text() + "bo");
        QCOMPARE(e->person()->suggestions()->count(), 1);
        e->person()->pick(0);
        // A pick leaves a comma and a space ready for the next name. The saved name below no
        // longer has them.
        QCOMPARE(e->person()->text(), QString("Ann Lee, Bob Ray, "));
        e->setKind(" Coffee with someone ");
        e->setNote("Talked about work");
        e->setPrivate(true);
        e->pickDate("2026-12-12");
        // Taken before the save, because the entry's id and both of its stamps are expected to
        // equal this moment. That needs a clock that does not advance on its own.
        const qint64 now = h.f.clock().nowMicros();
        e->save();
        QTRY_VERIFY(!e->isOpen());
        QTRY_COMPARE(names(*s), QStringList{"Ann Lee, Bob Ray"});

        const QVariantMap stored = h.read(entryDoc(h.uid, QString::number(now)));
        // An exact count, so a field added to the stored entry fails here until the test covers
        // it.
        QCOMPARE(stored.size(), 9);
        QCOMPARE(stored.value("id").toString(), QString::number(now));
        // Only one person can be linked, and the last pick wins; the name still lists both.
        QCOMPARE(stored.value("personId").toString(), QString("p-bob"));
        QCOMPARE(stored.value("kind").toString(), QString("Coffee with someone"));
        QCOMPARE(stored.value("note").toString(), QString("Talked about work"));
        // The picked day is stored as the moment it begins, without a time of day.
        QCOMPARE(micros(stored.value("when")), dates::startOfDayMicros(QDate(2026, 12, 12)));
        QCOMPARE(stored.value("isPrivate").toBool(), true);
        QCOMPARE(micros(stored.value("createdAt")), now);
        QCOMPARE(micros(stored.value("updatedAt")), now);
        QCOMPARE(role(*s, 0, LogEntryListModel::SubtitleRole).toString(),
                 QString("2026-12-12 • Coffee with someone\nTalked about work"));
        QCOMPARE(role(*s, 0, LogEntryListModel::PrivateRole).toBool(), true);
    }

    // Newest first; the search looks in the name, the note and the kind.
    void listAndSearch()
    {
        PastoralHarness h;
        // Leaves out personId, isPrivate and the two stamps, so the list also has to cope with
        // entries that lack them.
        auto put = [&](const QString &id, const QString &name, const QString &kind, const QVariant &when) {
            h.write(entryDoc(h.uid, id), {{"id", id}, {"name", name}, {"kind", kind}, {"note", "note of " + name},
                                          {"when", when}});
        };
        put("1", "Ann", "Coffee with someone", ts(QDate(2026, 12, 1).startOfDay()));
        // The day is plain text here and must still be read and sorted. The ids run 1, 2, 3 while
        // the days give 3, 1, 2, so the expected order cannot come from the ids.
        put("2", "Bo", "", "2024-03-09");
        put("3", "Cy", "Hospital visit", ts(QDate(2026, 12, 14).startOfDay()));
        auto s = openScreen(h);
        QCOMPARE(names(*s), (QStringList{"Cy", "Ann", "Bo"}));
        // With an empty kind the dot separator is dropped too, leaving the day alone on the first
        // line.
        QCOMPARE(role(*s, 2, LogEntryListModel::SubtitleRole).toString(), QString("2024-03-09\nnote of Bo"));
        // The leading space is trimmed and case is ignored. Only Ann's kind contains the word, so
        // the hit proves that the kind is searched.
        s->setSearchText(" coffee");
        QCOMPARE(names(*s), QStringList{"Ann"});
        s->setSearchText("NOTE OF CY");
        QCOMPARE(names(*s), QStringList{"Cy"});
        s->setSearchText("nobody");
        // A search without a match uses the same state and text as a log with no entries.
        QCOMPARE(s->bodyState(), ShepherdingLogScreenState::BodyState::Empty);
        QCOMPARE(s->bodyText(), QString("No log entries yet. Tap + to add one."));
    }

    // A day that cannot be read shows today and is kept through an edit; an
    // entry without an id is shown by its document id and gets the field.
    void unreadableDayAndMissingId()
    {
        PastoralHarness h;
        h.write(entryDoc(h.uid, "old"), {{"name", "Ann"}, {"note", "Visit"}, {"when", "last week"}});
        auto s = openScreen(h);
        // Today by the harness's clock stands in for "last week", in the display only.
        QCOMPARE(role(*s, 0, LogEntryListModel::SubtitleRole).toString(), QString("2026-12-15\nVisit"));
        s->openDetails(0);
        QCOMPARE(s->details().value("dateLine").toString(), QString("2026-12-15"));
        s->editDetails();
        QCOMPARE(s->editor()->title(), QString("Edit log entry"));
        s->editor()->setKind("Phone call");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        QVariantMap stored = h.read(entryDoc(h.uid, "old"));
        QCOMPARE(stored.value("id").toString(), QString("old"));
        // The day was not touched in the editor, so the original text is written back, not the day
        // that was shown in its place.
        QCOMPARE(stored.value("when").toString(), QString("last week"));
        QCOMPARE(stored.value("kind").toString(), QString("Phone call"));
        QCOMPARE(stored.value("isPrivate").toBool(), false);

        // Waits for the list to show the saved kind before row 0 is opened again, so the editor
        // starts from the new version.
        QTRY_COMPARE(role(*s, 0, LogEntryListModel::SubtitleRole).toString(), QString("2026-12-15 • Phone call\nVisit"));
        s->openEdit(0);
        // Picking a day is what finally replaces the unreadable text with a proper timestamp.
        s->editor()->pickDate("2026-12-01");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        stored = h.read(entryDoc(h.uid, "old"));
        QCOMPARE(micros(stored.value("when")), dates::startOfDayMicros(QDate(2026, 12, 1)));
    }

    // An edited entry keeps its person when the name is retyped; a pick
    // after clearing links the new one.
    void editKeepsOrChangesThePerson()
    {
        PastoralHarness h;
        h.addPerson("p-ann", "Ann Lee");
        h.addPerson("p-bob", "Bob Ray");
        h.waitForPeople(2);
        h.write(entryDoc(h.uid, "e1"), {{"id", "e1"}, {"personId", "p-ann"}, {"name", "Ann Lee"}, {"note", "n"}});
        auto s = openScreen(h);
        s->openEdit(0);
        QCOMPARE(s->editor()->person()->selectedId(), QString("p-ann"));
        // Only the text changes. Retyping does not drop the link, so the entry still belongs to
        // p-ann under its new spelling.
        s->editor()->person()->edit("Ann L.");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        QCOMPARE(h.read(entryDoc(h.uid, "e1")).value("personId").toString(), QString("p-ann"));

        QTRY_COMPARE(names(*s), QStringList{"Ann L."});
        s->openEdit(0);
        // Clearing drops the old link along with the text, so the pick that follows can set p-bob.
        s->editor()->person()->clear();
        s->editor()->person()->edit("bob");
        s->editor()->person()->pick(0);
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        const QVariantMap stored = h.read(entryDoc(h.uid, "e1"));
        QCOMPARE(stored.value("personId").toString(), QString("p-bob"));
        QCOMPARE(stored.value("name").toString(), QString("Bob Ray"));
    }

    // An edited entry is "dirty" (closing asks first) while any field differs
    // from what the sheet opened with, and clean again once it is put back.
    void dirtyFollowsEveryField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("person") << "person";
        QTest::newRow("type") << "type";
        QTest::newRow("note") << "note";
        QTest::newRow("day") << "day";
        QTest::newRow("private") << "private";
    }
    void dirtyFollowsEveryField()
    {
        QFETCH(QString, field);
        PastoralHarness h;
        // Has no isPrivate field, so the editor opens with it off, and switching it on counts as
        // the change.
        h.write(entryDoc(h.uid, "e1"), {{"id", "e1"}, {"name", "Ann"}, {"kind", "Visit"}, {"note", "n"},
                                        {"when", ts(QDateTime(QDate(2026, 12, 10), QTime(0, 0)))}});
        auto s = openScreen(h);
        LogEditorState *e = s->editor();
        QVERIFY(!e->dirty()); // closed
        s->openEdit(0);
        QVERIFY(!e->dirty());
        // Starts after the sheet has opened, so signals from opening are not counted.
        QSignalSpy changed(e, &RecordEditorState::dirtyChanged);
        // Alters the one field under test, or with back set restores the exact value it opened
        // with. For the day that is 2026-12-10, the local midnight stored above.
        const auto change = [&](bool back) {
            if (field == "person")
                e->person()->edit(back ? "Ann" : "Ann L");
            else if (field == "type")
                e->setKind(back ? "Visit" : "Visit!");
            else if (field == "note")
                e->setNote(back ? "n" : "n2");
            else if (field == "day")
                e->pickDate(back ? "2026-12-10" : "2026-12-11");
            else
                e->setPrivate(!back);
        };
        change(false);
        QVERIFY(e->dirty());
        QVERIFY(changed.count() > 0);
        change(true);
        QVERIFY(!e->dirty());
        // Changed once more, so that cancel() has something to discard. The add sheet opened next
        // must start clean and not be compared with the cancelled entry.
        change(false);
        e->cancel();
        QVERIFY(!e->dirty());
        s->openAdd();
        QVERIFY(!e->dirty());
    }

    void validationAndDelete()
    {
        PastoralHarness h;
        h.write(entryDoc(h.uid, "e1"), {{"id", "e1"}, {"name", "Ann"}, {"note", "n"}});
        auto s = openScreen(h);
        s->openAdd();
        s->editor()->person()->edit("Bo");
        // Only spaces, which count as no note. The name is filled in, so the note is the only
        // error.
        s->editor()->setNote("   ");
        s->editor()->save();
        QCOMPARE(s->editor()->noteError(), QString("Please enter a note."));
        QVERIFY(s->editor()->isOpen());
        // Now both fields are invalid, yet only the name is reported and the earlier note error is
        // gone: the name is checked first, and one error shows at a time.
        s->editor()->person()->edit("");
        s->editor()->save();
        QCOMPARE(s->editor()->nameError(), QString("Please enter a name."));
        QCOMPARE(s->editor()->noteError(), QString());
        s->editor()->cancel();
        QVERIFY(!s->editor()->isOpen());

        // The row menu's Delete asks first; the answer deletes the entry that
        // was asked about, though a newer one came in above it meanwhile.
        QCOMPARE(s->deleteTitle(), QString("Delete log entry?"));
        QSignalSpy asked(s.get(), &RecordListScreen::deleteAsked);
        s->askDeleteRow(0);
        QCOMPARE(asked.count(), 1);
        h.write(entryDoc(h.uid, "e2"), {{"id", "e2"}, {"name", "Bo"}, {"note", "n"},
                                        {"when", ts(QDateTime(QDate(2026, 12, 14), QTime(0, 0)))}});
        QTRY_COMPARE(s->items()->count(), 2);
        // Asking alone must not delete anything; the entry goes only once the question is
        // answered.
        QVERIFY(h.exists(entryDoc(h.uid, "e1")));
        // Takes no row number. The screen has to remember the entry it asked about, since rows can
        // shift while the question is open.
        s->deleteAskedRow();
        QTRY_COMPARE(s->items()->count(), 1);
        QVERIFY(!h.exists(entryDoc(h.uid, "e1")));
        QVERIFY(h.exists(entryDoc(h.uid, "e2")));
        s->deleteAskedRow(); // answered once only
        // Gives a wrong second delete time to reach the store before the check; without the pause
        // the test could pass too early.
        spin(50);
        QVERIFY(h.exists(entryDoc(h.uid, "e2")));
    }

    void storeFailures()
    {
        PastoralHarness h;
        h.write(entryDoc(h.uid, "e1"), {{"id", "e1"}, {"name", "Ann"}, {"note", "n"}});
        auto s = openScreen(h);
        // Set once the entry is stored and the list loaded, so only the actions below are refused.
        h.refuseWrites("users/%/shepherding_logs");
        s->askDeleteRow(0);
        s->deleteAskedRow();
        // Delete, add and edit have different notices. Only the start is compared, because the
        // rest is the reason for the failure.
        QTRY_VERIFY(h.lastNotice().startsWith("Could not delete log entry: "));
        QVERIFY(h.exists(entryDoc(h.uid, "e1")));

        s->openAdd();
        s->editor()->person()->edit("Bo");
        s->editor()->setNote("Lunch");
        s->editor()->save();
        QTRY_VERIFY(h.lastNotice().startsWith("Could not save log entry: "));
        // Polled on its own, because the saving flag may drop a little later than the notice
        // appears.
        QTRY_VERIFY(!s->editor()->saving());
        QVERIFY(s->editor()->isOpen());
        QCOMPARE(s->editor()->note(), QString("Lunch"));
        s->editor()->cancel();

        s->openEdit(0);
        s->editor()->setNote("changed");
        s->editor()->save();
        QTRY_VERIFY(h.lastNotice().startsWith("Could not update log entry: "));
        QTRY_VERIFY(!s->editor()->saving());
        QCOMPARE(s->editor()->note(), QString("changed"));
        // The sheet is still open with the changed note, so saving again must succeed without
        // reopening or retyping.
        h.allowWrites();
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        QCOMPARE(h.read(entryDoc(h.uid, "e1")).value("note").toString(), QString("changed"));
    }

    void noChurchStillLogs()
    {
        PastoralHarness h;
        // Sets the user alone, with no church. The people lookup needs a church and turns into a
        // warning, while the log itself keeps working.
        h.app->session()->setUser(h.uid);
        auto s = openScreen(h);
        QTRY_COMPARE(s->peopleWarning(),
                     QString("People lookup unavailable: Bad state: No church selected. Go to Settings → Church to "
                             "join or create a church."));
        s->openAdd();
        s->editor()->person()->edit("Ann");
        // Without a people list there is nothing to suggest, and the typed name is saved as plain
        // text.
        QVERIFY(!s->editor()->person()->showSuggestions());
        s->editor()->setNote("Prayed together");
        s->editor()->save();
        QTRY_COMPARE(names(*s), QStringList{"Ann"});
    }
};

QTEST_MAIN(TestShepherdingLog)
#include "tst_shepherding_log.moc"
