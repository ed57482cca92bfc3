/*
 * Turns store values, queries, writes, documents and errors into CBOR messages and back. One route
 * builds QCborValue trees (the from…() and to…() functions); the other writes and reads bytes
 * directly for requests, writes and lists of documents, and has to agree with the trees in format.
 * FastDecoder reads such bytes and hands whatever it doesn't read in place to Qt's reader and
 * toValue(). Walker goes over a frame without building anything, to estimate what decoding it
 * would cost. Malformed input is thrown as "invalid-argument" through bad(), while
 * decodeWriteRequest() and peekRequestId() answer with nothing instead.
 */
#include "platform/wire/wire.h"

#include "platform/store/store_engine.h"

#include <QCborStreamReader>

#include <cstring>
#include <limits>

namespace corvane::wire {

namespace {
// Doesn't return, so callers use it as the last statement of a branch and may rely on the checked
// condition afterwards. FastDecoder and Walker report through it too, which gives both reading
// routes the same error code and prefix.
[[noreturn]] void bad(const QString &why)
{
    throw Error::service(codes::InvalidArgument, QStringLiteral("Malformed message: %1").arg(why));
}

// These keys are part of the format. encodeDocument(), writesIn() and decodeDocumentsAnswer()
// spell some of the same names out as literals, so a change here has to be made there as well.
const QString kExists = QStringLiteral("exists");
const QString kData = QStringLiteral("data");
const QString kCode = QStringLiteral("code");
const QString kText = QStringLiteral("text");

// A default-constructed QCborValue is undefined, not null, and toValue() refuses undefined; the
// kind is therefore named.
QCborValue nullValue() { return QCborValue(QCborValue::Null); }
} // namespace

// Text that CBOR's UTF-8 strings can't carry unchanged, such as a lone surrogate, goes as a byte
// string under StoredTextTag. toText() takes both forms. plainText() makes the same test for the
// byte writer, and the two must stay alike or the routes would encode one string differently.
QCborValue fromText(const QString &s)
{
    // Qt's decoder drops a leading U+FEFF: such text goes as stored bytes too.
    if (s.isValidUtf16() && !s.startsWith(QChar(0xFEFF)))
        return QCborValue(s);
    return QCborValue(QCborTag(StoredTextTag), QCborValue(value::storedText(s)));
}

// Takes either form written by fromText(). Tagged bytes that textFromStored() can't turn back into
// a string fall through to the same error as a value that is no text at all.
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

// Recurses through lists and maps, so one unsupported value at any depth makes the whole
// conversion throw. writeValue() handles the same kinds in bytes: a kind added here needs its case
// there and in toValue().
QCborValue fromValue(const QVariant &v)
{
    switch (value::kindOf(v)) {
    case value::Kind::Null:
        return nullValue();
    case value::Kind::Bool:
        return QCborValue(v.toBool());
    case value::Kind::Number:
        // Doubles and integers compare as one kind in the store but stay apart on the wire: 2.0
        // goes as a double and comes back as one, while the integer 2 comes back as qint64.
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
    // The two write markers have no content of their own, so the tag carries the meaning and null
    // only fills the place that a tag must have.
    case value::Kind::ServerTimestamp:
        return QCborValue(QCborTag(ServerTimestampTag), nullValue());
    case value::Kind::DeleteField:
        return QCborValue(QCborTag(DeleteFieldTag), nullValue());
    case value::Kind::Unsupported:
        break;
    }
    throw Error::service(codes::InvalidArgument, QStringLiteral("Cannot send a value of this kind."));
}

// Entries go in QVariantMap's sorted key order. writeMap() walks the map the same way, which is
// needed for both routes to give the same bytes.
QCborMap fromMap(const QVariantMap &m)
{
    QCborMap out;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        out.insert(fromText(it.key()), fromValue(it.value()));
    return out;
}

// The reverse of fromValue(). Byte strings, undefined and the tagged kinds that Qt turns into
// types of its own (dates, URLs and the like) end at the last bad().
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
    // A known tag around the wrong content, such as a timestamp holding a text, matches none of
    // the tests and is refused as an unknown tag. StoredTextTag is matched without looking inside,
    // because toText() checks its content.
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

// A missing field arrives as undefined and is refused here like any other non-map. Keys must be
// texts. If two keys give the same string, for instance one plain and one under StoredTextTag, the
// later entry replaces the earlier.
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

// An absent path reads as undefined, which is not an array, so it is refused rather than taken as
// an empty path.
QStringList toSegments(const QCborValue &c)
{
    if (!c.isArray())
        bad(QStringLiteral("a path was expected"));
    QStringList out;
    for (const QCborValue &s : c.toArray())
        out.append(toText(s));
    return out;
}

// Filters and order are left out when there are none, and toQuery() reads their absence as just
// that. A query on one field looks like {collection: [...], filters: [[field, "==", value]]}.
QCborMap fromQuery(const Query &q)
{
    QCborMap m;
    m.insert(QStringLiteral("collection"), fromSegments(q.collection().segments()));
    QCborArray filters;
    // The test sends each op other than Equal as ">=", so an operator added to Filter::Op needs
    // its own text here and its own branch in toQuery().
    for (const Filter &f : q.filters())
        filters.append(QCborArray{fromText(f.field), f.op == Filter::Op::Equal ? QStringLiteral("==") : QStringLiteral(">="),
                                  fromValue(f.value)});
    if (!filters.isEmpty())
        m.insert(QStringLiteral("filters"), filters);
    if (q.order())
        m.insert(QStringLiteral("order"), QCborArray{fromText(q.order()->field), q.order()->descending});
    return m;
}

// Rebuilds the query through Query's own where…() and orderBy() calls, each returning a new query
// that replaces q. Filters keep the order in which they were sent.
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
        // (Each filter copies the ones before it: the count is checked first.)
        if (filters.toArray().size() > storerules::MaxFilters)
            throw Error::service(codes::InvalidArgument, QStringLiteral("A query has at most %1 filters, not %2.")
                                                             .arg(storerules::MaxFilters)
                                                             .arg(filters.toArray().size()));
        for (const QCborValue &f : filters.toArray()) {
            // toArray() gives an empty array for anything that isn't one, so the conversion may
            // come before the isArray() test without failing.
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
        // The flag's type is checked because toBool() would quietly read a number or a text as
        // false, that is, as ascending.
        if (!order.isArray() || a.size() != 2 || !a.at(1).isBool())
            bad(QStringLiteral("an order is [field, descending]"));
        q = q.orderBy(toText(a.at(0)), a.at(1).toBool());
    }
    return q;
}

