// The people sheet as the import reads it: the CSV table, the column map and
// a record for every row, from any text at all.
//
// Checks, beyond the sanitizers: every cell reads back the same through
// cell() and row(); every record has an id the store takes as a document id,
// data the store takes, and data that survives the store's codec exactly.
#include "fuzz_check.h"
#include "platform/store/refs.h"
#include "platform/store/value.h"
#include "records/people_rules.h"

#include <cstdint>
#include <cstdlib>
#include <cstdio>

using namespace corvane;
using fuzz::check;
using namespace corvane::people;

namespace {

// The first byte picks how the rest becomes text: UTF-8 (as a sheet export
// usually is), Latin-1, or raw UTF-16 units (lone surrogates and all).
QString textOf(const uint8_t *data, size_t size)
{
    if (size == 0)
        return {};
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);
    switch (data[0] % 3) {
    case 0: return QString::fromUtf8(rest, n);
    case 1: return QString::fromLatin1(rest, n);
    default: return QString(reinterpret_cast<const QChar *>(rest), n / 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = textOf(data, size);
    const CsvTable table = parseCsv(text);

    const QList<QStringList> rows = table.toList();
    check(rows.size() == table.rowCount(), "row count");
    for (int r = 0; r < table.rowCount(); ++r) {
        check(rows[r].size() == table.cellCount(r), "cell count");
        bool anyText = false;
        for (int c = 0; c < table.cellCount(r); ++c) {
            const QStringView cell = table.cell(r, c);
            check(cell == rows[r][c], "cell and row agree");
            check(trimView(cell) == cell, "cells are trimmed");
            anyText = anyText || !cell.isEmpty();
        }
        check(anyText, "blank rows are left out");
        check(table.cell(r, table.cellCount(r)).isEmpty() && table.cell(r, -1).isEmpty(), "outside the row");
    }
    if (table.rowCount() < 2)
        return 0;

    QStringList headers = table.row(0);
    for (QString &h : headers)
        h = trimText(h);
    const ColumnMap columns = mapColumns(headers);
    if (!columns.missing.isEmpty()) {
        check(!missingHeadersMessage(columns.missing).isEmpty(), "missing headers message");
        return 0;
    }
    for (int r = 1; r < table.rowCount(); ++r) {
        const std::optional<PersonRecord> record = buildPersonRecord(table, r, columns);
        if (!record)
            continue;
        check(!record->docId.isEmpty(), "record id");
        check(doc({QStringLiteral("people"), record->docId}).isValid(), "record id is a document id");
        check(value::validate(record->data, false).isEmpty(), "record data can be stored");
        const QByteArray stored = value::encode(record->data);
        check(value::decode(stored) == record->data, "record data survives the codec");
    }
    return 0;
}
