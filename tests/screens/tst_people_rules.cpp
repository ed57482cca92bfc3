// The people directory's rules: column map, record ids, household ids, and
// the way person records become household cards.
#include "records/people_rules.h"

#include <QStandardPaths>
#include <QTest>

using namespace corvane::people;

// Lets the data tables carry whole lists of people through addColumn and QFETCH. It has to stand
// outside any namespace.
Q_DECLARE_METATYPE(QList<corvane::people::PersonRow>)

namespace {

// A person as the People screen reads it, "a|b" fields written key=value.
PersonRow person(const QString &name, const QString &personId = {}, const QString &householdId = {},
                 const QString &householdName = {}, bool child = false, const QStringList &fields = {})
{
    // The text is cut at the first equals sign only, so a value may contain more of them, and
    // blanks around it are kept. The map sorts by key, so the order of the given fields is lost.
    QVariantMap f;
    for (const QString &kv : fields)
        f.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    // Goes through fromData as stored records do, so its trimming and dropping of blanks apply to
    // the test people too.
    return PersonRow::fromData({{"name", name},
                                {"personId", personId},
                                {"householdId", householdId},
                                {"householdName", householdName},
                                {"isChild", child},
                                {"fields", f}});
}

// The pointers lead into the given list, which must outlive the result and must not be changed
// meanwhile. Do not pass a temporary whose result is kept beyond the statement.
QList<const PersonRow *> ptrs(const QList<PersonRow> &rows)
{
    QList<const PersonRow *> out;
    for (const PersonRow &r : rows)
        out.append(&r);
    return out;
}

QStringList names(const QList<const PersonRow *> &rows)
{
    QStringList out;
    for (const PersonRow *r : rows)
        out.append(r->name);
    return out;
}

// "Title: member, member (Child)" per card.
QStringList cards(const QList<HouseholdGroup> &groups)
{
    QStringList out;
    for (const HouseholdGroup &g : groups) {
        QStringList members;
        for (const PersonRow *m : g.members)
            members.append(m->name + (m->isChild ? " (Child)" : ""));
        out.append(g.displayName + ": " + members.join(", "));
    }
    return out;
}

// Runs the steps of an import for a single row: parse, map the header in row 0, build the record.
// Row 1 is the first person. A row that yields no record gives an empty map.
QVariantMap recordOf(const QString &csv, int row = 1)
{
    const CsvTable t = parseCsv(csv);
    const ColumnMap m = mapColumns(t.row(0));
    auto rec = buildPersonRecord(t, row, m);
    if (!rec)
        return {};
    QVariantMap out = rec->data;
    // The document id is not part of the data, so it is added under a key of its own for the tests
    // to read.
    out.insert("_docId", rec->docId);
    return out;
}

} // namespace

