#pragma once

#include "platform/store/refs.h"

#include <QDate>
#include <QString>
#include <QVariantMap>

namespace corvane::followups {

// A follow-up: one of the signed-in user's reminders, stored at
// users/{uid}/followups/{id}. Its times are instants in microseconds since
// the epoch, as the store keeps them.
struct FollowUp {
    // The document it was read from; every write and delete goes there. A new
    // follow-up's is its id.
    QString docId;
    QString id;
    QString personId; // the linked person record's document id, or ""
    QString name;
    QString note;
    qint64 dueDate = 0;   // local midnight of the due day
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    bool completed = false;
    // Stored dates that could not be read (by field name): shown with the
    // fallback, written back as they were until the user changes them.
    QVariantMap kept;
    // The search keys.
    QString nameLower;
    QString noteLower;

    // Reads a stored follow-up. `now` stands in for a due date or creation
    // time that is missing or cannot be read; the update time falls back to
    // the creation time read.
    static FollowUp fromDoc(const DocumentSnapshot &doc, qint64 now);
    static FollowUp fromData(const QString &docId, const QVariantMap &data, qint64 now);
    // The eight stored fields (timestamps for the times).
    QVariantMap toFirestore() const;
    // A copy, ticked or unticked at `updatedAt`.
    FollowUp copyWith(bool completed, qint64 updatedAt) const;
    // Sets the search keys from the name and note.
    void computeKeys();

    QDate dueDay() const;
    // Not completed and due before `today`. One due today is not overdue.
    bool isOverdue(const QDate &today) const;
    // The search: `query` trimmed and lower-cased; empty keeps everything,
    // otherwise the name or the note must contain it.
    bool matches(const QString &queryLower) const;

    friend bool operator==(const FollowUp &a, const FollowUp &b)
    {
        return a.docId == b.docId && a.id == b.id && a.personId == b.personId && a.name == b.name && a.note == b.note
               && a.dueDate == b.dueDate && a.createdAt == b.createdAt && a.updatedAt == b.updatedAt
               && a.completed == b.completed && a.kept == b.kept;
    }
};

// users/{uid}/followups
CollectionRef followUpsOf(const QString &uid);

} // namespace corvane::followups
