/*
 * Turns rows of the people sheet into storable records, and stored records into the sorted
 * household groups drawn as cards. On the way in, mapColumns finds the columns once and
 * buildPersonRecord reads a row through that map, filling missing ids from e-mail or names. On the
 * way out, PersonRow::fromData reads a record and prepares lower-cased keys, and householdCards
 * dedupes, searches and groups. These later steps pass pointers to the caller's rows, so the rows
 * must stay alive and in place as long as the results.
 */
#include "records/people_rules.h"

#include "platform/error.h"
#include "platform/store/value.h"
#include "records/prayer_rotation.h"

#include <QHash>

#include <algorithm>

namespace corvane::people {

// ---- Columns and records ---------------------------------------------------

bool toBool(QStringView text)
{
    const QString t = trimText(text).toLower();
    return t == u"true" || t == u"yes" || t == u"1";
}

// Works in one pass, so "P 01!!" becomes "p_01_": the second "!" is dropped as a repeat. Different
// inputs can meet in one id, "A.1" and "A 1" both giving "a_1"; empty text gives an empty id.
QString sanitizeId(QStringView text)
{
    const QString lower = trimText(text).toLower();
    QString out;
    out.reserve(lower.size());
    const qsizetype n = lower.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = lower.at(i);
        const char16_t u = c.unicode();
        const bool keep = (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
        if (!keep && c.isHighSurrogate() && i + 1 < n && lower.at(i + 1).isLowSurrogate())
            ++i; // one code point, one "_"
        const QChar put = keep ? c : QChar(u'_');
        if (put == u'_' && !out.isEmpty() && out.back() == u'_')
            continue;
        out.append(put);
    }
    return out;
}

namespace {
QString underscoreAllButAlnum(const QString &text)
{
    // Unlike in sanitizeId, runs stay as they are: "a.-b" gives "a__b".
    QString out = text.toLower();
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')))
            c = u'_';
    }
    return out;
}
} // namespace

QString derivedHouseholdId(const QString &email, const QString &firstName, const QString &lastName)
{
    // The e-mail wins over the name, so rows that share one fall into the same household whatever
    // their names. Without it, "Ann" and "O'Neil" give "S_ann_o_neil".
    const QString mail = trimText(email);
    if (!mail.isEmpty())
        return QStringLiteral("S_") + underscoreAllButAlnum(mail);
    return QStringLiteral("S_") + underscoreAllButAlnum(firstName + u'_' + lastName);
}

const QStringList &extraFieldKeys()
{
    static const QStringList keys{QStringLiteral("Email"),        QStringLiteral("Phone"), QStringLiteral("Address"),
                                  QStringLiteral("City"),         QStringLiteral("PostalCode"),
                                  QStringLiteral("MemberStatus"), QStringLiteral("Notes")};
    return keys;
}

QByteArray peopleTemplateCsv()
{
    return QByteArrayLiteral(
        "\xEF\xBB\xBF"
        "PersonID,HouseholdID,HouseholdName,FirstName,LastName,Child,Email,Phone,Address,City,PostalCode,"
        "MemberStatus,Notes\r\n"
        "P001,H001,The Example Family,Sam,Example,No,sam@example.org,(555) 010-1000,12 Elm Street,Springfield,"
        "62701,Member,\r\n"
        "P002,H001,The Example Family,Lily,Example,Yes,,,12 Elm Street,Springfield,62701,Member,"
        "\"Sings in the choir, loves to read\"\r\n");
}

