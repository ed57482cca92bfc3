// The wire format: store values, refs, queries and writes survive a trip
// through CBOR exactly; damaged frames are refused with a clear error.
#include "platform/wire/wire.h"

#include <QPoint>
#include <QCborStreamWriter>
#include <QTest>

#include <cmath>

using namespace corvane;

// Checks the store's CBOR wire format from both ends: values, documents, writes and queries are
// encoded and read back, and malformed input must end in an Error, not in data. Two routes are
// held against each other throughout, one that goes through a QCborValue tree and one that writes
// or reads the bytes directly, so a change to either route that the other does not follow fails
// here. Qt Test runs each private slot as a case; those with a matching _data slot run once per
// row. The cases share no state.
class TestWire : public QObject {
    Q_OBJECT

    static QVariantMap roundTrip(const QVariantMap &m)
    {
        // The map goes inside a one-key frame because decodeFrame() hands back a map, so the trip
        // covers the frame's own encoding as well as the value conversion.
        const QByteArray frame = wire::encodeFrame(QCborMap{{QStringLiteral("v"), wire::fromMap(m)}});
        return wire::toMap(wire::decodeFrame(frame).value(QStringLiteral("v")));
    }

    // Gives "code:message" for a frame that is refused and an empty string for one that is
    // accepted, so a caller that looks for a prefix also fails when nothing was thrown.
    static QString failure(const QByteArray &frame)
    {
        try {
            wire::decodeFrame(frame);
        } catch (const Error &e) {
            return e.code() + u':' + e.message();
        }
        return {};
    }

private slots:
    void valuesKeepTheirKinds()
    {
        // A high surrogate with no low one after it is legal in a QString but has no UTF-8 form. A
        // plain conversion to CBOR text would replace it, so the format has to carry such strings
        // another way, as values and as map keys.
        QString lone;
        lone.append(QChar(0xD800));
        lone.append(u'x');
        const QVariantMap in{
            {"int", qint64(2)},
            {"double", 2.0},
            {"big", std::numeric_limits<qint64>::min()},
            {"null", QVariant()},
            {"t", true},
            {"f", false},
            {"ts", QVariant::fromValue(Timestamp{-1234567})},
            {"bom", QStringLiteral("\uFEFFhead")},
            {"lone", lone},
            {lone, 1},
            {"astral", QStringLiteral("\U0001F64F")},
            {"list", QVariantList{1, 1.5, "x", QVariant(), QVariantMap{{"deep", QVariantList{}}}}},
            {"map", QVariantMap{{"inner", QVariantMap{{"n", qint64(-1)}}}, {"empty", QVariantMap{}}}},
        };
        const QVariantMap out = roundTrip(in);
        QCOMPARE(out.keys(), in.keys());
        for (auto it = in.cbegin(); it != in.cend(); ++it) {
            // The kind is checked apart from the order, so an integer 2 that came back as the
            // double 2.0 is caught even where a comparison by number would call them equal.
            QVERIFY2(value::kindOf(out.value(it.key())) == value::kindOf(it.value()), qPrintable(it.key()));
            QVERIFY2(value::compare(out.value(it.key()), it.value()) == 0, qPrintable(it.key()));
        }
        QCOMPARE(out.value("int").typeId(), QMetaType::LongLong);
        QCOMPARE(out.value("double").typeId(), QMetaType::Double);
        // A UTF-8 decoder may take a leading U+FEFF for a byte order mark and drop it; here it is
        // part of the text and must stay.
        QCOMPARE(out.value("bom").toString(), QStringLiteral("\uFEFFhead"));
        QCOMPARE(out.value("lone").toString(), lone);
        QCOMPARE(value::timestamp(out.value("ts"))->micros, -1234567);
    }

