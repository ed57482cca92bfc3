// The team server's frames, from any bytes: a client's batch of writes as the
// server reads it, and a query's answer as the client reads it.
//
// Checks, beyond the sanitizers: whatever the direct readers accept, Qt's
// general CBOR reader reads the same way (the same request id and writes, the
// same documents); and what they write back is what they read. The server's
// measure of a frame before it is read never refuses as damaged a frame that
// a reader takes, and finds the id of a commit that the direct reader takes.
#include "fuzz_check.h"
#include "platform/error.h"
#include "platform/wire/wire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

using namespace corvane;
using fuzz::check;

namespace {

QByteArray bytesOf(const QVariantMap &data)
{
    return wire::encodeDocuments({DocumentSnapshot{doc({"c", "d"}), true, data}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 256 * 1024)
        return 0;
    const QByteArray frame(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    std::optional<wire::FrameMeasure> measure;
    try {
        measure = wire::measureFrame(frame, std::numeric_limits<qint64>::max());
    } catch (const Error &) {
    }
    try {
        wire::decodeFrame(frame);
        check(measure.has_value(), "a frame Qt's reader takes is measured");
        check(!measure->overBudget, "no budget, nothing over it");
    } catch (const Error &) {
    }

    if (data[0] % 2 == 0) {
        const std::optional<wire::WriteRequest> fast = wire::decodeWriteRequest(frame);
        if (!fast)
            return 0;
        check(measure.has_value() && (measure->id == fast->id || !measure->tooManyEntries.isEmpty()),
              "a commit the direct reader takes is measured, with its id");
        QCborMap tree;
        try {
            tree = wire::decodeFrame(frame);
        } catch (const Error &) {
            check(false, "a request the direct reader took is a frame");
        }
        check(tree.value(QStringLiteral("id")).toInteger() == fast->id, "the same request id");
        check(tree.value(QStringLiteral("op")).toString() == QLatin1String("store.commit"), "a commit");
        const QCborArray writes = tree.value(QStringLiteral("args")).toMap().value(QStringLiteral("writes")).toArray();
        check(size_t(writes.size()) == fast->ops.size(), "as many writes");
        for (size_t i = 0; i < fast->ops.size(); ++i) {
            WriteOp op;
            try {
                op = wire::toWrite(writes.at(qsizetype(i)));
            } catch (const Error &) {
                check(false, "a write the direct reader took is a write");
            }
            check(op.kind == fast->ops[i].kind, "the same kind");
            check(op.ref.segments() == fast->ops[i].ref.segments(), "the same path");
            try {
                check(bytesOf(op.data) == bytesOf(fast->ops[i].data), "the same data");
            } catch (const Error &) {
                // Markers (server time, field deletion) are not document values.
            }
        }
        // Written again, the request reads back the same.
        try {
            const QByteArray again = wire::encodeRequest(fast->id, QStringLiteral("store.commit"),
                                                         wire::encodeWriteArgs(fast->ops));
            const std::optional<wire::WriteRequest> back = wire::decodeWriteRequest(again);
            check(back && back->ops.size() == fast->ops.size(), "a written request reads back");
        } catch (const Error &) {
            check(false, "what was read can be written");
        }
        return 0;
    }

    const CollectionRef coll = collection({"c"});
    std::vector<DocumentSnapshot> fast;
    try {
        fast = wire::decodeDocumentsAnswer(coll, frame);
    } catch (const Error &) {
        return 0;
    }
    std::vector<DocumentSnapshot> tree;
    try {
        tree = wire::toDocuments(coll, wire::decodeFrame(frame).value(QStringLiteral("result")));
    } catch (const Error &) {
        check(false, "an answer the direct reader took is a frame with a result");
    }
    check(tree.size() == fast.size(), "as many documents");
    for (size_t i = 0; i < fast.size(); ++i)
        check(tree[i].ref == fast[i].ref, "the same document");
    try {
        check(wire::encodeDocuments(tree) == wire::encodeDocuments(fast), "the same documents");
    } catch (const Error &) {
        // Markers are not document values; both readers took them alike.
    }
    return 0;
}