ColumnMap mapColumns(const QStringList &headers)
{
    // A negative index means not found. HouseholdName and Email may be absent without being
    // reported; the other five end up in `missing`, which the caller has to check, as
    // buildPersonRecord does not.
    ColumnMap m;
    m.personId = idxAny(headers, {QStringLiteral("PersonID"), QStringLiteral("Person ID"), QStringLiteral("person_id")});
    m.firstName = idxAny(headers, {QStringLiteral("FirstName"), QStringLiteral("First Name"), QStringLiteral("first_name")});
    m.lastName = idxAny(headers, {QStringLiteral("LastName"), QStringLiteral("Last Name"), QStringLiteral("last_name")});
    m.householdId =
        idxAny(headers, {QStringLiteral("HouseholdID"), QStringLiteral("Household Id"), QStringLiteral("household_id")});
    m.householdName = idxAny(
        headers, {QStringLiteral("HouseholdName"), QStringLiteral("Household Name"), QStringLiteral("household_name")});
    m.email = idxAny(headers, {QStringLiteral("Email")});
    m.child = idxAny(headers, {QStringLiteral("Child"), QStringLiteral("IsChild"), QStringLiteral("is_child")});

    if (m.personId < 0)
        m.missing << QStringLiteral("PersonID");
    if (m.firstName < 0)
        m.missing << QStringLiteral("FirstName");
    if (m.lastName < 0)
        m.missing << QStringLiteral("LastName");
    if (m.householdId < 0)
        m.missing << QStringLiteral("HouseholdID");
    if (m.child < 0)
        m.missing << QStringLiteral("Child");

    for (const QString &key : extraFieldKeys()) {
        const int column = idxAny(headers, headerFormsOf(key));
        if (column >= 0)
            m.extras.append({key, column});
    }
    return m;
}

QString missingHeadersMessage(const QStringList &missing)
{
    // The expected headers are written out by hand, so this text has to change together with the
    // template and extraFieldKeys.
    return QStringLiteral("People sheet headers do not match the template. Missing: ") + missing.join(QStringLiteral(", "))
           + QStringLiteral(".\n\nExpected headers include: PersonID, HouseholdID, HouseholdName, FirstName, LastName, "
                            "Child, Email, Phone, Address, City, PostalCode, MemberStatus, Notes.");
}

std::optional<PersonRecord> buildPersonRecord(const CsvTable &table, int row, const ColumnMap &columns)
{
    const auto cell = [&](int column) { return trimText(table.cell(row, column)); };
    const QString firstName = cell(columns.firstName);
    const QString lastName = cell(columns.lastName);
    const QString name = trimText(QString(firstName + u' ' + lastName));
    if (name.isEmpty())
        return std::nullopt;

    const QString personId = cell(columns.personId);
    QString householdId = cell(columns.householdId);
    if (householdId.isEmpty())
        householdId = derivedHouseholdId(cell(columns.email), firstName, lastName);

    QVariantMap fields;
    // Empty cells leave no key at all. QVariantMap orders by key, so the order of `extras` is not
    // kept in the stored map.
    for (const auto &[key, column] : columns.extras) {
        const QString v = cell(column);
        if (!v.isEmpty())
            fields.insert(key, v);
    }

    PersonRecord record;
    // With a person id, "P001" gives "p001"; without one, household H001 and Sam Example give
    // "h001_sam_example". Two rows without ids that agree in household and both names therefore
    // get the same document id.
    record.docId = !personId.isEmpty() ? sanitizeId(personId)
                                       : sanitizeId(QString(householdId + u'_' + firstName + u'_' + lastName));
    record.data = {
        {QStringLiteral("personId"), personId},
        {QStringLiteral("firstName"), firstName},
        {QStringLiteral("lastName"), lastName},
        {QStringLiteral("name"), name},
        {QStringLiteral("householdId"), householdId},
        {QStringLiteral("householdName"), cell(columns.householdName)},
        {QStringLiteral("isChild"), toBool(table.cell(row, columns.child))},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("source"), QStringLiteral("google_sheet")},
    };
    return record;
}

// ---- Rows and households ---------------------------------------------------

namespace {

QString textOf(const QVariant &v)
{
    return value::kindOf(v) == value::Kind::String ? v.toString() : QString();
}

// A field value as text: strings as they are, numbers and flags written out,
// a missing value (or one of another kind) as "".
QString fieldText(const QVariant &v)
{
    switch (value::kindOf(v)) {
    case value::Kind::String:
        return v.toString();
    case value::Kind::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case value::Kind::Number:
        return v.typeId() == QMetaType::Double ? QString::number(v.toDouble()) : QString::number(v.toLongLong());
    default:
        return {};
    }
}

} // namespace

