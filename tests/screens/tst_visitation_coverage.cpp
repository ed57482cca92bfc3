// Visitation coverage: the order of households (never contacted first, then
// the longest ago), the 30/90/180-day filter's edges, and the state on a real
// store following the people directory and the user's log live.
#include "tst_people_fixture.h"

#include "screens/shepherding_log/coverage_rules.h"
#include "records/log_entry_record.h"
#include "screens/shepherding_log/visitation_coverage.h"

#include <QStandardPaths>

#include <array>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::shepherding;

namespace {

// Rows that live as long as the test: name|household|child.
struct Rows {
    // Holding each row through a unique_ptr keeps its address fixed while the vector grows, so the
    // pointers in `all` stay valid.
    std::vector<std::unique_ptr<people::PersonRow>> owned;
    // Borrowed pointers in insertion order, the form groupByHousehold takes. They are valid only
    // while this Rows exists.
    QList<const people::PersonRow *> all;
    void add(const QString &docId, const QString &name, const QString &household, bool child = false)
    {
        // The household string serves as both id and name, so a test can look a household up by
        // the same word it sees displayed.
        auto r = std::make_unique<people::PersonRow>(people::PersonRow::fromData(
            {{"name", name}, {"householdId", household}, {"householdName", household}, {"isChild", child}}));
        // The document id is set apart from the data map. Contacts are matched to people by this
        // id.
        r->docId = docId;
        // The raw pointer has to be taken before the move below, which leaves `r` null.
        all.append(r.get());
        owned.push_back(std::move(r));
    }
};

// Joins name and subtitle, so that one list comparison checks both the order and the wording.
QStringList names(const std::vector<CoverageRow> &rows)
{
    QStringList out;
    for (const CoverageRow &r : rows)
        out.append(r.displayName + u'|' + coverageSubtitle(r));
    return out;
}

// The entry is dated at local midnight of `day`. QDateTime gives milliseconds and Timestamp holds
// microseconds, hence the factor of 1000.
QVariantMap logEntry(const QString &personId, const QDate &day)
{
    return {{"personId", personId},
            {"name", personId},
            {"note", "Visit"},
            {"when", value::fromTimestamp(Timestamp{QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch() * 1000})}};
}

} // namespace