    // Documents written straight to CBOR are the very bytes the value tree
    // gives, for every kind of value (the client decodes either the same).
    void streamedDocumentsEqualTheTree()
    {
        // This time a low surrogate stands alone, and it serves as a key, a value and a document
        // id, since each of these is written at a different place.
        QString lone;
        lone.append(QChar(0xDC00));
        const QVariantMap data{
            {"int", qint64(-70000)}, {"min", std::numeric_limits<qint64>::min()}, {"double", 0.1}, {"null", QVariant()}, {"t", true},
            {"ts", QVariant::fromValue(Timestamp{1234567})}, {"bom", QStringLiteral("\uFEFFx")}, {lone, lone},
            {"astral", QStringLiteral("\U0001F64F caf\u00e9")},
            {"list", QVariantList{1, 1.5, "x", QVariant(), QVariantMap{{"deep", QVariantList{}}}}},
            {"map", QVariantMap{{"inner", QVariantMap{{"n", qint64(-1)}}}, {"empty", QVariantMap{}}}},
        };
        const auto coll = collection({"users", "u", "notes"});
        const std::vector<DocumentSnapshot> docs{{coll.doc("a"), true, data}, {coll.doc(lone), true, {}},
                                                 {coll.doc("c"), true, {{"n", 1}}}};
        // Bytes are compared, not decoded values, so key order, integer widths and the form of
        // floats must agree too.
        QCOMPARE(wire::encodeDocuments(docs), QCborValue(wire::fromDocuments(docs)).toCbor());
        QCOMPARE(wire::encodeDocuments({}), QCborValue(wire::fromDocuments({})).toCbor());
        // The single-document form is tried with a document that exists and with one that does
        // not, which the list cases leave out.
        for (const DocumentSnapshot &d : {docs[0], DocumentSnapshot{coll.doc("gone"), false, {}}})
            QCOMPARE(wire::encodeDocument(d), QCborValue(wire::fromDocument(d)).toCbor());
        // The result is already encoded and is put into the frame as it is. The id 300000 is above
        // 65535, so its CBOR integer takes four bytes after the head byte.
        const QByteArray frame = wire::encodeFrameAround("id", 300000, "result", wire::encodeDocuments(docs));
        QCOMPARE(frame, wire::encodeFrame(QCborMap{{"id", 300000}, {"result", wire::fromDocuments(docs)}}));
        const auto back = wire::toDocuments(coll, wire::decodeFrame(frame).value("result"));
        QCOMPARE(back.size(), size_t(3));
        QCOMPARE(back[1].id(), lone);
        QVERIFY(value::compare(back[0].data, data) == 0);

        // Read straight from the frame: the same documents, kinds and all.
        const auto streamed = wire::decodeDocumentsAnswer(coll, frame);
        QCOMPARE(streamed.size(), back.size());
        for (size_t i = 0; i < back.size(); ++i) {
            QCOMPARE(streamed[i].ref, back[i].ref);
            QVERIFY(streamed[i].exists);
            // Both sides are turned back into CBOR values, where an integer and a double are
            // different types; equal numbers of another kind would not pass.
            QCOMPARE(QCborValue(wire::fromMap(streamed[i].data)), QCborValue(wire::fromMap(back[i].data)));
        }
        QVERIFY(wire::decodeDocumentsAnswer(coll, wire::encodeFrameAround("id", 1, "result", wire::encodeDocuments({})))
                    .empty());
        // An error answer is thrown as the server gave it.
        try {
            wire::decodeDocumentsAnswer(coll, wire::encodeFrame(QCborMap{{"id", 1}, {"error", wire::fromError("permission-denied", "No.")}}));
            QFAIL("an error answer gave documents");
        } catch (const Error &e) {
            QCOMPARE(e.code() + u':' + e.message(), QStringLiteral("permission-denied:No."));
        }
    }