namespace {

// The trimmed text as a QString, sharing the original's data when it has
// nothing to trim (as stored person fields are trimmed when read).
QString trimmedShared(const QString &text)
{
    const QStringView view = trimView(text);
    return view.size() == text.size() ? text : view.toString();
}

// The last word of a text (a view into it), empty when there is none.
QStringView lastWordOf(QStringView text)
{
    const QStringView t = trimView(text);
    qsizetype start = t.size();
    while (start > 0 && !isTrimSpace(t[start - 1]))
        --start;
    return t.sliced(start);
}

// A stable sort without a scratch buffer, for the short lists of one
// household.
template<typename It, typename Less>
void insertionSort(It first, It last, Less less)
{
    // Each element is lifted out while larger ones before it move one place right. The strict test
    // stops at an equal element, which keeps the sort stable. The work grows with the square of
    // the length.
    for (It i = first; i != last; ++i) {
        auto v = std::move(*i);
        It j = i;
        for (; j != first && less(v, *(j - 1)); --j)
            *j = std::move(*(j - 1));
        *j = std::move(v);
    }
}

// Distinct texts by how often they occur, most frequent first, ties in the
// order of first occurrence. Households are small, so a plain scan does.
struct Tally {
    QStringView text;
    int count;
};
// Comparison is exact, so "Lee" and "lee" count apart. Kim, Lee, Lee ranks Lee (2) before Kim (1);
// Kim, Lee is a tie and keeps Kim in front.
std::vector<Tally> rank(const std::vector<QStringView> &items)
{
    std::vector<Tally> tallies;
    for (QStringView item : items) {
        auto it = std::find_if(tallies.begin(), tallies.end(), [&](const Tally &t) { return t.text == item; });
        if (it == tallies.end())
            tallies.push_back({item, 1});
        else
            ++it->count;
    }
    insertionSort(tallies.begin(), tallies.end(), [](const Tally &a, const Tally &b) { return a.count > b.count; });
    return tallies;
}

} // namespace

PersonRow PersonRow::fromData(const QVariantMap &data)
{
    PersonRow r;
    r.personId = trimText(textOf(data.value(QStringLiteral("personId"))));
    r.name = trimText(textOf(data.value(QStringLiteral("name"))));
    r.householdId = trimText(textOf(data.value(QStringLiteral("householdId"))));
    r.householdName = trimText(textOf(data.value(QStringLiteral("householdName"))));
    const QVariant child = data.value(QStringLiteral("isChild"));
    // Only a stored flag counts: the text "yes" leaves isChild false, while childFlagOf below
    // reads it as true. The household cards sort by isChild, the prayer rotation uses childFlag.
    r.isChild = value::kindOf(child) == value::Kind::Bool && child.toBool();
    r.childFlag = prayer::childFlagOf(data);
    const QVariant fields = data.value(QStringLiteral("fields"));
    if (value::kindOf(fields) == value::Kind::Map) {
        const QVariantMap map = fields.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QString v = fieldText(it.value());
            if (!trimView(it.key()).isEmpty() && !trimView(v).isEmpty())
                r.fields.append({it.key(), v});
        }
    }
    // Has to follow the last assignment: search and sorting read only the prepared keys, and a
    // later change to name, personId or fields needs another call.
    r.computeKeys();
    return r;
}

void PersonRow::computeKeys()
{
    nameLower = name.toLower();
    personIdLower = personId.toLower();
    fieldValuesLower.clear();
    for (const auto &f : fields)
        fieldValuesLower.append(f.second.toLower());
    const QStringView trimmed = trimView(name);
    qsizetype end = 0;
    while (end < trimmed.size() && !isTrimSpace(trimmed[end]))
        ++end;
    firstNameKey = trimmed.first(end).toString().toLower();
    lastNameKey = lastWordOf(trimmed).toString().toLower();
}

QVariantMap PersonRow::toVariant() const
{
    // A list of key and value pairs keeps the order of `fields`. fromData expects a map under
    // "fields", so it does not read this form back; childFlag and docId are left out.
    QVariantList f;
    for (const auto &[k, v] : fields)
        f.append(QVariantMap{{QStringLiteral("key"), k}, {QStringLiteral("value"), v}});
    return {{QStringLiteral("personId"), personId},   {QStringLiteral("name"), name},
            {QStringLiteral("householdId"), householdId}, {QStringLiteral("householdName"), householdName},
            {QStringLiteral("isChild"), isChild},     {QStringLiteral("fields"), f}};
}