namespace {
// The words are the wire names of the write kinds. Readers have no table of their own: they
// compare the received word with this function's result for each kind they list, so a new kind
// must be added here, to the list in toWrite() and to AllKinds.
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

// A delete carries only its kind and path; the other kinds always have a data entry, even if the
// map is empty. encodeWriteArgs() writes the same fields in the same order.
QCborMap fromWrite(const WriteOp &op)
{
    QCborMap m;
    m.insert(QStringLiteral("kind"), QString::fromLatin1(kindName(op.kind)));
    m.insert(QStringLiteral("path"), fromSegments(op.ref.segments()));
    if (op.kind != WriteOp::Kind::Delete)
        m.insert(kData, fromMap(op.data));
    return m;
}

// Data sent along with a delete is not read at all, whatever it holds. For the other kinds missing
// data is an error, raised by toMap().
WriteOp toWrite(const QCborValue &c)
{
    if (!c.isMap())
        bad(QStringLiteral("a write was expected"));
    const QCborMap m = c.toMap();
    WriteOp op;
    // A missing or non-text kind becomes an empty string here, matches no name and is refused
    // below as unknown.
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

// A document that doesn't exist is sent as {exists: false} alone, so the reader must look at the
// flag before it asks for the data.
QCborMap fromDocument(const DocumentSnapshot &doc)
{
    QCborMap m;
    m.insert(kExists, doc.exists);
    if (doc.exists)
        m.insert(kData, fromMap(doc.data));
    return m;
}

// The path isn't part of the message: the caller knows which document it asked for and passes the
// reference in.
DocumentSnapshot toDocument(const DocumentRef &ref, const QCborValue &c)
{
    if (!c.isMap())
        bad(QStringLiteral("a document was expected"));
    DocumentSnapshot d;
    d.ref = ref;
    // toBool() gives false for a missing or non-boolean flag, and the data is then not looked at.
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

// Refuses nothing, so that a failure reported by the other side still surfaces as an error. A
// value that is no map reads as an empty one, and an empty code or text gets the defaults below.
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

// Must stay the same test as in fromText(), or the bytes would differ from those of the tree.
bool plainText(const QString &s) { return s.isValidUtf16() && !s.startsWith(QChar(0xFEFF)); }

// CBOR written straight into the bytes, each item's head in its shortest
// form: the bytes QCborValue::toCbor() gives for the same tree.
void head(QByteArray &out, int major, quint64 n)
{
    // The major type fills the top three bits; the low five hold n itself up to 23, or 24 to 27 to
    // say that 1, 2, 4 or 8 bytes follow. With major 4 and n = 300, m is 0x80, the first byte is
    // 0x80 | 25 = 0x99, and 01 2C follow.
    const char m = char(major << 5);
    int bytes = 0;
    if (n < 24) {
        out.append(char(m | char(n)));
        return;
    }
    if (n <= 0xFF) {
        out.append(char(m | 24));
        bytes = 1;
    } else if (n <= 0xFFFF) {
        out.append(char(m | 25));
        bytes = 2;
    } else if (n <= 0xFFFFFFFFull) {
        out.append(char(m | 26));
        bytes = 4;
    } else {
        out.append(char(m | 27));
        bytes = 8;
    }
    // CBOR numbers are big-endian. Shifting the value, rather than copying its memory, gives that
    // order on any machine.
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((n >> (8 * i)) & 0xFF));
}

// CBOR keeps a negative number as -1 - v under major type 1: -5 becomes 4 and is written as 0x24.
// Flipping the bits gives the same result without overflow, also for the smallest qint64.
void writeInteger(QByteArray &out, qint64 v)
{
    if (v >= 0)
        head(out, 0, quint64(v));
    else
        head(out, 1, ~quint64(v)); // -1 - v
}

// The length in the head counts encoded bytes, not QChars, so the text has to be converted first.
// The tagged form takes two heads, one for the tag and one for the byte string inside it.
void writeText(QByteArray &out, const QString &s)
{
    if (plainText(s)) {
        const QByteArray utf8 = s.toUtf8();
        head(out, 3, quint64(utf8.size()));
        out.append(utf8);
    } else {
        head(out, 6, StoredTextTag);
        const QByteArray bytes = value::storedText(s);
        head(out, 2, quint64(bytes.size()));
        out.append(bytes);
    }
}

// Declared ahead because writeValue() and writeMap() call each other.
void writeMap(QByteArray &out, const QVariantMap &m);

// Appends the item that fromValue() would build. An unsupported value can throw after part of a
// list or map is already in out, so a caller has to drop the buffer then; the encoders below do,
// as theirs is a local variable.
void writeValue(QByteArray &out, const QVariant &v)
{
    // The first three bytes are complete items. Double is only a head, and the eight bytes of the
    // number must follow it.
    constexpr char False = char(0xF4), True = char(0xF5), Null = char(0xF6), Double = char(0xFB);
    switch (value::kindOf(v)) {
    case value::Kind::Null:
        out.append(Null);
        return;
    case value::Kind::Bool:
        out.append(v.toBool() ? True : False);
        return;
    case value::Kind::Number:
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            quint64 bits;
            // Copies the bit pattern so that it can be shifted out with the high byte first. 1.5
            // becomes FB 3F F8 and six zero bytes; no shorter float form is tried.
            std::memcpy(&bits, &d, 8);
            out.append(Double);
            for (int i = 7; i >= 0; --i)
                out.append(char((bits >> (8 * i)) & 0xFF));
        } else {
            writeInteger(out, qint64(v.toLongLong()));
        }
        return;
    case value::Kind::Timestamp:
        head(out, 6, TimestampTag);
        writeInteger(out, value::timestamp(v)->micros);
        return;
    case value::Kind::String:
        writeText(out, v.toString());
        return;
    case value::Kind::Array: {
        const QVariantList list = v.toList();
        head(out, 4, quint64(list.size()));
        for (const QVariant &e : list)
            writeValue(out, e);
        return;
    }
    case value::Kind::Map:
        writeMap(out, v.toMap());
        return;
    case value::Kind::ServerTimestamp:
        head(out, 6, ServerTimestampTag);
        out.append(Null);
        return;
    case value::Kind::DeleteField:
        head(out, 6, DeleteFieldTag);
        out.append(Null);
        return;
    case value::Kind::Unsupported:
        break;
    }
    throw Error::service(codes::InvalidArgument, QStringLiteral("Cannot send a value of this kind."));
}

// The head announces the number of pairs and no end mark follows, so exactly that many keys and
// values have to be written after it.
void writeMap(QByteArray &out, const QVariantMap &m)
{
    head(out, 5, quint64(m.size()));
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        writeText(out, it.key());
        writeValue(out, it.value());
    }
}

