/*
 * Builds the households for prayer from person records and works out which of them belong to a
 * given day. The public builders turn their input into PersonFacts and share one template, which
 * groups by household id, lets HouseholdBuilder::build merge and order the members, and sorts by
 * name. householdsForDay gives positions in a list from its length, the date and the plan, so they
 * hold only while that list keeps its order. The choice of households and the texts share one rule
 * for rest days, a weekday number above 5.
 */
#include "records/prayer_rotation.h"

#include "common/dates.h"
#include "common/text.h"
#include "platform/store/value.h"
#include "records/people_rules.h"

#include <QHash>

#include <algorithm>

namespace corvane::prayer {

namespace {

QString textField(const QVariantMap &data, const QString &key)
{
    const QVariant v = data.value(key);
    return value::kindOf(v) == value::Kind::String ? trimText(v.toString()) : QString();
}

// The member's sort keys, read once.
struct Keyed {
    Member member;
    QString first;
    QString last;
};

// The first and the last word of a text (words split on white space),
// without making a list; both empty when there is none.
std::pair<QStringView, QStringView> firstAndLastWord(QStringView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isTrimSpace(text[b]))
        ++b;
    while (e > b && isTrimSpace(text[e - 1]))
        --e;
    if (b == e)
        return {};
    qsizetype firstEnd = b;
    while (firstEnd < e && !isTrimSpace(text[firstEnd]))
        ++firstEnd;
    qsizetype lastStart = e;
    while (lastStart > b && !isTrimSpace(text[lastStart - 1]))
        --lastStart;
    const QStringView first = text.sliced(b, firstEnd - b);
    return {first, lastStart == b ? first : text.sliced(lastStart, e - lastStart)};
}

} // namespace

bool readBool(const QVariant &value)
{
    switch (value::kindOf(value)) {
    case value::Kind::Bool:
        return value.toBool();
    case value::Kind::Number:
        return value.toDouble() != 0;
    case value::Kind::String: {
        const QString t = trimLower(value.toString());
        return t == u"true" || t == u"yes" || t == u"y" || t == u"1" || t == u"child";
    }
    default:
        return false;
    }
}

bool childFlagOf(const QVariantMap &data)
{
    static const QString keys[] = {QStringLiteral("isChild"), QStringLiteral("child"), QStringLiteral("is_child"),
                                   QStringLiteral("type")};
    // The first key with a value decides, even when it reads as false: isChild false with type
    // "child" gives false. A null is passed over like a missing key.
    for (const QString &key : keys) {
        const auto it = data.constFind(key);
        if (it != data.cend() && !value::isNull(*it))
            return readBool(*it);
    }
    return false;
}

QString firstNameOf(QStringView name)
{
    const QList<QStringView> words = wordsOf(name);
    return words.isEmpty() ? QString() : lowerText(words.first());
}

QString lastNameOf(QStringView name)
{
    const QList<QStringView> words = wordsOf(name);
    return words.isEmpty() ? QString() : lowerText(words.last());
}

QString deriveHouseholdName(const QList<Member> &members)
{
    if (members.isEmpty())
        return QStringLiteral("Household");
    // Stays on the first member when all are children. The order is that of the records, as
    // build() calls this before sorting: a first adult Ann Lee gives "Lee Household".
    const Member *first = &members.first();
    for (const Member &m : members) {
        if (!m.isChild) {
            first = &m;
            break;
        }
    }
    const QList<QStringView> words = wordsOf(trimView(first->name));
    if (words.isEmpty())
        return QStringLiteral("Household");
    return words.last().toString() + QStringLiteral(" Household");
}

