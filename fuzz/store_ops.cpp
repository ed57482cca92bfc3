// Sequences of writes and queries on the embedded store's engine, checked
// against the same store opened again from its file.
//
// The input is read as a little program: batches of sets, merges, updates,
// creates and deletes (with every kind of value, write markers, odd texts in
// ids, field names and collection names) and queries with filters and an
// order in between, so that some collections are answered from memory while
// they are written. At the end every query is asked again of the live engine
// and of a freshly opened one: both must give the same documents in the same
// order. Writes may be refused only with the codes the store documents.
#include "fuzz_check.h"
#include "platform/error.h"
#include "platform/store/store_engine.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace corvane;
using fuzz::check;

namespace {

struct Input {
    const uint8_t *p;
    const uint8_t *end;
    bool done() const { return p >= end; }
    uint8_t byte() { return p < end ? *p++ : 0; }
    int pick(int n) { return byte() % n; }
    quint64 word()
    {
        quint64 v = 0;
        for (int i = 0; i < 8; ++i)
            v |= quint64(byte()) << (8 * i);
        return v;
    }
};

// Texts that have tripped stores up: a byte-order mark, lone surrogates, a
// "?" that a lossy encoding would produce, a real pair, a slash.
QString text(Input &in)
{
    static const QString pool[] = {
        QStringLiteral("a"),      QStringLiteral("b"),          QStringLiteral("\uFEFFa"),
        QStringLiteral("a?"),     QString::fromUtf16(u"a\xD800"),          QString::fromUtf16(u"\xDC00"),
        QStringLiteral("é"),      QString::fromUtf16(u"\xD83D\xDE4F"),     QStringLiteral("x/y"),
        QStringLiteral("."),      QString(),                    QStringLiteral("name"),
    };
    const int k = in.pick(16);
    if (k < 12)
        return pool[k];
    // A short text of raw UTF-16 units.
    QString s;
    for (int n = in.pick(4); n > 0; --n)
        s.append(QChar(char16_t(in.byte() | (in.byte() << 8))));
    return s;
}

QVariant value(Input &in, int depth, bool inArray)
{
    switch (in.pick(inArray ? 8 : 11)) {
    case 0: return QVariant();
    case 1: return QVariant(bool(in.byte() & 1));
    case 2: return QVariant(qint64(in.word()));
    case 3: {
        const quint64 bits = in.word();
        double d;
        std::memcpy(&d, &bits, 8);
        return QVariant(d);
    }
    case 4: return QVariant(qint64(in.pick(4)));
    case 5: return QVariant(text(in));
    case 6: return value::fromTimestamp(Timestamp{qint64(in.word())});
    case 7: {
        if (depth > 2)
            return QVariant(text(in));
        QVariantMap m;
        for (int n = in.pick(3); n > 0; --n)
            m.insert(text(in), value(in, depth + 1, inArray));
        return m;
    }
    case 8: {
        QVariantList list;
        for (int n = in.pick(4); n > 0; --n)
            list.append(value(in, depth + 1, true));
        return list;
    }
    case 9: return serverTimestamp();
    default: return deleteField();
    }
}

QVariantMap fields(Input &in)
{
    QVariantMap m;
    for (int n = in.pick(4); n > 0; --n)
        m.insert(in.pick(2) ? QStringLiteral("name") : text(in), value(in, 0, false));
    return m;
}

QStringList collectionPath(Input &in)
{
    switch (in.pick(4)) {
    case 0: return {QStringLiteral("people")};
    case 1: return {QString::fromUtf16(u"notes\xD800")};
    case 2: return {QStringLiteral("\uFEFFpeople")};
    default: return {QStringLiteral("people"), text(in), QStringLiteral("logs")};
    }
}

Query query(Input &in)
{
    Query q(collection(collectionPath(in)));
    for (int n = in.pick(3); n > 0; --n) {
        const QString field = in.pick(2) ? QStringLiteral("name") : text(in);
        q = in.pick(2) ? q.where(field, value(in, 2, true)) : q.whereGreaterOrEqual(field, value(in, 2, true));
    }
    if (in.pick(2))
        q = q.orderBy(in.pick(2) ? QStringLiteral("name") : text(in), in.pick(2));
    return q;
}

std::optional<QuerySnapshot> answer(StoreEngine &engine, const Query &q)
{
    try {
        return engine.query(q);
    } catch (const Error &e) {
        check(e.code() == QLatin1String(codes::InvalidArgument), "a query fails only as invalid-argument");
        return std::nullopt;
    }
}

QString folder()
{
    static const QString path = [] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        return QStringLiteral("%1/corvane-fuzz-store-%2").arg(base).arg(::getpid());
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString dir = folder();
    for (const char *f : {"store.sqlite", "store.sqlite-wal", "store.sqlite-shm"})
        QFile::remove(dir + u'/' + QLatin1String(f));

    Input in{data, data + size};
    std::vector<Query> queries{Query(collection({QStringLiteral("people")}))};
    {
        auto engine = StoreEngine::open(dir);
        while (!in.done()) {
            if (in.pick(4) == 0) {
                queries.push_back(query(in));
                answer(*engine, queries.back());
                continue;
            }
            std::vector<WriteOp> ops;
            for (int n = 1 + in.pick(4); n > 0; --n) {
                QStringList path = collectionPath(in);
                path.append(text(in));
                const auto kind = WriteOp::Kind(in.pick(5));
                ops.push_back({kind, doc(path), kind == WriteOp::Kind::Delete ? QVariantMap() : fields(in)});
            }
            try {
                engine->commit(ops);
            } catch (const Error &e) {
                const QString code = e.code();
                check(code == QLatin1String(codes::InvalidArgument) || code == QLatin1String(codes::NotFound)
                          || code == QLatin1String(codes::AlreadyExists),
                      "a write fails only as refused, missing or existing");
            }
        }

        std::vector<std::optional<QuerySnapshot>> live;
        for (const Query &q : queries)
            live.push_back(answer(*engine, q));
        engine.reset();

        auto reopened = StoreEngine::open(dir);
        for (size_t i = 0; i < queries.size(); ++i) {
            const std::optional<QuerySnapshot> fresh = answer(*reopened, queries[i]);
            check(fresh.has_value() == live[i].has_value(), "same queries refused");
            if (!fresh)
                continue;
            check(fresh->size() == live[i]->size(), "same number of documents");
            for (size_t k = 0; k < fresh->size(); ++k) {
                const DocumentSnapshot &a = fresh->docs[k];
                const DocumentSnapshot &b = live[i]->docs[k];
                check(a.ref.path() == b.ref.path(), "same documents in the same order");
                // Compare by the stored form: a NaN is never stored, but the
                // codec is the one judge of equal values.
                check(value::encode(a.data) == value::encode(b.data), "same data");
                check(reopened->get(a.ref).data == a.data || value::encode(reopened->get(a.ref).data) == value::encode(a.data),
                      "get agrees with the query");
            }
        }
    }
    return 0;
}