void writeEntry(QByteArray &out, const QString &id, const QVariantMap &data)
{
    head(out, 4, 2);
    writeText(out, id);
    writeMap(out, data);
}

} // namespace

// Gives the same map as fromDocument(). The count in the head has to match the entries written:
// two with data, one without.
QByteArray encodeDocument(const DocumentSnapshot &doc)
{
    QByteArray out;
    head(out, 5, doc.exists ? 2 : 1);
    writeText(out, QStringLiteral("exists"));
    writeValue(out, doc.exists);
    if (doc.exists) {
        writeText(out, QStringLiteral("data"));
        writeMap(out, doc.data);
    }
    return out;
}

QByteArray encodeDocuments(const std::vector<DocumentSnapshot> &docs)
{
    QByteArray out;
    // Only an estimate to save reallocations: 256 bytes a document, plus 9 for the longest
    // possible list head. Larger documents just make the buffer grow.
    out.reserve(qsizetype(docs.size()) * 256 + 9);
    appendListHead(out, docs.size());
    for (const DocumentSnapshot &d : docs)
        writeEntry(out, d.id(), d.data);
    return out;
}

// One entry by itself. Entries encoded separately can be put behind appendListHead() to form the
// same list that encodeDocuments() writes in one go.
QByteArray encodeDocumentEntry(const QString &id, const QVariantMap &data)
{
    QByteArray out;
    out.reserve(256);
    writeEntry(out, id, data);
    return out;
}

// A promise about what comes next: exactly count items must be appended after it, or the reader
// takes the bytes that follow for list items or runs out of data.
void appendListHead(QByteArray &out, quint64 count) { head(out, 4, count); }

// Writes {"writes": [...]} in the plain form that writesIn() reads: definite lengths, and no
// fields besides kind, path and data. Other fields or forms would still have to be understood by
// toWrite(), but would lose the direct route.
QByteArray encodeWriteArgs(const std::vector<WriteOp> &ops)
{
    QByteArray out;
    out.reserve(qsizetype(ops.size()) * 320 + 16);
    head(out, 5, 1);
    writeText(out, QStringLiteral("writes"));
    head(out, 4, ops.size());
    for (const WriteOp &op : ops) {
        const bool withData = op.kind != WriteOp::Kind::Delete;
        // Three fields with data, two for a delete. The condition must match the one that writes
        // the data entry below.
        head(out, 5, withData ? 3 : 2);
        writeText(out, QStringLiteral("kind"));
        writeText(out, QString::fromLatin1(kindName(op.kind)));
        writeText(out, QStringLiteral("path"));
        const QStringList segments = op.ref.segments();
        head(out, 4, quint64(segments.size()));
        for (const QString &segment : segments)
            writeText(out, segment);
        if (withData) {
            writeText(out, kData);
            writeMap(out, op.data);
        }
    }
    return out;
}

