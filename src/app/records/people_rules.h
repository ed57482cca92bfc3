#pragma once

// The people directory's pure rules: mapping the people sheet's columns to
// person records, the record ids, and turning person records into the
// household cards of the People screen. Nothing here touches the store, the
// network or the views. The sheet itself is read by sheets/csv_reader.h.

#include "common/text.h"
#include "sheets/csv_reader.h"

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

// ---- CSV and headers ---------------------------------------------------------

// The sheet reader (sheets/csv_reader.h), as the people rules name it.
using sheets::CsvTable;
using sheets::headerFormsOf;
using sheets::idx;
using sheets::idxAny;
using sheets::parseCsv;

// ---- Columns and records ---------------------------------------------------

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
// A people list to start from, where no template sheet is offered: the
// template's headers and two example rows (one household, a parent and a
// child), as UTF-8 with a byte-order mark and CRLF line ends.
QByteArray peopleTemplateCsv();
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
