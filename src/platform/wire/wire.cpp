#include "platform/wire/wire.h"

#include <QCborStreamReader>

#include <limits>

namespace corvane::wire {

namespace {
[[noreturn]] void bad(const QString &why)
{
    throw Error::service(codes::InvalidArgument, QStringLiteral("Malformed message: %1").arg(why));
}

const QString kExists = QStringLiteral("exists");
const QString kData = QStringLiteral("data");
const QString kCode = QStringLiteral("code");
const QString kText = QStringLiteral("text");

QCborValue nullValue() { return QCborValue(QCborValue::Null); }
} // namespace

QCborValue fromText(const QString &s)
{
    // Qt's decoder drops a leading U+FEFF: such text goes as stored bytes too.
    if (s.isValidUtf16() && !s.startsWith(QChar(0xFEFF)))
        return QCborValue(s);
    return QCborValue(QCborTag(StoredTextTag), QCborValue(value::storedText(s)));
}

QString toText(const QCborValue &c)
{
    if (c.isString())
        return c.toString();
    if (c.isTag() && c.tag() == QCborTag(StoredTextTag) && c.taggedValue().isByteArray()) {
        const QByteArray b = c.taggedValue().toByteArray();
        if (auto s = value::textFromStored(b.constData(), b.size()))
            return *s;
    }
    bad(QStringLiteral("a text was expected"));
}

QCborValue fromValue(const QVariant &v)
{
    switch (value::kindOf(v)) {
    case value::Kind::Null:
        return nullValue();
    case value::Kind::Bool:
        return QCborValue(v.toBool());
    case value::Kind::Number:
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            return QCborValue(v.toDouble());
        return QCborValue(v.toLongLong());
    case value::Kind::Timestamp:
        return QCborValue(QCborTag(TimestampTag), QCborValue(value::timestamp(v)->micros));
    case value::Kind::String:
        return fromText(v.toString());
    case value::Kind::Array: {
        QCborArray a;
        for (const QVariant &e : v.toList())
            a.append(fromValue(e));
        return a;
    }
    case value::Kind::Map:
        return fromMap(v.toMap());
    case value::Kind::ServerTimestamp:
        return QCborValue(QCborTag(ServerTimestampTag), nullValue());
    case value::Kind::DeleteField:
        return QCborValue(QCborTag(DeleteFieldTag), nullValue());
    case value::Kind::Unsupported:
        break;
    }
    throw Error::service(codes::InvalidArgument, QStringLiteral("Cannot send a value of this kind."));
}

QCborMap fromMap(const QVariantMap &m)
{
    QCborMap out;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(fromText(it.key()), fromValue(it.value()));
    return out;
}

QVariant toValue(const QCborValue &c)
{
    switch (c.type()) {
    case QCborValue::Null:
        return QVariant();
    case QCborValue::True:
        return true;
    case QCborValue::False:
        return false;
    case QCborValue::Integer:
        return QVariant(qint64(c.toInteger()));
    case QCborValue::Double:
        return QVariant(c.toDouble());
    case QCborValue::String:
        return c.toString();
    case QCborValue::Array: {
        QVariantList out;
        const QCborArray a = c.toArray();
        out.reserve(a.size());
        for (const QCborValue &e : a)
            out.append(toValue(e));
        return out;
    }
    case QCborValue::Map:
        return toMap(c);
    case QCborValue::Tag: {
        const QCborTag tag = c.tag();
        const QCborValue inner = c.taggedValue();
        if (tag == QCborTag(TimestampTag) && inner.isInteger())
            return value::fromTimestamp(Timestamp{inner.toInteger()});
        if (tag == QCborTag(ServerTimestampTag) && inner.isNull())
            return serverTimestamp();
        if (tag == QCborTag(DeleteFieldTag) && inner.isNull())
            return deleteField();
        if (tag == QCborTag(StoredTextTag))
            return toText(c);
        bad(QStringLiteral("unknown tag %1").arg(quint64(tag)));
    }
    default:
        break;
    }
    bad(QStringLiteral("a value of an unsupported kind"));
}

QVariantMap toMap(const QCborValue &c)
{
    if (!c.isMap())
        bad(QStringLiteral("a map was expected"));
    QVariantMap out;
    const QCborMap m = c.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(toText(it.key()), toValue(it.value()));
    return out;
}

QCborArray fromSegments(const QStringList &segments)
{
    QCborArray a;
    for (const QString &s : segments)
        a.append(fromText(s));
    return a;
}

QStringList toSegments(const QCborValue &c)
{
    if (!c.isArray())
        bad(QStringLiteral("a path was expected"));
    QStringList out;
    for (const QCborValue &s : c.toArray())
        out.append(toText(s));
    return out;
}

QCborMap fromQuery(const Query &q)
{
    QCborMap m;
    m.insert(QStringLiteral("collection"), fromSegments(q.collection().segments()));
    QCborArray filters;
    for (const Filter &f : q.filters())
        filters.append(QCborArray{fromText(f.field), f.op == Filter::Op::Equal ? QStringLiteral("==") : QStringLiteral(">="),
                                  fromValue(f.value)});
    if (!filters.isEmpty())
        m.insert(QStringLiteral("filters"), filters);
    if (q.order())
        m.insert(QStringLiteral("order"), QCborArray{fromText(q.order()->field), q.order()->descending});
    return m;
}

Query toQuery(const QCborValue &c)
{
    if (!c.isMap())
        bad(QStringLiteral("a query was expected"));
    const QCborMap m = c.toMap();
    Query q(CollectionRef(toSegments(m.value(QStringLiteral("collection")))));
    const QCborValue filters = m.value(QStringLiteral("filters"));
    if (!filters.isUndefined()) {
        if (!filters.isArray())
            bad(QStringLiteral("filters must be a list"));
        for (const QCborValue &f : filters.toArray()) {
            const QCborArray a = f.toArray();
            if (!f.isArray() || a.size() != 3)
                bad(QStringLiteral("a filter is [field, op, value]"));
            const QString op = a.at(1).toString();
            if (op == QStringLiteral("=="))
                q = q.where(toText(a.at(0)), toValue(a.at(2)));
            else if (op == QStringLiteral(">="))
                q = q.whereGreaterOrEqual(toText(a.at(0)), toValue(a.at(2)));
            else
                bad(QStringLiteral("unknown filter operator"));
        }
    }
    const QCborValue order = m.value(QStringLiteral("order"));
    if (!order.isUndefined()) {
        const QCborArray a = order.toArray();
        if (!order.isArray() || a.size() != 2 || !a.at(1).isBool())
            bad(QStringLiteral("an order is [field, descending]"));
        q = q.orderBy(toText(a.at(0)), a.at(1).toBool());
    }
    return q;
}

namespace {
const char *kindName(WriteOp::Kind k)
{
    switch (k) {
    case WriteOp::Kind::Set: return "set";
    case WriteOp::Kind::SetMerge: return "merge";
    case WriteOp::Kind::Update: return "update";
    case WriteOp::Kind::Create: return "create";
    case WriteOp::Kind::Delete: return "delete";
    }
    return "";
}
} // namespace

QCborMap fromWrite(const WriteOp &op)
{
    QCborMap m;
    m.insert(QStringLiteral("kind"), QString::fromLatin1(kindName(op.kind)));
    m.insert(QStringLiteral("path"), fromSegments(op.ref.segments()));
    if (op.kind != WriteOp::Kind::Delete)
        m.insert(kData, fromMap(op.data));
    return m;
}

WriteOp toWrite(const QCborValue &c)
{
    if (!c.isMap())
        bad(QStringLiteral("a write was expected"));
    const QCborMap m = c.toMap();
    WriteOp op;
    const QString kind = m.value(QStringLiteral("kind")).toString();
    bool known = false;
    for (auto k : {WriteOp::Kind::Set, WriteOp::Kind::SetMerge, WriteOp::Kind::Update, WriteOp::Kind::Create,
                   WriteOp::Kind::Delete}) {
        if (kind == QLatin1String(kindName(k))) {
            op.kind = k;
            known = true;
        }
    }
    if (!known)
        bad(QStringLiteral("unknown write kind"));
    op.ref = DocumentRef(toSegments(m.value(QStringLiteral("path"))));
    if (op.kind != WriteOp::Kind::Delete)
        op.data = toMap(m.value(kData));
    return op;
}

QCborMap fromDocument(const DocumentSnapshot &doc)
{
    QCborMap m;
    m.insert(kExists, doc.exists);
    if (doc.exists)
        m.insert(kData, fromMap(doc.data));
    return m;
}

DocumentSnapshot toDocument(const DocumentRef &ref, const QCborValue &c)
{
    if (!c.isMap())
        bad(QStringLiteral("a document was expected"));
    DocumentSnapshot d;
    d.ref = ref;
    d.exists = c.toMap().value(kExists).toBool();
    if (d.exists)
        d.data = toMap(c.toMap().value(kData));
    return d;
}

QCborArray fromDocuments(const std::vector<DocumentSnapshot> &docs)
{
    QCborArray a;
    for (const DocumentSnapshot &d : docs)
        a.append(QCborArray{fromText(d.id()), fromMap(d.data)});
    return a;
}

std::vector<DocumentSnapshot> toDocuments(const CollectionRef &collection, const QCborValue &c)
{
    if (!c.isArray())
        bad(QStringLiteral("a result was expected"));
    std::vector<DocumentSnapshot> out;
    const QCborArray a = c.toArray();
    out.reserve(a.size());
    for (const QCborValue &e : a) {
        const QCborArray pair = e.toArray();
        if (!e.isArray() || pair.size() != 2)
            bad(QStringLiteral("a result entry is [id, data]"));
        out.push_back(DocumentSnapshot{collection.doc(toText(pair.at(0))), true, toMap(pair.at(1))});
    }
    return out;
}

QCborMap fromError(const QString &code, const QString &text)
{
    return QCborMap{{kCode, code}, {kText, text}};
}

Error toError(const QCborValue &c)
{
    const QCborMap m = c.toMap();
    QString code = m.value(kCode).toString();
    QString text = m.value(kText).toString();
    if (code.isEmpty())
        code = QString::fromLatin1(codes::Internal);
    if (text.isEmpty())
        text = QStringLiteral("The server reported a failure without a text.");
    return Error::service(code, text);
}

namespace {

bool plainText(const QString &s) { return s.isValidUtf16() && !s.startsWith(QChar(0xFEFF)); }

void writeText(QCborStreamWriter &w, const QString &s)
{
    if (plainText(s)) {
        w.append(QStringView(s));
    } else {
        w.append(QCborTag(StoredTextTag));
        w.append(value::storedText(s));
    }
}

void writeMap(QCborStreamWriter &w, const QVariantMap &m);

void writeValue(QCborStreamWriter &w, const QVariant &v)
{
    switch (value::kindOf(v)) {
    case value::Kind::Null:
        w.append(nullptr);
        return;
    case value::Kind::Bool:
        w.append(v.toBool());
        return;
    case value::Kind::Number:
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
            w.append(v.toDouble());
        else
            w.append(qint64(v.toLongLong()));
        return;
    case value::Kind::Timestamp:
        w.append(QCborTag(TimestampTag));
        w.append(qint64(value::timestamp(v)->micros));
        return;
    case value::Kind::String:
        writeText(w, v.toString());
        return;
    case value::Kind::Array: {
        const QVariantList list = v.toList();
        w.startArray(quint64(list.size()));
        for (const QVariant &e : list)
            writeValue(w, e);
        w.endArray();
        return;
    }
    case value::Kind::Map:
        writeMap(w, v.toMap());
        return;
    case value::Kind::ServerTimestamp:
        w.append(QCborTag(ServerTimestampTag));
        w.append(nullptr);
        return;
    case value::Kind::DeleteField:
        w.append(QCborTag(DeleteFieldTag));
        w.append(nullptr);
        return;
    case value::Kind::Unsupported:
        break;
    }
    throw Error::service(codes::InvalidArgument, QStringLiteral("Cannot send a value of this kind."));
}

void writeMap(QCborStreamWriter &w, const QVariantMap &m)
{
    w.startMap(quint64(m.size()));
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        writeText(w, it.key());
        writeValue(w, it.value());
    }
    w.endMap();
}

} // namespace

