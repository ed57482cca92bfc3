/*
 * Sorts the QVariant values of a document into kinds, and compares, validates, normalizes and
 * serializes them by kind. Nearly every operation starts from kindOf, so a type it does not
 * recognize is refused by validate and by encode alike. A document being written goes through
 * encode, which walks maps and arrays recursively into one byte blob, and decode walks the blob
 * back with a bounds-checked Reader. Write markers have a kind but no binary form, so they must be
 * replaced before encode. The functions share no state: validate reports a problem as text, while
 * encode and decode throw.
 */
#include "platform/store/value.h"

#include "platform/error.h"

#include <QDateTime>
#include <QStringList>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

namespace corvane {

// The clock value has millisecond precision, so the micros produced here are a multiple of 1000.
Timestamp Timestamp::fromDateTime(const QDateTime &dt)
{
    return Timestamp{dt.toMSecsSinceEpoch() * 1000};
}

QDateTime Timestamp::toDateTime() const
{
    // Floor division so that times before the epoch keep their millisecond.
    qint64 ms = micros / 1000;
    // Integer division rounds toward zero, so a negative remainder means the quotient is one too
    // high. For micros = -1500 the quotient is -1 and the remainder -500, which gives -2 ms. The
    // microseconds below a millisecond are dropped, so a Timestamp does not always survive a round
    // trip through QDateTime.
    if (micros % 1000 < 0)
        --ms;
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QVariant serverTimestamp() { return QVariant::fromValue(ServerTimestampMarker{}); }
QVariant deleteField() { return QVariant::fromValue(DeleteFieldMarker{}); }

namespace value {
namespace {

int typeId(const QVariant &v) { return v.metaType().id(); }

// Ranks the kinds against each other when two values differ in kind: null sorts before false, true
// before the numbers, the numbers before timestamps, and so on up to maps. Both write markers and
// unsupported values share rank 7, so compare cannot tell them apart; equals checks the kind for
// that reason.
int kindRank(Kind k)
{
    switch (k) {
    case Kind::Null: return 0;
    case Kind::Bool: return 1;
    case Kind::Number: return 2;
    case Kind::Timestamp: return 3;
    case Kind::String: return 4;
    case Kind::Array: return 5;
    case Kind::Map: return 6;
    default: return 7;
    }
}

// UTF-16 code units reordered so that comparing them orders by code point:
// surrogates (U+D800-DFFF) move above U+E000-FFFF.
inline int codePointKey(char16_t c)
{
    // U+E000 to U+FFFF slide down to 0xD800-0xF7FF and the surrogates move up to 0xF800-0xFFFF, so
    // the two ranges swap without overlapping. U+FF5E becomes 0xF75E and the high surrogate 0xD83D
    // becomes 0xF83D, so a character beyond U+FFFF sorts after U+FF5E, as its code point demands.
    if (c >= 0xD800)
        return c >= 0xE000 ? c - 0x800 : c + 0x2000;
    return c;
}

// Finds the first differing unit and orders by its key; when one string is a prefix of the other,
// the shorter comes first. There is no locale or case folding, so the order is the same on every
// machine.
int compareStrings(const QString &a, const QString &b)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar *pa = a.constData();
    const QChar *pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = pa[i].unicode();
        const char16_t cb = pb[i].unicode();
        if (ca != cb)
            return codePointKey(ca) < codePointKey(cb) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The integer types that kindOf accepts as numbers and that are stored as int64. Character types
// are not listed, so kindOf reports them as unsupported.
bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Expects two values of Kind::Number, which guarantees that an unsigned 64-bit value fits qint64.
// Two integers are compared as integers, because above 2^53 distinct ones can become the same
// double.
int compareNumbers(const QVariant &a, const QVariant &b)
{
    const bool ai = isIntegerType(typeId(a));
    const bool bi = isIntegerType(typeId(b));
    if (ai && bi) {
        const qint64 x = a.toLongLong();
        const qint64 y = b.toLongLong();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ai != bi) {
        // Mixed: compare exactly, without losing the integer's low bits.
        const qint64 i = ai ? a.toLongLong() : b.toLongLong();
        const double d = ai ? b.toDouble() : a.toDouble();
        // Holds the result for the integer against the double, whichever side each came from; the
        // return below flips it when the double was the first argument.
        int r;
        if (std::isnan(d))
            r = 1; // NaN is refused on write; order it last defensively
        else if (d >= 9223372036854775808.0)
            r = -1;
        else if (d < -9223372036854775808.0)
            r = 1;
        else {
            // The range checks above make this cast defined: doubles from -2^63 up to, but not
            // including, 2^63 fit qint64. Comparing with the floor keeps every bit of the integer:
            // 9007199254740993 against 9007199254740992.0 gives 1, where converting the integer to
            // double would give a tie. With equal whole parts the fraction decides: 2 against 2.5
            // has floor 2 and gives -1, while -2 against -2.5 has floor -3 and gives 1.
            const double fl = std::floor(d);
            const qint64 di = qint64(fl);
            if (i < di)
                r = -1;
            else if (i > di)
                r = 1;
            else
                r = (d > fl) ? -1 : 0;
        }
        return ai ? r : -r;
    }
    const double x = a.toDouble();
    const double y = b.toDouble();
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

// Decides by the type held in the variant, not by QVariant::isNull, so a null QString still counts
// as a string. Types without a case here end as Unsupported.
Kind kindOf(const QVariant &v)
{
    const int id = typeId(v);
    switch (id) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return Kind::Null;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Number;
    case QMetaType::QString:
        return Kind::String;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::Array;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return Kind::Map;
    case QMetaType::QDateTime:
        // An invalid QDateTime has no instant to store, so it is unsupported rather than null.
        return v.toDateTime().isValid() ? Kind::Timestamp : Kind::Unsupported;
    default:
        break;
    }
    if (isIntegerType(id)) {
        // Integers are stored as int64. A larger unsigned value would turn negative in toLongLong,
        // so it is rejected here and the later conversions can rely on the range.
        if ((id == QMetaType::ULongLong || id == QMetaType::ULong) && v.toULongLong() > quint64(INT64_MAX))
            return Kind::Unsupported;
        return Kind::Number;
    }
    // Ids of custom types are assigned at run time and cannot be case labels, hence the separate
    // tests.
    if (id == qMetaTypeId<Timestamp>())
        return Kind::Timestamp;
    if (id == qMetaTypeId<ServerTimestampMarker>())
        return Kind::ServerTimestamp;
    if (id == qMetaTypeId<DeleteFieldMarker>())
        return Kind::DeleteField;
    return Kind::Unsupported;
}

bool isNull(const QVariant &v) { return kindOf(v) == Kind::Null; }
bool isTimestamp(const QVariant &v) { return kindOf(v) == Kind::Timestamp; }

// Accepts exactly the two forms that kindOf calls Kind::Timestamp, so callers that have checked
// the kind may dereference the result directly. Keep the two in step.
std::optional<Timestamp> timestamp(const QVariant &v)
{
    if (typeId(v) == qMetaTypeId<Timestamp>())
        return v.value<Timestamp>();
    if (typeId(v) == QMetaType::QDateTime && v.toDateTime().isValid())
        return Timestamp::fromDateTime(v.toDateTime());
    return std::nullopt;
}

QVariant fromTimestamp(Timestamp ts) { return QVariant::fromValue(ts); }

// Gives a total order by kind first and then by content, returning a negative, zero or positive
// number. Integers and doubles are one kind, so 1 and 1.0 compare as equal.
int compare(const QVariant &a, const QVariant &b)
{
    // Two strings, the usual order field and every id: compare them in place.
    if (typeId(a) == QMetaType::QString && typeId(b) == QMetaType::QString)
        return compareStrings(*static_cast<const QString *>(a.constData()),
                              *static_cast<const QString *>(b.constData()));
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    if (ka != kb) {
        const int ra = kindRank(ka), rb = kindRank(kb);
        return ra < rb ? -1 : (ra > rb ? 1 : 0);
    }
    switch (ka) {
    case Kind::Null:
        return 0;
    case Kind::Bool:
        return int(a.toBool()) - int(b.toBool());
    case Kind::Number:
        return compareNumbers(a, b);
    case Kind::Timestamp: {
        const qint64 x = timestamp(a)->micros, y = timestamp(b)->micros;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case Kind::String:
        return compareStrings(a.toString(), b.toString());
    case Kind::Array: {
        const QVariantList x = a.toList(), y = b.toList();
        const qsizetype n = std::min(x.size(), y.size());
        // The first unequal item decides; otherwise the shorter array comes first, so [1, 2] sorts
        // before [1, 2, 3] but after [1, 1, 9].
        for (qsizetype i = 0; i < n; ++i)
            if (int c = compare(x[i], y[i]))
                return c;
        return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
    }
    case Kind::Map: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        // QMap iterates in key order (UTF-16); good enough as a stable order for maps.
        auto ix = x.cbegin(), iy = y.cbegin();
        // Entries are compared pairwise, key before value, so a differing key decides even when
        // its value would order the other way. If one map runs out first, the smaller one comes
        // first.
        for (; ix != x.cend() && iy != y.cend(); ++ix, ++iy) {
            if (int c = compareStrings(ix.key(), iy.key()))
                return c;
            if (int c = compare(ix.value(), iy.value()))
                return c;
        }
        return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
    }
    default:
        return 0;
    }
}

bool equals(const QVariant &a, const QVariant &b)
{
    // The kind check is needed because compare returns 0 for different kinds of equal rank, such
    // as a server timestamp marker and a delete marker.
    return kindOf(a) == kindOf(b) && compare(a, b) == 0;
}

namespace {

// Where a value sits in the document, for a message: spelled out only when
// there is something wrong (checking a write makes no text for every field).
struct Where {
    // The links point into the stack frames of the enclosing validateAt calls, and `field` points
    // at a key of the map being walked. A Where is therefore usable only while those calls run,
    // and must not be kept.
    const Where *up = nullptr;
    const QString *field = nullptr; // a field of a map, or
    qsizetype item = -1;            // an item of an array
    QString text() const
    {
        if (!up)
            return QStringLiteral("document");
        // Builds the path from the root outward: item 3 of the field tags reads
        // "document.tags[3]".
        return field ? up->text() + u'.' + *field : up->text() + QStringLiteral("[%1]").arg(item);
    }
};

// Walks the value depth first and returns the text of the first problem found, or an empty string
// when there is none.
QString validateAt(const QVariant &v, bool allowMarkers, bool inArray, const Where &where)
{
    switch (kindOf(v)) {
    case Kind::Unsupported:
        return QStringLiteral("Unsupported value of type %1 at %2.")
            .arg(QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "unknown"), where.text());
    case Kind::Number:
        // Only NaN is refused among the numbers; infinities pass.
        if (std::isnan(v.toDouble()) && !isIntegerType(typeId(v)))
            return QStringLiteral("NaN cannot be stored (at %1).").arg(where.text());
        return {};
    case Kind::ServerTimestamp:
    case Kind::DeleteField:
        if (!allowMarkers)
            return QStringLiteral("A write marker is not allowed here (at %1).").arg(where.text());
        if (inArray)
            return QStringLiteral("A write marker cannot stand inside an array (at %1).").arg(where.text());
        return {};
    case Kind::Array: {
        const QVariantList list = v.toList();
        if (list.size() > MaxEntries)
            return QStringLiteral("An array holds at most %1 entries, not %2 (at %3).")
                .arg(MaxEntries)
                .arg(list.size())
                .arg(where.text());
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QVariant &item = list[i];
            // Only an array directly inside an array is refused. A map between the two makes it
            // acceptable.
            if (kindOf(item) == Kind::Array)
                return QStringLiteral("Arrays cannot hold arrays (at %1).").arg(where.text());
            QString err = validateAt(item, allowMarkers, true, Where{&where, nullptr, i});
            if (!err.isEmpty())
                return err;
        }
        return {};
    }
    case Kind::Map: {
        const QVariantMap map = v.toMap();
        if (map.size() > MaxEntries)
            return QStringLiteral("A map holds at most %1 entries, not %2 (at %3).")
                .arg(MaxEntries)
                .arg(map.size())
                .arg(where.text());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key().isEmpty())
                return QStringLiteral("A field name cannot be empty (at %1).").arg(where.text());
            // `inArray` is handed on unchanged, so a marker in a map that is itself an array item
            // is refused as well, however deep the maps go.
            QString err = validateAt(it.value(), allowMarkers, inArray, Where{&where, &it.key()});
            if (!err.isEmpty())
                return err;
        }
        return {};
    }
    default:
        return {};
    }
}

} // namespace

