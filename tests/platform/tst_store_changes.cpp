// The changes between two results of one query, as listens deliver them.
#include "platform/store/query_changes.h"

#include <QRandomGenerator>
#include <QTest>

using namespace corvane;
using namespace corvane::storerules;

namespace {

// "a1 b2 c1": documents a, b, c at versions 1, 2, 1 (a new version is new data).
std::vector<DocumentSnapshot> docs(const QString &spec)
{
    // The first character is the id and the rest the version, so "a12" is document a at version
    // 12. Skipping empty parts makes an empty text an empty list.
    std::vector<DocumentSnapshot> out;
    for (const QString &item : spec.split(u' ', Qt::SkipEmptyParts))
        out.push_back({doc({"c", item.left(1)}), true, {{"v", item.mid(1).toInt()}}});
    return out;
}

// "-b1 +e0 ~c2=2 ~a1>3": removed at, added at, modified from>to.
QString describe(const std::vector<DocumentChange> &changes)
{
    QStringList out;
    for (const DocumentChange &c : changes) {
        switch (c.type) {
        case DocumentChange::Type::Removed:
            out << QStringLiteral("-%1%2").arg(c.doc.id()).arg(c.oldIndex);
            break;
        case DocumentChange::Type::Added:
            out << QStringLiteral("+%1%2").arg(c.doc.id()).arg(c.newIndex);
            break;
        case DocumentChange::Type::Modified:
            // Both positions are shown even when they are equal, where "=" marks a change in
            // place. Positions refer to the list as it stands when the change's turn comes, not to
            // the first list.
            out << QStringLiteral("~%1%2%3%4")
                       .arg(c.doc.id())
                       .arg(c.oldIndex)
                       .arg(QString(c.oldIndex == c.newIndex ? u'=' : u'>'))
                       .arg(c.newIndex);
            break;
        }
    }
    return out.join(u' ');
}

// What every list of changes must satisfy: applied in order they give
// `after`; removals come first; unchanged documents are not listed when they
// kept their order (as in two results of one query).
void checkChanges(const std::vector<DocumentSnapshot> &before, const std::vector<DocumentSnapshot> &after,
                  const std::vector<DocumentChange> &changes)
{
    // applyChanges() works on its argument in place, so it gets a copy and `before` stays
    // available for the checks below.
    std::vector<DocumentSnapshot> list = before;
    QVERIFY2(applyChanges(list, changes), qPrintable(describe(changes)));
    QCOMPARE(list, after);
    QHash<QString, DocumentSnapshot> old;
    QHash<QString, int> oldAt;
    for (const auto &d : before) {
        // The size is read before the document is inserted, so the first one gets position 0.
        // Swapping these two lines would shift each position by one.
        oldAt.insert(d.id(), int(old.size()));
        old.insert(d.id(), d);
    }
    bool ordered = true;
    int last = -1;
    for (const auto &d : after) {
        // Only documents that are the same in both lists count here; added and changed ones are
        // skipped.
        if (old.value(d.id()) == d) {
            // The old positions of unchanged documents must rise. From "a1 b1 c1" to "c1 a1 b1"
            // they read 2, 0, 1, so the order is broken and an unchanged document may be listed as
            // moved.
            ordered = ordered && oldAt.value(d.id()) > last;
            last = oldAt.value(d.id());
        }
    }
    // Turns true at the first change that is not a removal; a removal after that fails the check.
    bool adding = false;
    for (const DocumentChange &c : changes) {
        if (c.type == DocumentChange::Type::Modified && ordered)
            QVERIFY2(old.value(c.doc.id()) != c.doc, qPrintable(c.doc.id()));
        if (c.type == DocumentChange::Type::Removed)
            QVERIFY(!adding);
        else
            adding = true;
    }
}

} // namespace

