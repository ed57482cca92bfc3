#include "sheets/csv_reader.h"

#include "common/text.h"
#include "platform/error.h"

#include <algorithm>

namespace corvane::sheets {

// ---- CSV -------------------------------------------------------------------

QStringView CsvTable::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= cellCount(row))
        return {};
    const Cell &c = m_cells[m_rowStart[row] + column];
    if (c.length == 0)
        return {};
    if (c.offset & CopyBit)
        return QStringView(m_copies).sliced(c.offset & ~CopyBit, c.length);
    return QStringView(m_source).sliced(c.offset, c.length);
}

QStringList CsvTable::row(int r) const
{
    QStringList out;
    const int n = cellCount(r);
    out.reserve(n);
    for (int c = 0; c < n; ++c)
        out.append(cell(r, c).toString());
    return out;
}

QList<QStringList> CsvTable::toList() const
{
    QList<QStringList> out;
    out.reserve(rowCount());
    for (int r = 0; r < rowCount(); ++r)
        out.append(row(r));
    return out;
}

namespace {

// The cell being read: the pieces of the source text that went into its
// buffer, in order. Quote marks never reach the buffer, so they split it
// into pieces.
struct CellPieces {
    struct Piece {
        qsizetype start;
        qsizetype length;
    };
    std::vector<Piece> pieces;

    void add(qsizetype start, qsizetype end)
    {
        if (end > start)
            pieces.push_back({start, end - start});
    }
};

} // namespace