class TestPeopleRules : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void columns_data()
    {
        QTest::addColumn<QString>("headerRow");
        // The numbers are column positions from 0, and -1 stands for a column that was not found.
        QTest::addColumn<QList<int>>("want"); // personId, first, last, householdId, householdName, email, child
        QTest::addColumn<QString>("missing");

        // The wanted list follows the order of the comment above, not that of the header:
        // FirstName stands at 3 and LastName at 4, while Child at 5 comes last in the list, after
        // Email at 6.
        QTest::newRow("template") << "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email"
                                  << QList<int>{0, 3, 4, 1, 2, 6, 5} << "";
        // Case, outer blanks, and blanks or underscores between the words make no difference.
        // HouseholdName and Email are absent without being reported, as they are optional.
        QTest::newRow("other spellings") << " person id ,FIRST_NAME,last name,Household Id,is_child"
                                         << QList<int>{0, 1, 2, 3, -1, -1, 4} << "";
        // The mark sticks to the first header cell; if it were not dropped, PersonID would count
        // as missing.
        QTest::newRow("byte-order mark before PersonID")
            << QString(QChar(0xFEFF)) + "PersonID,FirstName,LastName,HouseholdID,Child"
            << QList<int>{0, 1, 2, 3, -1, -1, 4} << "";
        // The accepted spellings are tried one after another over the whole header, so PersonID at
        // 4 is found before "Person ID" at 0 is considered.
        QTest::newRow("first accepted name wins over a column further left")
            << "Person ID,a,b,c,PersonID,FirstName,LastName,HouseholdID,IsChild"
            << QList<int>{4, 5, 6, 7, -1, -1, 8} << "";
        // Within one spelling the search goes from the left: PersonID at 0 beats personid at 1,
        // and Child at 5 beats the one at 6.
        QTest::newRow("leftmost of equal headers") << "PersonID,personid,FirstName,LastName,HouseholdID,Child,Child"
                                                   << QList<int>{0, 2, 3, 4, -1, -1, 5} << "";
        QTest::newRow("no Child") << "PersonID,FirstName,LastName,HouseholdID"
                                  << QList<int>{0, 1, 2, 3, -1, -1, -1} << "Child";
        QTest::newRow("no PersonID nor Child") << "FirstName,LastName,HouseholdID"
                                               << QList<int>{-1, 0, 1, 2, -1, -1, -1} << "PersonID, Child";
        // A sign-in page served in place of the sheet still parses as a row of cells, and is
        // caught by having none of the five required columns.
        QTest::newRow("an HTML page") << "<!DOCTYPE html><html lang=\"en\"><head>"
                                      << QList<int>{-1, -1, -1, -1, -1, -1, -1}
                                      << "PersonID, FirstName, LastName, HouseholdID, Child";
    }
    void columns()
    {
        QFETCH(QString, headerRow);
        QFETCH(QList<int>, want);
        QFETCH(QString, missing);
        const ColumnMap m = mapColumns(parseCsv(headerRow).row(0));
        QCOMPARE((QList<int>{m.personId, m.firstName, m.lastName, m.householdId, m.householdName, m.email, m.child}),
                 want);
        QCOMPARE(m.missing.join(", "), missing);
    }

    void missingMessage()
    {
        QCOMPARE(missingHeadersMessage({"PersonID", "Child"}),
                 QString("People sheet headers do not match the template. Missing: PersonID, Child.\n\nExpected "
                         "headers include: PersonID, HouseholdID, HouseholdName, FirstName, LastName, Child, Email, "
                         "Phone, Address, City, PostalCode, MemberStatus, Notes."));
    }

    void extraColumns()
    {
        // PostalCode is taken from column 3 although "Postal Code" stands further left at 1.
        // Optional columns that the header lacks, such as Address and City, get no entry at all.
        const ColumnMap m = mapColumns(parseCsv("Notes,Postal Code,member status,PostalCode,E-mail,Phone").row(0));
        // Key order, the key's own form tried before the spaced one; "E-mail" is not "Email".
        QCOMPARE(m.extras, (QList<QPair<QString, int>>{{"Phone", 5}, {"PostalCode", 3}, {"MemberStatus", 2},
                                                        {"Notes", 0}}));
    }

    void sanitize_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("keeps dash") << "P-0042" << "p-0042";
        // The comma and the blank are each replaced, and the run of two becomes a single
        // underscore.
        QTest::newRow("comma and blank collapse") << "Lee, Ann" << "lee_ann";
        // The no-break space at the end is trimmed like a plain blank; otherwise the id would end
        // in an underscore.
        QTest::newRow("trimmed first") << "  X1 \u00a0" << "x1";
        QTest::newRow("runs of underscores") << "a__b  c" << "a_b_c";
        // The four characters "/../" form one run and give one underscore. An id with a slash in
        // it would change the path of the document.
        QTest::newRow("slash never survives") << "a/b/../c" << "a_b_c";
        // Letters outside plain ASCII are replaced, not turned into their base letter, and an
        // underscore at the end is kept.
        QTest::newRow("accent") << "José" << "jos_";
        // Each emoji takes two UTF-16 units, and both together are still one run and so one
        // underscore.
        QTest::newRow("one code point outside the BMP is one _") << "a\U0001F600\U0001F600b" << "a_b";
        // The result is an underscore and not empty, so it can still serve as a document id.
        QTest::newRow("only punctuation") << "." << "_";
        QTest::newRow("derived household") << "S_ann_lee_Ann_Lee" << "s_ann_lee_ann_lee";
    }
    void sanitize()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(sanitizeId(in), out);
    }

    void toBool_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("want");
        // Blanks around the word and its case are ignored.
        for (const char *yes : {"Yes", " TRUE ", "1", "yes", "true"})
            QTest::newRow(yes) << QString(yes) << true;
        // The cell is compared as text, so "1.0" is not taken for 1. The empty cell gets the row
        // name "empty", since its own text would give the row no name.
        for (const char *no : {"y", "child", "0", "", "no", "1.0"})
            QTest::newRow(*no ? no : "empty") << QString(no) << false;
    }
    void toBool()
    {
        QFETCH(QString, cell);
        QFETCH(bool, want);
        // Written out in full because inside this class the bare name would find the test function
        // itself.
        QCOMPARE(corvane::people::toBool(cell), want);
    }

    void records_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("docId");
        QTest::addColumn<QString>("householdId");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isChild");

        // With ids given, the document id is the PersonID in lower case, while the household id
        // keeps its spelling.
        QTest::newRow("full") << "P-0042,H-1,The Lees,Ann,Lee,no,ann@x.org" << "p-0042" << "H-1" << "Ann Lee" << false;
        // Without a PersonID the document id is made of the household id and both names, so H-7,
        // Ann and Lee give h-7_ann_lee.
        QTest::newRow("no person id") << ",H-7,,Ann,Lee,," << "h-7_ann_lee" << "H-7" << "Ann Lee" << false;
        // The e-mail address is preferred over the names for making up a household id: it is put
        // through the id rules, then "S_" goes in front.
        QTest::newRow("household from e-mail")
            << "P1,,,Ann,Lee,yes,Ann.Lee@Example.org" << "p1" << "S_ann_lee_example_org" << "Ann Lee" << true;
        // Both ids are made up here. The names give the household S_ann_lee, and that together
        // with Ann and Lee gives the document id s_ann_lee_ann_lee, which is why the name appears
        // twice.
        QTest::newRow("household from names") << ",,,Ann,Lee,1," << "s_ann_lee_ann_lee" << "S_ann_lee" << "Ann Lee"
                                              << true;
        // A missing first name must not leave a blank in front of the last name.
        QTest::newRow("last name only") << "P2,H,,,Lee,," << "p2" << "H" << "Lee" << false;
        // The row ends after the first name; the cells it lacks read as empty, so the person is
        // kept and is no child.
        QTest::newRow("ragged row") << "P3,H,,Bo" << "p3" << "H" << "Bo" << false;
    }
    void records()
    {
        QFETCH(QString, row);
        QFETCH(QString, docId);
        QFETCH(QString, householdId);
        QFETCH(QString, name);
        QFETCH(bool, isChild);
        const QVariantMap r = recordOf("PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email\n" + row);
        QCOMPARE(r.value("_docId").toString(), docId);
        QCOMPARE(r.value("householdId").toString(), householdId);
        QCOMPARE(r.value("name").toString(), name);
        QCOMPARE(r.value("isChild").toBool(), isChild);
        // The source when the caller names none, as recordOf() does.
        QCOMPARE(r.value("source").toString(), QString("google_sheet"));
    }

    void recordFieldsAndNamelessRows()
    {
        const QString csv = "PersonID,FirstName,LastName,HouseholdID,Child,Postal Code,Phone,Notes\n"
                            "P1, Ann ,Lee,H1,no, 12345 ,,  \n"
                            "P2,,,H1,no,999,555,\n";
        const QVariantMap r = recordOf(csv);
        QCOMPARE(r.value("firstName").toString(), QString("Ann"));
        QCOMPARE(r.value("householdName").toString(), QString()); // no column: empty, no fallback
        // The postal code is trimmed and stored under PostalCode, the template's name for it. The
        // empty phone and the blank note are left out, not stored as empty text.
        QCOMPARE(r.value("fields").toMap(), (QVariantMap{{"PostalCode", "12345"}}));
        QVERIFY(recordOf(csv, 2).isEmpty()); // no name: not written
    }

    // Two P1 records: one with household name, id and two fields (score 5),
    // one with only a household id (score 1).
    void dedupe_data()
    {
        QTest::addColumn<QList<PersonRow>>("rows");
        QTest::addColumn<QStringList>("want");

        // The better record comes second in the list, so simply keeping the first one would fail.
        QTest::newRow("higher score wins")
            << QList<PersonRow>{person("Zed Lee", "P1", "H1"),
                                person("Ann Lee", "P1", "H1", "The Lees", false, {"Email=a@x.org", "Phone=5"})}
            << QStringList{"Ann Lee"};
        QTest::newRow("higher score wins even when its name sorts later")
            << QList<PersonRow>{person("Ann Lee", "P1", "H1"),
                                person("Zed Lee", "P1", "H1", "The Lees", false, {"Email=a@x.org", "Phone=5"})}
            << QStringList{"Zed Lee"};
        // Both have only a household id and so score the same. The names are compared in lower
        // case, and Ann wins although she comes second.
        QTest::newRow("equal scores: name sorting first")
            << QList<PersonRow>{person("bo Chen", "P1", "H1"), person("Ann Lee", "P1", "H2")} << QStringList{"Ann Lee"};
        QTest::newRow("person ids compared exactly")
            << QList<PersonRow>{person("Ann Lee", "p1"), person("Bo Chen", "P1")} << QStringList{"Ann Lee", "Bo Chen"};
        // An empty person id is no common id: three equal names stay three rows.
        QTest::newRow("rows without person id never merge")
            << QList<PersonRow>{person("Ann Lee"), person("Ann Lee"), person("Ann Lee", "P9")}
            << QStringList{"Ann Lee", "Ann Lee", "Ann Lee"};
        // By plain character order the capital C would come before the small b and put Cy ahead of
        // bo.
        QTest::newRow("sorted by lower-cased name")
            << QList<PersonRow>{person("bo"), person("Cy", "P2"), person("Al", "P3")} << QStringList{"Al", "bo", "Cy"};
    }
    void dedupe()
    {
        // The fetched list is a local that lives to the end of the test, as the pointers made from
        // it require.
        QFETCH(QList<PersonRow>, rows);
        QFETCH(QStringList, want);
        QCOMPARE(names(dedupePeopleByPersonId(ptrs(rows))), want);
    }

    void grouping_data()
    {
        QTest::addColumn<QList<PersonRow>>("rows");
        QTest::addColumn<QStringList>("want");

        // "The Lees" is given twice and "Lee Family" once.
        QTest::newRow("most frequent household name")
            << QList<PersonRow>{person("Ann Lee", "1", "H", "The Lees"), person("Bo Lee", "2", "H", "Lee Family"),
                                person("Cy Lee", "3", "H", "The Lees")}
            << QStringList{"The Lees: Ann Lee, Bo Lee, Cy Lee"};
        // Each name is given once. Ann sorts before Cy, so her name wins although his row comes
        // first.
        QTest::newRow("tie: the first member in sorted order")
            << QList<PersonRow>{person("Cy Lee", "1", "H", "Lee Family"), person("Ann Lee", "2", "H", "The Lees")}
            << QStringList{"The Lees: Ann Lee, Cy Lee"};
        // Without a household name the title is made of the surnames of the adults. Lee and Chen
        // occur once each among them, so the order of the sorted members decides and Ann's Lee
        // leads.
        QTest::newRow("surnames of adults, children last")
            << QList<PersonRow>{person("Cy Lee", "3", "H", "", true), person("Bo Chen", "2", "H"),
                                person("Ann Lee", "1", "H")}
            << QStringList{"Lee & Chen: Ann Lee, Bo Chen, Cy Lee (Child)"};
        // Chen occurs twice and leads. Lee and Park occur once each, and Lee takes the second
        // place because Ann sorts before Di.
        QTest::newRow("a third surname is left out")
            << QList<PersonRow>{person("Ann Lee", "1", "H"), person("Bo Chen", "2", "H"), person("Di Park", "3", "H"),
                                person("Ed Chen", "4", "H")}
            << QStringList{"Chen & Lee: Ann Lee, Bo Chen, Di Park, Ed Chen"};
        // With no adult in the household, the surnames of the children are used.
        QTest::newRow("children only")
            << QList<PersonRow>{person("Cy Lee", "1", "H", "", true), person("Di Lee", "2", "H", "", true)}
            << QStringList{"Lee: Cy Lee (Child), Di Lee (Child)"};
        // A household id of blanks counts as none, so both people land on the same card.
        QTest::newRow("no household id: one card titled Household")
            << QList<PersonRow>{person("Ann Lee", "1"), person("Bo Chen", "2", "  ")}
            << QStringList{"Household: Ann Lee, Bo Chen"};
        // Titles are compared without regard to case; otherwise "Zed" would come before "bee".
        QTest::newRow("cards sorted by title")
            << QList<PersonRow>{person("Ann Zed", "1", "H1"), person("Bo Able", "2", "H2"), person("cy bee", "3", "H3")}
            << QStringList{"Able: Bo Able", "bee: cy bee", "Zed: Ann Zed"};
        // First name means the first word and last name the last one, in lower case, so Kay comes
        // first. The other two are both ann and lee, and the whole name decides: after "ann " one
        // goes on with a second blank and the other with an l, and the blank sorts first. With a
        // single blank their order would be reversed.
        QTest::newRow("members by first name, then last, then whole name")
            << QList<PersonRow>{person("Ann  Mary Lee", "1", "H", "X"), person("ann Kay", "2", "H", "X"),
                                person("Ann Lee", "3", "H", "X")}
            << QStringList{"X: ann Kay, Ann  Mary Lee, Ann Lee"};
        // The only word serves as the last name too, and so becomes the title.
        QTest::newRow("one-word names")
            << QList<PersonRow>{person("Cher", "1", "H")} << QStringList{"Cher: Cher"};
    }
    void grouping()
    {
        QFETCH(QList<PersonRow>, rows);
        QFETCH(QStringList, want);
        // Grouping gets the rows already deduplicated and sorted, which its tie rules build on.
        QCOMPARE(cards(groupByHousehold(dedupePeopleByPersonId(ptrs(rows)))), want);
    }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("want");
        // A query of blanks only is no filter, and the card shows everybody.
        QTest::newRow("empty") << "  " << QStringList{"Lee & Chen: Ann Lee, Bo Chen"};
        // The query is trimmed. The filter works on people, not cards: only Bo is left, and the
        // title is made anew from those who remain, so "Lee & Chen" becomes "Chen".
        QTest::newRow("phone number in fields") << " 555-0102 " << QStringList{"Chen: Bo Chen"};
        QTest::newRow("name, any case") << "ANN" << QStringList{"Lee: Ann Lee"};
        QTest::newRow("person id") << "p-7" << QStringList{"Lee: Ann Lee"};
        QTest::newRow("household name is not searched") << "Lee Home" << QStringList{};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, want);
        // The household names are empty, so the titles come from the surnames and show who is
        // left.
        const QList<PersonRow> named{person("Ann Lee", "P-7", "H", "", false, {"Email=ann@x.org"}),
                                     person("Bo Chen", "P-8", "H", "", false, {"Phone=555-0102"})};
        QCOMPARE(cards(householdCards(ptrs(named), query)), want);
        // Nobody above has a household called Lee Home, so not finding it there proves little.
        // Here the card does bear that title, and the search must still pass it by.
        const QList<PersonRow> homes{person("Ann Lee", "P-7", "H", "Lee Home")};
        QCOMPARE(householdCards(ptrs(homes), "Lee Home").size(), 0);
    }

    void personRowReading()
    {
        const PersonRow r = PersonRow::fromData({{"personId", 42},
                                                 {"name", "  Ann Lee "},
                                                 {"isChild", "yes"},
                                                 {"fields", QVariantMap{{"Phone", " 555 "},
                                                                        {"Zip", qint64(12345)},
                                                                        {"Empty", "  "},
                                                                        {" ", "x"},
                                                                        {"Gone", QVariant()}}}});
        // A number is not turned into text for the person id; it reads as if there were none.
        QCOMPARE(r.personId, QString());
        QCOMPARE(r.name, QString("Ann Lee"));
        // Only a stored truth value counts. The word "yes" is understood by toBool() when a sheet
        // cell is read, not here.
        QCOMPARE(r.isChild, false);
        // Field values keep their outer blanks, unlike the name, and whole numbers become text.
        // Entries with a blank value, a blank key or no value are dropped, and the rest come in
        // key order.
        QCOMPARE(r.fields, (QList<QPair<QString, QString>>{{"Phone", " 555 "}, {"Zip", "12345"}}));
    }

    void subtitle_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("want");
        // The blanks that a field value keeps are trimmed for display.
        QTest::newRow("member status") << QStringList{"Email=a@x", "MemberStatus= Member "} << "Member";
        // The status comes before the membership, although the sorted keys have Membership first.
        QTest::newRow("status and membership") << QStringList{"Status=Active", "Membership=Full"} << "Active • Full";
        // The dash fills the line when no field fits; it is not an empty text.
        QTest::newRow("neither") << QStringList{"Email=a@x"} << "—";
        // The key need only contain the word status, and just one such field is shown: AStatus
        // sorts first, and BStatus is ignored.
        QTest::newRow("first matching key in stored order")
            << QStringList{"AStatus=One", "BStatus=Two"} << "One";
    }
    void subtitle()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, want);
        QCOMPARE(compactSubtitle(person("Ann Lee", "P", "H", "", false, fields)), want);
    }
};

// The rules work on plain data, so a QCoreApplication is enough and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestPeopleRules)
#include "tst_people_rules.moc"
