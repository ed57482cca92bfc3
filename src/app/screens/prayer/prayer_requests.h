#pragma once

// Prayer requests as records: the person prayer requests the church keeps
// (shared with the pastoral team or private to their writer) with the rules
// of who sees and manages them, and the user's own special requests kept on
// this machine as JSON. Pure rules; the prayer screen's controllers use them.

#include "platform/store/refs.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace corvane::prayer {

// ---- Times ------------------------------------------------------------------

// Microseconds since 1970-01-01 UTC.
using Micros = qint64;

// A stored date: a store timestamp, a date-time value, or non-blank ISO-8601
// text (with or without a zone; none means local time). Anything else: none.
std::optional<Micros> readDate(const QVariant &value);
// Local ISO-8601 without a zone, milliseconds always, microseconds when not
// 0: 2024-05-01T09:30:00.123 or 2024-05-01T09:30:00.123456.
QString localIsoText(Micros at);
// The reverse of localIsoText (also without seconds or fraction); none for
// blank or unreadable text.
std::optional<Micros> parseLocalIso(const QString &text);

// ---- Person prayer requests -------------------------------------------------

enum class Visibility { Team, Private };

// "private" (trimmed, any case) is private; anything else, and no value, team.
Visibility visibilityFromString(const QVariant &stored);
QString visibilityText(Visibility v);  // "team", "private"
QString visibilityLabel(Visibility v); // "Shared with team", "Private"
QString visibilityIcon(Visibility v);  // "groups", "lock"

struct PersonPrayerRequest {
    QString id;
    QString personId;
    QString householdId;
    QString personName;
    QString text;
    Visibility visibility = Visibility::Team;
    QString createdByUid;
    QString createdByName;
    bool answered = false;
    std::optional<Micros> createdAt;
    std::optional<Micros> answeredAt;

    static PersonPrayerRequest fromDoc(const DocumentSnapshot &doc);
    // The fields of a new request, in their stored order: answered false,
    // createdAt the store's time, answeredAt and answerNote null.
    QVariantMap toNewDoc() const;
    friend bool operator==(const PersonPrayerRequest &, const PersonPrayerRequest &) = default;
};

// Who is asking: the signed-in user and the role the church's membership
// record gives them.
struct Viewer {
    QString uid;
    bool canViewTeam = false;
};

// Admins and pastors (role trimmed, any case) see the requests shared with
// the team.
bool canViewTeamPrayerRequests(const QString &role);
// Team requests: those who can view team requests. Private: their writer only.
bool canSeeRequest(const PersonPrayerRequest &r, const Viewer &viewer);
// Team viewers manage every request they see; others only their own.
bool canManageRequest(const PersonPrayerRequest &r, const Viewer &viewer);

// "Added by you", "Added by Ann", or "" (private requests, or no name).
QString addedByLine(const PersonPrayerRequest &r, const QString &uid);
// Newest created first, none as 1970-01-01 (last).
void sortNewestCreated(QList<PersonPrayerRequest> &requests);
// Newest answered first (answeredAt, else createdAt, else 1970-01-01).
void sortNewestAnswered(QList<PersonPrayerRequest> &requests);

// What the Team button's badge reads of a stored request: its raw fields,
// not the lenient reading of fromDoc (a request without a visibility is a
// team request on a person's card, but never counts here).
struct BadgeFacts {
    bool teamExact = false; // visibility is exactly the text "team"
    bool answered = false;  // answered is the boolean true
    QString createdByUid;   // as stored, "" when missing
    std::optional<Micros> createdAt;
    static BadgeFacts fromData(const QVariantMap &data);
    friend bool operator==(const BadgeFacts &, const BadgeFacts &) = default;
};
// Whether a stored request counts toward the unseen badge: shared with the
// team, not answered, written by someone else, and created after the last
// view (or never viewed).
bool countsAsUnseen(const BadgeFacts &facts, const QString &uid, std::optional<Micros> lastViewed);
// "", "1" … "9", "9+".
QString badgeText(int unseen);

// ---- Special requests ----------------------------------------------------------

struct SpecialRequest {
    QString id;     // microseconds since the epoch at the first save, decimal
    QString text;   // trimmed
    Micros createdAt = 0;
    bool answered = false;

    SpecialRequest copyWith(bool answered) const;
    friend bool operator==(const SpecialRequest &, const SpecialRequest &) = default;
};

// The stored list: a compact JSON array of {"id","text","createdAt","answered"}.
QString specialRequestsToJson(const QList<SpecialRequest> &requests);
// The stored list read back, newest first: objects only (other elements
// skipped); createdAt that cannot be read takes `loadedAt`. Throws
// corvane::Error ("Invalid requests data") when the text is not a JSON array.
// Blank text is an empty list.
QList<SpecialRequest> parseSpecialRequests(const QString &json, Micros loadedAt);
// Stable, newest created first.
void sortNewestFirst(QList<SpecialRequest> &requests);

} // namespace corvane::prayer