    // Forms our writer does not use (indefinite lengths, half and single
    // floats, text that is not ASCII) are read as the tree reads them; a
    // list's head and its entries written apart are encodeDocuments()'s bytes.
    void otherFormsAndEntries()
    {
        QByteArray frame;
        {
            // The writer lives in a block of its own, so it is gone before the frame is read and
            // later changed.
            QCborStreamWriter w(&frame);
            w.startMap(2);
            w.append(QLatin1String("id"));
            w.append(7);
            w.append(QLatin1String("result"));
            w.startArray(2);
            for (int doc = 0; doc < 2; ++doc) {
                w.startArray(2);
                w.append(doc ? QStringLiteral("bé") : QStringLiteral("a"));
                // Without a count the map is closed by a break byte at endMap(), so a reader
                // cannot rely on knowing the number of entries in advance.
                w.startMap(); // indefinite
                w.append(QLatin1String("half"));
                w.append(qfloat16(2.5));
                w.append(QLatin1String("single"));
                w.append(1.25f);
                w.append(QStringLiteral("café"));
                w.append(QStringLiteral("über"));
                w.append(QLatin1String("list"));
                w.startArray(); // indefinite
                w.append(std::numeric_limits<qint64>::min());
                w.append(QByteArray("chunk"));
                w.endArray();
                w.endMap();
                w.endArray();
            }
            w.endArray();
            w.endMap();
        }
        // A byte string is no store value: both refuse it. Without it both read alike.
        bool treeRefused = false;
        try {
            wire::toDocuments(collection({"c"}), wire::decodeFrame(frame).value("result"));
        } catch (const Error &) {
            treeRefused = true;
        }
        QVERIFY(treeRefused);
        QVERIFY_THROWS_EXCEPTION(Error, wire::decodeDocumentsAnswer(collection({"c"}), frame));

        // In CBOR 0x45 heads a byte string of five bytes and 0x65 a text of five bytes. Only the
        // type bits differ, so the length of the frame and everything around the value stay as
        // they were, in both documents.
        frame.replace(QByteArray("\x45" "chunk"), QByteArray("\x65" "chunk")); // the byte string becomes text
        const auto coll = collection({"c"});
        const auto tree = wire::toDocuments(coll, wire::decodeFrame(frame).value("result"));
        const auto fast = wire::decodeDocumentsAnswer(coll, frame);
        QCOMPARE(fast.size(), size_t(2));
        QCOMPARE(tree.size(), fast.size());
        for (size_t i = 0; i < tree.size(); ++i) {
            QCOMPARE(fast[i].ref, tree[i].ref);
            QCOMPARE(QCborValue(wire::fromMap(fast[i].data)), QCborValue(wire::fromMap(tree[i].data)));
        }
        QCOMPARE(fast[1].data.value(QStringLiteral("café")).toString(), QStringLiteral("über"));
        QCOMPARE(fast[0].data.value("half").toDouble(), 2.5);

        // These counts lie on both sides of each change in the size of a CBOR list head: up to 23
        // fits in the head byte, 24 to 255 adds one byte, 256 to 65535 adds two, and 65536 adds
        // four.
        for (const int count : {0, 23, 24, 255, 256, 65535, 65536}) {
            std::vector<DocumentSnapshot> docs;
            for (int i = 0; i < count; ++i)
                docs.push_back({coll.doc(QString::number(i)), true, i % 2 ? QVariantMap{{"n", i}} : QVariantMap{}});
            QByteArray parts;
            // The head states the count up front and the list has no end mark, so exactly that
            // many entries must follow.
            wire::appendListHead(parts, quint64(count));
            for (const DocumentSnapshot &d : docs)
                parts += wire::encodeDocumentEntry(d.id(), d.data);
            QCOMPARE(parts, wire::encodeDocuments(docs));
        }
    }

    void damagedAnswersAreRefused_data()
    {
        // This must come first: it adds the "frame" column that the rows below need. Its rows run
        // here too, so the direct reader has to refuse whatever decodeFrame() refuses.
        damagedFramesAreRefused_data();
        // With an empty result the frame stops right after the "result" key, so any bytes appended
        // take the place of the value.
        const QByteArray head = wire::encodeFrameAround("id", 1, "result", QByteArray());
        const auto withResult = [&](const QByteArray &result) { return head + result; };
        QTest::newRow("result not a list") << withResult(QCborValue(1).toCbor());
        // 0x81 opens a list of one and 0x61 0x61 is the text "a", so this entry has an id but no
        // data. The lengths are given by hand, as some of these byte strings could hold zeros.
        QTest::newRow("entry of one") << withResult(QByteArray("\x81\x81\x61\x61", 4));
        QTest::newRow("data not a map") << withResult(QByteArray("\x81\x82\x61\x61\x01", 5));
        // The prefix reads as one entry with id "a" and a map whose key "x" is followed by 100000
        // lists, each opened inside the last. The reader must give up at a limit and not recurse
        // until the stack runs out.
        QTest::newRow("data nested too deep")
            << withResult(QByteArray("\x81\x82\x61\x61\xa1\x61\x78", 7) + QByteArray(100000, '\x81'));
        QTest::newRow("unknown tag in data")
            << withResult(QByteArray("\x81\x82\x61\x61\xa1\x61\x78", 7) + QCborValue(QCborTag(999), 1).toCbor());
        QTest::newRow("no result") << wire::encodeFrame(QCborMap{{"id", 1}});
        QTest::newRow("bytes after") << withResult(QCborArray{}.toCborValue().toCbor()) + QByteArray("\x01");
    }

    void damagedAnswersAreRefused()
    {
        QFETCH(QByteArray, frame);
        try {
            wire::decodeDocumentsAnswer(collection({"users", "u", "notes"}), frame);
            QFAIL("a damaged answer gave documents");
        } catch (const Error &e) {
            // The code and the start of the message are both fixed, so each kind of damage gives
            // the same sort of error, whichever step of the reading finds it.
            QVERIFY2(e.code() == u"invalid-argument" && e.message().startsWith(u"Malformed message"),
                     qPrintable(e.message()));
        }
    }