// Texts are held as 31-bit offsets. The download limit keeps a sheet far
// below that; a longer text is refused here all the same rather than read
// through offsets that wrapped.
CsvTable parseCsv(const QString &text, BlankRows blankRows, Quotes quotes)
{
    if (text.size() > CsvTable::MaxTextSize)
        throw Error::exception(QStringLiteral("The sheet is too large to read: it has more than %1 characters.")
                                   .arg(CsvTable::MaxTextSize));
    CsvTable t;
    t.m_source = text;
    const QChar *s = text.constData();
    const qsizetype n = text.size();
    t.m_cells.reserve(size_t(n / 16) + 16);

    CellPieces cell;
    cell.pieces.reserve(8);
    bool rowHasContent = false;

    const auto endCell = [&] {
        // Trim across the pieces: the first and the last character that is
        // not white space.
        const auto &pieces = cell.pieces;
        qsizetype firstPiece = -1, firstPos = 0, lastPiece = -1, lastPos = 0;
        for (qsizetype p = 0; p < qsizetype(pieces.size()) && firstPiece < 0; ++p) {
            for (qsizetype k = pieces[p].start; k < pieces[p].start + pieces[p].length; ++k) {
                if (!isTrimSpace(s[k])) {
                    firstPiece = p;
                    firstPos = k;
                    break;
                }
            }
        }
        if (firstPiece < 0) {
            t.m_cells.push_back({0, 0});
        } else {
            for (qsizetype p = qsizetype(pieces.size()) - 1; p >= firstPiece && lastPiece < 0; --p) {
                for (qsizetype k = pieces[p].start + pieces[p].length - 1; k >= pieces[p].start; --k) {
                    if (!isTrimSpace(s[k])) {
                        lastPiece = p;
                        lastPos = k;
                        break;
                    }
                }
            }
            if (firstPiece == lastPiece) {
                t.m_cells.push_back({quint32(firstPos), quint32(lastPos - firstPos + 1)});
            } else {
                const qsizetype offset = t.m_copies.size();
                for (qsizetype p = firstPiece; p <= lastPiece; ++p) {
                    const qsizetype from = p == firstPiece ? firstPos : pieces[p].start;
                    const qsizetype to = p == lastPiece ? lastPos + 1 : pieces[p].start + pieces[p].length;
                    t.m_copies.append(s + from, to - from);
                }
                t.m_cells.push_back({quint32(offset) | CsvTable::CopyBit, quint32(t.m_copies.size() - offset)});
            }
            rowHasContent = true;
        }
        cell.pieces.clear();
    };
    const bool keepBlank = blankRows == BlankRows::Keep;
    // Whether the cell read so far, up to `at`, is blanks only: where a quote
    // may still open quoting under Quotes::AtCellStart.
    const auto cellIsBlankUpTo = [&](qsizetype pieceFrom, qsizetype at) {
        for (const CellPieces::Piece &p : cell.pieces)
            for (qsizetype k = p.start; k < p.start + p.length; ++k)
                if (!isTrimSpace(s[k]))
                    return false;
        for (qsizetype k = pieceFrom; k < at; ++k)
            if (!isTrimSpace(s[k]))
                return false;
        return true;
    };
    // A quote in the cell being read is ordinary text: always under
    // Quotes::AtCellStart once the cell has text or a quoted part (each
    // cell's leading blanks are looked at once at most).
    const bool quotesAnywhere = quotes == Quotes::Anywhere;
    bool quoteIsText = false;
    const auto endRow = [&] {
        if (rowHasContent || keepBlank)
            t.m_rowStart.push_back(quint32(t.m_cells.size()));
        else
            t.m_cells.resize(t.m_rowStart.back());
        rowHasContent = false;
    };

    bool inQuotes = false;
    qsizetype pieceStart = 0; // where the buffer's current piece began
    qsizetype i = 0;
    while (i < n) {
        if (inQuotes) {
            // Everything up to the next quote goes into the buffer.
            while (i < n && s[i] != u'"')
                ++i;
            if (i == n)
                break;
            if (i + 1 < n && s[i + 1] == u'"') {
                // A doubled quote: the first one is kept, the second dropped.
                cell.add(pieceStart, i + 1);
                i += 2;
                pieceStart = i;
                continue;
            }
            cell.add(pieceStart, i);
            inQuotes = false;
            ++i;
            pieceStart = i;
            continue;
        }
        // Outside quotes: scan to the next character that matters.
        char16_t c = 0;
        while (i < n) {
            c = s[i].unicode();
            if (c == u',' || c == u'\n' || c == u'\r')
                break;
            if (c == u'"') {
                if (quotesAnywhere)
                    break;
                if (!quoteIsText) {
                    if (cellIsBlankUpTo(pieceStart, i))
                        break;
                    quoteIsText = true;
                }
            }
            ++i;
        }
        if (i == n)
            break;
        if (c == u'"') {
            cell.add(pieceStart, i);
            inQuotes = true;
            quoteIsText = true;
            ++i;
            pieceStart = i;
        } else if (c == u',') {
            cell.add(pieceStart, i);
            endCell();
            quoteIsText = false;
            ++i;
            pieceStart = i;
        } else {
            cell.add(pieceStart, i);
            endCell();
            endRow();
            quoteIsText = false;
            i += (c == u'\r' && i + 1 < n && s[i + 1] == u'\n') ? 2 : 1;
            pieceStart = i;
        }
    }
    // The text's last row; after a final line end there is none (a blank
    // one would only be the line end's other side).
    const bool afterLineEnd = !inQuotes && (n == 0 || s[n - 1] == u'\n' || s[n - 1] == u'\r');
    cell.add(pieceStart, n);
    endCell();
    if (afterLineEnd && !rowHasContent)
        t.m_cells.resize(t.m_rowStart.back());
    else
        endRow();
    return t;
}

// ---- Headers ---------------------------------------------------------------

int idx(const QStringList &headers, QStringView name)
{
    const QString wanted = trimText(name).toLower();
    for (int i = 0; i < headers.size(); ++i) {
        if (trimView(headers.at(i)).toString().toLower() == wanted)
            return i;
    }
    return -1;
}

int idxAny(const QStringList &headers, const QStringList &names)
{
    for (const QString &name : names) {
        const int i = idx(headers, name);
        if (i >= 0)
            return i;
    }
    return -1;
}


QStringList headerFormsOf(const QString &key)
{
    QString spaced;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (i > 0 && key.at(i).isUpper())
            spaced.append(u' ');
        spaced.append(key.at(i));
    }
    return {key, spaced};
}

int findHeaderRow(const CsvTable &table, const QStringList &required, int searchRows)
{
    const int rows = std::min(table.rowCount(), searchRows);
    for (int r = 0; r < rows; ++r) {
        const QStringList cells = table.row(r);
        bool all = true;
        for (const QString &name : required) {
            if (idx(cells, name) < 0) {
                all = false;
                break;
            }
        }
        if (all)
            return r;
    }
    return -1;
}

} // namespace corvane::sheets