// Measures how complete a row is: 2 for a household name, 1 for a household id, 1 for each field.
// An id with three fields scores 4 and beats a household name and id without fields, at 3.
int personScore(const PersonRow &row)
{
    return (trimView(row.householdName).isEmpty() ? 0 : 2) + (trimView(row.householdId).isEmpty() ? 0 : 1)
           + int(row.fields.size());
}

// A tie goes to the name that sorts first, and with equal names to the row already kept, so input
// order then decides. Neither pointer may be null.
const PersonRow *chooseBetter(const PersonRow *kept, const PersonRow *candidate)
{
    const int keptScore = personScore(*kept);
    const int candidateScore = personScore(*candidate);
    if (candidateScore > keptScore)
        return candidate;
    if (candidateScore == keptScore && candidate->nameLower < kept->nameLower)
        return candidate;
    return kept;
}

namespace {
void sortByName(QList<const PersonRow *> &rows)
{
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PersonRow *a, const PersonRow *b) { return a->nameLower < b->nameLower; });
}
} // namespace

QList<const PersonRow *> dedupePeopleByPersonId(const QList<const PersonRow *> &rows)
{
    QList<const PersonRow *> winners;
    QList<const PersonRow *> withoutId;
    // Maps a trimmed id to its position in `winners`. The keys are views into the rows' own
    // strings, so the rows must outlive this call. Case matters: "P1" and "p1" stay two people.
    QHash<QStringView, qsizetype> slot;
    winners.reserve(rows.size());
    slot.reserve(rows.size());
    for (const PersonRow *row : rows) {
        const QStringView id = trimView(row->personId);
        if (id.isEmpty()) {
            withoutId.append(row);
            continue;
        }
        const auto it = slot.constFind(id);
        if (it == slot.cend()) {
            slot.insert(id, winners.size());
            winners.append(row);
        } else {
            winners[*it] = chooseBetter(winners[*it], row);
        }
    }
    // Appended after the rows with ids, so on equal names the stable sort puts those with ids
    // first.
    winners.append(withoutId);
    sortByName(winners);
    return winners;
}

QList<const PersonRow *> searchPeople(const QList<const PersonRow *> &rows, const QString &search)
{
    // The search text is one piece, inner spaces included: "sam ex" finds the name "Sam Example",
    // "example sam" does not. Household names and household ids are not searched.
    const QString q = trimText(search).toLower();
    if (q.isEmpty())
        return rows;
    QList<const PersonRow *> out;
    for (const PersonRow *row : rows) {
        bool hit = row->nameLower.contains(q) || row->personIdLower.contains(q);
        for (qsizetype i = 0; !hit && i < row->fieldValuesLower.size(); ++i)
            hit = row->fieldValuesLower.at(i).contains(q);
        if (hit)
            out.append(row);
    }
    return out;
}

QString lastNameFromFullName(QStringView name) { return lastWordOf(name).toString(); }

// Tries three sources in turn: the most frequent household name, the one or two most frequent last
// words of the names, then "Household". Ties follow the order of the members, so they must be
// sorted first. Adults Ann Lee, Bob Kim and Joe Kim without a household name give "Kim & Lee".
QString computeDisplayName(const QList<const PersonRow *> &sortedMembers)
{
    std::vector<QStringView> householdNames;
    for (const PersonRow *m : sortedMembers) {
        const QStringView n = trimView(m->householdName);
        if (!n.isEmpty())
            householdNames.push_back(n);
    }
    if (!householdNames.empty())
        return rank(householdNames).front().text.toString();

    // With at least one adult, children's last names are left out; a group of children only uses
    // theirs.
    bool anyAdult = false;
    for (const PersonRow *m : sortedMembers)
        anyAdult = anyAdult || !m->isChild;
    std::vector<QStringView> words;
    for (const PersonRow *m : sortedMembers) {
        if (anyAdult && m->isChild)
            continue;
        const QStringView w = lastWordOf(m->name);
        if (!w.isEmpty())
            words.push_back(w);
    }
    if (words.empty())
        return QStringLiteral("Household");
    const std::vector<Tally> ranked = rank(words);
    if (ranked.size() == 1)
        return ranked.front().text.toString();
    return ranked[0].text.toString() + QStringLiteral(" & ") + ranked[1].text.toString();
}

