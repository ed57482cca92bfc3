/*
 * Holds the test cases that a DocumentStore must pass, whichever implementation the factory makes.
 * Qt Test calls init before and cleanup after each case and each data row, so every one starts
 * with a new directory and store. The cases build their paths with doc and collection, which
 * depend on the root that init sets. Writes and reads are awaited one by one, and refused calls
 * are compared by error code. The listener cases collect deliveries in local lists and turn the
 * event loop until the expected ones have come.
 */
#include "support/store_contract.h"

#include "support/test_support.h"

#include "platform/store/query_changes.h"

#include <algorithm>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QPoint>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <cmath>
#include <limits>

namespace corvane::test {
namespace {

// Where the cases write: the store's top level, or below the root a run was
// given (a server's rules allow a user their own tree only). The cases name
// their paths with these two, which put the root in front.
QStringList g_root;
// With the root {"users", "u1"}, doc({"c", "d"}) names users/u1/c/d; with an empty root it names
// c/d.
DocumentRef doc(QStringList segments) { return DocumentRef(g_root + segments); }
CollectionRef collection(QStringList segments) { return CollectionRef(g_root + segments); }

// Drops the snapshot, so that a query becomes a Task<void> like the writes given to failureCode.
// The query is taken by value because a coroutine can outlive a temporary argument; the store must
// outlive the task.
QCoro::Task<void> queryOnly(DocumentStore *store, Query query) { co_await store->query(std::move(query)); }

// Keeps the order of the snapshot, so comparing the result checks the sorting as well.
QStringList ids(const QuerySnapshot &snap)
{
    QStringList out;
    for (const auto &d : snap.docs)
        out << d.id();
    return out;
}

} // namespace

void StoreContract::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    g_root = m_root ? m_root() : QStringList();
    // A document path has an even number of segments. An odd root would shift every path below it:
    // {"users"} in front of {"c", "d"} makes three segments, which is a collection.
    QVERIFY2(g_root.size() % 2 == 0, "the root is a document's path");
    m_store = m_factory(m_dir->path());
    QVERIFY(m_store);
}

void StoreContract::cleanup()
{
    // The store goes first, so its directory is not deleted while the store still exists.
    m_store.reset();
    m_dir.reset();
}

void StoreContract::missingDocumentHasNoData()
{
    // Reading a missing document is no error: the snapshot says so and still carries the id that
    // was asked for.
    const auto snap = await(m_store->get(doc({"users", "nobody"})));
    QVERIFY(!snap.exists);
    QVERIFY(snap.data.isEmpty());
    QCOMPARE(snap.id(), QStringLiteral("nobody"));
}

void StoreContract::valuesRoundTripWithTheirKinds()
{
    // Ends in 456 microseconds, so a store that keeps only milliseconds fails the comparison
    // below.
    const Timestamp ts{1717171717123456};
    // The values sit at the edges of their kinds. The largest 64-bit integer does not survive a
    // trip through a double, and the text mixes characters of one, two, three and four UTF-8
    // bytes.
    const QVariantMap data{
        {"null", QVariant()},
        {"t", true},
        {"f", false},
        {"intMax", std::numeric_limits<qint64>::max()},
        {"intMin", std::numeric_limits<qint64>::min()},
        {"smallInt", 7},
        {"double", 0.1},
        {"wholeDouble", 2.0},
        {"text", QStringLiteral("Grace “church” – café 😀")},
        {"empty", QString("")},
        {"when", QVariant::fromValue(ts)},
        {"list", QVariantList{1, "two", QVariantMap{{"three", 3.5}}}},
        {"map", QVariantMap{{"inner", QVariantMap{{"deep", "yes"}}}}},
    };
    await(m_store->set(doc({"c", "d"}), data));
    const auto snap = await(m_store->get(doc({"c", "d"})));
    QVERIFY(snap.exists);
    const QVariantMap &got = snap.data;
    QCOMPARE(got.size(), data.size());
    // contains() is needed, because [] on a constant map gives a null value for a missing key too.
    QVERIFY(got.contains("null") && value::isNull(got["null"]));
    QCOMPARE(got["t"].metaType().id(), int(QMetaType::Bool));
    QCOMPARE(got["intMax"].toLongLong(), std::numeric_limits<qint64>::max());
    QCOMPARE(got["intMin"].toLongLong(), std::numeric_limits<qint64>::min());
    // Written as an int, read back as a 64-bit integer: integers of either width come back as the
    // same kind.
    QCOMPARE(got["smallInt"].metaType().id(), int(QMetaType::LongLong));
    QCOMPARE(got["smallInt"].toLongLong(), 7);
    QCOMPARE(got["double"].metaType().id(), int(QMetaType::Double));
    QCOMPARE(got["double"].toDouble(), 0.1);
    // A whole-numbered double stays a double.
    QCOMPARE(got["wholeDouble"].metaType().id(), int(QMetaType::Double));
    QCOMPARE(got["text"].toString(), data["text"].toString());
    // An empty string must not turn into a null.
    QCOMPARE(got["empty"].metaType().id(), int(QMetaType::QString));
    QVERIFY(value::isTimestamp(got["when"]));
    QCOMPARE(value::timestamp(got["when"])->micros, ts.micros);
    const QVariantList list = got["list"].toList();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[1].toString(), QStringLiteral("two"));
    QCOMPARE(list[2].toMap()["three"].toDouble(), 3.5);
    QCOMPARE(got["map"].toMap()["inner"].toMap()["deep"].toString(), QStringLiteral("yes"));

    // A QDateTime is accepted as a timestamp.
    const QDateTime local(QDate(2024, 3, 5), QTime(9, 30));
    await(m_store->set(doc({"c", "dt"}), {{"at", local}}));
    const auto dt = await(m_store->get(doc({"c", "dt"})));
    // QDateTime compares moments, so the value read back need not be in the same time zone.
    QCOMPARE(value::timestamp(dt.data["at"])->toDateTime(), local);
}

