#pragma once

// Visitation coverage: the church's households with the day of the user's
// last logged contact with any of their members (through a log entry's linked
// person), the households never contacted first, then the longest ago.
// Pure; nothing here touches the store or the views.

#include "records/people_rules.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace corvane::shepherding {

struct CoverageRow {
    QString key;         // the household's key (people::HouseholdGroup)
    QString displayName; // the household card's name
    int members = 0;
    // The member a new log entry is about: the first adult, else the first.
    QString personId; // the person record's document id
    QString personName;
    std::optional<QDate> lastContact; // none: never contacted
    qint64 daysSince = -1;            // since lastContact; -1 when never
};

// The latest logged day per linked person (document id). Entries without a
// linked person count for nobody.
class LastContacts {
public:
    void add(const QString &personId, const QDate &day)
    {
        if (personId.isEmpty() || !day.isValid())
            return;
        auto it = m_days.find(personId);
        if (it == m_days.end())
            m_days.insert(personId, day);
        else if (day > *it)
            *it = day;
    }
    std::optional<QDate> of(const QString &personId) const
    {
        const auto it = m_days.constFind(personId);
        return it == m_days.cend() ? std::nullopt : std::optional<QDate>(*it);
    }
    qsizetype size() const { return m_days.size(); }

private:
    QHash<QString, QDate> m_days;
};

// The coverage rows of `households`, as of `today`: never contacted first (by
// name, ignoring case), then by last contact, oldest first (ties by name).
// With `notWithinDays` > 0 only the households not contacted in the last that
// many days are kept: never contacted, or last contacted more than that many
// days before today (a contact exactly 30 days ago counts as within 30 days).
std::vector<CoverageRow> computeCoverage(const QList<people::HouseholdGroup> &households, const LastContacts &contacts,
                                         const QDate &today, int notWithinDays = 0);

// "Never contacted", or "Last contact 2024-03-09 • 12 days ago" ("today",
// "yesterday", "1 day ago" spelt out).
QString coverageSubtitle(const CoverageRow &row);

} // namespace corvane::shepherding