// The id goes first because peekRequestId() finds it only there, and op goes before args so that
// decodeWriteRequest() can turn away another operation before it reads the arguments.
QByteArray encodeRequest(qint64 id, const QString &op, const QByteArray &encodedArgs)
{
    QByteArray out;
    out.reserve(encodedArgs.size() + op.size() + 24);
    head(out, 5, 3);
    writeText(out, QStringLiteral("id"));
    writeInteger(out, id);
    writeText(out, QStringLiteral("op"));
    writeText(out, op);
    writeText(out, QStringLiteral("args"));
    // Taken over unchecked: encodedArgs must be exactly one complete CBOR item, as
    // encodeWriteArgs() gives, or the map's third entry is broken.
    out.append(encodedArgs);
    return out;
}

// Puts a small envelope around a value that is already encoded, without decoding it or building a
// tree. encodedValue must be exactly one complete item, because the head promises two entries.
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

// Reads values straight from the bytes the way toValue() reads them from a
// tree. The common kinds (text in ASCII, integers, maps and lists of known
// length, timestamps, doubles, true, false, null) are read in place; anything
// else is read as one QCborValue by Qt's own reader and given to toValue(), so
// the two can only differ in speed. Field names repeat from one document to
// the next: each is kept once and shared.
class FastDecoder {
public:
    // Keeps bare pointers into bytes, so the array must outlive the decoder and stay unchanged
    // while it reads.
    explicit FastDecoder(const QByteArray &bytes)
        : p(reinterpret_cast<const quint8 *>(bytes.constData())), end(p + bytes.size())
    {
    }

    // Reading one item doesn't look at what follows it; callers use this at the end to refuse
    // leftover bytes.
    bool atEnd() const { return p == end; }

    // The head of the next item: its major type and argument. Indefinite
    // lengths and reserved forms come back as `indefinite`; the caller then
    // hands the item to Qt's reader.
    struct Head {
        // For major type 7 with eight bytes, arg is the bit pattern of the double rather than a
        // number.
        int major = 0;
        quint64 arg = 0;
        bool indefinite = false;
    };
    // Works on a copy of the position, so the item can still be read from its start afterwards.
    Head peek() const
    {
        const quint8 *q = p;
        return readHead(q);
    }
    // Moves past the head only, not the content. A head marked `indefinite` doesn't move the
    // position at all.
    Head take() { return readHead(p); }

    // Reads ASCII text in place. Anything else, including non-ASCII, tagged or chunked text and
    // items that are no text, is read again from its first byte by slowItem(), and toText()
    // accepts or refuses it.
    QString text()
    {
        const quint8 *start = p;
        const Head h = take();
        if (h.major == 3 && !h.indefinite) {
            // The length is compared with the bytes left while still unsigned; only then does it
            // fit qsizetype and may it be added to p.
            if (h.arg > quint64(end - p))
                truncated();
            const auto *s = p;
            const qsizetype n = qsizetype(h.arg);
            if (isAscii(s, n)) {
                p += n;
                return QString::fromLatin1(reinterpret_cast<const char *>(s), n);
            }
        }
        p = start;
        return toText(slowItem());
    }

    // Like text(), but looks the raw bytes up among the names already seen and returns the shared
    // string on a match, without decoding or allocating. A length beyond the end isn't judged
    // here: text() reads the item again and reports it.
    QString key()
    {
        const quint8 *start = p;
        const Head h = take();
        if (h.major == 3 && !h.indefinite && h.arg <= quint64(end - p)) {
            const qsizetype n = qsizetype(h.arg);
            for (const auto &[raw, known] : std::as_const(m_keys))
                if (raw.size() == n && std::memcmp(raw.constData(), p, size_t(n)) == 0) {
                    p += n;
                    return known;
                }
            if (isAscii(p, n)) {
                QString k = QString::fromLatin1(reinterpret_cast<const char *>(p), n);
                // The search above is linear, so the list is capped; later names are still
                // decoded, only not remembered.
                if (m_keys.size() < 256)
                    m_keys.append({QByteArray(reinterpret_cast<const char *>(p), n), k});
                p += n;
                return k;
            }
        }
        p = start;
        return text();
    }

    // A case that can't finish in place breaks out of the switch, and the item is read again from
    // start by Qt's reader. The depth grows by one with each list or map and bounds the recursion,
    // so deep nesting ends in an error rather than an exhausted stack.
    QVariant value(int depth)
    {
        if (depth > MaxDepth)
            bad(QStringLiteral("values nested too deeply"));
        const quint8 *start = p;
        const Head h = take();
        if (h.indefinite) {
            p = start;
            return toValue(slowItem());
        }
        switch (h.major) {
        case 0:
            // Integers above the qint64 range are left to Qt's reader and toValue(), so their
            // treatment is the same as on the tree route.
            if (h.arg <= quint64(std::numeric_limits<qint64>::max()))
                return QVariant(qint64(h.arg));
            break;
        case 1:
            // -1 - arg: down to -2^63 fits.
            if (h.arg <= quint64(std::numeric_limits<qint64>::max()))
                return QVariant(qint64(-1 - qint64(h.arg)));
            break;
        case 3:
            // text() and map() read the head themselves, so the position goes back to it first.
            p = start;
            return text();
        case 4: {
            if (h.arg > quint64(end - p))
                truncated(); // each item takes a byte at least
            QVariantList out;
            // A list may announce as many items as there are bytes left, but a QVariant takes far
            // more than a byte. The reservation is therefore capped, and a longer list grows as
            // its items really arrive.
            out.reserve(qsizetype(std::min<quint64>(h.arg, 1024)));
            for (quint64 i = 0; i < h.arg; ++i)
                out.append(value(depth + 1));
            return out;
        }
        case 5:
            p = start;
            return map(depth + 1);
        case 6:
            if (h.arg == TimestampTag) {
                // Peeks first, because only an integer within range is taken here. Any other
                // content leaves the switch, and the whole item, tag included, goes to toValue()
                // to be judged.
                const Head inner = peek();
                if (!inner.indefinite && (inner.major == 0 || inner.major == 1)
                    && inner.arg <= quint64(std::numeric_limits<qint64>::max())) {
                    take();
                    const qint64 micros = inner.major == 0 ? qint64(inner.arg) : -1 - qint64(inner.arg);
                    return value::fromTimestamp(Timestamp{micros});
                }
            }
            break;
        case 7:
            // Looks at the low five bits of the first byte, not at arg: they tell false, true and
            // null (20 to 22) from a double (27), whose arg can be any bit pattern. Shorter floats
            // and other simple values go to Qt's reader.
            switch (*start & 0x1F) {
            case 20:
                return false;
            case 21:
                return true;
            case 22:
                return QVariant();
            case 27: {
                double d;
                // readHead() has already put the big-endian bytes together into a number, so the
                // bits can be copied as they are.
                std::memcpy(&d, &h.arg, 8);
                return QVariant(d);
            }
            default:
                break;
            }
            break;
        default:
            break;
        }
        // Back to the first byte of the item: Qt's reader needs the head too.
        p = start;
        return toValue(slowItem());
    }

