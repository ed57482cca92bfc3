// Weekly reviews: the record, the list read live from the embedded store,
// deleting, and the editor's checks and writes, on a fixed clock.
#include "tst_people_fixture.h"

#include "common/dates.h"
#include "screens/weekly_review/weekly_review_screen.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace corvane;
using namespace corvane::reviews;
using namespace corvane::test;
using Body = WeeklyReviewScreenState::BodyState;

namespace {

// Names the user's collection directly, so tests can seed and inspect documents without going
// through the editor. The path comes from the given user, not from whoever is signed in.
CollectionRef col(const User &u) { return collection({"users", u.uid, "weekly_reviews"}); }

// Wraps a date the way the store holds it, as a Timestamp inside a QVariant.
QVariant ts(const QDateTime &dt) { return QVariant::fromValue(Timestamp::fromDateTime(dt)); }

// Reads through index() and data() with the roles, as a view would, and gives one "title |
// subtitle" string per row.
QStringList rows(WeeklyReviewListModel *m)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->data(m->index(r), WeeklyReviewListModel::TitleRole).toString() + " | "
                   + m->data(m->index(r), WeeklyReviewListModel::SubtitleRole).toString();
    return out;
}

// The text is the first argument of each recorded signal. An empty list means that no notice was
// raised.
QStringList notices(const QSignalSpy &spy)
{
    QStringList out;
    for (const auto &args : spy)
        out << args.at(0).toString();
    return out;
}

// A screen and its editor, the list loaded.
struct Screen {
    // Starting does not wait for the store, so a test that needs rows or the Empty state waits for
    // them with QTRY_COMPARE.
    explicit Screen(PeopleFixture &f)
    {
        state.start(f.app);
        editor.setScreen(&state);
    }
    // Declared before the editor, so it is destroyed after it and the pointer given to setScreen
    // stays valid for the editor's whole life.
    WeeklyReviewScreenState state;
    WeeklyReviewEditorState editor;
};

} // namespace