    void markersAndWritesRoundTrip()
    {
        // The delete marker stands at the top level and also inside a nested map, as markers must
        // be recognised at any depth and not be sent as plain values.
        WriteOp op{WriteOp::Kind::SetMerge, doc({"users", "u/1"}),
                   {{"at", serverTimestamp()}, {"gone", deleteField()}, {"m", QVariantMap{{"x", deleteField()}}}}};
        const WriteOp back = wire::toWrite(wire::fromWrite(op));
        QCOMPARE(back.kind, WriteOp::Kind::SetMerge);
        // A segment holding "/" stays one segment (and the ref stays invalid).
        QCOMPARE(back.ref.segments(), (QStringList{"users", "u/1"}));
        QVERIFY(!back.ref.isValid());
        QCOMPARE(value::kindOf(back.data.value("at")), value::Kind::ServerTimestamp);
        QCOMPARE(value::kindOf(back.data.value("gone")), value::Kind::DeleteField);
        QCOMPARE(value::kindOf(back.data.value("m").toMap().value("x")), value::Kind::DeleteField);

        // A batch written straight to CBOR is the tree's bytes, in a request
        // frame as encodeFrame() makes it.
        QString lone;
        lone.append(QChar(0xD800));
        // The batch mixes a merge with markers, a delete without data whose id is a lone
        // surrogate, and a create with a negative number and a surrogate key.
        const std::vector<WriteOp> batch{op, WriteOp{WriteOp::Kind::Delete, doc({"users", lone}), {}},
                                         WriteOp{WriteOp::Kind::Create, doc({"a", "b"}), {{"n", -3}, {lone, 1.5}}}};
        QCborArray writes;
        for (const WriteOp &w : batch)
            writes.append(wire::fromWrite(w));
        const QCborMap args{{"writes", writes}};
        QCOMPARE(wire::encodeWriteArgs(batch), QCborValue(args).toCbor());
        // The id 70000 no longer fits in two bytes, and the keys must come in the order id, op,
        // args for the bytes to match.
        QCOMPARE(wire::encodeRequest(70000, "store.commit", wire::encodeWriteArgs(batch)),
                 wire::encodeFrame(QCborMap{{"id", 70000}, {"op", "store.commit"}, {"args", args}}));

        const Query q = Query(collection({"churches", "c1", "people"}))
                            .where("name", "Ann")
                            .whereGreaterOrEqual("n", 2.5)
                            .orderBy("n", true);
        const Query qb = wire::toQuery(wire::fromQuery(q));
        QCOMPARE(qb.collection(), q.collection());
        QCOMPARE(qb.filters().size(), size_t(2));
        QCOMPARE(qb.filters()[1].op, Filter::Op::GreaterOrEqual);
        // The bound 2.5 must come back as a double, not as text or a rounded integer, or the
        // filter would select other documents.
        QCOMPARE(qb.filters()[1].value.typeId(), QMetaType::Double);
        QVERIFY(qb.order() && qb.order()->descending && qb.order()->field == "n");
    }

    void unsupportedValuesAreRefusedWhenSent()
    {
        // Neither a byte array nor a QPoint is a store value. The sender has to throw here, before
        // anything reaches the wire.
        for (const QVariant &v : {QVariant(QByteArray("x")), QVariant(QPoint(1, 2))}) {
            try {
                wire::fromValue(v);
                QFAIL("sent a value the store does not have");
            } catch (const Error &e) {
                QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
            }
        }
    }

    void damagedFramesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\xff\xfe\x00garbage", 10);
        // 0xa2 announces two pairs, but only "a": 1 follows.
        QTest::newRow("truncated map") << QByteArray("\xa2\x61\x61\x01", 4);
        QTest::newRow("not a map") << QCborValue(42).toCbor();
        QTest::newRow("trailing bytes") << QCborMap{{"a", 1}}.toCborValue().toCbor() + QByteArray("\x01");
        // Nested arrays a thousand deep and more.
        QTest::newRow("deep nesting") << QByteArray(100000, '\x81');
        // A map announcing more entries than the frame has bytes.
        QTest::newRow("huge count") << QByteArray("\xbb\x7f\xff\xff\xff\xff\xff\xff\xff", 9);
    }

    void damagedFramesAreRefused()
    {
        QFETCH(QByteArray, frame);
        QVERIFY(failure(frame).startsWith(QStringLiteral("invalid-argument:Malformed message")));
    }

    void unknownTagsAndKindsAreRefused()
    {
        QCborMap bad{{"v", QCborValue(QCborTag(999), 1)}};
        try {
            // Tag 999 stays a tag in the QCborValue, so toMap() meets it as the value of "x"
            // inside an otherwise good map.
            wire::toMap(bad.value("v").isTag() ? QCborValue(QCborMap{{"x", bad.value("v")}}) : QCborValue());
            QFAIL("an unknown tag was taken");
        } catch (const Error &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
        }
        try {
            // CBOR allows keys of any type, while a QVariantMap has string keys only; the number
            // must be refused, not turned into text.
            wire::toMap(QCborMap{{1, 2}});
            QFAIL("a map with a number key was taken");
        } catch (const Error &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
        }
    }
};

QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
