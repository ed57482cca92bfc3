// The store's on-disk value codec and its stored text, from any bytes.
//
// Checks, beyond the sanitizers: decoding either refuses the bytes as damaged
// ("data-loss") or gives a document whose encoding is a fixed point (encode,
// decode, encode gives the same bytes); stored text accepts only the exact
// form it writes, and gives back exactly the string it came from.
#include "fuzz_check.h"
#include "platform/error.h"
#include "platform/store/value.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace corvane;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024)
        return 0;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    switch (data[0] % 3) {
    case 0: {
        // Stored text from bytes: only the exact written form is taken.
        if (const std::optional<QString> text = value::textFromStored(rest, n))
            check(value::storedText(*text) == QByteArray(rest, n), "stored text is canonical");
        break;
    }
    case 1: {
        // Any string, lone surrogates and byte-order marks included, comes back exactly.
        const QString text(reinterpret_cast<const QChar *>(rest), n / 2);
        const QByteArray stored = value::storedText(text);
        const std::optional<QString> back = value::textFromStored(stored.constData(), stored.size());
        check(back && *back == text, "text round trip");
        check(QVariantMap{{text, text}} == value::decode(value::encode({{text, text}})), "document round trip");
        break;
    }
    default: {
        // A whole blob as it could be found on disk.
        QVariantMap doc;
        try {
            doc = value::decode(QByteArray(rest, n));
        } catch (const Error &e) {
            check(e.code() == QLatin1String(codes::DataLoss), "damage is data-loss");
            return 0;
        }
        const QByteArray once = value::encode(doc);
        const QByteArray twice = value::encode(value::decode(once));
        check(once == twice, "encoding is a fixed point");
        break;
    }
    }
    return 0;
}
