// The prayer rotation: person records into households (naming, de-duplication,
// member order, the lenient child flag) and the households of each day under
// every plan.
#include "records/people_rules.h"
#include "records/prayer_rotation.h"

#include <QStandardPaths>
#include <QTest>

using namespace corvane;
using namespace corvane::prayer;

namespace {

// A person record; `extra` adds or overrides keys.
QVariantMap record(const QString &name, const QString &householdId = {}, const QString &householdName = {},
                   const QVariantMap &extra = {})
{
    // The three base keys are present in every record, if only with empty text. A key in extra
    // replaces the base value of the same name, because insert overwrites.
    QVariantMap m{{"name", name}, {"householdId", householdId}, {"householdName", householdName}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        m.insert(it.key(), it.value());
    return m;
}

std::vector<DocumentSnapshot> docs(const QList<QVariantMap> &records)
{
    std::vector<DocumentSnapshot> out;
    int n = 0;
    // The ids run 1, 2, 3 in list order, so each record has its own path. The order matters too:
    // household naming and de-duplication depend on which record comes first or last.
    for (const QVariantMap &r : records)
        out.push_back({doc({"churches", "c", "people", QString::number(++n)}), true, r});
    return out;
}

// "Name: Ann, Cy (Child)" per household, in list order.
QStringList describe(const QList<Household> &households)
{
    // Turns households into plain strings so that one comparison covers the household order, the
    // names, the member order and the child flags.
    QStringList out;
    for (const Household &h : households) {
        QStringList members;
        for (const Member &m : h.members)
            members.append(m.name + (m.isChild ? " (Child)" : ""));
        out.append(h.name + ": " + members.join(", "));
    }
    return out;
}

} // namespace

// The rules are called as plain functions on values built here. Dates are passed in, so no result
// depends on the day the tests run.
class TestPrayerRotation : public QObject {
    Q_OBJECT

private slots:
    // Points QStandardPaths at test locations, away from the user's real settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void readBoolTable_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("number 2") << QVariant(qint64(2)) << true;
        QTest::newRow("number 0") << QVariant(qint64(0)) << false;
        // A number counts as true when it is not zero. Converting 0.5 to an integer first would
        // lose it.
        QTest::newRow("double 0.5") << QVariant(0.5) << true;
        // Text is trimmed and compared without case; the accepted words in this table are yes, y,
        // 1, child and true.
        QTest::newRow("text ' Yes ' (blanks around)") << QVariant(" Yes ") << true;
        QTest::newRow("text y") << QVariant("y") << true;
        QTest::newRow("text 1") << QVariant("1") << true;
        QTest::newRow("text Child") << QVariant("Child") << true;
        QTest::newRow("text TRUE") << QVariant("TRUE") << true;
        QTest::newRow("text no") << QVariant("no") << false;
        QTest::newRow("text adult") << QVariant("adult") << false;
        QTest::newRow("null") << QVariant() << false;
        // A list is false whatever it holds, even a single true.
        QTest::newRow("list") << QVariant(QVariantList{true}) << false;
    }
    void readBoolTable()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        QCOMPARE(readBool(value), expected);
    }

    // The first of isChild, child, is_child, type that is set decides.
    void childFlagTable_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<bool>("expected");
        QTest::newRow("isChild ' Yes '") << QVariantMap{{"isChild", " Yes "}} << true;
        QTest::newRow("type Child alone") << QVariantMap{{"type", "Child"}} << true;
        // A key that is set to false still decides; the search does not go on to look for a true
        // one.
        QTest::newRow("isChild false beats type child") << QVariantMap{{"isChild", false}, {"type", "child"}} << false;
        // A null value counts as not set, so the search moves on to child, where the number 1
        // means true.
        QTest::newRow("null isChild skipped") << QVariantMap{{"isChild", QVariant()}, {"child", 1}} << true;
        QTest::newRow("is_child before type") << QVariantMap{{"is_child", "no"}, {"type", "child"}} << false;
        QTest::newRow("none") << QVariantMap{{"name", "Ann"}} << false;
    }
    void childFlagTable()
    {
        QFETCH(QVariantMap, data);
        QFETCH(bool, expected);
        QCOMPARE(childFlagOf(data), expected);
        // The directory's rows carry the same flag.
        QCOMPARE(people::PersonRow::fromData(data).childFlag, expected);
    }

    // Records (in the store's order, by name) into households: naming,
    // de-duplication, member order, the Unknown household, bad records.
    void householdsTable_data()
    {
        // The records column is in store order and the expected column in display order. Each
        // expected string has the form produced by describe().
        QTest::addColumn<QList<QVariantMap>>("records");
        QTest::addColumn<QStringList>("expected");
        const QVariantMap child{{"isChild", true}};

        // Cy comes first in the records but is a child, so Mary Ann Smith names the household.
        // Adults are listed before children, which moves Cy to the end.
        QTest::newRow("name from the first adult's last word")
            << QList<QVariantMap>{record("Cy Smith", "h1", {}, child), record("Mary Ann Smith", "h1"),
                                  record("Tom Smith", "h1")}
            << QStringList{"Smith Household: Mary Ann Smith, Tom Smith, Cy Smith (Child)"};
        QTest::newRow("children only: the first child's last word")
            << QList<QVariantMap>{record("Ada Berg", "h1", {}, child), record("Bo Lund", "h1", {}, child)}
            << QStringList{"Berg Household: Ada Berg (Child), Bo Lund (Child)"};
        QTest::newRow("one word names the household")
            << QList<QVariantMap>{record("Madonna", "h1")} << QStringList{"Madonna Household: Madonna"};
        // A later record overrides an earlier household name, so Lee Family replaces The Lees. The
        // blank name on the third record does not wipe it out.
        QTest::newRow("the last non-empty householdName wins")
            << QList<QVariantMap>{record("Ann Lee", "h1", "The Lees"), record("Bo Lee", "h1", "Lee Family"),
                                  record("Cy Lee", "h1", " ")}
            << QStringList{"Lee Family: Ann Lee, Bo Lee, Cy Lee"};
        // Name and child flag together identify a member within a household, so a parent and a
        // child of the same name both stay.
        QTest::newRow("same adult twice shows once, adult and child both")
            << QList<QVariantMap>{record("Ann Lee", "h1"), record("Ann Lee", "h1"), record("Ann Lee", "h1", {}, child)}
            << QStringList{"Lee Household: Ann Lee, Ann Lee (Child)"};
        // The household is named after bob Zed, the first adult in record order, although he is
        // listed last. Words compare without case, so Bob Able precedes bob Zed by last word. The
        // two Ann Youngs tie on both words; the whole name decides, and the second space sorts
        // before Y.
        QTest::newRow("members by first word, then last word, then whole name")
            << QList<QVariantMap>{record("bob Zed", "h1"), record("Ann Young", "h1"), record("Bob Able", "h1"),
                                  record("Ann  Young", "h1")}
            << QStringList{"Zed Household: Ann  Young, Ann Young, Bob Able, bob Zed"};
        // A blank household id counts as none. Such people share one household, named by the usual
        // rule from its first adult, Ann Lee.
        QTest::newRow("no household id: one Unknown household")
            << QList<QVariantMap>{record("Ann Lee"), record("Bo Chen", " "), record("Cy Ng", "h1")}
            << QStringList{"Lee Household: Ann Lee, Bo Chen", "Ng Household: Cy Ng"};
        // A number is not accepted as a name, so that record is skipped. Di Park's numeric
        // household id and boolean household name are ignored, which leaves her without an id and
        // the household named from her last word.
        QTest::newRow("records without a name or with non-text fields")
            << QList<QVariantMap>{record("", "h1"), record("  ", "h1"),
                                  QVariantMap{{"name", 42}, {"householdId", "h1"}},
                                  QVariantMap{{"name", "Di Park"}, {"householdId", 7}, {"householdName", true}},
                                  record("Eve Ro", "h2")}
            << QStringList{"Park Household: Di Park", "Ro Household: Eve Ro"};
        // A sort that respected case would put beta after Gamma.
        QTest::newRow("households sorted case-insensitively")
            << QList<QVariantMap>{record("Ann b", "h1", "beta"), record("Bo a", "h2", "Alpha"),
                                  record("Cy c", "h3", "Ñandu"), record("Di d", "h4", "Gamma")}
            << QStringList{"Alpha: Bo a", "beta: Ann b", "Gamma: Di d", "Ñandu: Cy c"};
        QTest::newRow("no records") << QList<QVariantMap>{} << QStringList{};
    }
    void householdsTable()
    {
        QFETCH(QList<QVariantMap>, records);
        QFETCH(QStringList, expected);
        // The first of two routes to the same result: straight from store documents here, and from
        // directory rows below. Both must agree, so a rule changed in one has to hold in the
        // other.
        QCOMPARE(describe(buildHouseholdsFromPeopleDocs(docs(records))), expected);

        // The same households from the directory's rows.
        QList<people::PersonRow> rows;
        for (const QVariantMap &r : records) {
            people::PersonRow row = people::PersonRow::fromData(r);
            // Rows without a name are left out before the households are built.
            if (!row.name.isEmpty())
                rows.append(row);
        }
        // Pointers are taken in a second loop, once rows has stopped growing. An append can move
        // the elements and would leave earlier pointers dangling.
        QList<const people::PersonRow *> ptrs;
        for (const people::PersonRow &r : rows)
            ptrs.append(&r);
        QCOMPARE(describe(buildHouseholds(ptrs)), expected);
    }

    // Both records have the same name, household and child flag, so they merge into one member,
    // and the id of the second record replaces that of the first.
    void dedupeKeepsTheLaterPersonId()
    {
        const auto hs = buildHouseholdsFromPeopleDocs(
            docs({record("Ann Lee", "h1", {}, {{"personId", "P1"}}), record("Ann Lee", "h1", {}, {{"personId", "P2"}})}));
        QCOMPARE(hs.size(), 1);
        QCOMPARE(hs.first().members.size(), 1);
        QCOMPARE(hs.first().members.first().personId, QStringLiteral("P2"));
        QCOMPARE(hs.first().members.first().householdId, QStringLiteral("h1"));
        // With no members there is no last word to use, so the bare word remains.
        QCOMPARE(deriveHouseholdName({}), QStringLiteral("Household"));
    }

    // The worked examples of the rotation, one row per day looked at.
    void rotationTable_data()
    {
        QTest::addColumn<int>("households");
        // 0 stands for Auto, which spreads the households over the days of the month.
        QTest::addColumn<int>("perDay");
        QTest::addColumn<bool>("weekdaysOnly");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QList<int>>("expected"); // 1-based
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("position");

        // Keeps each row on a line or two and fixes the value order to that of the columns. The
        // texts go through fromUtf8 because some positions hold a long dash.
        const auto row = [](const char *name, int n, int perDay, bool weekdays, QDate date, QList<int> expected,
                            const char *summary, const char *position) {
            QTest::newRow(name) << n << perDay << weekdays << date << expected << QString::fromUtf8(summary)
                                << QString::fromUtf8(position);
        };
        // 45 households, Auto, a 30-day month (September 2026).
        row("45 auto day 1", 45, 0, false, {2026, 9, 1}, {1, 2}, "Pray for 2 households today.", "1/30");
        // 45 over 30 days is one each with 15 left over, so the first 15 days take two. Day 15
        // starts after 14 × 2 = 28 and gets 29 and 30.
        row("45 auto day 15", 45, 0, false, {2026, 9, 15}, {29, 30}, "Pray for 2 households today.", "15/30");
        // The first 15 days have used 30 households, so day 16 starts at 31 and from here on each
        // day takes one.
        row("45 auto day 16", 45, 0, false, {2026, 9, 16}, {31}, "Pray for 1 household today.", "16/30");
        row("45 auto day 30", 45, 0, false, {2026, 9, 30}, {45}, "Pray for 1 household today.", "30/30");
        // 10 households, Auto, weekdays only, March 2026 (22 weekdays, begins on a Sunday).
        row("10 weekdays 1st weekday", 10, 0, true, {2026, 3, 2}, {1}, "Pray for 1 household today.", "1/22");
        // The 2nd to the 6th are weekdays 1 to 5 and the 9th to the 13th are 6 to 10. With 10
        // households on 22 weekdays, the first ten get one each.
        row("10 weekdays 10th weekday", 10, 0, true, {2026, 3, 13}, {10}, "Pray for 1 household today.", "10/22");
        // The households have run out, but this is still a scheduled day: it keeps its position
        // and reports 0 instead of a rest day.
        row("10 weekdays 11th weekday", 10, 0, true, {2026, 3, 16}, {}, "Pray for 0 households today.", "11/22");
        row("10 weekdays last weekday", 10, 0, true, {2026, 3, 31}, {}, "Pray for 0 households today.", "22/22");
        // A weekend day has no place in a weekday count, so a dash stands in for the number while
        // the total stays 22.
        row("10 weekdays Saturday", 10, 0, true, {2026, 3, 7}, {}, "Rest day. No households assigned.", "—/22");
        row("10 weekdays Sunday the 1st", 10, 0, true, {2026, 3, 1}, {}, "Rest day. No households assigned.",
            "—/22");
        // 10 households, 3 a day, every day.
        row("10 at 3 day 1", 10, 3, false, {2026, 9, 1}, {1, 2, 3}, "Pray for 3 households today.", "1/30");
        row("10 at 3 day 3", 10, 3, false, {2026, 9, 3}, {7, 8, 9}, "Pray for 3 households today.", "3/30");
        // Day 4 starts at offset 3 × 3 = 9, which is household 10, and then goes round to 1 and 2.
        row("10 at 3 day 4 wraps", 10, 3, false, {2026, 9, 4}, {10, 1, 2}, "Pray for 3 households today.", "4/30");
        row("10 at 3 day 5", 10, 3, false, {2026, 9, 5}, {3, 4, 5}, "Pray for 3 households today.", "5/30");
        row("10 at 3 next month restarts", 10, 3, false, {2026, 10, 1}, {1, 2, 3}, "Pray for 3 households today.",
            "1/31");
        // 2 households, 5 a day.
        row("2 at 5 day 1", 2, 5, false, {2026, 9, 1}, {1, 2}, "Pray for 2 households today.", "1/30");
        // The start moves by the full 5, not by the 2 households shown: 5 modulo 2 is 1, so the
        // day begins with household 2. No household appears twice in one day.
        row("2 at 5 day 2", 2, 5, false, {2026, 9, 2}, {2, 1}, "Pray for 2 households today.", "2/30");
        // The 6th of a month that begins on a Saturday (August 2026), weekdays only: a Thursday, 4th.
        row("6th of a Saturday month", 21, 0, true, {2026, 8, 6}, {4}, "Pray for 1 household today.", "4/21");
        // A 29-day February (2028), both ways.
        row("Feb 29 all days", 29, 0, false, {2028, 2, 29}, {29}, "Pray for 1 household today.", "29/29");
        // This month has 21 weekdays, so 42 households make two a day. The 29th is the last of
        // them and starts after 20 × 2 = 40.
        row("Feb 29 weekdays", 42, 0, true, {2028, 2, 29}, {41, 42}, "Pray for 2 households today.", "21/21");
        // A stored value above 50 counts as 50.
        row("75 a day counts 50", 120, 75, false, {2026, 9, 2}, {}, "Pray for 50 households today.", "2/30");
        // An empty list must give an empty day, with no division or modulo by zero on the way.
        row("no households", 0, 0, false, {2026, 9, 2}, {}, "Pray for 0 households today.", "2/30");
    }
    void rotationTable()
    {
        QFETCH(int, households);
        QFETCH(int, perDay);
        QFETCH(bool, weekdaysOnly);
        QFETCH(QDate, date);
        QFETCH(QList<int>, expected);
        QFETCH(QString, summary);
        QFETCH(QString, position);

        // The stored number goes in as it is, so the limit has to be applied by the rotation
        // itself and not by this test.
        const Plan plan{perDay, weekdaysOnly};
        QList<int> got;
        // householdsForDay returns indexes from 0; the table counts from 1.
        for (int i : householdsForDay(households, date, plan))
            got.append(i + 1);
        // Fifty numbers would swamp the table, so the row above the limit leaves expected empty
        // and is checked by its size and both ends.
        if (perDay > MaxPerDay) {
            QCOMPARE(got.size(), 50);
            QCOMPARE(got.first(), 51); // day 2 starts at 50 × 1
            QCOMPARE(got.last(), 100);
        } else {
            QCOMPARE(got, expected);
        }
        // The count comes from the result just computed, so the sentence and the list are checked
        // against each other.
        QCOMPARE(summaryText(true, date, plan, int(got.size())), summary);
        QCOMPARE(positionText(date, plan), position);
    }

    void planTexts()
    {
        QCOMPARE(clampPerDay(75), 50);
        // A negative or missing setting falls back to 0 and so means Auto.
        QCOMPARE(clampPerDay(-3), 0);
        QCOMPARE(clampPerDay(std::nullopt), 0);
        QCOMPARE(planSettingText(0), QStringLiteral("Auto"));
        QCOMPARE(planSettingText(3), QStringLiteral("3/day"));
        // 10 households at 3 a day take 3 full days and one more for the last, so the division
        // rounds up to 4.
        QCOMPARE(forecastText(10, {3, false}), QStringLiteral("At 3/day you will cover 10 households in ~4 day(s)."));
        QCOMPARE(forecastText(0, {3, false}), QStringLiteral("Forecast will appear once households load."));
        QCOMPARE(forecastText(10, {0, true}), QStringLiteral("Auto distributes across weekdays."));
        QCOMPARE(forecastText(10, {0, false}), QStringLiteral("Auto distributes across the month."));
        // The 7th is a Saturday under a weekdays-only plan, yet the loading text comes first:
        // until the list is there, nothing is said about a rest day.
        QCOMPARE(summaryText(false, {2026, 3, 7}, {0, true}, 0),
                 QStringLiteral("Households will appear once the list loads."));
        QCOMPARE(emptyDayText(false, {2026, 3, 7}, {0, true}), QStringLiteral("No households loaded yet."));
        QCOMPARE(emptyDayText(true, {2026, 3, 7}, {0, true}),
                 QStringLiteral("Weekdays-only schedule: no households assigned today."));
        // The 16th is a Monday, so the day is empty because nothing was assigned and the weekday
        // wording would be wrong.
        QCOMPARE(emptyDayText(true, {2026, 3, 16}, {0, true}), QStringLiteral("No households assigned to this day."));
        const auto m = [](const char *n) { return Member{{}, "h", QString::fromUtf8(n), false}; };
        QCOMPARE(membersLine({m("Ann"), m("Bob"), m("Cal")}), QStringLiteral("Ann, Bob, Cal"));
        // Three names are shown and the rest counted: 5 − 3 = 2. With exactly three, as above, no
        // count is added.
        QCOMPARE(membersLine({m("Ann"), m("Bob"), m("Cal"), m("Di"), m("Ed")}), QStringLiteral("Ann, Bob, Cal +2 more"));
        QCOMPARE(membersLine({}), QStringLiteral("—"));
    }
};

// Runs under a QCoreApplication, which is enough because these tests create no window or other GUI
// object.
QTEST_GUILESS_MAIN(TestPrayerRotation)
#include "tst_prayer_rotation.moc"
