#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

// Values in the document store are QVariants of these kinds only:
//   null        QVariant()  (an invalid QVariant, or one holding std::nullptr_t)
//   bool        bool
//   integer     qint64 (int, uint, qlonglong are accepted and stored as 64-bit)
//   double      double
//   string      QString
//   timestamp   corvane::Timestamp (microseconds since the epoch, UTC)
//   array       QVariantList
//   map         QVariantMap
// and, in writes only, the markers serverTimestamp() and deleteField().
// Anything else is refused with "invalid-argument".

namespace corvane {

struct Timestamp {
    qint64 micros = 0;

    static Timestamp fromDateTime(const QDateTime &dt);
    QDateTime toDateTime() const; // local time
    friend bool operator==(const Timestamp &a, const Timestamp &b) { return a.micros == b.micros; }
    friend bool operator!=(const Timestamp &a, const Timestamp &b) { return a.micros != b.micros; }
    friend bool operator<(const Timestamp &a, const Timestamp &b) { return a.micros < b.micros; }
};

// Write markers.
struct ServerTimestampMarker {
    friend bool operator==(const ServerTimestampMarker &, const ServerTimestampMarker &) { return true; }
};
struct DeleteFieldMarker {
    friend bool operator==(const DeleteFieldMarker &, const DeleteFieldMarker &) { return true; }
};

// The store's time at commit.
QVariant serverTimestamp();
// In a set with merge: removes the field.
QVariant deleteField();

namespace value {

enum class Kind { Null, Bool, Number, Timestamp, String, Array, Map, ServerTimestamp, DeleteField, Unsupported };

Kind kindOf(const QVariant &v);
bool isNull(const QVariant &v);
bool isTimestamp(const QVariant &v);
// The timestamp held by v, or none.
std::optional<Timestamp> timestamp(const QVariant &v);
QVariant fromTimestamp(Timestamp ts);

// Total order used by queries: null < bool < number < timestamp < string < array < map;
// numbers numerically (int and double alike), strings by code point, arrays
// element by element, maps by their sorted entries. Returns <0, 0, >0.
int compare(const QVariant &a, const QVariant &b);
// Equality as queries see it: same kind and compare() == 0.
bool equals(const QVariant &a, const QVariant &b);

// An array or a map holds at most this many entries (a document's top-level
// fields too); more is refused with "invalid-argument".
inline constexpr int MaxEntries = 20000;

// Checks that v can be stored; returns an error text or an empty string.
// allowMarkers: whether serverTimestamp()/deleteField() may appear (top level
// or nested in maps, not inside arrays).
QString validate(const QVariant &v, bool allowMarkers);

// Brings accepted spellings to their stored form: int/uint -> qint64,
// std::nullptr_t -> QVariant(). Assumes validate() passed.
QVariant normalize(const QVariant &v);

// Text as the store keeps it, in documents and in its keys: UTF-8 that gives
// back exactly the string it came from. A leading U+FEFF stays, and a lone
// surrogate is written as its own three-byte sequence (as WTF-8 does) instead
// of becoming "?". Values, field names, ids and paths all go through these.
QByteArray storedText(QStringView text);
// The reverse; nothing for bytes that no string is stored as.
std::optional<QString> textFromStored(const char *bytes, qsizetype size);

// Compact binary form used on disk. decode() throws corvane::Error("data-loss")
// on a damaged blob.
QByteArray encode(const QVariantMap &doc);
QVariantMap decode(const QByteArray &blob);

} // namespace value
} // namespace corvane

Q_DECLARE_METATYPE(corvane::Timestamp)
Q_DECLARE_METATYPE(corvane::ServerTimestampMarker)
Q_DECLARE_METATYPE(corvane::DeleteFieldMarker)