QByteArray encodeDocument(const DocumentSnapshot &doc)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    w.startMap(doc.exists ? 2 : 1);
    w.append(QLatin1String("exists"));
    w.append(doc.exists);
    if (doc.exists) {
        w.append(QLatin1String("data"));
        writeMap(w, doc.data);
    }
    w.endMap();
    return out;
}

QByteArray encodeDocuments(const std::vector<DocumentSnapshot> &docs)
{
    QByteArray out;
    out.reserve(qsizetype(docs.size()) * 256);
    QCborStreamWriter w(&out);
    w.startArray(quint64(docs.size()));
    for (const DocumentSnapshot &d : docs) {
        w.startArray(2);
        writeText(w, d.id());
        writeMap(w, d.data);
        w.endArray();
    }
    w.endArray();
    return out;
}

QByteArray encodeFrameAround(const QString &key, qint64 number, const QString &valueKey, const QByteArray &encodedValue)
{
    // A map of two (0xA2), its first entry and the second key, each as
    // QCborValue encodes it; then the value as it is.
    QByteArray out;
    out.reserve(encodedValue.size() + 32);
    out.append(char(0xA2));
    out.append(QCborValue(key).toCbor());
    out.append(QCborValue(number).toCbor());
    out.append(QCborValue(valueKey).toCbor());
    out.append(encodedValue);
    return out;
}

