/*
 * Builds one coverage row per household and words a row's last contact for display. Each row takes
 * the latest contact among its members and one member for a new entry, passes the optional day
 * filter, and is sorted with the rest at the end. The wording works from the finished row alone.
 */
#include "screens/shepherding_log/coverage_rules.h"

#include "common/dates.h"

#include <algorithm>

namespace corvane::shepherding {

std::vector<CoverageRow> computeCoverage(const QList<people::HouseholdGroup> &households, const LastContacts &contacts,
                                         const QDate &today, int notWithinDays)
{
    std::vector<CoverageRow> rows;
    rows.reserve(size_t(households.size()));
    for (const people::HouseholdGroup &g : households) {
        CoverageRow row;
        row.key = g.key;
        row.displayName = g.displayName;
        row.members = int(g.members.size());
        const people::PersonRow *chosen = nullptr;
        for (const people::PersonRow *m : g.members) {
            // The first member is taken at once and gives way only while it is a child and an
            // adult comes along: child, adult A, adult B yields adult A.
            if (!chosen || (chosen->isChild && !m->isChild))
                chosen = m;
            if (const auto day = contacts.of(m->docId); day && (!row.lastContact || *day > *row.lastContact))
                row.lastContact = day;
        }
        if (chosen) {
            row.personId = chosen->docId;
            row.personName = chosen->name;
        }
        if (row.lastContact)
            row.daysSince = dates::daysBetween(*row.lastContact, today);
        // Tested only with a contact, so the -1 of a never-contacted household cannot pass for a
        // recent day. With 30, a count of 30 drops the household and 31 keeps it.
        if (notWithinDays > 0 && row.lastContact && row.daysSince <= notWithinDays)
            continue;
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const CoverageRow &a, const CoverageRow &b) {
        if (a.lastContact.has_value() != b.lastContact.has_value())
            return !a.lastContact.has_value();
        if (a.lastContact && *a.lastContact != *b.lastContact)
            return *a.lastContact < *b.lastContact;
        const int c = a.displayName.compare(b.displayName, Qt::CaseInsensitive);
        // The key settles equal names, since std::sort promises no order for rows that compare
        // equal.
        return c != 0 ? c < 0 : a.key < b.key;
    });
    return rows;
}

QString coverageSubtitle(const CoverageRow &row)
{
    if (!row.lastContact)
        return QStringLiteral("Never contacted");
    QString ago;
    if (row.daysSince <= 0)
        ago = QStringLiteral("today");
    else if (row.daysSince == 1)
        ago = QStringLiteral("yesterday");
    else
        ago = QStringLiteral("%1 days ago").arg(row.daysSince);
    return QStringLiteral("Last contact ") + dates::formatYmd(*row.lastContact) + QStringLiteral(" • ") + ago;
}

} // namespace corvane::shepherding
