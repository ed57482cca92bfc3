#pragma once

#include "platform/error.h"
#include "platform/store/document_store.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>

#include <optional>

// The team server's wire format, shared by the server and its clients.
//
// One WebSocket per client; every binary frame is one CBOR map:
//   request   {id: int, op: text, args: map}
//   answer    {id: int, result: any}  or  {id: int, error: {code, text}}
//   push      {listen: int, snapshot: ...}  or  {listen: int, error: {code, text}}
// A listen's id is the id of the request that opened it.
//
// Store values keep their kinds exactly: integers stay integers and doubles
// doubles, null is CBOR null, maps and arrays nest. The store's own kinds use
// tags of their own: a timestamp is TimestampTag(microseconds), the write
// markers are ServerTimestampTag(null) and DeleteFieldTag(null), and a string
// that CBOR text does not carry exactly (a lone surrogate, a leading U+FEFF) is StoredTextTag(bytes of
// value::storedText). Paths travel as arrays of segments, as the refs hold them.
namespace corvane::wire {

inline constexpr quint64 TimestampTag = 51001;
inline constexpr quint64 ServerTimestampTag = 51002;
inline constexpr quint64 DeleteFieldTag = 51003;
inline constexpr quint64 StoredTextTag = 51004;

// Close codes of the server beyond the standard ones (RFC 6455 leaves
// 4000-4999 to applications). The close reason says more.
// A connection that did not sign in in time; a client may stay away until it
// has something to send.
inline constexpr int CloseNotSignedIn = 4000;
// A connection that left more bytes unread than the server keeps for it.
inline constexpr int CloseSlowReader = 4001;
// The server has no room for another connection (or none from that address)
// just now: try again later (the standard code 1013).
inline constexpr int CloseTryAgainLater = 1013;

// Every decoding failure throws Error::service("invalid-argument", why).

QCborValue fromValue(const QVariant &v);
QVariant toValue(const QCborValue &c);
QCborMap fromMap(const QVariantMap &m);
QVariantMap toMap(const QCborValue &c);

QCborValue fromText(const QString &s);
QString toText(const QCborValue &c);

QCborArray fromSegments(const QStringList &segments);
QStringList toSegments(const QCborValue &c);

QCborMap fromQuery(const Query &q);
Query toQuery(const QCborValue &c);

QCborMap fromWrite(const WriteOp &op);
WriteOp toWrite(const QCborValue &c);

// A document: {exists, data} (the ref is known to both sides).
QCborMap fromDocument(const DocumentSnapshot &doc);
DocumentSnapshot toDocument(const DocumentRef &ref, const QCborValue &c);
// A query's result: [[id, data], ...] in the result's order.
QCborArray fromDocuments(const std::vector<DocumentSnapshot> &docs);
std::vector<DocumentSnapshot> toDocuments(const CollectionRef &collection, const QCborValue &c);

// The answer frame {id, result: [[id, data], ...]} or {id, error} read
// straight into documents, without building a CBOR tree first: the same
// documents as toDocuments() of the frame's result, or the answer's error
// thrown. A big query result is read in a fraction of the time.
std::vector<DocumentSnapshot> decodeDocumentsAnswer(const CollectionRef &collection, const QByteArray &frame);

QCborMap fromError(const QString &code, const QString &text);
Error toError(const QCborValue &c);

// The same bytes as fromDocument(doc).toCbor() / fromDocuments(docs).toCbor(),
// written straight from the documents without building a CBOR tree first
// (a big query result costs a fraction of the time).
QByteArray encodeDocument(const DocumentSnapshot &doc);
QByteArray encodeDocuments(const std::vector<DocumentSnapshot> &docs);
// encodeDocuments() in parts, for documents kept encoded: each document's
// entry, and the list's head before `count` entries. The head and then the
// entries of the documents, in order, are encodeDocuments()'s bytes.
QByteArray encodeDocumentEntry(const QString &id, const QVariantMap &data);
void appendListHead(QByteArray &out, quint64 count);
// The same bytes as {"writes": [fromWrite(op), ...]}.toCbor(), written
// straight from the writes; and a request frame {id, op, args} around
// arguments encoded already (encodeFrame()'s bytes for the same map).
QByteArray encodeWriteArgs(const std::vector<WriteOp> &ops);
QByteArray encodeRequest(qint64 id, const QString &op, const QByteArray &encodedArgs);

// What reading a frame would build, found without building it: a frame of
// a million one-byte items reads into a million values, far more memory than
// its bytes. measureFrame() walks the CBOR once, keeps nothing, and stops as
// soon as the estimate passes `budget`. It throws "invalid-argument" on bytes
// that are not one well-formed CBOR item (truncated, reserved forms, nested
// over 2048 deep, bytes after it); the readers refuse more than it does.
struct FrameMeasure {
    // An estimate from above of the memory the frame's values take once
    // read (as a tree and as store values), in bytes.
    qint64 decodedBytes = 0;
    bool overBudget = false;
    // A list or map with more entries than value::MaxEntries: why, or empty.
    QString tooManyEntries;
    // The request's id, when the frame is a map with an integer "id" met
    // before the walk stopped.
    std::optional<qint64> id;
};
FrameMeasure measureFrame(const QByteArray &frame, qint64 budget);
// The id of a request that starts {"id": integer, ...}, as every client
// writes it, read from its first bytes only.
std::optional<qint64> peekRequestId(const QByteArray &frame);

// Frames. decodeFrame() throws "invalid-argument" on bytes that are not one
// well-formed CBOR map.
QByteArray encodeFrame(const QCborMap &message);
QCborMap decodeFrame(const QByteArray &frame);
// A commit request {id, op: "store.commit", args: {writes}} in the plain form
// encodeRequest(encodeWriteArgs()) writes, read straight into writes: the
// same as decodeFrame() and toWrite() give. Anything else, a damaged frame
// included, gives nullopt: the general path then reads it (and says why not).
struct WriteRequest {
    qint64 id = 0;
    std::vector<WriteOp> ops;
};
std::optional<WriteRequest> decodeWriteRequest(const QByteArray &frame);
// The frame {key: number, valueKey: <the CBOR value `encodedValue`>}, as
// encodeFrame() makes it, around a value that is encoded already.
QByteArray encodeFrameAround(const QString &key, qint64 number, const QString &valueKey, const QByteArray &encodedValue);

} // namespace corvane::wire
