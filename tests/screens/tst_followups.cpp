// The Follow Ups screen's controller and editor on a real store: the record's
// round trip (all eight fields, dates that cannot be read, ids), the live
// list with search and overdue marks, tick and delete, the store's refusals,
// and the people lookup.
#include "pastoral_fixture.h"

#include "common/dates.h"
#include "platform/store/value.h"
#include "screens/followups/followups_screen.h"

#include <QAbstractItemModelTester>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::test;
using followups::FollowUp;

namespace {

// Starts a screen on the harness's app and turns the event loop for up to five seconds until the
// body state leaves Loading, so the list has loaded, proved empty or failed when it returns. On a
// timeout the failure is recorded but the state is still handed back, and the calling test runs
// on. Callers declare the harness first, so the screen is destroyed before the app it was started
// on.
std::unique_ptr<FollowUpsScreenState> openScreen(PastoralHarness &h)
{
    auto s = std::make_unique<FollowUpsScreenState>();
    s->start(h.app);
    if (!QTest::qWaitFor([&] { return s->bodyState() != FollowUpsScreenState::BodyState::Loading; }, 5000))
        QTest::qFail("the follow-up list did not load", __FILE__, __LINE__);
    return s;
}

// Reads the names through the model in row order, so comparing the result checks the sorting and
// the filtering as well as the content.
QStringList names(FollowUpsScreenState &s)
{
    QStringList out;
    for (int i = 0; i < s.items()->rowCount(); ++i)
        out << s.items()->data(s.items()->index(i), FollowUpListModel::NameRole).toString();
    return out;
}

QVariant role(FollowUpsScreenState &s, int row, int role) { return s.items()->data(s.items()->index(row), role); }

DocumentRef followUpDoc(const QString &uid, const QString &id) { return followups::followUpsOf(uid).doc(id); }

// The stored follow-up named `name`: its document id and fields.
QPair<QString, QVariantMap> storedNamed(PastoralHarness &h, const QString &name)
{
    // Reads the store itself and not the screen's list, which may lag behind a write. The first
    // match wins and no match gives an empty pair, so a test has to use a name that no other
    // record carries.
    for (const DocumentSnapshot &d : await(h.store()->query(Query(followups::followUpsOf(h.uid)))).docs)
        if (d.data.value("name").toString() == name)
            return {d.id(), d.data};
    return {};
}

// Dates in these tests are local times. They go into the store as timestamps counted in
// microseconds, the form that micros() reads back.
QVariant ts(const QDateTime &local) { return value::fromTimestamp({dates::toMicros(local)}); }

qint64 micros(const QVariant &v)
{
    // A value that is not a timestamp, such as text or a missing field, gives -1, so comparing it
    // with a real time fails instead of passing on a converted value.
    const auto t = value::timestamp(v);
    return t ? t->micros : -1;
}

// Picks the first suggestion for `typed` in the editor's person field.
void pickPerson(PersonPickerState *p, const QString &typed)
{
    // The typed text goes after what the field already holds, so a second call adds a person to
    // the first: after "Ann Lee, " it would search for the next name.
    p->edit(p->text() + typed);
    // QVERIFY2 returns from this helper alone. With no suggestions the pick is skipped and the
    // failure recorded, but the calling test goes on to its next line.
    QVERIFY2(p->suggestions()->count() > 0, qPrintable("suggestions for " + typed));
    p->pick(0);
}

} // namespace