QByteArray encodeFrame(const QCborMap &message) { return message.toCborValue().toCbor(); }

namespace {

// Reads values from a stream the way toValue() reads them from a tree. The
// common kinds (text, integers, maps, lists, true, false, null) are read in
// place; anything else is read as one QCborValue and given to toValue(), so
// the two can only differ in speed. Field names repeat from one document to
// the next: each is kept once and shared.
class StreamDecoder {
public:
    explicit StreamDecoder(QCborStreamReader &reader) : r(reader) {}

    QString text()
    {
        if (!r.isString())
            return toText(QCborValue::fromCbor(r));
        QString out;
        auto chunk = r.readString();
        while (chunk.status == QCborStreamReader::Ok) {
            out += chunk.data;
            chunk = r.readString();
        }
        if (chunk.status == QCborStreamReader::Error)
            failed();
        return out;
    }

    QString key()
    {
        QString k = text();
        for (const QString &known : std::as_const(m_keys))
            if (known == k)
                return known;
        if (m_keys.size() < 256)
            m_keys.append(k);
        return k;
    }

    QVariant value(int depth)
    {
        if (depth > MaxDepth)
            bad(QStringLiteral("values nested too deeply"));
        switch (r.type()) {
        case QCborStreamReader::String:
            return text();
        case QCborStreamReader::UnsignedInteger:
            if (r.toUnsignedInteger() <= quint64(std::numeric_limits<qint64>::max())) {
                const qint64 v = qint64(r.toUnsignedInteger());
                r.next();
                return QVariant(v);
            }
            break;
        case QCborStreamReader::NegativeInteger:
            // The reader gives the magnitude: down to -2^63 fits.
            if (quint64(r.toNegativeInteger()) <= quint64(1) << 63) {
                const qint64 v = qint64(quint64(0) - quint64(r.toNegativeInteger()));
                r.next();
                return QVariant(v);
            }
            break;
        case QCborStreamReader::Map:
            return map(depth + 1);
        case QCborStreamReader::Array: {
            QVariantList out;
            if (r.isLengthKnown())
                out.reserve(qsizetype(std::min<quint64>(r.length(), 1024)));
            if (!r.enterContainer())
                failed();
            while (r.hasNext())
                out.append(value(depth + 1));
            leave();
            return out;
        }
        case QCborStreamReader::SimpleType:
            if (r.isFalse() || r.isTrue()) {
                const bool b = r.isTrue();
                r.next();
                return b;
            }
            if (r.isNull()) {
                r.next();
                return QVariant();
            }
            break;
        default:
            break;
        }
        const QCborValue other = QCborValue::fromCbor(r);
        if (r.lastError() != QCborError::NoError)
            failed();
        return toValue(other);
    }

