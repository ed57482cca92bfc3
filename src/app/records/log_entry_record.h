#pragma once

#include "common/person_note.h"
#include "records/note_collection.h"
#include "platform/store/refs.h"

#include <QDate>
#include <QString>
#include <QVariantMap>

namespace corvane::shepherding {

// A log entry: one pastoral contact of the signed-in user, stored at
// users/{uid}/shepherding_logs/{id}: with whom (the shared fields), what kind
// of contact, on which day, and whether it is private.
struct LogEntry : PersonNote {
    QString kind; // free text, may be ""
    qint64 when = 0; // local midnight of the contact's day
    bool isPrivate = false;
    QString kindLower; // the search key

    // Reads a stored entry. `now` stands in for a day or creation time that
    // is missing or cannot be read; the update time falls back to the
    // creation time read.
    static LogEntry fromDoc(const DocumentSnapshot &doc, qint64 now);
    static LogEntry fromData(const QString &docId, const QVariantMap &data, qint64 now);
    // The nine stored fields (timestamps for the times).
    QVariantMap toStore() const;
    // Sets the search keys from the name, the note and the kind.
    void computeKeys();

    QDate day() const;
    // The search: the lower-cased query (empty keeps everything) in the
    // name, the note or the kind.
    bool matches(const QString &queryLower) const;

    friend bool operator==(const LogEntry &, const LogEntry &) = default;
};

// users/{uid}/shepherding_logs
CollectionRef logEntriesOf(const QString &uid);

// Log entries as notes: listed by day, the latest first.
RecordKind logEntryKind();

} // namespace corvane::shepherding