    QVariantMap map(int depth)
    {
        if (depth > MaxDepth)
            bad(QStringLiteral("values nested too deeply"));
        const quint8 *start = p;
        const Head h = take();
        if (h.major != 5)
            bad(QStringLiteral("a map was expected"));
        if (h.indefinite) {
            p = start;
            return toMap(slowItem());
        }
        // An entry takes two bytes at least, one for the key and one for the value. Dividing the
        // bytes left, instead of doubling arg, can't overflow.
        if (h.arg > quint64(end - p) / 2)
            truncated();
        QVariantMap out;
        for (quint64 i = 0; i < h.arg; ++i) {
            // The key is read in a statement of its own because the order in which a call's
            // arguments are evaluated isn't fixed, and the key's bytes come first. Names out of
            // order still land in the right place, as the position given to insert() is only a
            // hint.
            QString k = key();
            // Names come in order from our own writer: each goes at the end.
            out.insert(out.cend(), k, value(depth));
        }
        return out;
    }

    // The next item through Qt's reader, whatever it is.
    QCborValue slowItem()
    {
        // Wraps the remaining bytes without copying them, so rest is valid only as long as the
        // frame is. The reader stops after one item, and its offset then moves p to the next one.
        const QByteArray rest = QByteArray::fromRawData(reinterpret_cast<const char *>(p), end - p);
        QCborStreamReader r(rest);
        const QCborValue v = QCborValue::fromCbor(r);
        if (r.lastError() != QCborError::NoError)
            bad(r.lastError().toString());
        p += r.currentOffset();
        return v;
    }

    // Uses Qt's own text for data that ends early, so the fast and the slow route report it in the
    // same words.
    [[noreturn]] static void truncated() { bad(QCborError{QCborError::EndOfFile}.toString()); }

private:
    static constexpr int MaxDepth = 512;

    // Bytes below 0x80 mean the same in Latin-1 and UTF-8, which is what lets text() and key() use
    // fromLatin1().
    static bool isAscii(const quint8 *s, qsizetype n)
    {
        for (qsizetype i = 0; i < n; ++i)
            if (s[i] >= 0x80)
                return false;
        return true;
    }

    // Length of the whole head, its first byte included: 25 means two more bytes, hence 3.
    static size_t headLength(const quint8 *q)
    {
        switch (*q & 0x1F) {
        case 24: return 2;
        case 25: return 3;
        case 26: return 5;
        case 27: return 9;
        default: return 1;
        }
    }

    // Moves q past the head, except for low bits above 27, where it stays so that the item can be
    // given to Qt's reader whole. The bytes 19 01 2C have major 0 and low bits 25, so n is 3 and
    // arg becomes 0x01 << 8 | 0x2C = 300.
    Head readHead(const quint8 *&q) const
    {
        if (q >= end)
            truncated();
        Head h;
        h.major = *q >> 5;
        const int info = *q & 0x1F;
        if (info < 24) {
            h.arg = quint64(info);
            ++q;
            return h;
        }
        if (info > 27) {
            h.indefinite = true; // reserved forms too: Qt's reader says what is wrong
            return h;
        }
        const size_t n = headLength(q);
        if (size_t(end - q) < n)
            truncated();
        for (size_t i = 1; i < n; ++i)
            h.arg = (h.arg << 8) | q[i];
        q += n;
        return h;
    }

    // Must be declared before end: members are initialized in this order, and the constructor
    // computes end from p.
    const quint8 *p;
    const quint8 *end;
    // Raw bytes of a name next to its decoded string, filled by key() for the life of one decoder.
    QList<std::pair<QByteArray, QString>> m_keys;
};

} // namespace