    QVariantMap map(int depth)
    {
        if (!r.isMap())
            bad(QStringLiteral("a map was expected"));
        if (depth > MaxDepth)
            bad(QStringLiteral("values nested too deeply"));
        QVariantMap out;
        if (!r.enterContainer())
            failed();
        while (r.hasNext()) {
            QString k = key();
            if (!r.hasNext())
                failed();
            out.insert(k, value(depth));
        }
        leave();
        return out;
    }

    void leave()
    {
        if (r.lastError() != QCborError::NoError || !r.leaveContainer())
            failed();
    }

    [[noreturn]] void failed()
    {
        bad(r.lastError() != QCborError::NoError ? r.lastError().toString() : QStringLiteral("a malformed value"));
    }

private:
    static constexpr int MaxDepth = 512;
    QCborStreamReader &r;
    QList<QString> m_keys;
};

} // namespace

std::vector<DocumentSnapshot> decodeDocumentsAnswer(const CollectionRef &collection, const QByteArray &frame)
{
    QCborStreamReader r(frame);
    StreamDecoder in(r);
    if (!r.isMap() || !r.enterContainer())
        bad(QStringLiteral("a message is a CBOR map"));
    std::optional<std::vector<DocumentSnapshot>> docs;
    std::optional<Error> error;
    while (r.hasNext()) {
        const QString k = in.text();
        if (!r.hasNext())
            in.failed();
        if (k == QLatin1String("result")) {
            if (!r.isArray())
                bad(QStringLiteral("a result was expected"));
            std::vector<DocumentSnapshot> out;
            if (r.isLengthKnown())
                out.reserve(size_t(std::min<quint64>(r.length(), 100000)));
            if (!r.enterContainer())
                in.failed();
            while (r.hasNext()) {
                if (!r.isArray() || !r.isLengthKnown() || r.length() != 2 || !r.enterContainer())
                    bad(QStringLiteral("a result entry is [id, data]"));
                const QString id = in.text();
                if (!r.hasNext())
                    bad(QStringLiteral("a result entry is [id, data]"));
                QVariantMap data = in.map(0);
                in.leave();
                out.push_back(DocumentSnapshot{collection.doc(id), true, std::move(data)});
            }
            in.leave();
            docs = std::move(out);
        } else if (k == QLatin1String("error")) {
            const QCborValue e = QCborValue::fromCbor(r);
            if (r.lastError() != QCborError::NoError)
                in.failed();
            error = toError(e);
        } else {
            QCborValue::fromCbor(r); // the id, already matched
            if (r.lastError() != QCborError::NoError)
                in.failed();
        }
    }
    in.leave();
    if (r.currentOffset() != frame.size())
        bad(QStringLiteral("bytes after the message"));
    if (error)
        throw *error;
    if (!docs)
        bad(QStringLiteral("a result was expected"));
    return std::move(*docs);
}

QCborMap decodeFrame(const QByteArray &frame)
{
    QCborParserError error;
    const QCborValue v = QCborValue::fromCbor(frame, &error);
    if (error.error != QCborError::NoError)
        bad(error.errorString());
    if (error.offset != frame.size())
        bad(QStringLiteral("bytes after the message"));
    if (!v.isMap())
        bad(QStringLiteral("a message is a CBOR map"));
    return v.toMap();
}

} // namespace corvane::wire