class StoreChangesTest : public QObject {
    Q_OBJECT
private slots:
    void changesBetweenResults_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("changes");
        QTest::newRow("equal") << "a1 b1" << "a1 b1" << "";
        QTest::newRow("first result") << "" << "a1 b1 c1" << "+a0 +b1 +c2";
        // Each removal shifts the rest up, so every document is at position 0 when its turn comes.
        QTest::newRow("all gone") << "a1 b1 c1" << "" << "-a0 -b0 -c0";
        QTest::newRow("insert in the middle") << "a1 c1" << "a1 b1 c1" << "+b1";
        // d starts at 3 but is at 2 once b is gone.
        QTest::newRow("remove two") << "a1 b1 c1 d1" << "a1 c1" << "-b1 -d2";
        QTest::newRow("change in place") << "a1 b1 c1" << "a1 b2 c1" << "~b1=1";
        // The new position counts after the document has been taken out: "b c d" with a put in at
        // 2 gives "b c a d".
        QTest::newRow("change and move down") << "a1 b1 c1 d1" << "b1 c1 a2 d1" << "~a0>2";
        QTest::newRow("change and move up") << "a1 b1 c1 d1" << "d2 a1 b1 c1" << "~d3>0";
        // Step by step: "a c d" after the removal, "e a c d" after the insertion, c changed where
        // it is, then a taken from 1 and put in at 3, giving "e c d a".
        QTest::newRow("everything at once") << "a1 b1 c1 d1" << "e1 c2 d1 a2" << "-b1 +e0 ~c2=2 ~a1>3";
        // Moving b to the front already puts a at 1, so a is reported as changed in place.
        QTest::newRow("swap of two changed") << "a1 b1" << "b2 a2" << "~b1>0 ~a1=1";
        QTest::newRow("replaced whole") << "a1 b1" << "c1 d1" << "-a0 -b0 +c0 +d1";
        // Not a query's order (unchanged documents swapped): still applies.
        QTest::newRow("unchanged reordered") << "a1 b1 c1" << "c1 a1 b1" << "~c2>0";
    }

    void changesBetweenResults()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, changes);
        const auto b = docs(before), a = docs(after);
        const auto got = changesBetween(b, a);
        checkChanges(b, a, got);
        QCOMPARE(describe(got), changes);
    }

    void randomResultsApply()
    {
        // The fixed seed repeats the same rounds on each run, so a reported round number can be
        // followed up.
        QRandomGenerator rng(42);
        const QString names = QStringLiteral("abcdefghijklmnopqrst");
        for (int round = 0; round < 2000; ++round) {
            // A result, and a next one: some removed, some changed, some new,
            // in any order.
            std::vector<DocumentSnapshot> before, after;
            QStringList pool;
            for (QChar n : names)
                pool << QString(n);
            std::shuffle(pool.begin(), pool.end(), rng);
            // n is at most 11, so the loop below uses no index above 14, within the 20 names.
            const int n = int(rng.bounded(12));
            for (int i = 0; i < n; ++i)
                before.push_back({doc({"c", pool[i]}), true, {{"v", 1}}});
            for (int i = 0; i < n + 4; ++i) {
                // The first n names are in the old result and one in four is dropped. The four
                // after them are new, and about half of those are left out.
                if (i < n && rng.bounded(4) == 0)
                    continue; // removed
                if (i >= n && rng.bounded(2) == 0)
                    continue;
                // The comparison adds 1 in about one case of three, which makes version 2, a
                // changed document.
                after.push_back({doc({"c", pool[i]}), true, {{"v", 1 + int(rng.bounded(3) == 0)}}});
            }
            if (rng.bounded(2)) {
                std::shuffle(after.begin(), after.end(), rng);
            } else {
                // Mostly in order: move a few.
                for (int k = 0; k < 2 && after.size() > 1; ++k)
                    std::swap(after[rng.bounded(int(after.size()))], after[rng.bounded(int(after.size()))]);
            }
            const auto changes = changesBetween(before, after);
            checkChanges(before, after, changes);
            // A failed check returns only from checkChanges(), so the loop must stop itself or it
            // would go on through the remaining rounds.
            if (QTest::currentTestFailed()) {
                qWarning("round %d: %s", round, qPrintable(describe(changes)));
                return;
            }
        }
    }
};

QTEST_GUILESS_MAIN(StoreChangesTest)
#include "tst_store_changes.moc"
