// The person field of the follow-up and log editors: suggestions, picks,
// typing after a pick, the clear button, the names as saved, the people list
// and the person an edited record starts linked to.
#include "services/person_picker.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace corvane;
using namespace corvane::picker;

namespace {

// Gives each name an id made from its lower-cased first word, so "Ann Lee" becomes id-ann, which
// the linking rows rely on. The list then goes through peopleList and comes back sorted, not in
// the order given.
QList<PersonLite> people(const QStringList &names)
{
    QList<PersonLite> out;
    for (const QString &n : names)
        out.append({"id-" + n.section(' ', 0, 0).toLower(), n, {}});
    return peopleList(out);
}

QStringList namesOf(const QList<PersonLite> &list)
{
    QStringList out;
    for (const PersonLite &p : list)
        out << p.name;
    return out;
}

// Deliberately not in alphabetical order: people() turns it into Ann Lee, Bo Chen, Dan Roe.
const QStringList Church{"Ann Lee", "Dan Roe", "Bo Chen"};

} // namespace

// QtTest runs a slot once per row of the table that its _data partner fills. The QFETCH names must
// match the column names, and the values of a row must follow the column order.
class TestPersonPicker : public QObject {
    Q_OBJECT
private slots:
    void suggestions_data()
    {
        QTest::addColumn<QStringList>("church");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("want");
        // A match may sit anywhere in the name: "an" is found in Ann and in Dan, but not in Bo
        // Chen.
        QTest::newRow("an: two names hold it") << Church << "an" << QStringList{"Ann Lee", "Dan Roe"};
        // The text after the last comma is what gets searched, here "bo"; the names before it
        // count as already entered.
        QTest::newRow("after a comma: the last part") << Church << "Ann Lee, bo" << QStringList{"Bo Chen"};
        QTest::newRow("case and blanks") << Church << "  ANN " << QStringList{"Ann Lee"};
        // After the comma a blank part is left, and a blank part suggests nobody rather than the
        // whole list.
        QTest::newRow("ends in a comma: none") << Church << "Ann Lee, " << QStringList{};
        QTest::newRow("empty: none") << Church << "" << QStringList{};
        QTest::newRow("no match") << Church << "zed" << QStringList{};
        QTest::newRow("inside a name") << QStringList{"Ann Lee", "Joanna Fox"} << "ann"
                                       << QStringList{"Ann Lee", "Joanna Fox"};
        QTest::newRow("no people: none") << QStringList{} << "ann" << QStringList{};
    }
    void suggestions()
    {
        QFETCH(QStringList, church);
        QFETCH(QString, text);
        QFETCH(QStringList, want);
        QCOMPARE(namesOf(matches(people(church), text)), want);
    }

    // At most 12, in the list's order.
    void atMostTwelve()
    {
        // The twenty names, Ann A to Ann T, share the id id-ann. They survive peopleList because a
        // duplicate needs the same id and the same name.
        QStringList many;
        for (int i = 0; i < 20; ++i)
            many << QStringLiteral("Ann %1").arg(QChar('A' + i));
        const QList<PersonLite> got = matches(people(many), "ann");
        QCOMPARE(got.size(), 12);
        QCOMPARE(got.first().name, QString("Ann A"));
        // A is the first letter, so the twelfth entry is Ann L.
        QCOMPARE(got.last().name, QString("Ann L"));
    }