// Reads the answer to a query without building a tree of it. The entries may come in any order.
// Nothing is returned or reported before the whole message has been read, so a malformed message
// takes precedence over an error it contains.
std::vector<DocumentSnapshot> decodeDocumentsAnswer(const CollectionRef &collection, const QByteArray &frame)
{
    FastDecoder in(frame);
    const auto top = in.take();
    if (top.major != 5 || top.indefinite)
        bad(QStringLiteral("a message is a CBOR map"));
    std::optional<std::vector<DocumentSnapshot>> docs;
    std::optional<Error> error;
    QStringList seen;
    for (quint64 entry = 0; entry < top.arg; ++entry) {
        const QString k = in.text();
        // Without this a second result would silently replace the first.
        if (seen.contains(k))
            bad(QStringLiteral("a key twice in the message"));
        seen.append(k);
        if (k == QLatin1String("result")) {
            const auto list = in.take();
            if (list.major != 4 || list.indefinite)
                bad(QStringLiteral("a result was expected"));
            std::vector<DocumentSnapshot> out;
            // The announced count hasn't been compared with the bytes left, so the reservation is
            // capped; a count that is too high fails in the loop when the data runs out.
            out.reserve(size_t(std::min<quint64>(list.arg, 100000)));
            for (quint64 i = 0; i < list.arg; ++i) {
                const auto pair = in.take();
                if (pair.major != 4 || pair.indefinite || pair.arg != 2)
                    bad(QStringLiteral("a result entry is [id, data]"));
                const QString id = in.text();
                QVariantMap data = in.map(0);
                out.push_back(DocumentSnapshot{collection.doc(id), true, std::move(data)});
            }
            docs = std::move(out);
        } else if (k == QLatin1String("error")) {
            error = toError(in.slowItem());
        } else {
            in.slowItem(); // the id, already matched
        }
    }
    if (!in.atEnd())
        bad(QStringLiteral("bytes after the message"));
    // An error wins over a result if the message holds both.
    if (error)
        throw *error;
    if (!docs)
        bad(QStringLiteral("a result was expected"));
    return std::move(*docs);
}

namespace {
// writesIn() recognizes only the kinds listed here. toWrite() has a list of its own, and a new
// kind belongs in both.
const WriteOp::Kind AllKinds[] = {WriteOp::Kind::Set, WriteOp::Kind::SetMerge, WriteOp::Kind::Update,
                                  WriteOp::Kind::Create, WriteOp::Kind::Delete};

// {"writes": [{kind, path, data}, ...]} in the plain form our clients write.
std::optional<std::vector<WriteOp>> writesIn(FastDecoder &in)
{
    // Any departure from the expected form gives nothing, and damaged bytes throw from the
    // decoder. Either way in is left somewhere in the middle of the frame, so the caller has to
    // give up this decoder.
    const auto args = in.take();
    if (args.major != 5 || args.indefinite || args.arg != 1 || in.text() != QLatin1String("writes"))
        return std::nullopt;
    const auto list = in.take();
    // The count is checked before memory is reserved for it. A longer list isn't refused with an
    // error here, only left to the general path.
    if (list.major != 4 || list.indefinite || list.arg > WriteBatch::MaxOperations)
        return std::nullopt;
    std::vector<WriteOp> ops;
    ops.reserve(size_t(list.arg));
    for (quint64 i = 0; i < list.arg; ++i) {
        const auto fields = in.take();
        if (fields.major != 5 || fields.indefinite || fields.arg < 2 || fields.arg > 3)
            return std::nullopt;
        WriteOp op;
        bool hasKind = false, hasPath = false, hasData = false;
        for (quint64 f = 0; f < fields.arg; ++f) {
            const QString name = in.text();
            // The has… flags also catch repeats: a field name that comes a second time fails its
            // condition and ends in the last else.
            if (name == QLatin1String("kind") && !hasKind) {
                const QString kind = in.text();
                for (WriteOp::Kind k : AllKinds)
                    if (kind == QLatin1String(kindName(k))) {
                        op.kind = k;
                        hasKind = true;
                    }
                if (!hasKind)
                    return std::nullopt;
            } else if (name == QLatin1String("path") && !hasPath) {
                const auto segments = in.take();
                if (segments.major != 4 || segments.indefinite || segments.arg > 1024)
                    return std::nullopt;
                QStringList path;
                path.reserve(qsizetype(segments.arg));
                for (quint64 s = 0; s < segments.arg; ++s)
                    path.append(in.text());
                op.ref = DocumentRef(std::move(path));
                hasPath = true;
            } else if (name == QLatin1String("data") && !hasData) {
                op.data = in.map(0);
                hasData = true;
            } else {
                return std::nullopt;
            }
        }
        // The field count alone proves little, since two fields could be kind and data. Kind and
        // path are always needed, and data unless the write is a delete.
        if (!hasKind || !hasPath || (!hasData && op.kind != WriteOp::Kind::Delete))
            return std::nullopt;
        // toWrite() doesn't read a delete's data; dropping it here makes both routes give the same
        // operation.
        if (op.kind == WriteOp::Kind::Delete)
            op.data.clear();
        ops.push_back(std::move(op));
    }
    return ops;
}
} // namespace