QString validate(const QVariant &v, bool allowMarkers)
{
    return validateAt(v, allowMarkers, false, Where{});
}

// Reduces the accepted input types to one form per kind: integers to qint64, floats to double,
// QDateTime to Timestamp, string lists to QVariantList, hashes to QVariantMap. Markers and
// unsupported values pass through unchanged, so this does not replace validate.
QVariant normalize(const QVariant &v)
{
    const int id = typeId(v);
    switch (kindOf(v)) {
    case Kind::Null:
        return QVariant();
    case Kind::Number:
        if (isIntegerType(id))
            return id == QMetaType::LongLong ? v : QVariant(qint64(v.toLongLong()));
        return id == QMetaType::Double ? v : QVariant(v.toDouble());
    case Kind::Timestamp:
        return id == QMetaType::QDateTime ? fromTimestamp(*timestamp(v)) : v;
    case Kind::Array: {
        if (id == QMetaType::QStringList) {
            QVariantList out;
            for (const QString &s : v.toStringList())
                out.append(s);
            return out;
        }
        QVariantList list = v.toList();
        for (QVariant &item : list)
            item = normalize(item);
        return list;
    }
    case Kind::Map: {
        QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = normalize(it.value());
        return map;
    }
    default:
        return v;
    }
}

// ---- stored text -----------------------------------------------------------

