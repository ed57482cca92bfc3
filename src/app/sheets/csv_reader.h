#pragma once

// Reading a spreadsheet tab's CSV export: the table of cells and the search
// for its columns by header. Used by every import of a sheet (the people
// import, the sermon calendar); nothing here touches the store or the network.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace corvane::sheets {

// ---- CSV -------------------------------------------------------------------

// What parseCsv does with a row whose cells are all empty after trimming
// (an empty line, ",,,"): leave it out, or keep it, so that row numbers
// count every record of the text (a header searched for among the first
// lines finds the same line a reader of the raw text would).
enum class BlankRows { Drop, Keep };

// Where a double quote opens a quoted part of a cell: anywhere in it (the
// people import: ab"c,d"e reads as abc,de), or only as the cell's first
// character after blanks (RFC 4180; a quote inside an unquoted cell, as in
// Bring a 5" ruler, is an ordinary character and swallows nothing after it).
enum class Quotes { Anywhere, AtCellStart };

// The rows of a CSV text, every cell trimmed. Kept compact: a cell is a view
// into the source text wherever its trimmed content stands there in one
// piece (the usual case, quoted or not); only cells that lost inner quote
// marks are copied. A large sheet thus costs little more than its own text.
class CsvTable {
public:
    // Cells are held as 31-bit offsets: the longest text a table takes.
    static constexpr qsizetype MaxTextSize = 0x7FFFFFFF;

    int rowCount() const { return int(m_rowStart.size()) - 1; }
    int cellCount(int row) const { return int(m_rowStart[row + 1] - m_rowStart[row]); }
    // The cell, or "" for a column beyond the row's end or an index below 0.
    QStringView cell(int row, int column) const;
    QStringList row(int row) const;
    QList<QStringList> toList() const;

private:
    friend CsvTable parseCsv(const QString &text, BlankRows blankRows, Quotes quotes);
    struct Cell {
        quint32 offset; // into m_source, or into m_copies when the top bit is set
        quint32 length;
    };
    static constexpr quint32 CopyBit = 0x80000000u;

    QString m_source;
    QString m_copies;
    std::vector<Cell> m_cells;
    std::vector<quint32> m_rowStart{0};
};

// Reads CSV one UTF-16 code unit at a time: a double quote switches quoting on
// where `quotes` lets it; inside quotes a doubled quote is one quote and any
// other quote switches quoting off; commas and line ends (LF, CR, or CR LF)
// outside quotes end cells and rows, so a quoted cell may hold line breaks.
// An unterminated quote takes the rest of the text into its cell. Cells are
// trimmed with the app's white-space set. A text longer than
// CsvTable::MaxTextSize is refused (corvane::Error, "The sheet is too large
// to read…").
CsvTable parseCsv(const QString &text, BlankRows blankRows = BlankRows::Drop, Quotes quotes = Quotes::Anywhere);

// ---- Headers ---------------------------------------------------------------

// Index of the leftmost header equal to `name` (both trimmed and lower-cased),
// or -1.
int idx(const QStringList &headers, QStringView name);
// The first of `names` that matches any header decides; -1 when none does.
int idxAny(const QStringList &headers, const QStringList &names);
// A key and the same key with a space before each inner capital
// ("PostalCode" -> "Postal Code"): the two ways a sheet may head its column.
QStringList headerFormsOf(const QString &key);
// The first of the table's first `searchRows` rows whose cells, trimmed and
// lower-cased, include every one of `required` (lower-case names); -1 when
// none does. ("Date", "Preacher", "Scripture" in row 3 of a sheet that opens
// with a title: 3.)
int findHeaderRow(const CsvTable &table, const QStringList &required, int searchRows);

} // namespace corvane::sheets