void StoreContract::setReplacesTheWholeDocument()
{
    await(m_store->set(doc({"c", "d"}), {{"a", 1}, {"b", 2}}));
    await(m_store->set(doc({"c", "d"}), {{"c", 3}}));
    const auto snap = await(m_store->get(doc({"c", "d"})));
    // Fields a and b are gone because a plain set does not merge.
    QCOMPARE(snap.data, (QVariantMap{{"c", qint64(3)}}));
}

void StoreContract::setWithMergeMergesDeeply()
{
    const auto ref = doc({"users", "u1"});
    // Creates a missing document.
    await(m_store->setMerge(ref, {{"name", "Ann"}, {"prefs", QVariantMap{{"a", 1}, {"b", QVariantMap{{"x", 1}, {"y", 2}}}}}}));
    // Inside prefs, b goes from {x: 1, y: 2} to {x: 1, z: 3}: x is not named and stays, y is
    // deleted and z is added. The untouched a stays beside the new c.
    await(m_store->setMerge(ref, {
                                     {"email", "ann@example.org"},
                                     {"name", QVariant()}, // a null overwrites
                                     {"prefs", QVariantMap{{"b", QVariantMap{{"y", deleteField()}, {"z", 3}}}, {"c", 4}}},
                                 }));
    // Deleting the field "gone", which was never there, is not an error.
    await(m_store->setMerge(ref, {{"gone", deleteField()}, {"email", deleteField()}}));
    const auto snap = await(m_store->get(ref));
    QVERIFY(snap.exists);
    // A null written by a merge is a stored field, unlike a deleted one, so presence and value are
    // both checked.
    QVERIFY(snap.data.contains("name") && value::isNull(snap.data["name"]));
    QVERIFY(!snap.data.contains("email"));
    QVERIFY(!snap.data.contains("gone"));
    const QVariantMap prefs = snap.data["prefs"].toMap();
    QCOMPARE(prefs["a"].toLongLong(), 1);
    QCOMPARE(prefs["c"].toLongLong(), 4);
    QCOMPARE(prefs["b"].toMap(), (QVariantMap{{"x", qint64(1)}, {"z", qint64(3)}}));

    // A map replaces a non-map value whole.
    await(m_store->setMerge(ref, {{"name", QVariantMap{{"first", "Ann"}}}}));
    QCOMPARE(await(m_store->get(ref)).data["name"].toMap(), (QVariantMap{{"first", "Ann"}}));
}

void StoreContract::updateChangesNamedFieldsOfExistingDocumentsOnly()
{
    const auto ref = doc({"churches", "grace", "prayer_requests", "r1"});
    // A failed update must not create the document either, which the next line checks.
    QCOMPARE(failureCode(m_store->update(ref, {{"answered", true}})), QStringLiteral("not-found"));
    QVERIFY(!await(m_store->get(ref)).exists);

    await(m_store->set(ref, {{"text", "Healing"}, {"answered", false}, {"meta", QVariantMap{{"a", 1}, {"b", 2}}}}));
    // One call with a plain value, a map and a deletion. The fields it does not name would stay as
    // they are.
    await(m_store->update(ref, {{"answered", true}, {"meta", QVariantMap{{"c", 3}}}, {"text", deleteField()}}));
    const auto snap = await(m_store->get(ref));
    QCOMPARE(snap.data["answered"].toBool(), true);
    QVERIFY(!snap.data.contains("text"));
    // update replaces a named map field whole; it does not merge into it.
    QCOMPARE(snap.data["meta"].toMap(), (QVariantMap{{"c", qint64(3)}}));
}

void StoreContract::createRefusesAnExistingDocument()
{
    const auto ref = doc({"churches", "grace"});
    await(m_store->create(ref, {{"name", "Grace"}}));
    // The refusal must also leave the first document's data alone, as the read after it shows.
    QCOMPARE(failureCode(m_store->create(ref, {{"name", "Other"}})), QStringLiteral("already-exists"));
    QCOMPARE(await(m_store->get(ref)).data["name"].toString(), QStringLiteral("Grace"));
}

void StoreContract::removeDeletesAndToleratesMissing()
{
    const auto ref = doc({"c", "d"});
    await(m_store->set(ref, {{"a", 1}}));
    await(m_store->remove(ref));
    QVERIFY(!await(m_store->get(ref)).exists);
    // Removing the same document again succeeds, so callers need not check first.
    await(m_store->remove(ref));
    QVERIFY(!await(m_store->get(ref)).exists);
}

void StoreContract::addGeneratesTwentyCharacterIds()
{
    const auto coll = collection({"churches", "grace", "prayer_requests"});
    // Anchored at both ends, so longer ids and ids with other characters fail.
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{20}$"));
    QSet<QString> seen;
    for (int i = 0; i < 20; ++i) {
        const DocumentRef ref = await(m_store->add(coll, {{"n", i}}));
        QVERIFY2(shape.match(ref.id()).hasMatch(), qPrintable(ref.id()));
        QCOMPARE(ref.parent(), coll);
        seen.insert(ref.id());
    }
    // A set drops duplicates, so a size of 20 means that no id came twice. The query then shows
    // that each add stored a document of its own.
    QCOMPARE(seen.size(), 20);
    QCOMPARE(await(m_store->query(Query(coll))).size(), size_t(20));
}

