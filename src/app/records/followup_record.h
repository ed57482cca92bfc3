#pragma once

#include "common/person_note.h"
#include "records/note_collection.h"
#include "platform/store/refs.h"

#include <QDate>
#include <QString>
#include <QVariantMap>

namespace corvane::followups {

// A follow-up: one of the signed-in user's reminders, stored at
// users/{uid}/followups/{id}: whom to get back to (the shared fields), by
// when, and whether it is done.
struct FollowUp : PersonNote {
    qint64 dueDate = 0; // local midnight of the due day
    bool completed = false;
    // `completed` is stored as exactly false (what home counts as open).
    bool storedOpen = false;

    // Reads a stored follow-up. `now` stands in for a due date or creation
    // time that is missing or cannot be read; the update time falls back to
    // the creation time read.
    static FollowUp fromDoc(const DocumentSnapshot &doc, qint64 now);
    static FollowUp fromData(const QString &docId, const QVariantMap &data, qint64 now);
    // The eight stored fields (timestamps for the times).
    QVariantMap toStore() const;
    // A copy, ticked or unticked at `updatedAt`.
    FollowUp copyWith(bool completed, qint64 updatedAt) const;

    QDate dueDay() const;
    // Not completed and due before `today`. One due today is not overdue.
    bool isOverdue(const QDate &today) const;
    // The search: `query` trimmed and lower-cased; empty keeps everything,
    // otherwise the name or the note must contain it.
    bool matches(const QString &queryLower) const;

    friend bool operator==(const FollowUp &, const FollowUp &) = default;
};

// users/{uid}/followups
CollectionRef followUpsOf(const QString &uid);

// Follow-ups as notes: listed by due day, the soonest first.
RecordKind followUpKind();

} // namespace corvane::followups