// A shortcut for commits in their usual form: exactly id, op and args, in any order. Nothing as a
// result means only that the frame isn't of this form, so the caller has to decode it the general
// way to learn whether it is another operation or malformed.
std::optional<WriteRequest> decodeWriteRequest(const QByteArray &frame)
{
    try {
        FastDecoder in(frame);
        const auto top = in.take();
        if (top.major != 5 || top.indefinite || top.arg != 3)
            return std::nullopt;
        std::optional<qint64> id;
        bool isCommit = false;
        std::optional<std::vector<WriteOp>> ops;
        for (int i = 0; i < 3; ++i) {
            const QString key = in.text();
            if (key == QLatin1String("id") && !id) {
                const auto h = in.take();
                if (h.indefinite || (h.major != 0 && h.major != 1)
                    || h.arg > quint64(std::numeric_limits<qint64>::max()))
                    return std::nullopt;
                id = h.major == 0 ? qint64(h.arg) : -1 - qint64(h.arg);
            } else if (key == QLatin1String("op") && !isCommit) {
                // The same text as ops::StoreCommit; they have to change together, or commits
                // would no longer take this route.
                if (in.text() != QLatin1String("store.commit"))
                    return std::nullopt;
                isCommit = true;
            } else if (key == QLatin1String("args") && !ops) {
                ops = writesIn(in);
                if (!ops)
                    return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
        if (!in.atEnd() || !id || !isCommit || !ops)
            return std::nullopt;
        return WriteRequest{*id, std::move(*ops)};
    } catch (const Error &) {
        return std::nullopt; // the general path says what is wrong
    }
}

namespace {

// Memory of one value once read, as a tree and as store values, from above.
constexpr qint64 ItemCost = 64;      // a QCborValue element and a QVariant, with their slots
constexpr qint64 ContainerCost = 96; // a list's or map's own header and allocation
constexpr qint64 EntryCost = 96;     // a map entry's node (its key and value are items too)
// Bounds the stack that Walker keeps, on which lists, maps and tags each take a level.
constexpr int MaxNesting = 2048;     // (deeper than the readers go: they say what is wrong)

// A list, map or tag that is still open. Keys and values count as separate items: a map of 3
// entries starts with remaining at 6, and an even count means that a key comes next.
struct Level {
    quint64 remaining = 0; // items still to come (definite lengths)
    bool indefinite = false;
    quint64 count = 0;     // items seen (indefinite lengths)
    bool isMap = false;
};

// Goes through a frame item by item with a stack of its own instead of recursion, skips the
// content of strings and builds no values, so a frame can be measured before memory is spent on
// decoding it.
class Walker {
public:
    Walker(const QByteArray &bytes) : p(reinterpret_cast<const quint8 *>(bytes.constData())), end(p + bytes.size()) {}

    // Each turn either closes one finished level or reads one item. A result returned early, for
    // too many entries or for the budget, covers only the part read so far: its size is partial
    // and the id may not have been reached.
    FrameMeasure run(qint64 budget)
    {
        FrameMeasure m;
        std::vector<Level> stack;
        bool rootDone = false;
        bool nextIsId = false;
        while (!rootDone) {
            // Close what is complete.
            if (!stack.empty() && !stack.back().indefinite && stack.back().remaining == 0) {
                // Closes one level a turn, because that may complete the one around it. In [[1]]
                // the outer list's count fell to 0 when the inner head was read, so it closes
                // right after the inner one.
                stack.pop_back();
                rootDone = stack.empty();
                continue;
            }
            if (!stack.empty() && stack.back().indefinite) {
                if (p >= end)
                    truncated();
                // The break byte is looked for only directly inside an indefinite list or map.
                // Anywhere else it is read as an item head and refused below.
                if (*p == 0xFF) {
                    ++p;
                    if (stack.back().isMap && stack.back().count % 2)
                        malformed(QStringLiteral("a map with a key and no value"));
                    stack.pop_back();
                    rootDone = stack.empty();
                    continue;
                }
            }
            // Where this item stands: the root map's keys are watched for
            // the request's id.
            bool isKey = false;
            if (!stack.empty()) {
                Level &l = stack.back();
                // Has to be worked out before count goes up: in a map, an even number of items
                // seen means that this one is a key.
                isKey = stack.size() == 1 && l.isMap && l.count % 2 == 0;
                ++l.count;
                if (!l.indefinite)
                    --l.remaining;
                else if (l.count > quint64(value::MaxEntries) * (l.isMap ? 2 : 1)) {
                    m.tooManyEntries = entriesText();
                    return m;
                }
            }
            // Set by the key "id", the flag holds for the very next item and is cleared at once,
            // so it can't reach a later one.
            const bool wasId = nextIsId;
            nextIsId = false;

            m.decodedBytes += ItemCost;
            const quint8 initial = *take(1);
            const int major = initial >> 5;
            const int info = initial & 0x1F;
            if (info >= 28 && info <= 30)
                malformed(QStringLiteral("a reserved form of an item head"));
            const bool indefinite = info == 31;
            // Only strings, lists and maps (major types 2 to 5) may have an indefinite length;
            // with major type 7 the same bits are the break.
            if (indefinite && (major < 2 || major == 6))
                malformed(QStringLiteral("an indefinite length where none can be"));
            if (indefinite && major == 7)
                malformed(QStringLiteral("a break with nothing to end"));
            const quint64 arg = indefinite ? 0 : argument(info);

            switch (major) {
            case 0:
            case 1:
                // An id outside the qint64 range is left unset rather than refused.
                if (wasId && arg <= quint64(std::numeric_limits<qint64>::max()))
                    m.id = major == 0 ? qint64(arg) : -1 - qint64(arg);
                break;
            case 2:
            case 3: {
                quint64 length = 0;
                if (!indefinite) {
                    length = arg;
                    // The two letters are compared before take() has checked the length, hence the
                    // separate test for the bytes left.
                    if (isKey && major == 3 && arg == 2 && end - p >= 2 && p[0] == 'i' && p[1] == 'd')
                        nextIsId = true;
                    take(arg);
                } else {
                    // Chunks of the same kind, each of a definite length, then a break.
                    for (;;) {
                        const quint8 chunk = *take(1);
                        if (chunk == 0xFF)
                            break;
                        const int chunkInfo = chunk & 0x1F;
                        if ((chunk >> 5) != major || chunkInfo >= 28)
                            malformed(QStringLiteral("a string chunk of another kind"));
                        const quint64 n = argument(chunkInfo);
                        take(n);
                        length += n;
                    }
                }
                // A byte of UTF-8 gives at most one 16-bit QChar, so twice the length is an upper
                // bound: a text of 10 bytes counts 64 + 20 = 84. The clamp keeps the product far
                // from overflow.
                m.decodedBytes += qint64(std::min<quint64>(length, quint64(1) << 40)) * 2;
                break;
            }
            case 4:
            case 5: {
                const bool isMap = major == 5;
                if (!indefinite && arg > quint64(value::MaxEntries)) {
                    m.tooManyEntries = entriesText();
                    return m;
                }
                // arg is at most MaxEntries by now, so doubling it can't overflow.
                const quint64 items = indefinite ? 0 : arg * (isMap ? 2 : 1);
                if (items > quint64(end - p))
                    truncated(); // each item takes a byte at least
                // With the costs above, {"a": 1} comes to 64 + 96 + 96 for the map, 64 + 2 for the
                // key and 64 for the number: 386 bytes.
                m.decodedBytes += ContainerCost + (isMap ? qint64(arg) * EntryCost : 0);
                if (stack.size() >= size_t(MaxNesting))
                    malformed(QStringLiteral("values nested too deeply"));
                // An empty list or map is complete with its head and needs no level. If it is the
                // whole message, the stack stays empty and the walk ends.
                if (indefinite || items > 0)
                    stack.push_back(Level{items, indefinite, 0, isMap});
                break;
            }
            case 6:
                if (stack.size() >= size_t(MaxNesting))
                    malformed(QStringLiteral("values nested too deeply"));
                // A tag is a level with one item to come, so whatever surrounds it can't close
                // before the tagged value has been read.
                stack.push_back(Level{1, false, 0, false});
                break;
            case 7:
                break; // simple values and floats: the head was all of it
            }
            if (m.decodedBytes > budget) {
                m.overBudget = true;
                return m;
            }
            // Ends the walk when the root is a single item without content, which never opened a
            // level.
            rootDone = stack.empty();
        }
        if (p != end)
            malformed(QStringLiteral("bytes after the message"));
        return m;
    }

private:
    static QString entriesText()
    {
        return QStringLiteral("A list or map holds at most %1 entries.").arg(value::MaxEntries);
    }
    [[noreturn]] static void malformed(const QString &why) { bad(why); }
    [[noreturn]] static void truncated() { bad(QCborError{QCborError::EndOfFile}.toString()); }

    // Compares n with the bytes left before moving, since a length taken from the data may be too
    // large to add to a pointer.
    const quint8 *take(quint64 n)
    {
        if (n > quint64(end - p))
            truncated();
        const quint8 *at = p;
        p += n;
        return at;
    }
    // Reads the number that follows the first byte of a head. info must be 27 or less, which both
    // callers check; a larger one would be taken for eight bytes.
    quint64 argument(int info)
    {
        if (info < 24)
            return quint64(info);
        const int n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : 8;
        const quint8 *b = take(quint64(n));
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[i];
        return v;
    }

    const quint8 *p;
    const quint8 *end;
};

} // namespace

// Malformed bytes throw, but going over a limit is a normal result, with overBudget or
// tooManyEntries set, so the caller has to look at both before it decodes the frame.
FrameMeasure measureFrame(const QByteArray &frame, qint64 budget)
{
    return Walker(frame).run(budget);
}

// Looks only at the first entry and checks nothing after it, so an id from here doesn't mean that
// the frame is well formed. It doesn't throw; a frame whose first key isn't "id" just gives
// nothing.
std::optional<qint64> peekRequestId(const QByteArray &frame)
{
    // {"id": n, ...}: a map head, the text "id", an integer.
    const auto *b = reinterpret_cast<const quint8 *>(frame.constData());
    const qsizetype n = frame.size();
    // 0x62 is the head of a text of two bytes. Five bytes are the least that can hold the map
    // head, this key and a number; the length test comes first because the others read those
    // bytes.
    if (n < 5 || (b[0] >> 5) != 5 || b[1] != 0x62 || b[2] != 'i' || b[3] != 'd')
        return std::nullopt;
    const int major = b[4] >> 5, info = b[4] & 0x1F;
    if ((major != 0 && major != 1) || info > 27)
        return std::nullopt;
    quint64 arg = quint64(info);
    // For A3 62 69 64 18 2A the fifth byte has info 24, so one more byte is read and the id is
    // 0x2A = 42.
    if (info >= 24) {
        const int len = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : 8;
        if (n < 5 + len)
            return std::nullopt;
        arg = 0;
        for (int i = 0; i < len; ++i)
            arg = (arg << 8) | b[5 + i];
    }
    // Beyond this the value wouldn't fit qint64; within it, -1 - arg can't overflow.
    if (arg > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return major == 0 ? qint64(arg) : -1 - qint64(arg);
}

// The general way in, giving a tree for any message that is a map.
QCborMap decodeFrame(const QByteArray &frame)
{
    QCborParserError error;
    const QCborValue v = QCborValue::fromCbor(frame, &error);
    if (error.error != QCborError::NoError)
        bad(error.errorString());
    // fromCbor() stops after the first complete item without calling the rest an error, so
    // leftover bytes show only in the offset.
    if (error.offset != frame.size())
        bad(QStringLiteral("bytes after the message"));
    if (!v.isMap())
        bad(QStringLiteral("a message is a CBOR map"));
    return v.toMap();
}

} // namespace corvane::wire