Household HouseholdBuilder::build() const
{
    Household h;
    h.householdId = householdId;
    h.name = trimText(householdName);
    if (h.name.isEmpty())
        h.name = deriveHouseholdName(members);
    if (members.size() <= 1) {
        h.members = members;
        return h;
    }

    // Same name and same child flag: one member, the later record's. (Most
    // households are small: a hash only for a large one.)
    QList<Member> unique;
    unique.reserve(members.size());
    // personId takes no part, so two people of one household with the same name and flag become
    // one, and the later id is kept in the earlier one's place. The match is exact: "Ann" and
    // "ann" stay apart.
    const auto same = [](const Member &a, const Member &b) { return a.isChild == b.isChild && a.name == b.name; };
    if (members.size() <= 32) {
        for (const Member &m : members) {
            auto it = std::find_if(unique.begin(), unique.end(), [&](const Member &u) { return same(u, m); });
            if (it == unique.end())
                unique.append(m);
            else
                *it = m;
        }
    } else {
        QHash<QString, qsizetype> seen;
        for (const Member &m : members) {
            const QString key = m.name + (m.isChild ? u'\x1' : u'\x0');
            const auto it = seen.constFind(key);
            if (it == seen.cend()) {
                seen.insert(key, unique.size());
                unique.append(m);
            } else {
                unique[*it] = m;
            }
        }
    }

    std::vector<Keyed> keyed;
    keyed.reserve(size_t(unique.size()));
    for (Member &m : unique) {
        Keyed k{std::move(m), {}, {}};
        const auto [first, last] = firstAndLastWord(k.member.name);
        k.first = lowerText(first);
        // The pointers agree for a one-word name, which firstAndLastWord returns as the same view
        // twice, and for an empty one, where both views are null.
        k.last = last.data() == first.data() ? k.first : lowerText(last);
        keyed.push_back(std::move(k));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        if (a.member.isChild != b.member.isChild)
            return !a.member.isChild;
        if (a.first != b.first)
            return a.first < b.first;
        if (a.last != b.last)
            return a.last < b.last;
        return lowerText(a.member.name) < lowerText(b.member.name); // rare: first and last words alike
    });
    h.members.reserve(qsizetype(keyed.size()));
    for (Keyed &k : keyed)
        h.members.append(std::move(k.member));
    return h;
}

PersonFacts PersonFacts::fromData(const QVariantMap &data)
{
    // The values are matched by position, so their order must follow the members of PersonFacts.
    return {textField(data, QStringLiteral("personId")), textField(data, QStringLiteral("name")),
            textField(data, QStringLiteral("householdId")), textField(data, QStringLiteral("householdName")),
            childFlagOf(data)};
}

namespace {

// Collects households in the order first seen, then sorts them by lower-cased name; equal names
// keep that first order.
template<typename Records, typename Facts>
QList<Household> build(const Records &records, Facts factsOf)
{
    std::vector<HouseholdBuilder> builders;
    QHash<QString, size_t> byId;
    builders.reserve(size_t(std::size(records)));
    byId.reserve(qsizetype(std::size(records)));
    for (const auto &record : records) {
        // When factsOf returns a value, the const reference keeps it alive for this turn of the
        // loop; when it returns a reference, nothing is copied.
        const PersonFacts &p = factsOf(record);
        // Checked before the household is created, so one with only nameless records does not
        // appear.
        if (p.name.isEmpty())
            continue;
        const QString id = p.householdId.isEmpty() ? UnknownHousehold : p.householdId;
        auto it = byId.constFind(id);
        if (it == byId.cend()) {
            it = byId.insert(id, builders.size());
            builders.push_back(HouseholdBuilder{id, {}, {}});
        }
        HouseholdBuilder &b = builders[*it];
        // The last non-empty household name wins, unlike in people::computeDisplayName, which
        // takes the most frequent.
        if (!p.householdName.isEmpty())
            b.householdName = p.householdName;
        b.members.append(Member{p.personId, id, p.name, p.isChild});
    }

    struct Sorted {
        Household household;
        QString key;
    };
    std::vector<Sorted> sorted;
    sorted.reserve(size_t(builders.size()));
    for (const HouseholdBuilder &b : std::as_const(builders)) {
        Household h = b.build();
        QString key = lowerText(h.name);
        sorted.push_back({std::move(h), std::move(key)});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const Sorted &a, const Sorted &b) { return a.key < b.key; });
    QList<Household> out;
    out.reserve(qsizetype(sorted.size()));
    for (Sorted &s : sorted)
        out.append(std::move(s.household));
    return out;
}

} // namespace