void StoreContract::serverTimestampBecomesTheCommitTime()
{
    // Milliseconds times 1000 give microseconds. Five seconds of leeway on either side allow for a
    // store whose clock differs from this machine's.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000 - 5'000'000;
    const auto ref = doc({"users", "u1"});
    await(m_store->set(ref, {{"createdAt", serverTimestamp()}, {"nested", QVariantMap{{"at", serverTimestamp()}}}}));
    await(m_store->setMerge(ref, {{"updatedAt", serverTimestamp()}}));
    const DocumentRef added = await(m_store->add(collection({"log"}), {{"at", serverTimestamp()}}));
    WriteBatch batch;
    batch.set(doc({"log", "b"}), {{"at", serverTimestamp()}});
    await(m_store->commit(batch));
    const qint64 after = QDateTime::currentMSecsSinceEpoch() * 1000 + 5'000'000;

    const auto snap = await(m_store->get(ref));
    // One stamp from each way of writing: a set at top level and inside a map, a merge, an add and
    // a batch.
    const QVariant stamps[] = {snap.data["createdAt"], snap.data["nested"].toMap()["at"], snap.data["updatedAt"],
                               await(m_store->get(added)).data["at"], await(m_store->get(doc({"log", "b"}))).data["at"]};
    for (const QVariant &v : stamps) {
        QVERIFY(value::isTimestamp(v));
        QVERIFY(value::timestamp(v)->micros >= before);
        QVERIFY(value::timestamp(v)->micros <= after);
    }
    // The merge was committed after the set, so its stamp may be equal or later but not earlier.
    QVERIFY(value::timestamp(snap.data["updatedAt"])->micros >= value::timestamp(snap.data["createdAt"])->micros);
}

void StoreContract::invalidWritesAreRefused_data()
{
    QTest::addColumn<QStringList>("path");
    QTest::addColumn<QVariantMap>("data");
    QTest::addColumn<bool>("merge");
    // Valid data for the rows that test a path, so that only the path can be the reason for the
    // refusal.
    const QVariantMap ok{{"a", 1}};
    QTest::newRow("empty segment") << QStringList{"churches", ""} << ok << false;
    QTest::newRow("slash in id") << QStringList{"churches", "a/b"} << ok << false;
    // A single segment that, joined with slashes, would read as the valid path
    // users/u/settings/app. It must be refused, not written there.
    QTest::newRow("slash splits nothing") << QStringList{"users", "u/settings/app"} << ok << true;
    // One segment names a collection, which cannot hold fields itself.
    QTest::newRow("collection path") << QStringList{"churches"} << ok << false;
    QTest::newRow("NaN") << QStringList{"c", "d"} << QVariantMap{{"x", std::nan("")}} << false;
    // The bad value sits one level down and goes in by merge, so the check has to look inside maps
    // on that way too.
    QTest::newRow("NaN nested") << QStringList{"c", "d"} << QVariantMap{{"m", QVariantMap{{"x", std::nan("")}}}} << true;
    QTest::newRow("unknown kind") << QStringList{"c", "d"} << QVariantMap{{"p", QPoint(1, 2)}} << false;
    QTest::newRow("bytes") << QStringList{"c", "d"} << QVariantMap{{"b", QByteArray("x")}} << false;
    QTest::newRow("empty field name") << QStringList{"c", "d"} << QVariantMap{{"", 1}} << true;
    // A deletion marker has a meaning only where old fields are kept, and a plain set replaces the
    // whole document.
    QTest::newRow("delete in plain set") << QStringList{"c", "d"} << QVariantMap{{"a", deleteField()}} << false;
    QTest::newRow("marker in array") << QStringList{"c", "d"} << QVariantMap{{"a", QVariantList{serverTimestamp()}}} << true;
    QTest::newRow("array in array") << QStringList{"c", "d"} << QVariantMap{{"a", QVariantList{QVariantList{1}}}} << false;
    // Limits a database keeps its index and memory within.
    QTest::newRow("id over 1500 bytes") << QStringList{"c", QString(751, u'é')} << ok << false;
    // Each id is below 1500 bytes; only the path as a whole is too long.
    QTest::newRow("path over 2048 bytes") << QStringList{"c", QString(1000, u'a'), "d", QString(1100, u'b')} << ok << true;
    QVariantList longList;
    // 20001 entries, one more than allowed. The same count is used for an array, a nested map and
    // the document's own fields.
    for (int i = 0; i < 20001; ++i)
        longList.append(i);
    QTest::newRow("array over 20000 entries") << QStringList{"c", "d"} << QVariantMap{{"a", longList}} << false;
    QVariantMap bigMap;
    for (int i = 0; i < 20001; ++i)
        bigMap.insert(QString::number(i), i);
    QTest::newRow("map over 20000 entries") << QStringList{"c", "d"} << QVariantMap{{"m", bigMap}} << true;
    QTest::newRow("over 20000 fields") << QStringList{"c", "d"} << bigMap << false;
}

void StoreContract::idsUpToTheLimitAreKeptAndLongerOnesRefusedClearly()
{
    // 1500 bytes of UTF-8 (two bytes each): kept, read and listed.
    const QString longest(750, u'é');
    await(m_store->set(doc({"ids", longest}), {{"n", 1}}));
    QCOMPARE(await(m_store->get(doc({"ids", longest}))).data.value("n"), QVariant(qint64(1)));
    const QuerySnapshot all = await(m_store->query(Query(collection({"ids"}))));
    QCOMPARE(ids(all), QStringList{longest});

    // Caught by hand, because the message is checked as well as the code.
    try {
        // 1500 bytes plus one, though only 751 characters: the limit counts UTF-8 bytes.
        await(m_store->set(doc({"ids", longest + u'x'}), {{"n", 2}}));
        QFAIL("an id of 1501 bytes was stored");
    } catch (const Error &e) {
        QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
        QVERIFY2(e.message().contains("at most 1500 bytes"), qPrintable(e.message()));
    }
}

void StoreContract::queriesBeyondTheLimitsAreRefused()
{
    QVariantList longList;
    for (int i = 0; i < 20001; ++i)
        longList.append(i);
    Query manyFilters(collection({"q"}));
    // where() returns a new query, so the result is assigned back. This makes 101 filters, on the
    // fields f0 to f100.
    for (int i = 0; i < 101; ++i)
        manyFilters = manyFilters.where(QStringLiteral("f%1").arg(i), i);
    QCOMPARE(failureCode(queryOnly(m_store.get(), Query(collection({"q"})).where("a", longList))),
             QStringLiteral("invalid-argument"));
    QCOMPARE(failureCode(queryOnly(m_store.get(), manyFilters)), QStringLiteral("invalid-argument"));
}

