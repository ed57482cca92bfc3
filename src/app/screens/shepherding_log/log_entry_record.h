#pragma once

#include "platform/store/refs.h"

#include <QDate>
#include <QString>
#include <QVariantMap>

namespace corvane::shepherding {

// A log entry: one pastoral contact of the signed-in user, stored at
// users/{uid}/shepherding_logs/{id}. Its times are instants in microseconds
// since the epoch, as the store keeps them.
struct LogEntry {
    // The document it was read from; every write and delete goes there. A new
    // entry's is its id.
    QString docId;
    QString id;
    QString personId; // the linked person record's document id, or ""
    QString name;     // one or more names, joined by ", "
    QString kind;     // free text, may be ""
    QString note;
    qint64 when = 0; // local midnight of the contact's day
    bool isPrivate = false;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    // Stored dates that could not be read (by field name): shown with the
    // fallback, written back as they were until the user changes them.
    QVariantMap kept;
    // The search keys.
    QString nameLower;
    QString kindLower;
    QString noteLower;

    // Reads a stored entry. `now` stands in for a day or creation time that
    // is missing or cannot be read; the update time falls back to the
    // creation time read.
    static LogEntry fromDoc(const DocumentSnapshot &doc, qint64 now);
    static LogEntry fromData(const QString &docId, const QVariantMap &data, qint64 now);
    // The nine stored fields (timestamps for the times).
    QVariantMap toFirestore() const;
    void computeKeys();

    QDate day() const;
    // The search: the lower-cased query (empty keeps everything) in the
    // name, the note or the kind.
    bool matches(const QString &queryLower) const;

    friend bool operator==(const LogEntry &a, const LogEntry &b)
    {
        return a.docId == b.docId && a.id == b.id && a.personId == b.personId && a.name == b.name && a.kind == b.kind
               && a.note == b.note && a.when == b.when && a.isPrivate == b.isPrivate && a.createdAt == b.createdAt
               && a.updatedAt == b.updatedAt && a.kept == b.kept;
    }
};

// users/{uid}/shepherding_logs
CollectionRef logEntriesOf(const QString &uid);

} // namespace corvane::shepherding
