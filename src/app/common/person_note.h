#pragma once

#include <QString>
#include <QVariantMap>

namespace corvane {

// The fields that every one of a user's notes about people has (a follow-up,
// a log entry): who it is about, what was noted and when it was made. Times
// are instants in microseconds since the epoch, as the store keeps them.
// Each kind adds its own fields and the day it is ordered by.
struct PersonNote {
    // The document it was read from; every write and delete goes there. A new
    // record's is its id.
    QString docId;
    QString id;
    QString personId; // the linked person record's document id, or ""
    QString name;     // one or more names, joined by ", "
    QString note;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    // Stored dates that could not be read (by field name): shown with the
    // fallback, written back as they were until the user changes them.
    QVariantMap kept;
    // How the day the list is ordered by was stored: as a timestamp, as a
    // date text it was read from, or not at all readably (the fallback
    // stands in). Home's counts select by it, as a store query would.
    enum class DayStored { Timestamp, Text, None };
    DayStored dayStored = DayStored::Timestamp;
    // The search keys.
    QString nameLower;
    QString noteLower;

    // Sets the search keys from the name and note.
    void computeKeys();

    friend bool operator==(const PersonNote &, const PersonNote &) = default;
};

namespace personnote {

// Reads the shared fields of `data` (stored at `docId`) into `r`, and returns
// the day stored under `dayKey`. `now` stands in for a day or creation time
// that is missing or cannot be read (such a value goes to `kept`); the update
// time falls back to the creation time read. The id falls back to the
// document id.
qint64 read(PersonNote &r, const QString &docId, const QVariantMap &data, const QString &dayKey, qint64 now);

// The shared fields as stored, with `day` under `dayKey`, and `extra` (the
// kind's own fields); the kept unreadable dates are written back last.
QVariantMap write(const PersonNote &r, const QString &dayKey, qint64 day, QVariantMap extra);

// A stored value that must be exactly true to count (a flag no other kind is
// ever written for).
bool isTrue(const QVariantMap &data, const QString &key);

} // namespace personnote

} // namespace corvane