void StoreContract::invalidWritesAreRefused()
{
    QFETCH(QStringList, path);
    QFETCH(QVariantMap, data);
    QFETCH(bool, merge);
    const DocumentRef ref = doc(path);
    // The merge column decides which call gets the bad input, so both ways of writing are covered
    // by the rows.
    const QString code = merge ? failureCode(m_store->setMerge(ref, data)) : failureCode(m_store->set(ref, data));
    QCOMPARE(code, QStringLiteral("invalid-argument"));
    // Nothing was written anywhere.
    QCOMPARE(await(m_store->query(Query(collection({"c"})))).size(), size_t(0));
    // Each row's path starts with c, churches or users, so a document stored directly in one of
    // these would show up here.
    QCOMPARE(await(m_store->query(Query(collection({"churches"})))).size(), size_t(0));
    QCOMPARE(await(m_store->query(Query(collection({"users"})))).size(), size_t(0));
}

void StoreContract::queriesFilterAndOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    // The name column is matched by the chain of conditions in the test function. A new row needs
    // a branch there, or its query runs without filter and order.
    QTest::newRow("no order: by id") << "none" << QStringList{"a", "b", "c", "d", "e", "f"};
    QTest::newRow("equal string") << "visibility=team" << QStringList{"a", "c"};
    QTest::newRow("equal bool") << "completed=false" << QStringList{"b", "d"};
    // b holds 2.0 and c holds 2, and both match; f holds the string "2" and does not.
    QTest::newRow("equal number int matches double") << "n=2" << QStringList{"b", "c"};
    QTest::newRow("equal is kind-strict") << "n='2'" << QStringList{"f"};
    QTest::newRow("ge timestamp") << "when>=t2" << QStringList{"b", "c", "d"};
    // A range stays within the kind of its bound. The "2" of f is left out, although strings sort
    // after numbers.
    QTest::newRow("ge number ignores strings") << "n>=2" << QStringList{"b", "c", "d"};
    // e has no name and f has a null one. They count as equal and come first, in the order of
    // their ids, as do the two Bobs b and c.
    QTest::newRow("order asc, missing as null first, ties by id") << "order name" << QStringList{"e", "f", "a", "b", "c", "d"};
    // The exact reverse of the row above: the direction applies to the ids that break ties as
    // well.
    QTest::newRow("order desc, ties by id desc") << "order name desc" << QStringList{"d", "c", "b", "a", "f", "e"};
    QTest::newRow("filter and order desc") << "when>=t1 order when desc" << QStringList{"d", "c", "b", "a"};
    QTest::newRow("two equalities") << "visibility=team completed=true" << QStringList{"a", "c"};
}

