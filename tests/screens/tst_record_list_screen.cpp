// The shared record list applies a listen's deliveries change by change; its
// rows must always be what a screen that reads the whole list shows. Walked
// on the Shepherding Log (newest first) and Follow Ups (earliest due first)
// with a real store: adds, edits that move a row, deletes, a day stored as
// text (the store orders it apart from the timestamps) and an active search.
#include "pastoral_fixture.h"

#include "common/dates.h"
#include "platform/store/value.h"
#include "screens/followups/followups_screen.h"
#include "screens/shepherding_log/shepherding_log_screen.h"

#include <QAbstractItemModelTester>
#include <QStandardPaths>

#include <functional>

using namespace corvane;
using namespace corvane::test;

namespace {

QVariant day(int d) { return value::fromTimestamp({dates::startOfDayMicros(QDate(2026, 12, d))}); }

template<typename Screen>
QStringList names(Screen &s)
{
    const int role = s.items()->roleNames().key("name");
    QStringList out;
    for (int i = 0; i < s.items()->rowCount(); ++i)
        out << s.items()->data(s.items()->index(i), role).toString();
    return out;
}

template<typename Screen>
std::unique_ptr<Screen> openScreen(PastoralHarness &h, const QString &search = {})
{
    auto s = std::make_unique<Screen>();
    s->start(h.app);
    s->setSearchText(search);
    if (!QTest::qWaitFor([&] { return s->bodyState() != Screen::BodyState::Loading; }, 5000))
        QTest::qFail("the list did not load", __FILE__, __LINE__);
    return s;
}

struct Step {
    const char *what;
    std::function<void(PastoralHarness &, const CollectionRef &, const QString &dayKey)> run;
};

// Each step changes the store; the live screen must then list what a screen
// opened afresh lists (with the same search).
template<typename Screen>
void walk(CollectionRef (*collectionOf)(const QString &), const QString &dayKey, const QString &search)
{
    PastoralHarness h;
    const CollectionRef col = collectionOf(h.uid);
    const auto put = [&](const QString &id, const QString &name, const QVariant &when) {
        h.write(col.doc(id), {{"id", id}, {"name", name}, {"note", "note of " + name}, {dayKey, when}});
    };
    put("a", "Ann", day(1));
    put("b", "Bo", day(5));
    put("c", "Cy", day(9));
    auto live = openScreen<Screen>(h, search);
    QAbstractItemModelTester tester(live->items(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    const QList<Step> steps{
        {"an added row", [&](auto &, auto &, auto &) { put("d", "Dee", day(7)); }},
        {"a row whose day moves it", [&](auto &, auto &, auto &) { put("a", "Ann", day(12)); }},
        {"a row changed in place", [&](auto &, auto &, auto &) { put("b", "Bo Ray", day(5)); }},
        {"a removed row", [&](PastoralHarness &hh, const CollectionRef &c, auto &) { await(hh.store()->remove(c.doc("c"))); }},
        {"an added match of the search", [&](auto &, auto &, auto &) { put("e", "Anna", day(3)); }},
        {"a day stored as text", [&](auto &, auto &, auto &) { put("f", "Fay", "2026-12-04"); }},
        {"a row added after it", [&](auto &, auto &, auto &) { put("g", "Ann Gee", day(2)); }},
        {"every row removed", [&](PastoralHarness &hh, const CollectionRef &c, auto &) {
             for (const char *id : {"a", "b", "d", "e", "f", "g"})
                 await(hh.store()->remove(c.doc(QString::fromLatin1(id))));
         }},
    };
    for (const Step &step : steps) {
        step.run(h, col, dayKey);
        auto fresh = openScreen<Screen>(h, search);
        const QStringList expected = names(*fresh);
        QVERIFY2(QTest::qWaitFor([&] { return names(*live) == expected; }, 5000),
                 qPrintable(QStringLiteral("%1: %2 after %3").arg(names(*live).join(", "), expected.join(", "), step.what)));
        QVERIFY2(live->bodyState() == fresh->bodyState(), step.what);
    }
}

} // namespace

class TestRecordListScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void liveRowsEqualAFreshRead_data()
    {
        QTest::addColumn<QString>("search");
        QTest::newRow("whole list") << QString();
        QTest::newRow("searching") << QStringLiteral(" ANN");
    }

    void liveRowsEqualAFreshRead()
    {
        QFETCH(QString, search);
        walk<ShepherdingLogScreenState>(shepherding::logEntriesOf, QStringLiteral("when"), search);
        if (QTest::currentTestFailed())
            return;
        walk<FollowUpsScreenState>(followups::followUpsOf, QStringLiteral("dueDate"), search);
    }
};

QTEST_MAIN(TestRecordListScreen)
#include "tst_record_list_screen.moc"