// Collects members per trimmed household id, then sorts and names each group. The hash holds
// positions, not pointers, because appending to `groups` may move its elements.
QList<HouseholdGroup> groupByHousehold(const QList<const PersonRow *> &rows)
{
    static const QString Unknown = QStringLiteral("Unknown");
    QList<HouseholdGroup> groups;
    QHash<QStringView, qsizetype> slot;
    for (const PersonRow *row : rows) {
        QStringView key = trimView(row->householdId);
        if (key.isEmpty())
            key = Unknown;
        auto it = slot.constFind(key);
        if (it == slot.cend()) {
            // Equal data pointers mean the row had no id and `key` was set to Unknown. An id that
            // is the text "Unknown" has another pointer but the same key text, so both kinds share
            // one group.
            const QString stored = key.data() == Unknown.data() ? Unknown : trimmedShared(row->householdId);
            it = slot.insert(key, groups.size());
            groups.append(HouseholdGroup{stored, {}, {}});
        }
        groups[*it].members.append(row);
    }

    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(size_t(groups.size()));
    for (qsizetype i = 0; i < groups.size(); ++i) {
        HouseholdGroup &g = groups[i];
        const auto memberLess = [](const PersonRow *a, const PersonRow *b) {
            if (a->isChild != b->isChild)
                return !a->isChild;
            if (a->firstNameKey != b->firstNameKey)
                return a->firstNameKey < b->firstNameKey;
            if (a->lastNameKey != b->lastNameKey)
                return a->lastNameKey < b->lastNameKey;
            return a->nameLower < b->nameLower;
        };
        // Both sorts are stable and give the same order; the limit only chooses between the
        // quadratic sort for short lists and the library's for long ones.
        if (g.members.size() <= 16)
            insertionSort(g.members.begin(), g.members.end(), memberLess);
        else
            std::stable_sort(g.members.begin(), g.members.end(), memberLess);
        // The members are sorted by now, as computeDisplayName needs. People without a household
        // stay "Household" even when their rows carry a household name.
        g.displayName = g.key == Unknown ? QStringLiteral("Household") : computeDisplayName(g.members);
        // Sort on the lower-cased display names, worked out once per group.
        keys.emplace_back(g.displayName.toLower(), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<HouseholdGroup> sorted;
    sorted.reserve(groups.size());
    for (const auto &k : keys)
        sorted.append(std::move(groups[k.second]));
    return sorted;
}

QList<HouseholdGroup> householdCards(const QList<const PersonRow *> &rows, const QString &search)
{
    // The order matters. Search sees only the merged winners, so text found only in a dropped
    // duplicate gives no hit. Grouping comes last, so a card holds just the matching members and
    // its name is worked out from them alone.
    return groupByHousehold(searchPeople(dedupePeopleByPersonId(rows), search));
}

QString compactSubtitle(const PersonRow &row)
{
    const auto findValue = [&](const QString &key) -> std::optional<QString> {
        for (const auto &[k, v] : row.fields) {
            // A key matches when it contains the word, so "MemberStatus" answers to "status" but
            // not to "membership". The first match in field order wins.
            const QString lk = k.toLower();
            if (lk == key || lk.contains(key))
                return v;
        }
        return std::nullopt;
    };
    const QString status = trimText(findValue(QStringLiteral("status")).value_or(QString()));
    const QString membership = trimText(findValue(QStringLiteral("membership")).value_or(QString()));
    QStringList parts;
    if (!status.isEmpty())
        parts << status;
    if (!membership.isEmpty())
        parts << membership;
    return parts.isEmpty() ? QStringLiteral("—") : parts.join(QStringLiteral(" • "));
}

} // namespace corvane::people