void StoreContract::queriesFilterAndOrder()
{
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    const auto coll = collection({"q"});
    // 86'400'000'000 microseconds are one day, so t(1) to t(4) are one day apart.
    const auto t = [](int day) { return QVariant::fromValue(Timestamp{qint64(day) * 86'400'000'000}); };
    WriteBatch b;
    b.set(coll.doc("a"), {{"name", "Ann"}, {"visibility", "team"}, {"completed", true}, {"n", 1}, {"when", t(1)}});
    b.set(coll.doc("b"), {{"name", "Bob"}, {"visibility", "private"}, {"completed", false}, {"n", 2.0}, {"when", t(2)}});
    b.set(coll.doc("c"), {{"name", "Bob"}, {"visibility", "team"}, {"completed", true}, {"n", 2}, {"when", t(3)}});
    b.set(coll.doc("d"), {{"name", "Cy"}, {"visibility", "private"}, {"completed", false}, {"n", 9.5}, {"when", t(4)}});
    b.set(coll.doc("e"), {{"visibility", "x"}});
    b.set(coll.doc("f"), {{"name", QVariant()}, {"n", "2"}});
    await(m_store->commit(b));

    // The name "none" meets no branch below, so this query runs as it is and comes back ordered by
    // id.
    Query q(coll);
    if (name == "visibility=team")
        q = q.where("visibility", "team");
    else if (name == "completed=false")
        q = q.where("completed", false);
    else if (name == "n=2")
        q = q.where("n", 2);
    else if (name == "n='2'")
        q = q.where("n", "2");
    else if (name == "when>=t2")
        q = q.whereGreaterOrEqual("when", t(2));
    else if (name == "n>=2")
        q = q.whereGreaterOrEqual("n", 2);
    else if (name == "order name")
        q = q.orderBy("name");
    else if (name == "order name desc")
        q = q.orderBy("name", true);
    else if (name == "when>=t1 order when desc")
        q = q.whereGreaterOrEqual("when", t(1)).orderBy("when", true);
    else if (name == "visibility=team completed=true")
        q = q.where("visibility", "team").where("completed", true);
    QCOMPARE(ids(await(m_store->query(q))), expected);
}

void StoreContract::mixedKindsOrderByKindThenValue()
{
    // The ids tell what each document holds. Sorted by id they would come in another order, so a
    // store that ignores orderBy fails.
    const auto coll = collection({"mixed"});
    WriteBatch b;
    b.set(coll.doc("map"), {{"v", QVariantMap{{"a", 1}}}});
    b.set(coll.doc("arr"), {{"v", QVariantList{1}}});
    // In UTF-16 this character begins with the surrogate D83D, which is below FFFD. Comparing
    // UTF-16 units would put it before the next string, while code points or UTF-8 bytes put it
    // after.
    b.set(coll.doc("str-astral"), {{"v", QStringLiteral("\U0001F600")}}); // above U+FFFF
    b.set(coll.doc("str-bmp-high"), {{"v", QStringLiteral("\uFFFD")}});
    b.set(coll.doc("str-a"), {{"v", "a"}});
    // "B" is 0x42 and "a" is 0x61, so it comes first: strings are not compared by locale or
    // without case.
    b.set(coll.doc("str-B"), {{"v", "B"}});
    b.set(coll.doc("ts"), {{"v", QVariant::fromValue(Timestamp{5})}});
    // Integers and doubles share one scale: -3, then 1.5, then 1e300.
    b.set(coll.doc("num-big"), {{"v", 1e300}});
    b.set(coll.doc("num-neg"), {{"v", -3}});
    b.set(coll.doc("num-half"), {{"v", 1.5}});
    b.set(coll.doc("bool-t"), {{"v", true}});
    b.set(coll.doc("bool-f"), {{"v", false}});
    b.set(coll.doc("null"), {{"v", QVariant()}});
    await(m_store->commit(b));
    // The kinds in order are null, booleans, numbers, timestamps, strings, arrays and maps.
    const QStringList expected{"null", "bool-f", "bool-t", "num-neg", "num-half", "num-big", "ts",
                               "str-B", "str-a", "str-bmp-high", "str-astral", "arr", "map"};
    QCOMPARE(ids(await(m_store->query(Query(coll).orderBy("v")))), expected);
}

void StoreContract::batchIsAllOrNothing()
{
    await(m_store->set(doc({"c", "keep"}), {{"v", 1}}));
    // Two valid operations come before the failing one. Neither may remain: "new" must not appear
    // and "keep" must not vanish.
    WriteBatch b;
    b.set(doc({"c", "new"}), {{"v", 2}});
    b.remove(doc({"c", "keep"}));
    b.update(doc({"c", "missing"}), {{"v", 3}}); // fails: not found
    QCOMPARE(failureCode(m_store->commit(b)), QStringLiteral("not-found"));
    QVERIFY(!await(m_store->get(doc({"c", "new"}))).exists);
    QVERIFY(await(m_store->get(doc({"c", "keep"}))).exists);

    // The same for a batch that is refused for a bad path rather than for the state of the store.
    WriteBatch bad;
    bad.set(doc({"c", "new"}), {{"v", 2}});
    bad.set(doc({"c", ""}), {{"v", 2}});
    QCOMPARE(failureCode(m_store->commit(bad)), QStringLiteral("invalid-argument"));
    QVERIFY(!await(m_store->get(doc({"c", "new"}))).exists);
}

void StoreContract::batchOpsSeeEarlierOpsOfTheSameBatch()
{
    // Step by step the document is {a: 1}, then {a: 1, b: 2}, then {a: 1, b: 2, c: 3}. The update
    // finds a document that exists only within this batch; checked against the stored state alone
    // it would fail with not-found.
    WriteBatch b;
    b.set(doc({"c", "d"}), {{"a", 1}});
    b.set(doc({"c", "d"}), {{"b", 2}}, /*merge*/ true);
    b.update(doc({"c", "d"}), {{"c", 3}});
    // Set and then removed in one batch, so in the end there is no document.
    b.set(doc({"c", "gone"}), {{"a", 1}});
    b.remove(doc({"c", "gone"}));
    await(m_store->commit(b));
    QCOMPARE(await(m_store->get(doc({"c", "d"}))).data,
             (QVariantMap{{"a", qint64(1)}, {"b", qint64(2)}, {"c", qint64(3)}}));
    QVERIFY(!await(m_store->get(doc({"c", "gone"}))).exists);
}

void StoreContract::batchOfMoreThan500IsRefused()
{
    // Exactly 500 operations must pass, so the refusal below is known to start at 501.
    WriteBatch full;
    for (int i = 0; i < 500; ++i)
        full.set(doc({"people", QString::number(i)}), {{"i", i}});
    await(m_store->commit(full));
    QCOMPARE(await(m_store->query(Query(collection({"people"})))).size(), size_t(500));

    // Uses another collection, so that the 500 documents already stored do not hide a partial
    // write.
    WriteBatch over;
    for (int i = 0; i < 501; ++i)
        over.set(doc({"other", QString::number(i)}), {{"i", i}});
    QCOMPARE(failureCode(m_store->commit(over)), QStringLiteral("invalid-argument"));
    QCOMPARE(await(m_store->query(Query(collection({"other"})))).size(), size_t(0));
}

void StoreContract::documentListenDeliversCurrentThenChanges()
{
    const auto ref = doc({"users", "u1"});
    await(m_store->set(ref, {{"churchId", "grace"}}));
    // The context and the list are declared before the subscription, so they are destroyed after
    // it and the callback's reference stays valid.
    QObject context;
    QList<DocumentSnapshot> got;
    Subscription sub = m_store->listen(ref, &context, [&](const DocumentSnapshot &s) { got.append(s); });
    QCOMPARE(got.size(), 0); // never inside the call
    QVERIFY(spinUntil([&] { return got.size() == 1; }));
    QCOMPARE(got[0].data["churchId"].toString(), QStringLiteral("grace"));

    // Removes the only field. An empty document still exists, which is different from the removal
    // further down.
    await(m_store->setMerge(ref, {{"churchId", deleteField()}}));
    QVERIFY(spinUntil([&] { return got.size() == 2; }));
    QVERIFY(got[1].exists);
    QVERIFY(!got[1].data.contains("churchId"));

    // A write that changes nothing is not delivered; a write elsewhere neither.
    await(m_store->setMerge(ref, {}));
    await(m_store->set(doc({"users", "u2"}), {{"x", 1}}));
    await(m_store->remove(ref));
    // Deliveries come in order: the third is the removal only when the two
    // silent writes gave none, and a write after it is the fourth.
    QVERIFY(spinUntil([&] { return got.size() >= 3; }));
    QVERIFY(!got[2].exists);
    await(m_store->set(ref, {{"name", "Ann"}}));
    QVERIFY(spinUntil([&] { return got.size() >= 4; }));
    // Waiting accepts four or more, so the exact count is checked here.
    QCOMPARE(got.size(), 4);
    QVERIFY(got[3].exists);
}

void StoreContract::queryListenRedeliversOnlyWhenTheResultChanges()
{
    const auto coll = collection({"churches", "grace", "followups"});
    await(m_store->set(coll.doc("a"), {{"completed", false}, {"dueDate", 2}}));
    QObject context;
    QList<QStringList> got;
    Subscription sub = m_store->listen(Query(coll).where("completed", false).orderBy("dueDate"), &context,
                                       [&](const QuerySnapshot &s) { got.append(ids(s)); });
    QVERIFY(spinUntil([&] { return got.size() == 1; }));
    QCOMPARE(got[0], QStringList{"a"});

    // b is due at 1 and a at 2, so the new document comes first in the result.
    await(m_store->set(coll.doc("b"), {{"completed", false}, {"dueDate", 1}}));
    QVERIFY(spinUntil([&] { return got.size() == 2; }));
    QCOMPARE(got[1], (QStringList{"b", "a"}));

    // Outside the filter, or in another collection: no delivery.
    await(m_store->set(coll.doc("c"), {{"completed", true}, {"dueDate", 0}}));
    await(m_store->set(doc({"churches", "other", "followups", "z"}), {{"completed", false}}));

    // A change of a matching document's data is delivered with the whole
    // result. Deliveries come in order, so it is the third one only when the
    // two writes above gave none.
    await(m_store->setMerge(coll.doc("a"), {{"dueDate", 0}}));
    // a is now due at 0, before b at 1, which turns the order round. Waiting for this result and
    // then checking the count exposes an extra delivery in between.
    QVERIFY(spinUntil([&] { return got.size() >= 3 && got.last() == QStringList({"a", "b"}); }));
    QCOMPARE(got.size(), 3);
    QCOMPARE(got[2], (QStringList{"a", "b"}));
}

void StoreContract::listenStopsWhenCancelledOrContextDies()
{
    const auto coll = collection({"c"});
    int cancelledCount = 0, orphanCount = 0;
    QObject keeper;
    // Held by pointer, so that the case can destroy it while its subscription is still there.
    auto context = std::make_unique<QObject>();
    Subscription cancelled = m_store->listen(Query(coll), &keeper, [&](const QuerySnapshot &) { ++cancelledCount; });
    Subscription orphan = m_store->listen(Query(coll), context.get(), [&](const QuerySnapshot &) { ++orphanCount; });
    // A listen that stays: once it has the last write, the others would have
    // had it too.
    size_t probeSize = 0;
    // The collection starts empty, so a size of 0 cannot tell whether the first delivery has come.
    bool probed = false;
    Subscription probe = m_store->listen(Query(coll), &keeper, [&](const QuerySnapshot &s) {
        probed = true;
        probeSize = s.size();
    });
    // All three must have had their first delivery, or the counts of 1 at the end would prove
    // nothing.
    QVERIFY(spinUntil([&] { return cancelledCount == 1 && orphanCount == 1 && probed; }));

    // Start a write and let its deliveries reach the event queue without
    // processing them; cancelling now must drop what is already queued.
    auto write = m_store->set(coll.doc("a"), {{"v", 1}});
    // msleep() runs no events on this thread, so what arrives during the sleep stays in the queue.
    QThread::msleep(200);
    // Two ways to end a listen are tried at once: an explicit cancel here and the death of the
    // context on the next line.
    cancelled.cancel();
    context.reset();
    await(std::move(write));
    await(m_store->set(coll.doc("b"), {{"v", 2}}));
    // Both documents have reached the probe, so the other two would have had time to receive them.
    QVERIFY(spinUntil([&] { return probeSize == 2; }));
    QCOMPARE(cancelledCount, 1);
    QCOMPARE(orphanCount, 1);
}

void StoreContract::burstOfCommitsIsDeliveredCoalesced()
{
    const auto coll = collection({"churches", "grace", "people"});
    const Query q = Query(coll).orderBy("n");
    QObject context;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> at; // when each delivery arrived
    QuerySnapshot last;
    // Notes the time before copying the snapshot, so the copy does not count towards the gap
    // between deliveries.
    Subscription sub = m_store->listen(q, &context, [&](const QuerySnapshot &s) {
        at.push_back(clock.nsecsElapsed());
        last = s;
    });
    QVERIFY(spinUntil([&] { return at.size() == 1; }));

    // A burst as an import makes it: one commit after the other, each awaited.
    const qint64 start = clock.nsecsElapsed();
    for (int b = 0; b < 30; ++b) {
        WriteBatch batch;
        // 30 batches of 20 make 600 documents. Batch 2, entry 5 gives number 45 and the id p0045;
        // with n equal to the number, p0000 is first in the result.
        for (int i = 0; i < 20; ++i)
            batch.set(coll.doc(QStringLiteral("p%1").arg(b * 20 + i, 4, 10, QLatin1Char('0'))), {{"n", b * 20 + i}});
        await(m_store->commit(batch));
    }
    const qint64 burst = clock.nsecsElapsed() - start;
    // The last state always arrives.
    QVERIFY(spinUntil([&] { return last.size() == 600; }));
    // The result must be whole, not just of the right size, so it is compared with a fresh query.
    QCOMPARE(last, await(m_store->query(q)));
    // Never two deliveries within one frame interval (16 ms).
    for (size_t i = 1; i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= 15'500'000,
                 qPrintable(QStringLiteral("deliveries %1 and %2 were %3 ms apart")
                                .arg(i - 1)
                                .arg(i)
                                .arg(double(at[i] - at[i - 1]) / 1e6)));
    // The first delivery is left out of the count. A burst of 320 ms has room for 20 intervals,
    // and two more are allowed for the edges, so 22 pass.
    QVERIFY2(at.size() - 1 <= size_t(burst / 16'000'000 + 2),
             qPrintable(QStringLiteral("%1 deliveries for a %2 ms burst").arg(at.size() - 1).arg(burst / 1e6)));

    // Commits that all land while the listener's thread is busy give at most
    // one delivery in its next turn, and one with the last state in the end.
    // How long ten commits take to land depends on the store and the machine
    // (a server applies one connection's commits one after the other): it is
    // measured first, and the thread then stays busy three times as long.
    const qint64 measureStart = clock.nsecsElapsed();
    {
        std::vector<QCoro::Task<void>> first;
        // Writes -10 to -1, apart from the 0 to 9 used later. A missing v reads as 0, so waiting
        // for -1 cannot succeed too early.
        for (int i = 0; i < 10; ++i)
            first.push_back(m_store->setMerge(coll.doc("p0000"), {{"v", -10 + i}}));
        for (auto &w : first)
            await(std::move(w));
        QVERIFY(spinUntil([&] { return !last.docs.empty() && last.docs[0].data.value("v").toInt() == -1; }));
    }
    // Nanoseconds to milliseconds, times three. If the ten commits took 200 ms the thread stays
    // busy for 600; if they took 50, the floor of 300 applies.
    const qint64 busyMs = std::max<qint64>(300, 3 * (clock.nsecsElapsed() - measureStart) / 1'000'000);
    // Several frame intervals, so that a delivery still on its way arrives before the count is
    // taken.
    spin(60);
    const size_t before = at.size();
    std::vector<QCoro::Task<void>> writes;
    // All ten are started before one is awaited, so they can land while the thread sleeps.
    for (int i = 0; i < 10; ++i)
        writes.push_back(m_store->setMerge(coll.doc("p0000"), {{"v", i}}));
    QThread::msleep(busyMs);
    const qint64 busyEnd = clock.nsecsElapsed();
    // A single turn of the event loop, to see how much had been queued during the sleep.
    QCoreApplication::processEvents();
    QVERIFY(at.size() - before <= 1);
    for (auto &w : writes)
        await(std::move(w));
    QVERIFY(spinUntil([&] { return !last.docs.empty() && last.docs[0].data.value("v").toInt() == 9; }));
    const qint64 lastStateAt = at.back();
    // Gives a surplus delivery time to arrive, so that the count below would include it.
    spin(60);
    // On a loaded machine some commits land only after the busy time: each
    // frame interval after it may then bring one delivery more, never two.
    const size_t allowed = 2 + size_t(std::max<qint64>(0, lastStateAt - busyEnd) / 16'000'000);
    // If the last state came 40 ms after the busy time, 40 / 16 gives 2 more, and 4 deliveries are
    // allowed.
    QVERIFY2(at.size() - before <= allowed,
             qPrintable(QStringLiteral("%1 deliveries, %2 allowed").arg(at.size() - before).arg(allowed)));
    // Starts at 1 or later, because each entry is compared with the one before it. The limit of
    // 15.5 ms leaves half a millisecond for inexact timing.
    for (size_t i = std::max<size_t>(before, 1); i < at.size(); ++i)
        QVERIFY2(at[i] - at[i - 1] >= 15'500'000,
                 qPrintable(QStringLiteral("deliveries %1 and %2 were %3 ms apart")
                                .arg(i - 1)
                                .arg(i)
                                .arg(double(at[i] - at[i - 1]) / 1e6)));
}

namespace {

// What a test expects of one change. An index of -1 means that the document is not in the list on
// that side.
struct Expected {
    DocumentChange::Type type;
    QString id;
    int oldIndex, newIndex;
};

// Turns both sides into lines of text such as "type id old>new", so that a failure prints readable
// lists and order and length are compared in one step.
void compareChanges(const std::vector<DocumentChange> &got, const std::vector<Expected> &want)
{
    QStringList g, w;
    for (const auto &c : got)
        g << QStringLiteral("%1 %2 %3>%4").arg(int(c.type)).arg(c.doc.id()).arg(c.oldIndex).arg(c.newIndex);
    for (const auto &c : want)
        w << QStringLiteral("%1 %2 %3>%4").arg(int(c.type)).arg(c.id).arg(c.oldIndex).arg(c.newIndex);
    // When this fails it normally returns from the helper only; the calling case is marked as
    // failed but runs on.
    QCOMPARE(g, w);
}

} // namespace

void StoreContract::queryListenCarriesTheChanges()
{
    using T = DocumentChange::Type;
    const auto coll = collection({"churches", "grace", "people"});
    WriteBatch seed;
    for (auto [id, n] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}})
        seed.set(coll.doc(id), {{"n", n}});
    await(m_store->commit(seed));

    QObject context;
    QList<QuerySnapshot> got;
    Subscription sub = m_store->listen(Query(coll).orderBy("n"), &context,
                                       [&](const QuerySnapshot &s) { got.append(s); });
    QVERIFY(spinUntil([&] { return got.size() == 1; }));
    // The first delivery: every document added, in order.
    compareChanges(got[0].changes, {{T::Added, "a", -1, 0}, {T::Added, "b", -1, 1}, {T::Added, "c", -1, 2},
                                    {T::Added, "d", -1, 3}});

    // One commit that removes, adds, changes a document in place and moves one.
    WriteBatch b;
    b.remove(coll.doc("b"));
    b.set(coll.doc("e"), {{"n", 2.5}});
    b.set(coll.doc("c"), {{"note", "changed"}}, /*merge*/ true); // stays third of four
    b.set(coll.doc("a"), {{"n", 5}}, /*merge*/ true);            // moves to the end
    await(m_store->commit(b));
    QVERIFY(spinUntil([&] { return got.size() == 2; }));
    // Each index counts in the list as the changes before it have left it. From a b c d, removing
    // b gives a c d, and adding e at 0 gives e a c d. There c is at 2 and stays, and a moves from
    // 1 to 3, which gives e c d a. So c is listed with 2, although it ends at 1.
    compareChanges(got[1].changes, {{T::Removed, "b", 1, -1}, {T::Added, "e", -1, 0}, {T::Modified, "c", 2, 2},
                                    {T::Modified, "a", 1, 3}});
    QCOMPARE(got[1].changes[2].doc.data.value("note").toString(), QStringLiteral("changed"));
    QCOMPARE(got[1].changes[0].doc.data.value("n").toLongLong(), 2); // the removed one as it was

    // Leaving the filter is a removal; a change outside it is no delivery.
    Subscription filtered;
    QList<QuerySnapshot> few;
    filtered = m_store->listen(Query(coll).whereGreaterOrEqual("n", 3).orderBy("n"), &context,
                               [&](const QuerySnapshot &s) { few.append(s); });
    QVERIFY(spinUntil([&] { return few.size() == 1; }));
    // The values are now c 3, d 4 and a 5; e with 2.5 is below the bound.
    QCOMPARE(ids(few[0]), (QStringList{"c", "d", "a"}));
    // d falls to 0 and leaves the filter. The write to e after it touches a document that was
    // never in the result.
    await(m_store->setMerge(coll.doc("d"), {{"n", 0}}));
    await(m_store->setMerge(coll.doc("e"), {{"note", "x"}}));
    QVERIFY(spinUntil([&] { return few.size() == 2; }));
    compareChanges(few[1].changes, {{T::Removed, "d", 1, -1}});
    // Waits a little longer, so that a wrong delivery for e would have arrived before the count.
    spin(60);
    QCOMPARE(few.size(), 2);

    // One-time queries carry no changes.
    QVERIFY(await(m_store->query(Query(coll))).changes.empty());
}

void StoreContract::changesAreSinceThePreviousDelivery()
{
    // Random commits, some in bursts; every delivery's changes, applied to
    // the previous delivery, give exactly its result.
    const auto coll = collection({"c"});
    const Query q = Query(coll).where("in", true).orderBy("k", /*descending*/ true);
    QObject context;
    // The documents of the previous delivery, which the next changes are applied to.
    std::vector<DocumentSnapshot> mirror;
    QuerySnapshot last;
    int deliveries = 0;
    // Checks in the callback write here instead of using QVERIFY, which would leave only the
    // callback. The text is examined once at the end and holds the latest fault.
    QString fault;
    Subscription sub = m_store->listen(q, &context, [&](const QuerySnapshot &s) {
        std::vector<DocumentSnapshot> next = mirror;
        // Only a first delivery of an empty result may come without changes.
        if (s.changes.empty() && (deliveries > 0 || !s.empty()))
            fault = QStringLiteral("delivery %1 has no changes").arg(deliveries);
        if (!storerules::applyChanges(next, s.changes) || next != s.docs)
            fault = QStringLiteral("delivery %1: the changes do not lead to the result").arg(deliveries);
        QHash<QString, DocumentSnapshot> previous;
        for (const DocumentSnapshot &d : mirror)
            previous.insert(d.id(), d);
        // A change marked Modified must differ from the document as last delivered. Listing an
        // equal one would make a view redraw for nothing.
        for (const DocumentChange &c : s.changes)
            if (c.type == DocumentChange::Type::Modified && previous.value(c.doc.id()) == c.doc)
                fault = QStringLiteral("delivery %1 lists %2 unchanged").arg(deliveries).arg(c.doc.id());
        // Taken from the result, not from the applied changes, so one bad delivery does not make
        // the later ones look bad too.
        mirror = s.docs;
        last = s;
        ++deliveries;
    });
    QVERIFY(spinUntil([&] { return deliveries == 1; }));

    // A fixed seed, so that each run makes the same sequence of operations.
    QRandomGenerator rng(17);
    for (int round = 0; round < 40; ++round) {
        WriteBatch b;
        const int ops = 1 + int(rng.bounded(12));
        for (int i = 0; i < ops; ++i) {
            // Only 30 ids for up to 12 operations a round, so documents are often hit again, even
            // within one batch.
            const auto ref = coll.doc(QStringLiteral("d%1").arg(rng.bounded(30)));
            switch (rng.bounded(4)) {
            case 0:
                b.remove(ref);
                break;
            case 1:
                // With three possible notes the merge often changes nothing. On a missing document
                // it creates one without "in", which stays outside the filter.
                b.set(ref, {{"note", int(rng.bounded(3))}}, /*merge*/ true);
                break;
            default:
                // Taken in two cases of four. "in" is true four times out of five, and eight
                // values of k among 30 documents give many ties, which are then ordered by id.
                b.set(ref, {{"in", rng.bounded(5) != 0}, {"k", int(rng.bounded(8))}});
                break;
            }
        }
        auto write = m_store->commit(b);
        // In every third round the event loop runs for up to 29 ms while the commit is under way.
        // The other rounds go straight to the await, so several commits may share one delivery.
        if (round % 3 == 0)
            spin(int(rng.bounded(30)));
        await(std::move(write));
    }
    const QuerySnapshot final = await(m_store->query(q));
    // Waits for the state and not for a number of deliveries, which depends on how the commits
    // were joined.
    QVERIFY(spinUntil([&] { return last == final; }));
    spin(60);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(mirror, final.docs);
}

void StoreContract::listenOnAnInvalidPathReportsAnError()
{
    QObject context;
    QString code;
    int next = 0;
    // The bad path is expected to reach the error callback, not to be thrown from the call, and no
    // snapshot may come with it.
    Subscription sub = m_store->listen(
        doc({"users", ""}), &context, [&](const DocumentSnapshot &) { ++next; },
        [&](const Error &e) { code = e.code(); });
    QVERIFY(spinUntil([&] { return !code.isEmpty(); }));
    QCOMPARE(code, QStringLiteral("invalid-argument"));
    QCOMPARE(next, 0);
}

} // namespace corvane::test
