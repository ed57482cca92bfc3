#pragma once

// Writing CSV for spreadsheet programs: RFC 4180 (comma-separated, CRLF line
// ends, a field quoted when it holds a comma, a quote or a line break, quotes
// doubled), UTF-8 with a byte-order mark so that they read the text right.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane::csv {

// One field. A text that a spreadsheet program would run as a formula (it
// starts with "=", "+", "@", a tab or a carriage return, or with "-" followed
// by anything but a digit or a space) gets a leading apostrophe: names and
// notes from outside are shown as written, never evaluated.
QString field(const QString &text);
// The whole file: the byte-order mark, then each row's fields joined by
// commas, each row ended by CRLF.
QByteArray document(const QList<QStringList> &rows);
// Writes `bytes` to `path` in one piece (a failure leaves what was there).
// Throws corvane::Error (kind Exception) naming the file.
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace corvane::csv