QList<Household> buildHouseholds(const QList<PersonFacts> &records)
{
    return build(records, [](const PersonFacts &p) -> const PersonFacts & { return p; });
}

QList<Household> buildHouseholdsFromPeopleDocs(const std::vector<DocumentSnapshot> &docs)
{
    return build(docs, [](const DocumentSnapshot &d) { return PersonFacts::fromData(d.data); });
}

QList<Household> buildHouseholds(const QList<const people::PersonRow *> &rows)
{
    return build(rows, [](const people::PersonRow *r) {
        // childFlag, not isChild: PersonRow::fromData fills it with childFlagOf, as
        // PersonFacts::fromData does, so both paths count the same people as children.
        return PersonFacts{r->personId, r->name, r->householdId, r->householdName, r->childFlag};
    });
}

// ---- The plan -------------------------------------------------------------

int clampPerDay(std::optional<qint64> stored)
{
    // Clamped while still 64 bits wide, so a huge stored number becomes MaxPerDay instead of being
    // cut by the cast. Nothing stored, or a negative number, gives 0, which means Auto.
    return int(std::clamp<qint64>(stored.value_or(0), 0, MaxPerDay));
}

// These names find the saved plan; under changed ones loadPlan would fall back to Auto and all
// days.
const QString PerDayKey = QStringLiteral("prayer_households_per_day_v1");
const QString WeekdaysOnlyKey = QStringLiteral("prayer_weekday_only_v1");

Plan loadPlan(const Preferences &prefs)
{
    return {clampPerDay(prefs.getInt(PerDayKey)), prefs.getBool(WeekdaysOnlyKey).value_or(false)};
}

void savePlan(Preferences &prefs, const Plan &plan)
{
    // The values are in memory at once; the file writes finish on their own.
    prefs.setInt(PerDayKey, plan.householdsPerDay);
    prefs.setBool(WeekdaysOnlyKey, plan.weekdaysOnly);
}

int daysInMonth(const QDate &date) { return date.daysInMonth(); }

int effectiveDaysInMonth(const QDate &date, bool weekdaysOnly)
{
    const int days = daysInMonth(date);
    if (!weekdaysOnly)
        return days;
    int weekdays = 0;
    for (int d = 1; d <= days; ++d)
        if (dates::weekday(QDate(date.year(), date.month(), d)) <= 5)
            ++weekdays;
    // Each real month has weekdays, so zero comes only from an invalid date, for which `days` is 0
    // too. A caller that divides by the result must check the date first.
    return weekdays == 0 ? days : weekdays;
}

std::optional<int> weekdayPositionInMonth(const QDate &date, bool weekdaysOnly)
{
    if (!weekdaysOnly)
        return date.day();
    if (dates::weekday(date) > 5)
        return std::nullopt;
    // Counts from 1, the date included. In a month that starts on a Saturday, Monday the 3rd is
    // position 1 and Wednesday the 5th position 3.
    int position = 0;
    for (int d = 1; d <= date.day(); ++d)
        if (dates::weekday(QDate(date.year(), date.month(), d)) <= 5)
            ++position;
    return position;
}

// Must stay in step with weekdayPositionInMonth, which gives no position on these dates; otherwise
// the texts would contradict the assignment.
bool isRestDay(const QDate &date, bool weekdaysOnly) { return weekdaysOnly && dates::weekday(date) > 5; }