class TestWeeklyReview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void splitLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // Each line is trimmed, blank lines are dropped and the order is kept.
        QTest::newRow("names with blanks around") << "  Ann \n\n\tBob  \n" << QStringList{"Ann", "Bob"};
        // The non-breaking space counts as blank too.
        QTest::newRow("blank lines only") << " \n\n \u00a0\n" << QStringList{};
        // The carriage return goes with the trimming, so no "\r" stays at the end of a name.
        QTest::newRow("CRLF") << "a\r\nb\r\n" << QStringList{"a", "b"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void splitLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        // The qualifier is needed: inside this class the plain name would find the test slot
        // splitLines first.
        QCOMPARE(reviews::splitLines(text), lines);
    }

    void rowSubtitle_data()
    {
        QTest::addColumn<QString>("scripture");
        QTest::addColumn<QString>("people");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("subtitle");
        // People text made only of blanks counts as no names, so that part is left out instead of
        // reading "0 names".
        QTest::newRow("all empty") << "" << " \n" << "" << "Tap to review";
        QTest::newRow("two names") << "" << "Ann\n\n  Bob  " << "" << "2 names to pray for";
        // The parts come in a fixed order and the scripture is trimmed. The wording does not
        // change for a count of one, hence "1 names".
        QTest::newRow("all three") << " Psalm 23:1–3 " << "Ann" << "Call Bo\nVisit Cy"
                                   << "Psalm 23:1–3 • 1 names to pray for • 2 next steps";
        QTest::newRow("steps only") << "" << "" << "Pray" << "1 next steps";
    }
    void rowSubtitle()
    {
        QFETCH(QString, scripture);
        QFETCH(QString, people);
        QFETCH(QString, steps);
        QFETCH(QString, subtitle);
        // Only these three answers are set. The others stay empty, and the fallback "Tap to
        // review" depends on these three alone.
        WeeklyReview r;
        r.answers[CarryScripture] = scripture;
        r.answers[ThreePeople] = people;
        r.answers[NextSteps] = steps;
        QCOMPARE(reviews::rowSubtitle(r), subtitle);
    }

    // Stored fields read back, and the defaults of a damaged document.
    void readsDocuments()
    {
        // Sunday of the autumn change.
        const qint64 now = dates::toMicros(QDateTime(QDate(2026, 11, 1), QTime(1, 30)));
        WeeklyReview r;
        // The document id and the id field differ on purpose, so that a mix-up of the two would
        // break the comparison below.
        r.docId = "other";
        r.id = "1773032400000000";
        r.weekOf = dates::toMicros(QDateTime(QDate(2026, 3, 9), QTime(0, 0)));
        for (int i = 0; i < AnswerCount; ++i)
            r.answers[i] = QString("answer %1\nline two").arg(i);
        // The fraction of the second is 345678 microseconds. Passing through QDateTime, which
        // stops at milliseconds, would lose the 678.
        r.createdAt = dates::toMicros(QDateTime(QDate(2026, 3, 10), QTime(8, 1, 2, 345))) + 678; // to the microsecond
        r.updatedAt = dates::toMicros(QDateTime(QDate(2026, 3, 11), QTime(9, 0)));
        const QVariantMap stored = r.toStore();
        // Twelve answers plus id, weekOf, createdAt and updatedAt make 16. The document id is not
        // among them, so fromDoc is given it separately.
        QCOMPARE(stored.size(), 16);
        QCOMPARE(stored.value("threePeople").toString(), r.answers[ThreePeople]);
        QCOMPARE(WeeklyReview::fromDoc("other", stored, now), r);

        // Missing id, a number answer, unreadable dates.
        const WeeklyReview d = WeeklyReview::fromDoc(
            "doc-7", {{"weekOf", "not a date"}, {"pressedOnMe", 42}, {"dryness", 2.5}, {"createdAt", true}}, now);
        // With no id field, the document id stands in for it.
        QCOMPARE(d.id, QString("doc-7"));
        QCOMPARE(d.docId, QString("doc-7"));
        // An unreadable week falls back to the week of `now`. 2026-11-01 is a Sunday, so its
        // Monday is six days earlier, 2026-10-26.
        QCOMPARE(d.weekDay(), QDate(2026, 10, 26));
        // The fallback is local midnight of that Monday. The 01:30 of `now` is not carried over.
        QCOMPARE(d.weekOf, dates::toMicros(QDateTime(QDate(2026, 10, 26), QTime(0, 0))));
        // Numbers stored where text is expected are turned into text and kept, while an answer
        // that is missing reads as empty.
        QCOMPARE(d.answers[0], QString("42"));
        QCOMPARE(d.answers[1], QString("2.5"));
        QCOMPARE(d.answers[2], QString());
        // A bool is not a date and updatedAt is missing altogether. Both take the time of reading.
        QCOMPARE(d.createdAt, now);
        QCOMPARE(d.updatedAt, now);
        // ISO text is read too.
        QCOMPARE(WeeklyReview::fromDoc("x", {{"weekOf", "2025-03-17T00:00:00"}}, now).weekDay(), QDate(2025, 3, 17));
    }

    void signedOut()
    {
        PeopleFixture f;
        // Signing out comes before the screen is built, so its state starts without a user.
        await(f.platform->services().identity->signOut());
        Screen s(f);
        QCOMPARE(s.state.bodyState(), Body::SignedOut);
        QCOMPARE(s.state.bodyText(), QString("Sign in to use Weekly Review."));
        // A write without a user fails at the collection, and the editor
        // keeps the text and says why.
        QSignalSpy noticeSpy(f.app, &CorvaneApp::noticeRequested);
        s.editor.setAnswer(0, "kept");
        // A failed save resolves to false. The cause reaches the user only through the notice,
        // checked next.
        QVERIFY(!await(s.editor.saveReview()));
        QCOMPARE(notices(noticeSpy), QStringList{"Could not save weekly review: Bad state: Not signed in"});
        QCOMPARE(s.editor.answer(0), QString("kept"));
        // The flag must be cleared on failure as well, or the editor would go on looking busy.
        QVERIFY(!s.editor.saving());
    }

    // The list follows the store: newest week first, one row per document.
    void listFollowsTheStore()
    {
        PeopleFixture f;
        Screen s(f);
        // Attached before any document is written, so it checks the model's signals at each
        // insertion and removal and fails the test on an inconsistency.
        QAbstractItemModelTester tester(s.state.reviews(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTRY_COMPARE(s.state.bodyState(), Body::Empty);
        DocumentStore *store = f.store();
        await(store->set(col(f.user).doc("a"), {{"id", "a"}, {"weekOf", ts(QDateTime(QDate(2024, 3, 4), QTime(0, 0)))},
                                                {"threePeople", "Ann\n\n Bob "}}));
        // This document has no id field, so its row can be found only by its document id.
        await(store->set(col(f.user).doc("b"), {{"weekOf", ts(QDateTime(QDate(2024, 3, 11), QTime(0, 0)))},
                                                {"carryScripture", " John 3:16 "}, {"nextSteps", "x\ny"}}));
        // Shares its week with "a" and has no answers and no dates of creation or update.
        await(store->set(col(f.user).doc("c"), {{"id", "c"}, {"weekOf", ts(QDateTime(QDate(2024, 3, 4), QTime(0, 0)))}}));
        QTRY_COMPARE(s.state.reviews()->count(), 3);
        // Rows are the documents: their ids are what the sheets are handed.
        QCOMPARE(s.state.reviews()->data(s.state.reviews()->index(0), WeeklyReviewListModel::ReviewIdRole).toString(),
                 QString("b"));
        QCOMPARE(s.state.bodyState(), Body::List);
        const QStringList r = rows(s.state.reviews());
        QCOMPARE(r.first(), QString("Week of 2024-03-11 | John 3:16 • 2 next steps"));
        // The two rows of the same week are looked up with contains(), so the test fixes no order
        // between them.
        QVERIFY(r.contains("Week of 2024-03-04 | 2 names to pray for"));
        QVERIFY(r.contains("Week of 2024-03-04 | Tap to review"));

        const QVariantMap d = s.state.details("c");
        QCOMPARE(d.value("title").toString(), QString("Week of 2024-03-04"));
        const QVariantList sections = d.value("sections").toList();
        // Five sections hold the twelve questions. None is answered in "c", so each shows the dash
        // checked below.
        QCOMPARE(sections.size(), 5);
        QStringList answers;
        QStringList titles;
        for (const QVariant &sec : sections) {
            titles << sec.toMap().value("title").toString();
            for (const QVariant &item : sec.toMap().value("items").toList())
                answers << item.toMap().value("answer").toString();
        }
        QCOMPARE(titles, (QStringList{"Word + Soul", "Prayer", "People", "Alignment", "Next right steps (1–3)"}));
        QCOMPARE(answers, QStringList(12, "—"));
        QCOMPARE(sections.at(1).toMap().value("items").toList().at(1).toMap().value("question").toString(),
                 QString("Any burdens that need shared prayer with the other elders?"));
        // "c" was stored without createdAt, so the day shown is that of the fixture's clock.
        QCOMPARE(d.value("created").toString(), QString("Created: 2024-03-05")); // the time of reading

        // Deleting: the document goes, and the row with it.
        s.state.deleteReview("b");
        // deleteReview is not awaited. Waiting for the row to go gives the deletion time to reach
        // the store and come back to the list.
        QTRY_COMPARE(s.state.reviews()->count(), 2);
        QVERIFY(!await(store->get(col(f.user).doc("b"))).exists);
        // An id no longer in the list gives an empty map, not a map of blank fields.
        QVERIFY(s.state.details("b").isEmpty());
    }

    // A new review: the week of today, twelve trimmed answers, a microsecond id.
    void savesANewReview()
    {
        PeopleFixture f(QStringLiteral("elder@grace.org"), QDateTime(QDate(2026, 3, 8), QTime(10, 15))); // a Sunday
        Screen s(f);
        QTRY_COMPARE(s.state.bodyState(), Body::Empty);
        QCOMPARE(s.editor.title(), QString("New weekly review"));
        // 2026-03-08 is a Sunday and weeks start on Monday, so the week is that of 2026-03-02.
        QCOMPARE(s.editor.weekText(), QString("Week: 2026-03-02"));
        QCOMPARE(s.editor.saveText(), QString("Save"));
        // Three steps with blank lines between them are three.
        s.editor.setAnswer(NextSteps, "\n Call Bo \n\n Visit Cy\n\nRest\n");
        s.editor.setAnswer(0, "  Psalm 1  ");
        QSignalSpy saved(&s.editor, &WeeklyReviewEditorState::saved);
        QVERIFY(await(s.editor.saveReview()));
        QCOMPARE(saved.size(), 1);
        QTRY_COMPARE(s.state.reviews()->count(), 1);

        const auto docs = await(f.store()->query(Query(col(f.user)))).docs;
        QCOMPARE(docs.size(), size_t(1));
        const QVariantMap d = docs.front().data;
        // The id is the clock's microseconds written in decimal. The clock stands still in this
        // test, so reading it after the save gives the same number.
        QCOMPARE(docs.front().id(), QString::number(f.clock->nowMicros()));
        QCOMPARE(d.value("id").toString(), docs.front().id());
        // Unanswered questions are written too, as empty strings, which is why a new review
        // already has all 16 fields.
        QCOMPARE(d.size(), 16);
        QCOMPARE(d.value("pressedOnMe").toString(), QString("Psalm 1"));
        // Only the ends of the whole answer are trimmed. The blank lines inside and the space
        // after "Bo" stay as typed, though they do not count as steps.
        QCOMPARE(d.value("nextSteps").toString(), QString("Call Bo \n\n Visit Cy\n\nRest"));
        QCOMPARE(d.value("dryness").toString(), QString(""));
        QCOMPARE(value::timestamp(d.value("weekOf"))->toDateTime(), QDateTime(QDate(2026, 3, 2), QTime(0, 0)));
        QCOMPARE(value::timestamp(d.value("createdAt"))->micros, f.clock->nowMicros());
    }

    void refusesFourNextSteps()
    {
        PeopleFixture f;
        Screen s(f);
        QSignalSpy noticeSpy(f.app, &CorvaneApp::noticeRequested);
        // Four lines with text, one over the limit. The blank line is not counted.
        s.editor.setAnswer(NextSteps, "a\nb\n\nc\nd");
        s.editor.setAnswer(3, "Ann");
        QVERIFY(!await(s.editor.saveReview()));
        QCOMPARE(s.editor.nextStepsError(), QString("Keep Next right steps to 1–3 lines."));
        // The refusal is shown at the field, not as a notice, unlike a save that fails in the
        // store.
        QCOMPARE(notices(noticeSpy), QStringList());
        QVERIFY(!s.editor.saving());
        QCOMPARE(s.editor.answer(NextSteps), QString("a\nb\n\nc\nd"));
        QCOMPARE(s.editor.answer(3), QString("Ann"));
        // saveReview has already finished, so an empty collection here means nothing was written.
        QVERIFY(await(f.store()->query(Query(col(f.user)))).docs.empty());
    }

    // Picking any day sets the week to its Monday, across the clock changes.
    void picksWeeks_data()
    {
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("week");
        QTest::newRow("a Wednesday") << "2026-03-11" << "Week: 2026-03-09";
        // Sunday closes the week, so it goes back six days to 2026-03-02 and not forward to the
        // 9th.
        QTest::newRow("the spring-change Sunday") << "2026-03-08" << "Week: 2026-03-02";
        QTest::newRow("the autumn-change Sunday") << "2026-11-01" << "Week: 2026-10-26";
        QTest::newRow("a Monday") << "2026-11-02" << "Week: 2026-11-02";
        // The expected week is the one the editor opened with, from the fixture's own date.
        QTest::newRow("not a date changes nothing") << "someday" << "Week: 2024-03-04";
    }
    void picksWeeks()
    {
        QFETCH(QString, picked);
        QFETCH(QString, week);
        PeopleFixture f; // Tuesday 2024-03-05
        Screen s(f);
        QCOMPARE(s.editor.weekIso(), QString("2024-03-04"));
        s.editor.pickWeek(picked);
        QCOMPARE(s.editor.weekText(), week);
    }

    // Editing keeps the id and created date, moves the week, stamps updated.
    void editsAReview()
    {
        PeopleFixture f;
        Screen s(f);
        const Timestamp created{dates::toMicros(QDateTime(QDate(2019, 12, 31), QTime(7, 0))) + 789}; // microseconds kept
        // "legacy" is a field the record does not know. It shows whether saving merges into the
        // document or replaces it.
        await(f.store()->set(col(f.user).doc("r1"), {{"id", "r1"}, {"weekOf", ts(QDateTime(QDate(2019, 12, 30), QTime(0, 0)))},
                                                     {"createdAt", QVariant::fromValue(created)},
                                                     {"updatedAt", QVariant::fromValue(created)},
                                                     {"dryness", "tired"}, {"legacy", "kept by the merge"}}));
        // The review must be in the loaded list before the editor is given its id.
        QTRY_COMPARE(s.state.reviews()->count(), 1);
        s.editor.setReviewId("r1");
        QCOMPARE(s.editor.title(), QString("Edit weekly review"));
        QCOMPARE(s.editor.saveText(), QString("Update"));
        QCOMPARE(s.editor.weekIso(), QString("2019-12-30")); // before 2020: the picker clamps it
        QCOMPARE(s.editor.answer(1), QString("tired"));
        s.editor.setAnswer(1, "rested");
        // 2024-02-29 is a Thursday, so the week becomes that of Monday 2024-02-26.
        s.editor.pickWeek("2024-02-29");
        // Moves the clock on after the review was opened, so updatedAt must show the time of
        // saving and not of opening.
        f.clock->advanceMillis(60000);
        QVERIFY(await(s.editor.saveReview()));
        // The subtitle stays "Tap to review", because the edited answer is not one of those it is
        // built from.
        QTRY_COMPARE(rows(s.state.reviews()), QStringList{"Week of 2024-02-26 | Tap to review"});
        const QVariantMap d = await(f.store()->get(col(f.user).doc("r1"))).data;
        QCOMPARE(d.value("id").toString(), QString("r1"));
        QCOMPARE(d.value("dryness").toString(), QString("rested"));
        QCOMPARE(value::timestamp(d.value("createdAt"))->micros, created.micros);
        QCOMPARE(value::timestamp(d.value("updatedAt"))->micros, f.clock->nowMicros());
        QCOMPARE(d.value("legacy").toString(), QString("kept by the merge"));
        QCOMPARE(await(f.store()->query(Query(col(f.user)))).docs.size(), size_t(1));
    }

    // Reviews are the documents they were read from, whatever their id
    // fields say: two sharing one id field are edited and deleted apart, and
    // an edit writes back the week and creation time it read, to the
    // microsecond.
    void editsAndDeletesTheDocumentRead()
    {
        PeopleFixture f;
        Screen s(f);
        // The 123 microseconds past midnight reveal any rounding: a week recomputed from its day
        // on saving would lose them.
        const Timestamp week{dates::toMicros(QDateTime(QDate(2024, 2, 26), QTime(0, 0))) + 123};
        const Timestamp created{dates::toMicros(QDateTime(QDate(2024, 2, 27), QTime(7, 0))) + 456789};
        // Each document names itself in its answer, so a read or write that went to the other one
        // would show.
        for (const char *docId : {"doc-a", "doc-b"})
            await(f.store()->set(col(f.user).doc(docId), {{"id", "shared"}, {"weekOf", QVariant::fromValue(week)},
                                                          {"createdAt", QVariant::fromValue(created)},
                                                          {"dryness", QString("in ") + docId}}));
        QTRY_COMPARE(s.state.reviews()->count(), 2);
        const QVariantList sections = s.state.details("doc-b").value("sections").toList();
        QVERIFY2(!sections.isEmpty(), "doc-b is listed under its document id");
        // Item 1 of the first section is the question stored as "dryness".
        QCOMPARE(sections.at(0).toMap().value("items").toList().at(1).toMap().value("answer").toString(),
                 QString("in doc-b"));

        s.editor.setReviewId("doc-b");
        QCOMPARE(s.editor.answer(1), QString("in doc-b"));
        s.editor.setAnswer(1, "edited");
        f.clock->advanceMillis(60000);
        QVERIFY(await(s.editor.saveReview()));
        const auto docs = await(f.store()->query(Query(col(f.user)))).docs;
        QCOMPARE(docs.size(), size_t(2)); // no third document under "shared"
        const QVariantMap b = await(f.store()->get(col(f.user).doc("doc-b"))).data;
        QCOMPARE(b.value("dryness").toString(), QString("edited"));
        // The id field is written back as it was read, even though it differs from the document
        // id.
        QCOMPARE(b.value("id").toString(), QString("shared"));
        QCOMPARE(value::timestamp(b.value("weekOf"))->micros, week.micros);
        QCOMPARE(value::timestamp(b.value("createdAt"))->micros, created.micros);
        QCOMPARE(await(f.store()->get(col(f.user).doc("doc-a"))).data.value("dryness").toString(), QString("in doc-a"));

        s.state.deleteReview("doc-a");
        QTRY_COMPARE(s.state.reviews()->count(), 1);
        QVERIFY(!await(f.store()->get(col(f.user).doc("doc-a"))).exists);
        QVERIFY(await(f.store()->get(col(f.user).doc("doc-b"))).exists);
    }

    // A save that failed keeps the new review's id and creation time: the
    // retry writes that review, never a second one beside it.
    void retryKeepsTheNewReviewsId()
    {
        PeopleFixture f;
        Screen s(f);
        QTRY_COMPARE(s.state.bodyState(), Body::Empty);
        // The clock does not move before the first save, so this is the id and creation time the
        // new review is given.
        const qint64 first = f.clock->nowMicros();
        s.editor.setAnswer(0, "kept");
        // Signing out is how the first save is made to fail.
        await(f.platform->services().identity->signOut());
        QVERIFY(!await(s.editor.saveReview()));

        // The same user comes back, so the retry writes to the collection that col(f.user) names.
        await(f.platform->services().identity->signIn(f.user.email.value_or(QString()), "secret-pass"));
        // Five seconds later, a newly made id would be 5,000,000 higher than `first`, so the
        // checks below can tell a kept id from a new one.
        f.clock->advanceMillis(5000);
        QVERIFY(await(s.editor.saveReview()));
        const auto docs = await(f.store()->query(Query(col(f.user)))).docs;
        QCOMPARE(docs.size(), size_t(1));
        QCOMPARE(docs.front().id(), QString::number(first));
        QCOMPARE(docs.front().data.value("id").toString(), QString::number(first));
        QCOMPARE(value::timestamp(docs.front().data.value("createdAt"))->micros, first);
        // Only updatedAt follows the clock to the retry, while the id and createdAt stay at the
        // first attempt.
        QCOMPARE(value::timestamp(docs.front().data.value("updatedAt"))->micros, f.clock->nowMicros());

        // The next new review is a review of its own.
        s.editor.reset();
        s.editor.setAnswer(0, "another");
        QVERIFY(await(s.editor.saveReview()));
        QCOMPARE(await(f.store()->query(Query(col(f.user)))).docs.size(), size_t(2));
    }
};

// Supplies main() with an application object, whose event loop the waiting checks need. The moc
// include follows because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestWeeklyReview)
#include "tst_weekly_review.moc"