class TestVisitationCoverage : public QObject {
    Q_OBJECT
private slots:
    // Test mode points Qt's standard writable locations at test directories, away from the user's
    // real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void order_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QStringList>("expected");
        // Households that tie, such as Ash and Elm at 30 days, follow each other by name.
        const QStringList all = {"Birch|Never contacted",
                                 "cedar|Never contacted",
                                 "Oak|Last contact 2026-06-18 • 180 days ago",
                                 "Pine|Last contact 2026-09-15 • 91 days ago",
                                 "Ash|Last contact 2026-11-15 • 30 days ago",
                                 "Elm|Last contact 2026-11-15 • 30 days ago",
                                 "Fir|Last contact 2026-12-14 • yesterday",
                                 "Yew|Last contact 2026-12-15 • today"};
        QTest::newRow("every household") << 0 << all;
        // Ash and Elm at exactly 30 days drop out, which leaves the two never contacted, Oak at
        // 180 and Pine at 91.
        QTest::newRow("not in 30 days: exactly 30 days ago counts as within")
            << 30 << all.mid(0, 4);
        // Pine at 91 days is one day past the edge, so the same four rows remain.
        QTest::newRow("not in 90 days") << 90 << all.mid(0, 4);
        // Oak at exactly 180 days counts as within, so only the never contacted are left.
        QTest::newRow("not in 180 days") << 180 << all.mid(0, 2);
    }
    void order()
    {
        QFETCH(int, filter);
        QFETCH(QStringList, expected);
        Rows rows;
        rows.add("ash1", "Al Ash", "Ash");
        rows.add("birch1", "Bo Birch", "Birch");
        rows.add("cedar1", "Cy cedar", "cedar");
        rows.add("elm1", "Ed Elm", "Elm");
        rows.add("fir1", "Fay Fir", "Fir");
        rows.add("fir2", "Finn Fir", "Fir", true);
        rows.add("oak1", "Olga Oak", "Oak");
        rows.add("pine1", "Pat Pine", "Pine");
        rows.add("pine2", "Pia Pine", "Pine");
        rows.add("yew1", "Yves Yew", "Yew");
        LastContacts contacts;
        const QDate today(2026, 12, 15);
        contacts.add("ash1", today.addDays(-30));
        contacts.add("elm1", today.addDays(-30));
        contacts.add("fir2", today.addDays(-1)); // a child's contact counts for the household
        contacts.add("oak1", today.addDays(-180));
        // Taken alone this entry would keep Pine under the 180-day filter. The 91 days of pine2
        // take it out.
        contacts.add("pine1", today.addDays(-200));
        contacts.add("pine2", today.addDays(-91)); // the latest of the members decides
        contacts.add("yew1", today.addDays(-400));
        contacts.add("yew1", today);              // the latest of the entries decides
        contacts.add("", today);                  // no linked person: nobody
        contacts.add("stranger", today);          // not in the directory
        const auto out = computeCoverage(people::groupByHousehold(rows.all), contacts, today, filter);
        QCOMPARE(names(out), expected);
        // Fir was contacted yesterday and is filtered out in the other data rows, where find_if
        // would return end().
        if (filter == 0) {
            // A new entry for the household is about its first adult.
            const auto fir = std::find_if(out.begin(), out.end(), [](const CoverageRow &r) { return r.key == "Fir"; });
            QCOMPARE(fir->personId, QString("fir1"));
            QCOMPARE(fir->members, 2);
        }
    }

    // Live: the people directory and the user's log; a new contact moves its
    // household to the end; the filter; a household's member for the editor.
    void followsTheStoreLive()
    {
        // The clock stands at 2026-12-15, the day from which the filter below counts.
        PeopleFixture f("elder@grace.org", QDateTime(QDate(2026, 12, 15), QTime(9, 0)));
        const CollectionRef logs = logEntriesOf(f.user.uid);
        WriteBatch batch;
        for (const auto &[id, name, household] : std::vector<std::array<QString, 3>>{
                 {"a1", "Ann Adams", "Adams"}, {"b1", "Bo Brown", "Brown"}, {"c1", "Cy Cole", "Cole"}})
            batch.set(f.people().doc(id), {{"name", name}, {"householdId", household}, {"householdName", household}});
        // On the fixed day Brown's contact is 75 days old and Cole's 14. Adams has none and so
        // comes first.
        batch.set(logs.doc("1"), logEntry("b1", QDate(2026, 10, 1)));
        batch.set(logs.doc("2"), logEntry("c1", QDate(2026, 12, 1)));
        await(f.store()->commit(batch));

        VisitationCoverageState state;
        state.start(f.app);
        QTRY_COMPARE(state.bodyState(), VisitationCoverageState::BodyState::List);
        // Reads the rows afresh at each call, so QTRY_COMPARE can repeat it until the store's
        // change has arrived.
        const auto order = [&] {
            QStringList out;
            for (const CoverageRow &r : state.rows()->rows())
                out.append(r.displayName);
            return out;
        };
        QTRY_COMPARE(order(), QStringList({"Adams", "Brown", "Cole"}));
        QCOMPARE(state.summary(), QString("3 households • 1 never contacted"));

        await(f.store()->set(logs.doc("3"), logEntry("a1", QDate(2026, 12, 14))));
        QTRY_COMPARE(order(), QStringList({"Brown", "Cole", "Adams"}));

        state.setFilterDays(30);
        // A plain QCOMPARE is enough, because the filter takes effect within setFilterDays. Adams
        // at 1 day and Cole at 14 drop out.
        QCOMPARE(order(), QStringList({"Brown"}));
        // The first two counts still cover all households, while the last one counts the rows that
        // pass the filter.
        QCOMPARE(state.summary(), QString("3 households • 0 never contacted • 1 not in the last 30 days"));
        // The index refers to the filtered list, where Brown is now row 0.
        QCOMPARE(state.personAt(0), (QVariantMap{{"personId", "b1"}, {"name", "Bo Brown"}}));

        // Brown was the last row left under the filter, so this entry empties the list though
        // three households still exist.
        await(f.store()->set(logs.doc("4"), logEntry("b1", QDate(2026, 12, 15))));
        QTRY_COMPARE(state.bodyState(), VisitationCoverageState::BodyState::Empty);
        QCOMPARE(state.bodyText(), QString("Every household has been contacted in the last 30 days."));

        // Comes last because it ends the session that the steps above need.
        await(f.platform->services().identity->signOut());
        QTRY_COMPARE(state.bodyState(), VisitationCoverageState::BodyState::SignedOut);
    }
};

QTEST_MAIN(TestVisitationCoverage)
#include "tst_visitation_coverage.moc"