QList<int> householdsForDay(int n, const QDate &date, const Plan &plan)
{
    QList<int> out;
    // These checks also keep the divisors below from being zero: n in the fixed plan, the month's
    // day count in Auto.
    if (n <= 0 || !date.isValid())
        return out;
    const std::optional<int> position = weekdayPositionInMonth(date, plan.weekdaysOnly);
    if (!position)
        return out;
    const qint64 p = *position;
    if (plan.householdsPerDay <= 0) {
        // Auto covers each household once a month, and the first `extra` days take one more. With
        // 50 households and 31 days, base is 1 and extra 19: days 1 to 19 get two each, day 20
        // starts at 19 + 19 = 38 and gets one. With 10 households, days 11 onward get none.
        const qint64 days = effectiveDaysInMonth(date, plan.weekdaysOnly);
        const qint64 base = n / days;
        const qint64 extra = n % days;
        const qint64 start = base * (p - 1) + std::min(p - 1, extra);
        const qint64 count = p <= extra ? base + 1 : base;
        for (qint64 i = start; i < std::min<qint64>(start + count, n); ++i)
            out.append(int(i));
        return out;
    }
    const qint64 perDay = std::min(plan.householdsPerDay, MaxPerDay);
    // Limited to n so that no household comes twice on one day.
    const qint64 k = std::min<qint64>(perDay, n);
    // Treats the list as a ring. With 10 households at 4 a day, position 3 starts at 4 * 2 % 10 =
    // 8 and gives 8, 9, 0, 1. Positions start over each month, so its first position begins at 0
    // again.
    const qint64 offset = (perDay * (p - 1)) % n;
    out.reserve(k);
    for (qint64 i = 0; i < k; ++i)
        out.append(int((offset + i) % n));
    return out;
}

// ---- Texts ----------------------------------------------------------------

QString planSettingText(int perDay)
{
    return perDay <= 0 ? QStringLiteral("Auto") : QStringLiteral("%1/day").arg(perDay);
}

QString forecastText(int households, const Plan &plan)
{
    if (households <= 0)
        return QStringLiteral("Forecast will appear once households load.");
    if (plan.householdsPerDay >= 1) {
        // The division below rounds up: 10 households at 4 a day are (10 + 3) / 4 = 3 days.
        const int n = plan.householdsPerDay;
        return QStringLiteral("At %1/day you will cover %2 households in ~%3 day(s).")
            .arg(n)
            .arg(households)
            .arg((households + n - 1) / n);
    }
    return plan.weekdaysOnly ? QStringLiteral("Auto distributes across weekdays.")
                             : QStringLiteral("Auto distributes across the month.");
}

QString summaryText(bool loaded, const QDate &date, const Plan &plan, int dayCount)
{
    if (!loaded)
        return QStringLiteral("Households will appear once the list loads.");
    if (isRestDay(date, plan.weekdaysOnly))
        return QStringLiteral("Rest day. No households assigned.");
    return QStringLiteral("Pray for %1 household%2 today.").arg(dayCount).arg(dayCount == 1 ? "" : "s");
}

QString emptyDayText(bool loaded, const QDate &date, const Plan &plan)
{
    if (!loaded)
        return QStringLiteral("No households loaded yet.");
    if (isRestDay(date, plan.weekdaysOnly))
        return QStringLiteral("Weekdays-only schedule: no households assigned today.");
    // Reached in Auto, for example, when there are fewer households than days.
    return QStringLiteral("No households assigned to this day.");
}

QString positionText(const QDate &date, const Plan &plan)
{
    const int days = effectiveDaysInMonth(date, plan.weekdaysOnly);
    const std::optional<int> p = weekdayPositionInMonth(date, plan.weekdaysOnly);
    return (p ? QString::number(*p) : QStringLiteral("—")) + u'/' + QString::number(days);
}

QString membersLine(const QList<Member> &members)
{
    if (members.isEmpty())
        return QStringLiteral("—");
    QStringList names;
    // Five members give "A, B, C +2 more". HouseholdBuilder::build puts adults first, so in its
    // lists children are the first to be left out.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, members.size()); ++i)
        names.append(members.at(i).name);
    QString line = names.join(QStringLiteral(", "));
    if (members.size() > 3)
        line += QStringLiteral(" +%1 more").arg(members.size() - 3);
    return line;
}

} // namespace corvane::prayer