QByteArray storedText(QStringView text)
{
    const char16_t *u = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && !QChar::isSurrogate(u[i]))
        ++i;
    // No surrogate at all: Qt's own encoder is exact (and keeps a leading BOM).
    if (i == n)
        return text.toUtf8();

    QByteArray out = text.first(i).toUtf8();
    // Three bytes per remaining unit is enough: a pair takes four bytes for two units, and other
    // units take at most three.
    out.reserve(out.size() + (n - i) * 3);
    for (; i < n; ++i) {
        const char32_t c = u[i];
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xC0 | (c >> 6)));
            out.append(char(0x80 | (c & 0x3F)));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            // The increment consumes the low half, so the loop continues after the pair. 0xD83D
            // 0xDE00 becomes U+1F600 and is written as F0 9F 98 80; the high half alone would be
            // written as ED A0 BD.
            const char32_t cp = QChar::surrogateToUcs4(char16_t(c), u[++i]);
            out.append(char(0xF0 | (cp >> 18)));
            out.append(char(0x80 | ((cp >> 12) & 0x3F)));
            out.append(char(0x80 | ((cp >> 6) & 0x3F)));
            out.append(char(0x80 | (cp & 0x3F)));
        } else {
            // Any other unit, a lone surrogate included, as three bytes.
            out.append(char(0xE0 | (c >> 12)));
            out.append(char(0x80 | ((c >> 6) & 0x3F)));
            out.append(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Accepts only what storedText can produce and returns nullopt for anything else, such as overlong
// forms, cut-off sequences or stray continuation bytes. Each text thus has a single stored form,
// and reading then writing it gives the same bytes.
std::optional<QString> textFromStored(const char *bytes, qsizetype size)
{
    const auto *p = reinterpret_cast<const quint8 *>(bytes);
    qsizetype i = 0;
    // Plain ASCII is the same in Latin-1, so such text is converted in one call without the
    // decoder below.
    while (i < size && p[i] < 0x80)
        ++i;
    if (i == size)
        return QString::fromLatin1(bytes, size);

    // One unit per byte is always enough: sequences of one to three bytes give one unit and four
    // bytes give two. The unused tail is cut off at the end.
    QString out(size, Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype k = 0; k < i; ++k)
        *o++ = p[k];
    // Checks the size before reading, so a sequence cut off at the end fails here instead of
    // reading past the buffer.
    const auto cont = [&](qsizetype at) { return at < size && (p[at] & 0xC0) == 0x80; };
    // A pair is only ever written as four bytes: two three-byte halves that
    // would form one are not something the store wrote.
    bool afterLoneHigh = false;
    while (i < size) {
        const quint8 b = p[i];
        // Reads the flag and clears it in one step, so it covers only the sequence directly after
        // a lone high surrogate.
        const bool wasAfterLoneHigh = std::exchange(afterLoneHigh, false);
        if (b < 0x80) {
            *o++ = b;
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            *o++ = char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1) && cont(i + 2)) {
            const char16_t c = char16_t(((b & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F));
            if (c < 0x800 || (wasAfterLoneHigh && QChar::isLowSurrogate(c)))
                return std::nullopt; // overlong, or a pair split in two
            afterLoneHigh = QChar::isHighSurrogate(c);
            *o++ = c; // lone surrogates stand for themselves
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            const char32_t cp = (char32_t(b & 0x07) << 18) | (char32_t(p[i + 1] & 0x3F) << 12)
                | (char32_t(p[i + 2] & 0x3F) << 6) | char32_t(p[i + 3] & 0x3F);
            // Below 0x10000 a shorter form exists, and a lead byte of F4 can still reach beyond
            // the last code point, 0x10FFFF.
            if (cp < 0x10000 || cp > 0x10FFFF)
                return std::nullopt;
            *o++ = QChar::highSurrogate(cp);
            *o++ = QChar::lowSurrogate(cp);
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    out.truncate(o - reinterpret_cast<const char16_t *>(out.constData()));
    return out;
}

// ---- binary form -----------------------------------------------------------
//
// A document is a map. Each value is a tag byte followed by its payload:
//   0 null | 1 false | 2 true | 3 int64 (8 bytes LE) | 4 double (8 bytes LE)
//   5 string (varint byte length + UTF-8) | 6 timestamp (8 bytes LE micros)
//   7 array (varint count + values) | 8 map (varint count + (key string, value)*)
// The blob starts with a version byte (1).

namespace {

// These numbers are written to disk and must match the table above. Reordering the names or
// inserting one in the middle would change the meaning of stored documents.
enum Tag : quint8 { TNull = 0, TFalse, TTrue, TInt, TDouble, TString, TTimestamp, TArray, TMap };

// Writes seven bits per byte, lowest first, with the high bit set while more follow. 300 becomes
// AC 02, and values below 128 take one byte.
void putVarint(QByteArray &out, quint64 n)
{
    while (n >= 0x80) {
        out.append(char(quint8(n) | 0x80));
        n >>= 7;
    }
    out.append(char(quint8(n)));
}

// Shifting instead of copying memory fixes the byte order to little-endian on any host.
void putFixed(QByteArray &out, quint64 n)
{
    char buf[8];
    for (int i = 0; i < 8; ++i)
        buf[i] = char(quint8(n >> (8 * i)));
    out.append(buf, 8);
}

void putString(QByteArray &out, const QString &s)
{
    const QByteArray utf8 = storedText(s);
    // The length counts encoded bytes, not UTF-16 units, because the reader must know how far to
    // advance before decoding.
    putVarint(out, quint64(utf8.size()));
    out.append(utf8);
}

// Declared early because maps and values encode each other recursively.
void putValue(QByteArray &out, const QVariant &v);

void putMap(QByteArray &out, const QVariantMap &m)
{
    putVarint(out, quint64(m.size()));
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
        // A key carries no tag byte, since it can only be a string.
        putString(out, it.key());
        putValue(out, it.value());
    }
}

void putValue(QByteArray &out, const QVariant &v)
{
    switch (kindOf(v)) {
    case Kind::Null:
        out.append(char(TNull));
        break;
    case Kind::Bool:
        out.append(char(v.toBool() ? TTrue : TFalse));
        break;
    case Kind::Number:
        // Integer and double keep separate tags, so 1 and 1.0 come back with their own types
        // although they compare as equal.
        if (isIntegerType(typeId(v))) {
            out.append(char(TInt));
            putFixed(out, quint64(v.toLongLong()));
        } else {
            out.append(char(TDouble));
            const double d = v.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, 8);
            putFixed(out, bits);
        }
        break;
    case Kind::Timestamp:
        out.append(char(TTimestamp));
        putFixed(out, quint64(timestamp(v)->micros));
        break;
    case Kind::String:
        out.append(char(TString));
        putString(out, v.toString());
        break;
    case Kind::Array: {
        out.append(char(TArray));
        const QVariantList list = v.toList();
        putVarint(out, quint64(list.size()));
        for (const QVariant &item : list)
            putValue(out, item);
        break;
    }
    case Kind::Map:
        out.append(char(TMap));
        putMap(out, v.toMap());
        break;
    default:
        // Reached by markers and unsupported values. Throwing is better than writing a placeholder
        // that would later be read as real data.
        throw Error::service(codes::InvalidArgument, QStringLiteral("Cannot encode a value of this kind."));
    }
}

// A cursor over a blob it does not own, which must outlive it. `p` never passes `end`: lengths are
// checked against the bytes left before anything is read, and a violation throws DataLoss.
struct Reader {
    const quint8 *p;
    const quint8 *end;

    [[noreturn]] static void damaged()
    {
        throw Error::service(codes::DataLoss, QStringLiteral("A stored document is damaged and cannot be read."));
    }
    quint8 byte()
    {
        if (p >= end)
            damaged();
        return *p++;
    }
    quint64 varint()
    {
        quint64 n = 0;
        // Ten bytes cover 64 bits, so a continuation bit on the tenth byte means damage rather
        // than a longer number.
        for (int shift = 0; shift < 64; shift += 7) {
            const quint8 b = byte();
            n |= quint64(b & 0x7f) << shift;
            if (!(b & 0x80))
                return n;
        }
        damaged();
    }
    quint64 fixed()
    {
        if (end - p < 8)
            damaged();
        quint64 n = 0;
        for (int i = 0; i < 8; ++i)
            n |= quint64(p[i]) << (8 * i);
        p += 8;
        return n;
    }
    QString string()
    {
        const quint64 n = varint();
        // Compared before the cast and the pointer step, so a huge length cannot turn negative or
        // move `p` out of the blob.
        if (quint64(end - p) < n)
            damaged();
        std::optional<QString> s = textFromStored(reinterpret_cast<const char *>(p), qsizetype(n));
        if (!s)
            damaged();
        p += n;
        return std::move(*s);
    }
    QVariant value(int depth)
    {
        // Limits the recursion on the stack. Fields of the document itself are at depth 0, and
        // each enclosing array or map adds one.
        if (depth > 100)
            damaged();
        switch (byte()) {
        case TNull: return QVariant();
        case TFalse: return QVariant(false);
        case TTrue: return QVariant(true);
        case TInt: return QVariant(qint64(fixed()));
        case TDouble: {
            const quint64 bits = fixed();
            double d;
            std::memcpy(&d, &bits, 8);
            return QVariant(d);
        }
        case TString: return QVariant(string());
        case TTimestamp: return fromTimestamp(Timestamp{qint64(fixed())});
        case TArray: {
            const quint64 n = varint();
            // Each item takes at least its tag byte, so a count above the bytes left is
            // impossible. Checking first keeps a damaged count from reserving a huge list.
            if (n > quint64(end - p))
                damaged();
            QVariantList list;
            list.reserve(qsizetype(n));
            for (quint64 i = 0; i < n; ++i)
                list.append(value(depth + 1));
            return list;
        }
        case TMap: return map(depth + 1);
        default: damaged();
        }
    }
    QVariantMap map(int depth)
    {
        const quint64 n = varint();
        if (n > quint64(end - p))
            damaged();
        QVariantMap m;
        for (quint64 i = 0; i < n; ++i) {
            // The key must be read in its own statement: the evaluation order of function
            // arguments is unspecified, and value() could otherwise run first and consume the
            // key's bytes. A repeated key replaces the earlier entry.
            QString key = string();
            m.insert(key, value(depth));
        }
        return m;
    }
};

} // namespace

// The outermost map follows the version byte without a tag. An empty document is 01 00, and a map
// with the int64 1 under "a" is 01 01 01 61 03 followed by the eight bytes of the number, 13 in
// all.
QByteArray encode(const QVariantMap &doc)
{
    QByteArray out;
    out.reserve(256);
    out.append(char(1));
    putMap(out, doc);
    return out;
}

QVariantMap decode(const QByteArray &blob)
{
    Reader r{reinterpret_cast<const quint8 *>(blob.constData()),
             reinterpret_cast<const quint8 *>(blob.constData()) + blob.size()};
    // An empty blob fails in byte() already, so it is reported as damaged and not read as an empty
    // document.
    if (r.byte() != 1)
        Reader::damaged();
    QVariantMap m = r.map(0);
    // Bytes left over mean that a count or length was wrong, even though the map itself could be
    // read.
    if (r.p != r.end)
        Reader::damaged();
    return m;
}

} // namespace value
} // namespace corvane
