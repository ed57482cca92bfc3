#pragma once

// The household prayer rotation: the church's person records grouped into
// households in the order of prayer, and the households that fall on one
// calendar day under the user's plan (a number per day, or Auto, which covers
// every household once a month; optionally weekdays only). Pure rules: the
// prayer screen and the home dashboard both count with these.

#include "platform/prefs/preferences.h"
#include "platform/store/refs.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace corvane::people {
struct PersonRow;
}

namespace corvane::prayer {

// A child flag of any stored kind: a bool as it is; a number when not 0; a
// text (trimmed, lower-cased) when it is "true", "yes", "y", "1" or "child";
// anything else false.
bool readBool(const QVariant &value);
// The child flag of a person record: the first of isChild, child, is_child
// and type that is present and not null, read with readBool.
bool childFlagOf(const QVariantMap &data);

// The household id of people without one.
inline const QString UnknownHousehold = QStringLiteral("Unknown");

struct Member {
    QString personId;    // "" when the record has none
    QString householdId; // "Unknown" for people without one
    QString name;        // trimmed, never empty
    bool isChild = false;
    friend bool operator==(const Member &, const Member &) = default;
};

struct Household {
    QString householdId;
    QString name;          // never empty
    QList<Member> members; // de-duplicated, adults first, by first then last word
    friend bool operator==(const Household &, const Household &) = default;
};

// Collects one household's members as the records arrive.
struct HouseholdBuilder {
    QString householdId;
    QString householdName; // the last non-empty one seen
    QList<Member> members; // in arrival order
    Household build() const;
};

// "Berg Household" for a first adult (or, with no adult, first child) named
// Anna Maria Berg; "Household" with nobody or no word.
QString deriveHouseholdName(const QList<Member> &membersInArrivalOrder);
// The first and the last word of a name, lower-cased ("" when none).
QString firstNameOf(QStringView name);
QString lastNameOf(QStringView name);

// One person record as the rotation reads it (texts trimmed).
struct PersonFacts {
    QString personId;
    QString name;
    QString householdId;
    QString householdName;
    bool isChild = false;
    static PersonFacts fromData(const QVariantMap &data);
};

// The households of person records given in the store's order (by name):
// records without a name left out, those without a household id together in
// "Unknown", sorted by household name compared case-insensitively.
QList<Household> buildHouseholds(const QList<PersonFacts> &records);
QList<Household> buildHouseholdsFromPeopleDocs(const std::vector<DocumentSnapshot> &docs);
// The same from the people directory's rows (already read, named, in order).
QList<Household> buildHouseholds(const QList<const people::PersonRow *> &rows);

// ---- The plan -------------------------------------------------------------

inline constexpr int MaxPerDay = 50;
// A stored per-day value held within 0–50 (none: 0, Auto).
int clampPerDay(std::optional<qint64> stored);

struct Plan {
    int householdsPerDay = 0; // 0: Auto
    bool weekdaysOnly = false;
};

// The plan is a choice for this computer, kept in its preferences under
// these keys.
extern const QString PerDayKey;
extern const QString WeekdaysOnlyKey;
// The stored plan (the number of households clamped; Auto and every day
// when nothing is stored).
Plan loadPlan(const Preferences &prefs);
void savePlan(Preferences &prefs, const Plan &plan);

int daysInMonth(const QDate &date);
// Days of the date's month that receive households.
int effectiveDaysInMonth(const QDate &date, bool weekdaysOnly);
// The date's 1-based place among its month's receiving days; none on a
// Saturday or Sunday under weekdays only.
std::optional<int> weekdayPositionInMonth(const QDate &date, bool weekdaysOnly);
bool isRestDay(const QDate &date, bool weekdaysOnly);

// The list positions (0-based) of the households to pray for on a date, with
// `households` of them in the list, in the day's order.
QList<int> householdsForDay(int households, const QDate &date, const Plan &plan);

// ---- Texts ----------------------------------------------------------------

// "3/day", or "Auto".
QString planSettingText(int perDay);
// The forecast line of the Daily Plan card.
QString forecastText(int households, const Plan &plan);
// The line under the date: "Pray for 2 households today." and the like.
QString summaryText(bool loaded, const QDate &date, const Plan &plan, int dayCount);
// The households section with nothing to list.
QString emptyDayText(bool loaded, const QDate &date, const Plan &plan);
// The day's place in the month: "4/22", "—/22" on a rest day, "6/31".
QString positionText(const QDate &date, const Plan &plan);
// "Ann, Bob, Cal +2 more", "—" with nobody.
QString membersLine(const QList<Member> &members);

} // namespace corvane::prayer
