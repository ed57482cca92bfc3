#pragma once

// The people directory's pure rules: reading the people sheet's CSV, mapping
// its columns to person records, the record ids, and turning person records
// into the household cards of the People screen. Nothing here touches the
// store, the network or the views.

#include "common/text.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace corvane::people {

// ---- Text ------------------------------------------------------------------

// The app's text helpers (common/text.h), as the people rules name them.
using corvane::isTrimSpace;
using corvane::trimText;
using corvane::trimView;
using corvane::wordsOf;

// ---- CSV -------------------------------------------------------------------

// The rows of a CSV text, every cell trimmed, rows without any non-empty cell
// left out. Kept compact: a cell is a view into the source text wherever its
// trimmed content stands there in one piece (the usual case, quoted or not);
// only cells that lost inner quote marks are copied. A large sheet thus costs
// little more than its own text.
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
    friend CsvTable parseCsv(const QString &text);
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
// wherever it stands; inside quotes a doubled quote is one quote and any other
// quote switches quoting off; commas and line ends (LF, CR, or CR LF) outside
// quotes end cells and rows. An unterminated quote takes the rest of the text
// into its cell. A text longer than CsvTable::MaxTextSize is refused
// (corvane::Error, "The sheet is too large to read…").
CsvTable parseCsv(const QString &text);

// ---- Columns and records ---------------------------------------------------

// Index of the leftmost header equal to `name` (both trimmed and lower-cased),
// or -1.
int idx(const QStringList &headers, QStringView name);
// The first of `names` that matches any header decides; -1 when none does.
int idxAny(const QStringList &headers, const QStringList &names);
// "true", "yes" or "1" (trimmed, any case).
bool toBool(QStringView text);
// Trim, lower-case, every code point other than a-z, 0-9, "_" and "-"
// becomes "_", runs of "_" become one.
QString sanitizeId(QStringView text);
// The household id of a row whose household id cell is empty: "S_" and the
// e-mail, or else first name "_" last name, lower-cased, with every UTF-16 code
// unit other than a-z and 0-9 replaced by "_".
QString derivedHouseholdId(const QString &email, const QString &firstName, const QString &lastName);

// The extra columns kept in a record's `fields`, in this order.
const QStringList &extraFieldKeys();
// A key and the same key with a space before each inner capital
// ("PostalCode" -> "Postal Code").
QStringList headerFormsOf(const QString &key);

struct ColumnMap {
    int personId = -1;
    int firstName = -1;
    int lastName = -1;
    int householdId = -1;
    int householdName = -1;
    int email = -1;
    int child = -1;
    // (fixed key, column) for the extra columns present, in key order.
    QList<QPair<QString, int>> extras;
    // The first accepted names of the required columns that are missing, in
    // the order PersonID, FirstName, LastName, HouseholdID, Child.
    QStringList missing;
};
ColumnMap mapColumns(const QStringList &headers);
// "People sheet headers do not match the template. Missing: …" for a map
// with missing columns.
QString missingHeadersMessage(const QStringList &missing);

struct PersonRecord {
    QString docId;
    QVariantMap data; // without syncRunId and syncedAt
};
// The record of one data row, or none when the row gives no name.
std::optional<PersonRecord> buildPersonRecord(const CsvTable &table, int row, const ColumnMap &columns);

// ---- The People screen's rows and households -------------------------------

struct PersonRow {
    QString docId; // the store's document id, when read from the store
    QString personId;
    QString name;
    QString householdId;
    QString householdName;
    bool isChild = false;
    // The prayer rotation's child flag: the first of isChild, child, is_child
    // and type that is set, read leniently (prayer::childFlagOf).
    bool childFlag = false;
    // In stored order; keys and values as stored, both non-empty after trimming.
    QList<QPair<QString, QString>> fields;

    // Read once, used by search and sorting.
    QString nameLower;
    QString personIdLower;
    QStringList fieldValuesLower;
    QString firstNameKey; // first word, lower-cased
    QString lastNameKey;  // last word, lower-cased

    static PersonRow fromData(const QVariantMap &data);
    // Same record: the read values (the keys follow from them).
    friend bool operator==(const PersonRow &a, const PersonRow &b)
    {
        return a.docId == b.docId && a.personId == b.personId && a.name == b.name && a.householdId == b.householdId
               && a.householdName == b.householdName && a.isChild == b.isChild && a.childFlag == b.childFlag
               && a.fields == b.fields;
    }
    void computeKeys();
    QVariantMap toVariant() const;
};

struct HouseholdGroup {
    QString key; // trimmed household id, or "Unknown"
    QString displayName;
    QList<const PersonRow *> members; // point into the rows they were made from
};

// Rows with the same trimmed person id merged into the best one; rows without
// a person id kept; the result sorted by lower-cased name.
QList<const PersonRow *> dedupePeopleByPersonId(const QList<const PersonRow *> &rows);
int personScore(const PersonRow &row);
const PersonRow *chooseBetter(const PersonRow *kept, const PersonRow *candidate);
// The rows whose name, person id or a field value holds the search text
// (trimmed, lower-cased); all rows for an empty search.
QList<const PersonRow *> searchPeople(const QList<const PersonRow *> &rows, const QString &search);
QList<HouseholdGroup> groupByHousehold(const QList<const PersonRow *> &rows);
QString computeDisplayName(const QList<const PersonRow *> &sortedMembers);
QString lastNameFromFullName(QStringView name);
// Dedupe, search and grouping in one go, as the screen draws them.
QList<HouseholdGroup> householdCards(const QList<const PersonRow *> &rows, const QString &search);

// "MemberStatus"-like and "membership"-like values joined by " • ", or "—".
QString compactSubtitle(const PersonRow &row);

} // namespace corvane::people