    void textAfterPicks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("want");
        QTest::newRow("the first name") << "ann" << "Ann Lee" << "Ann Lee, ";
        QTest::newRow("a second name") << "Ann Lee, bo" << "Bo Chen" << "Ann Lee, Bo Chen, ";
        // The half-typed "an" is dropped and the name already in the text is not added a second
        // time.
        QTest::newRow("twice: once") << "Ann Lee, an" << "Ann Lee" << "Ann Lee, ";
        // The comparison ignores case, and the spelling already in the text is the one that stays.
        QTest::newRow("twice in other case") << "ann lee, an" << "Ann Lee" << "ann lee, ";
        QTest::newRow("comma runs dropped") << "Ann Lee, , ,bo" << "Bo Chen" << "Ann Lee, Bo Chen, ";
    }
    void textAfterPicks()
    {
        QFETCH(QString, text);
        QFETCH(QString, picked);
        QFETCH(QString, want);
        // This person is built by hand instead of by peopleList, so the lower-cased name has to be
        // supplied as the third field.
        QCOMPARE(textAfterPick(text, {"x", picked, picked.toLower()}), want);
    }

    void namesAsSaved_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("want");
        QTest::newRow("final comma and space") << "Ann Lee, Bo Chen, " << "Ann Lee, Bo Chen";
        QTest::newRow("one name") << "  Ann Lee " << "Ann Lee";
        QTest::newRow("comma runs") << "Ann Lee, ," << "Ann Lee";
        QTest::newRow("inner runs") << "Ann Lee,,  ,Bo Chen" << "Ann Lee, Bo Chen";
        QTest::newRow("only commas") << " , , " << "";
        QTest::newRow("byte-order mark is blank") << "\uFEFFAnn\u00A0" << "Ann";
    }
    void namesAsSaved()
    {
        QFETCH(QString, text);
        QFETCH(QString, want);
        QCOMPARE(namesForSave(text), want);
    }

    // One entry per named record, duplicates of id and name dropped, sorted
    // by lower-cased name.
    void thePeopleList()
    {
        const QList<PersonLite> list = peopleList({{"3", "bo Chen", {}},
                                                   {"1", " Ann Lee ", {}},
                                                   {"2", "  ", {}},
                                                   {"1", "ANN LEE", {}},
                                                   {"4", "Ann Lee", {}},
                                                   {"5", "Zed", {}}});
        // Record 2 has a blank name and drops out, and ANN LEE repeats id 1. The Ann Lee with id 4
        // stays, because two people may share a name. A sort that respected case would put Zed
        // before bo Chen.
        QCOMPARE(namesOf(list), (QStringList{"Ann Lee", "Ann Lee", "bo Chen", "Zed"}));
        QCOMPARE(list.at(0).id, QString("1"));
        QCOMPARE(list.at(1).id, QString("4"));
    }

    void linking_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("personId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("want");
        const int idOrName = int(LinkRule::IdOrName), idOnly = int(LinkRule::IdOnly);
        // The id is compared without its surrounding blanks, and once it matches the differing
        // name does not matter.
        QTest::newRow("same id") << idOrName << " id-bo " << "Whoever" << "id-bo";
        QTest::newRow("no id: same name, other case") << idOrName << "" << " ann LEE" << "id-ann";
        // The name is a fallback for a record with no id. An id that is set but unknown must not
        // link to a namesake.
        QTest::newRow("unknown id: no name match") << idOrName << "id-gone" << "Ann Lee" << "";
        QTest::newRow("log: id only") << idOnly << "id-dan" << "Dan Roe" << "id-dan";
        QTest::newRow("log: no id, no link") << idOnly << "" << "Ann Lee" << "";
    }
    void linking()
    {
        QFETCH(int, rule);
        QFETCH(QString, personId);
        QFETCH(QString, name);
        QFETCH(QString, want);
        const auto got = linkedPerson(people(Church), personId, name, LinkRule(rule));
        // No link is compared as an empty string, so an empty want column means that nobody may be
        // linked.
        QCOMPARE(got ? got->id : QString(), want);
    }

    // The field as a person uses it: a pick links, typing unlinks, the
    // linked person is the one picked after the last typing.
    void pickTypePick()
    {
        PersonPickerState p;
        // Attached before the first change, so the tester checks the model's signals and indexes
        // through the whole sequence and reports a breach as a test failure.
        QAbstractItemModelTester tester(p.suggestions(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        p.setPeople(people(Church));
        p.edit("ann");
        QVERIFY(p.showSuggestions());
        // The index refers to the current suggestions, so the edit has to come first. The return
        // value is the field's new text.
        QCOMPARE(p.pick(0), QString("Ann Lee, "));
        QCOMPARE(p.selectedName(), QString("Ann Lee"));
        QVERIFY(!p.showSuggestions());
        p.edit("Ann Lee, bo");
        // Typing drops the link even though Ann Lee still stands in the text.
        QCOMPARE(p.selectedId(), QString());
        QCOMPARE(p.suggestions()->count(), 1);
        QCOMPARE(p.pick(0), QString("Ann Lee, Bo Chen, "));
        // The text now holds two names, but the link belongs to the latest pick.
        QCOMPARE(p.selectedName(), QString("Bo Chen"));
        QVERIFY(p.canClear());
        p.clear();
        QCOMPARE(p.text(), QString());
        QCOMPARE(p.selectedId(), QString());
        QVERIFY(!p.canClear());

        // Blanks only: nothing to clear.
        p.edit("   ");
        // Having something to clear is judged on the trimmed text, not on its length.
        QVERIFY(!p.canClear());

        // An empty people list: typed names, no suggestions.
        p.setPeople({});
        p.edit("ann");
        QVERIFY(!p.showSuggestions());
    }
};

QTEST_MAIN(TestPersonPicker)
#include "tst_person_picker.moc"
