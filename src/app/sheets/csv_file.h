#pragma once

// Reading a CSV file from this computer (a people list saved from a
// spreadsheet program) into text for the sheet reader (csv_reader.h).

#include <QByteArray>
#include <QString>

namespace corvane::sheets {

// The text of a CSV file's bytes. A byte-order mark decides the encoding
// (UTF-8, UTF-16 LE or BE); without one the bytes are UTF-8 when they are
// valid UTF-8, and windows-1252 otherwise (what spreadsheet programs on
// Windows save as "CSV"). Refused with a corvane::Error (kind Exception)
// whose message names the file (`fileName`) and what is wrong:
//  - empty (nothing but white space);
//  - binary data (a NUL byte or other control characters outside UTF-16);
//  - a web page (the text opens with <!DOCTYPE html or <html).
QString decodeCsvBytes(const QByteArray &bytes, const QString &fileName);

// Reads and decodes the file at `path` (see decodeCsvBytes). A file larger
// than `maxBytes` is refused before it is read; so is one that cannot be
// opened. Safe to run on any thread.
QString readCsvFile(const QString &path, qint64 maxBytes);

} // namespace corvane::sheets