// Qt Test runs each private slot as a test, once for every row of the matching _data slot where
// there is one, and runs initTestCase first. Tests that need a store build their own
// PastoralHarness, so no test relies on records or clock changes left by another.
class TestFollowUps : public QObject {
    Q_OBJECT
private slots:
    // Test mode sends the standard writable locations to separate test folders, so a run does not
    // touch the user's own settings or data. It has to be set before a harness opens anything
    // there.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A new follow-up through the editor: every field stored, the id, the
    // creation and update times one microsecond reading, the linked person.
    void addStoresAllEightFields()
    {
        PastoralHarness h;
        h.addPerson("p-ann", "Ann Lee");
        h.addPerson("p-bo", "Bo Chen");
        h.waitForPeople(2);
        // With 123 microseconds on the clock, an id or a stored time cut to whole milliseconds
        // would differ from the reading taken below, and the comparisons would catch it.
        h.f.clock().setMicros(h.f.clock().nowMicros() + 123); // not a whole millisecond
        auto s = openScreen(h);
        // The tester watches the model for the rest of the test, so a wrong row signal when the
        // saved follow-up arrives fails here even if the final rows look right.
        QAbstractItemModelTester tester(s->items(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(s->bodyState(), FollowUpsScreenState::BodyState::Empty);
        QCOMPARE(s->bodyText(), QString("No follow-ups yet. Tap + to add one."));

        FollowUpEditorState *e = s->editor();
        s->openAdd();
        QVERIFY(e->isOpen());
        QCOMPARE(e->title(), QString("New follow-up"));
        QCOMPARE(e->saveText(), QString("Save"));
        // A new follow-up starts out due today by the harness clock. The pickable range is counted
        // from the same day: 730 days back is 2024-12-15, and 1825 days ahead is 2031-12-14, one
        // day short of five calendar years because 2028 has a leap day.
        QCOMPARE(e->dueText(), QString("Follow up: 2026-12-15"));
        QCOMPARE(e->minimumDate(), QString("2024-12-15"));
        QCOMPARE(e->maximumDate(), QString("2031-12-14"));
        pickPerson(e->person(), "ann");
        // A pick leaves a separator after the name, ready for the next person. It must not reach
        // the store, where the name is checked below as plain "Ann Lee".
        QCOMPARE(e->person()->text(), QString("Ann Lee, "));
        e->setNote("  Call about the hospital visit \n");
        e->pickDate("2026-12-20");
        QCOMPARE(e->dueText(), QString("Follow up: 2026-12-20"));
        // Taken before the save because this one reading is expected three times: as the document
        // id in decimal digits, as the creation time and as the update time.
        const qint64 now = h.f.clock().nowMicros();
        e->save();
        // The write finishes through the event loop, so this text has to be checked before the
        // waiting macros below let the loop run and the editor close.
        QCOMPARE(e->saveText(), QString("Saving..."));
        QTRY_VERIFY(!e->isOpen());
        QTRY_COMPARE(names(*s), QStringList{"Ann Lee"});

        const QString id = QString::number(now);
        const QVariantMap stored = h.read(followUpDoc(h.uid, id));
        QCOMPARE(stored.size(), 8);
        QCOMPARE(stored.value("id").toString(), id);
        QCOMPARE(stored.value("personId").toString(), QString("p-ann"));
        QCOMPARE(stored.value("name").toString(), QString("Ann Lee"));
        QCOMPARE(stored.value("note").toString(), QString("Call about the hospital visit"));
        // The picked day is stored as the first moment of that local day, not as the day joined to
        // the current time.
        QCOMPARE(micros(stored.value("dueDate")), dates::startOfDayMicros(QDate(2026, 12, 20)));
        QCOMPARE(micros(stored.value("createdAt")), now);
        QCOMPARE(micros(stored.value("updatedAt")), now);
        // The type is checked apart from the value because toBool() would also turn a stored 0 or
        // an empty string into false.
        QCOMPARE(stored.value("completed").metaType().id(), QMetaType::Bool);
        QCOMPARE(stored.value("completed").toBool(), false);
        QCOMPARE(role(*s, 0, FollowUpListModel::SubtitleRole).toString(),
                 QString("2026-12-20 • Call about the hospital visit"));
    }

    // Two saves on a clock that has not moved never share an id.
    void quickSavesGetTheirOwnIds()
    {
        PastoralHarness h;
        auto s = openScreen(h);
        QStringList ids;
        // The clock is left alone between the two rounds, so both saves start from the same
        // reading and an id taken straight from it would make the second overwrite the first.
        for (int i = 0; i < 2; ++i) {
            s->openAdd();
            s->editor()->person()->edit(QStringLiteral("Visitor %1").arg(i));
            s->editor()->setNote("Welcome");
            s->editor()->save();
            QTRY_VERIFY(!s->editor()->isOpen());
        }
        // The editor closing and the list hearing of the new record are separate events, so the
        // list needs its own wait.
        QTRY_COMPARE(s->all().size(), 2);
        for (const auto &f : s->all()) {
            ids << f->id;
            // The id is always the creation time in digits. When an id has to differ from the one
            // before, the creation and update times must move with it and not stay at the clock's
            // reading.
            QCOMPARE(QString::number(f->createdAt), f->id);
            QCOMPARE(f->updatedAt, f->createdAt);
        }
        QVERIFY(ids.at(0) != ids.at(1));
    }

    void readsStoredRecords_data()
    {
        // Each row gives stored fields and what reading them as document "doc" at 09:00 on
        // 2026-12-15 must yield. The "kept" column names the fields whose stored value could not
        // be read and has to survive being written back.
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QDate>("due");
        QTest::addColumn<QDate>("updated");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<QStringList>("kept");
        const QDate today(2026, 12, 15);
        const QVariant created = ts(QDateTime(QDate(2026, 1, 2), QTime(8, 0)));
        QTest::newRow("due date as text") << QVariantMap{{"id", "x"}, {"name", "A"}, {"dueDate", "2024-03-05"}}
                                          << "x" << QDate(2024, 3, 5) << today << false << QStringList{};
        // 03:00 UTC on 6 March is still 5 March in a zone more than three hours behind UTC. The
        // row therefore holds only where days are read in such a zone, and shows that the instant
        // is converted and not cut at its date part.
        QTest::newRow("due date-time with a zone")
            << QVariantMap{{"name", "A"}, {"dueDate", "2024-03-06T03:00:00Z"}} << "doc" << QDate(2024, 3, 5) << today
            << false << QStringList{};
        QTest::newRow("unreadable text: due now, kept")
            << QVariantMap{{"name", "A"}, {"dueDate", "next Tuesday"}} << "doc" << today << today << false
            << QStringList{"dueDate"};
        // A missing date also falls back to now, but unlike unreadable text it leaves nothing to
        // preserve, so "kept" stays empty.
        QTest::newRow("no due date: due now") << QVariantMap{{"name", "A"}} << "doc" << today << today << false
                                              << QStringList{};
        QTest::newRow("no update time: the creation time")
            << QVariantMap{{"name", "A"}, {"createdAt", created}} << "doc" << today << QDate(2026, 1, 2) << false
            << QStringList{};
        // A bare number is not a timestamp, so the creation time falls back to now, the missing
        // update time follows it, and 12345 is kept. QVariant would convert the string "yes" to
        // true, so false here shows that completed has to be a real boolean.
        QTest::newRow("number for a date, string for completed")
            << QVariantMap{{"name", "A"}, {"createdAt", 12345}, {"completed", "yes"}} << "doc" << today << today
            << false << QStringList{"createdAt"};
        QTest::newRow("empty id: the document's") << QVariantMap{{"id", ""}, {"completed", true}} << "doc" << today
                                                  << today << true << QStringList{};
    }
    void readsStoredRecords()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, id);
        QFETCH(QDate, due);
        QFETCH(QDate, updated);
        QFETCH(bool, completed);
        QFETCH(QStringList, kept);
        // The same day as "today" in the data slot. The two must change together, since rows
        // without a readable date expect it back.
        const qint64 now = dates::toMicros(QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        const FollowUp f = FollowUp::fromData("doc", data, now);
        QCOMPARE(f.id, id);
        QCOMPARE(f.dueDay(), due);
        QCOMPARE(dates::fromMicros(f.updatedAt).date(), updated);
        QCOMPARE(f.completed, completed);
        QCOMPARE(f.kept.keys(), kept);
        // Nothing that was stored and could not be read is written over.
        const QVariantMap out = f.toStore();
        // The raw value must come out under the same key and unchanged: "next Tuesday" goes back
        // as that text and not as the timestamp used in its place while reading.
        for (const QString &k : kept)
            QCOMPARE(out.value(k), data.value(k));
    }

    // Ticking or editing a record whose dates cannot be read keeps the stored
    // values; only a date the user picks replaces one.
    void unreadableDatesAreNeverWrittenOver()
    {
        PastoralHarness h;
        h.write(followUpDoc(h.uid, "odd"),
                {{"id", "odd"}, {"name", "Ann"}, {"note", "Visit"}, {"dueDate", "soon"}, {"createdAt", qint64(12345)}});
        auto s = openScreen(h);
        QCOMPARE(names(*s), QStringList{"Ann"});
        // "soon" cannot be read, so the row shows the harness clock's day in its place. The checks
        // below make sure this substitute stays out of the store.
        QCOMPARE(role(*s, 0, FollowUpListModel::SubtitleRole).toString(), QString("2026-12-15 • Visit"));

        // Moves the clock a minute past the time at which the record was loaded, so the update
        // time checked below can only come from the tick itself.
        h.f.clock().advanceMillis(60'000);
        s->toggleComplete(0);
        QTRY_VERIFY(role(*s, 0, FollowUpListModel::CompletedRole).toBool());
        QVariantMap stored = h.read(followUpDoc(h.uid, "odd"));
        QCOMPARE(stored.value("dueDate").toString(), QString("soon"));
        QCOMPARE(stored.value("createdAt").toLongLong(), qint64(12345));
        QCOMPARE(micros(stored.value("updatedAt")), h.f.clock().nowMicros());

        // An edit that leaves the date alone keeps it too.
        s->openEdit(0);
        // The editor shows the substitute day, which is not what is stored. Saving without a call
        // to pickDate() must therefore not treat the shown day as one the user chose.
        QCOMPARE(s->editor()->dueText(), QString("Follow up: 2026-12-15"));
        s->editor()->setNote("Visit again");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        stored = h.read(followUpDoc(h.uid, "odd"));
        QCOMPARE(stored.value("note").toString(), QString("Visit again"));
        QCOMPARE(stored.value("dueDate").toString(), QString("soon"));
        QCOMPARE(stored.value("createdAt").toLongLong(), qint64(12345));

        // A picked day replaces it.
        QTRY_COMPARE(role(*s, 0, FollowUpListModel::SubtitleRole).toString(), QString("2026-12-15 • Visit again"));
        // The wait above matters because the editor opens on the row as the list holds it. Opened
        // too early, it would start from the old note and save that back.
        s->openEdit(0);
        s->editor()->pickDate("2026-12-18");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        stored = h.read(followUpDoc(h.uid, "odd"));
        // Only the picked field is replaced. The creation time cannot be picked, so its unreadable
        // number is still there after three writes.
        QCOMPARE(micros(stored.value("dueDate")), dates::startOfDayMicros(QDate(2026, 12, 18)));
        QCOMPARE(stored.value("createdAt").toLongLong(), qint64(12345));
    }

    // The list: earliest due first, search by name or note, overdue marks
    // that follow the day, tick and delete.
    void listSearchOverdueTickDelete()
    {
        PastoralHarness h;
        const QDateTime created(QDate(2025, 12, 1), QTime(10, 0));
        // Writes six fields and leaves out personId and updatedAt, so the tick below can show that
        // a rewritten record has all eight.
        auto put = [&](const QString &id, const QString &name, const QString &note, const QDate &due, bool done) {
            h.write(followUpDoc(h.uid, id), {{"id", id}, {"name", name}, {"note", note},
                                             {"dueDate", ts(due.startOfDay())}, {"createdAt", ts(created)},
                                             {"completed", done}});
        };
        put("a", "Ann Lee", "Hospital visit", QDate(2026, 12, 14), false);
        put("b", "Bo Chen", "New baby", QDate(2026, 12, 15), false);
        put("c", "Cy Park", "Job interview", QDate(2026, 12, 16), false);
        // Written last but due first, so the order seen below comes from the due dates and not
        // from the order of writing. Being done does not move a record down the list.
        put("d", "Di Ray", "Grief", QDate(2026, 12, 10), true);
        auto s = openScreen(h);
        QAbstractItemModelTester tester(s->items(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(names(*s), (QStringList{"Di Ray", "Ann Lee", "Bo Chen", "Cy Park"}));
        // Yesterday and not done: overdue; done, or due today: not.
        QCOMPARE(role(*s, 0, FollowUpListModel::OverdueRole).toBool(), false);
        QCOMPARE(role(*s, 1, FollowUpListModel::OverdueRole).toBool(), true);
        QCOMPARE(role(*s, 2, FollowUpListModel::OverdueRole).toBool(), false);

        // The search ignores outer spaces and case, and this one matches Bo Chen through the note
        // "New baby", while "lee" below matches through a name.
        s->setSearchText("  BABY ");
        QCOMPARE(names(*s), QStringList{"Bo Chen"});
        s->setSearchText("lee");
        QCOMPARE(names(*s), QStringList{"Ann Lee"});
        s->setSearchText("nothing like it");
        // A search that finds nothing gives the same state and text as a list with no records at
        // all.
        QCOMPARE(s->bodyState(), FollowUpsScreenState::BodyState::Empty);
        QCOMPARE(s->bodyText(), QString("No follow-ups yet. Tap + to add one."));
        s->setSearchText("");
        QCOMPARE(s->items()->count(), 4);

        // The next day, today's becomes overdue.
        h.f.clock().set(QDateTime(QDate(2026, 12, 16), QTime(0, 5)));
        // Moving the clock does not refresh the rows here, so the day check is called by hand. At
        // 00:05 on the 16th Bo Chen's follow-up, due on the 15th, is late, while Cy Park's, due on
        // the 16th, is not.
        s->checkDay();
        QCOMPARE(role(*s, 2, FollowUpListModel::OverdueRole).toBool(), true);
        QCOMPARE(role(*s, 3, FollowUpListModel::OverdueRole).toBool(), false);

        // A tick: completed, a new update time, the creation time kept.
        s->toggleComplete(1);
        // Ann Lee is still in row 1 because a tick leaves the due date alone, and the due date
        // sets the order.
        QTRY_VERIFY(role(*s, 1, FollowUpListModel::CompletedRole).toBool());
        QCOMPARE(role(*s, 1, FollowUpListModel::OverdueRole).toBool(), false);
        const QVariantMap ann = h.read(followUpDoc(h.uid, "a"));
        QCOMPARE(ann.value("completed").toBool(), true);
        QCOMPARE(micros(ann.value("updatedAt")), h.f.clock().nowMicros());
        QCOMPARE(micros(ann.value("createdAt")), dates::toMicros(created));
        // The tick writes the whole record and not just the changed fields: the six stored by
        // put() plus personId and updatedAt.
        QCOMPARE(ann.size(), 8);

        // The row menu's Delete, once answered.
        s->askDeleteRow(0);
        // Takes no row, because askDeleteRow() has already fixed which follow-up the question is
        // about. Calling it without asking first would leave it nothing to delete.
        s->deleteAskedRow();
        QTRY_COMPARE(names(*s), (QStringList{"Ann Lee", "Bo Chen", "Cy Park"}));
        QVERIFY(!h.exists(followUpDoc(h.uid, "d")));
        QVERIFY(h.noticeTexts().isEmpty());
    }

    // A record stored without an id is shown and deleted by its document id.
    void recordWithoutIdUsesItsDocument()
    {
        PastoralHarness h;
        h.write(followUpDoc(h.uid, "legacy-1"), {{"name", "Old one"}, {"note", "From before"}});
        auto s = openScreen(h);
        QCOMPARE(names(*s), QStringList{"Old one"});
        QCOMPARE(s->all().first()->id, QString("legacy-1"));
        s->openDetails(0);
        // The record has neither time stored, so both lines show the day on which it was read.
        QCOMPARE(s->details().value("stamps").toString(), QString("Created: 2026-12-15\nUpdated: 2026-12-15"));
        s->deleteDetails();
        QTRY_COMPARE(s->items()->count(), 0);
        QVERIFY(!h.exists(followUpDoc(h.uid, "legacy-1")));
    }

    // The details show the follow-up as it was when opened; Edit opens the
    // editor on it.
    // The screen's reload (F5, "Reload people list") also opens the list's
    // own listen again after it failed: nothing else ever would.
    void reloadRetriesAFailedList()
    {
        PastoralHarness h;
        h.write(followUpDoc(h.uid, "f1"), {{"id", "f1"}, {"name", "Ann Lee"}, {"note", "Call"}, {"completed", false},
                                           {"dueDate", ts(QDateTime(QDate(2026, 12, 20), QTime(0, 0)))}});
        // Reads are broken before the screen starts, so its very first listen fails and there are
        // no earlier rows that could hide the error.
        QVERIFY(breakStoreReads(h.store(), true).isEmpty());
        FollowUpsScreenState s;
        s.start(h.app);
        QTRY_COMPARE(s.bodyState(), FollowUpsScreenState::BodyState::Error);
        QVERIFY(breakStoreReads(h.store(), false).isEmpty());
        s.reloadPeople();
        QTRY_COMPARE(s.bodyState(), FollowUpsScreenState::BodyState::List);
        QCOMPARE(names(s), QStringList{"Ann Lee"});
    }

    void detailsAndEdit()
    {
        PastoralHarness h;
        h.addPerson("p-ann", "Ann Lee");
        h.waitForPeople(1);
        // Each line is 16 characters with its line break, and 625 of them make 10,000. The tags
        // show that a note is carried as plain text, and the final line break gives the save
        // something to trim.
        const QString note = QString("<b>Line one</b>\n").repeated(625); // 10,000 characters
        h.write(followUpDoc(h.uid, "f1"), {{"id", "f1"}, {"personId", "p-ann"}, {"name", "Ann Lee"}, {"note", note},
                                           {"dueDate", ts(QDate(2027, 1, 4).startOfDay())},
                                           {"createdAt", ts(QDateTime(QDate(2025, 12, 15), QTime(8, 0)))},
                                           {"updatedAt", ts(QDateTime(QDate(2026, 2, 1), QTime(8, 0)))}});
        auto s = openScreen(h);
        // The row gets a shortened note, while the details and the editor below must have all of
        // it.
        QVERIFY(role(*s, 0, FollowUpListModel::SubtitleRole).toString().size() < 500);
        s->openDetails(0);
        QCOMPARE(s->details().value("name").toString(), QString("Ann Lee"));
        QCOMPARE(s->details().value("dueLine").toString(), QString("Follow up date: 2027-01-04"));
        QCOMPARE(s->details().value("note").toString(), note);
        QCOMPARE(s->details().value("stamps").toString(), QString("Created: 2025-12-15\nUpdated: 2026-02-01"));
        s->editDetails();
        FollowUpEditorState *e = s->editor();
        QCOMPARE(e->title(), QString("Edit follow-up"));
        QCOMPARE(e->saveText(), QString("Update"));
        QCOMPARE(e->person()->selectedId(), QString("p-ann"));
        QCOMPARE(e->dueText(), QString("Follow up: 2027-01-04"));
        // The editor opens with the note exactly as stored, including the last line break.
        // Trimming happens on saving, which is why the stored note is compared with note.trimmed()
        // further down.
        QCOMPARE(e->note(), note);
        // A year later: the creation time stays, the update time moves.
        h.f.clock().set(QDateTime(QDate(2027, 12, 20), QTime(9, 0)));
        e->save();
        QTRY_VERIFY(!e->isOpen());
        const QVariantMap stored = h.read(followUpDoc(h.uid, "f1"));
        QCOMPARE(stored.value("note").toString(), note.trimmed());
        QCOMPARE(micros(stored.value("createdAt")), dates::toMicros(QDateTime(QDate(2025, 12, 15), QTime(8, 0))));
        QCOMPARE(micros(stored.value("updatedAt")), h.f.clock().nowMicros());
    }

    // Which person an edit links to: the same id, or for an unlinked record
    // the same name; a linked person removed since stays linked by id and is
    // never matched to someone else by name.
    void editLinksPeople_data()
    {
        QTest::addColumn<QString>("storedPersonId");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("savedPersonId");
        // The stored name "Ann" differs from the person's "Ann Lee", so this match can only come
        // from the id.
        QTest::newRow("linked by id") << "p-ann" << "Ann" << "p-ann" << "p-ann";
        // Names are compared without outer spaces or case, and the save then writes the id found,
        // so an old unlinked record gains its link. In the next row "Ann" is only part of "Ann
        // Lee", which is not enough.
        QTest::newRow("unlinked, same name but case") << "" << " ann lee " << "p-ann" << "p-ann";
        QTest::newRow("unlinked, other name") << "" << "Ann" << "" << "";
        // The stored name equals that of p-ann, which tempts a match by name. Nothing may be
        // selected, yet the save has to write "p-gone" back.
        QTest::newRow("linked person removed since") << "p-gone" << "Ann Lee" << "" << "p-gone";
    }
    void editLinksPeople()
    {
        QFETCH(QString, storedPersonId);
        QFETCH(QString, storedName);
        QFETCH(QString, selected);
        QFETCH(QString, savedPersonId);
        PastoralHarness h;
        h.addPerson("p-ann", "Ann Lee");
        // The people must be loaded before the editor opens, as the lookup by id or name has
        // nothing to match against until then.
        h.waitForPeople(1);
        h.write(followUpDoc(h.uid, "f1"), {{"id", "f1"}, {"personId", storedPersonId}, {"name", storedName},
                                           {"note", "n"}});
        auto s = openScreen(h);
        s->openEdit(0);
        QCOMPARE(s->editor()->person()->selectedId(), selected);
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        QCOMPARE(h.read(followUpDoc(h.uid, "f1")).value("personId").toString(), savedPersonId);
    }

    // Retyping a linked follow-up's name keeps its person; a new follow-up
    // whose name was typed after a pick is unlinked.
    void typingAfterAPick()
    {
        PastoralHarness h;
        h.addPerson("p-ann", "Ann Lee");
        h.addPerson("p-bo", "Bo Chen");
        h.waitForPeople(2);
        h.write(followUpDoc(h.uid, "f1"), {{"id", "f1"}, {"personId", "p-ann"}, {"name", "Ann Lee"}, {"note", "n"}});
        auto s = openScreen(h);
        s->openEdit(0);
        // Replaces the whole text with a name that matches nobody. The link comes from the stored
        // record, so it outlasts the typing, unlike the one made by a pick in the second half.
        s->editor()->person()->edit("Someone else");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        QCOMPARE(h.read(followUpDoc(h.uid, "f1")).value("personId").toString(), QString("p-ann"));

        s->openAdd();
        pickPerson(s->editor()->person(), "ann");
        // The text still begins with the picked person, but it now names two people, so the single
        // person id is dropped.
        s->editor()->person()->edit("Ann Lee, Cy Park");
        s->editor()->setNote("Lunch");
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        // The id was made during the save and is not known here, so the record is looked up by its
        // name.
        const QVariantMap stored = storedNamed(h, "Ann Lee, Cy Park").second;
        QCOMPARE(stored.value("note").toString(), QString("Lunch"));
        QCOMPARE(stored.value("personId").toString(), QString());
    }

    void validation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("noteError");
        // Each row has exactly one bad field. That is what lets the test expect a single invalid
        // signal and work out the field it names from whichever error is not empty.
        QTest::newRow("blank name") << " \t" << "Note" << "Please enter a name." << "";
        // Names are separated by commas, so text made of commas and spaces holds no name and
        // counts as blank.
        QTest::newRow("only commas") << ", ,," << "Note" << "Please enter a name." << "";
        QTest::newRow("blank note") << "Ann" << " \n " << "" << "Please enter a reason/notes.";
    }
    // A blank field is named under it (not in a notice) and the view is
    // asked to put the cursor there; the message goes once the field changes.
    void validation()
    {
        QFETCH(QString, name);
        QFETCH(QString, note);
        QFETCH(QString, nameError);
        QFETCH(QString, noteError);
        PastoralHarness h;
        auto s = openScreen(h);
        s->openAdd();
        s->editor()->person()->edit(name);
        s->editor()->setNote(note);
        // The spy has to exist before the save, because validation reports at once and the signal
        // is checked below without waiting.
        QSignalSpy invalid(s->editor(), &RecordEditorState::invalid);
        s->editor()->save();
        QCOMPARE(s->editor()->nameError(), nameError);
        QCOMPARE(s->editor()->noteError(), noteError);
        QCOMPARE(invalid.count(), 1);
        QCOMPARE(invalid.at(0).at(0).toString(), nameError.isEmpty() ? QString("note") : QString("person"));
        QVERIFY(h.noticeTexts().isEmpty());
        QVERIFY(s->editor()->isOpen());
        QVERIFY(!s->editor()->saving());
        // The rejected text stays as typed, spaces and commas included, since tidying belongs to a
        // save that goes through.
        QCOMPARE(s->editor()->person()->text(), name);
        QCOMPARE(s->editor()->note(), note);
        // Gives a write that should not have started time to reach the list, as checking at once
        // would pass even if one were on its way.
        spin(50);
        QCOMPARE(s->all().size(), 0);
        s->editor()->person()->edit(name + "x");
        s->editor()->setNote(note + "x");
        QCOMPARE(s->editor()->nameError(), QString());
        QCOMPARE(s->editor()->noteError(), QString());
    }

    // Comma runs leave no empty places in the stored names.
    void commaRunsAreTidied()
    {
        PastoralHarness h;
        auto s = openScreen(h);
        s->openAdd();
        // Cut at the commas this gives six pieces, four of them blank. The two names left are
        // joined again with a comma and a space.
        s->editor()->person()->edit("Ann Lee, , ,Bo Chen,, ");
        s->editor()->setNote("Call");
        s->editor()->save();
        QTRY_COMPARE(names(*s), QStringList{"Ann Lee, Bo Chen"});
    }

    // The store refuses: each action says so and nothing typed or stored is lost.
    void storeFailures()
    {
        PastoralHarness h;
        h.write(followUpDoc(h.uid, "f1"), {{"id", "f1"}, {"name", "Ann"}, {"note", "n"}});
        auto s = openScreen(h);
        // The percent sign stands in for the user id in the path. The record above is written
        // first because writes to this collection are refused from here on.
        h.refuseWrites("users/%/followups");

        s->toggleComplete(0);
        QTRY_VERIFY(h.lastNotice().startsWith("Could not update follow-up: "));
        QVERIFY(h.lastNotice().contains("write refused"));
        // The row must show what the store holds, so a refused tick may not leave the follow-up
        // looking done.
        QCOMPARE(role(*s, 0, FollowUpListModel::CompletedRole).toBool(), false);

        s->askDeleteRow(0);
        s->deleteAskedRow();
        // Every notice awaited in this test starts differently from the one before it, so the wait
        // cannot pass on an older message.
        QTRY_VERIFY(h.lastNotice().startsWith("Could not delete follow-up: "));
        QVERIFY(h.exists(followUpDoc(h.uid, "f1")));
        QCOMPARE(s->items()->count(), 1);

        // A refused save: the sheet stays open with what was typed.
        s->openAdd();
        s->editor()->person()->edit("Bo Chen");
        s->editor()->setNote("Coffee");
        s->editor()->pickDate("2026-12-24");
        s->editor()->save();
        QTRY_VERIFY(h.lastNotice().startsWith("Could not save follow-up: "));
        // The notice and the end of saving are awaited separately. The retry below needs the
        // editor out of its saving state.
        QTRY_VERIFY(!s->editor()->saving());
        QVERIFY(s->editor()->isOpen());
        QCOMPARE(s->editor()->person()->text(), QString("Bo Chen"));
        QCOMPARE(s->editor()->note(), QString("Coffee"));
        QCOMPARE(s->editor()->dueText(), QString("Follow up: 2026-12-24"));

        // The retry stores the follow-up composed first: its id and creation
        // time, a new update time.
        h.allowWrites();
        // The clock has not moved since the refused save, so this is also that save's reading.
        // Moving it five seconds afterwards separates the update time, taken at the retry, from
        // the id and creation time, kept from the first attempt.
        const qint64 firstTry = h.f.clock().nowMicros();
        h.f.clock().advanceMillis(5000);
        s->editor()->save();
        QTRY_VERIFY(!s->editor()->isOpen());
        const auto [id, stored] = storedNamed(h, "Bo Chen");
        QCOMPARE(stored.value("id").toString(), id);
        QCOMPARE(micros(stored.value("createdAt")), id.toLongLong());
        QVERIFY(id.toLongLong() >= firstTry);
        QCOMPARE(micros(stored.value("updatedAt")), h.f.clock().nowMicros());
        QCOMPARE(micros(stored.value("dueDate")), dates::startOfDayMicros(QDate(2026, 12, 24)));

        // An edit refused says "update".
        h.refuseWrites("users/%/followups");
        // Row 0 is Ann's record: it has no due date and so counts as due today, ahead of Bo Chen's
        // on the 24th.
        s->openEdit(0);
        s->editor()->setNote("changed");
        s->editor()->save();
        QTRY_VERIFY(h.lastNotice().startsWith("Could not update follow-up: "));
        QTRY_VERIFY(!s->editor()->saving());
        QVERIFY(s->editor()->isOpen());
        QCOMPARE(s->editor()->note(), QString("changed"));
        h.allowWrites();
    }

    // Without a church the people lookup says why, and the follow-ups still
    // list; signed out, the list says to sign in.
    void peopleLookupAndSignIn()
    {
        PastoralHarness h;
        h.write(followUpDoc(h.uid, "f1"), {{"id", "f1"}, {"name", "Ann"}, {"note", "n"}});
        // Sets a session with a user but no church. Follow-ups are stored under the user, so they
        // load, while the people lookup needs a church and can only give its reason.
        h.app->session()->setUser(h.uid);
        auto s = openScreen(h);
        QTRY_COMPARE(s->peopleWarning(),
                     QString("People lookup unavailable: Bad state: No church selected. Go to Settings → Church to "
                             "join or create a church."));
        QCOMPARE(names(*s), QStringList{"Ann"});

        h.app->session()->setChurch(h.uid, "grace");
        // Choosing a church clears the warning without a reload, so the screen has to follow
        // changes in the session while it is open.
        QTRY_COMPARE(s->peopleWarning(), QString());
        s->reloadPeople();
        // The loading flag must be up as soon as the call returns, before the event loop has had a
        // chance to finish the load.
        QVERIFY(s->loadingPeople());
        QTRY_VERIFY(!s->loadingPeople());

        await(h.f.services().identity->signOut());
        QTRY_COMPARE(s->bodyState(), FollowUpsScreenState::BodyState::SignedOut);
        QCOMPARE(s->bodyText(), QString("Sign in to use Follow Ups."));
        // Signing out has to empty the list as well as change the message, so the last user's
        // follow-ups do not stay in the model.
        QCOMPARE(s->items()->count(), 0);
    }
};

QTEST_MAIN(TestFollowUps)
#include "tst_followups.moc"
