/*
 * Offers the church's people for a comma-separated name field and remembers which one the record
 * links to. The functions in picker do the text work and hold no state; PersonPickerState keeps
 * the text, people, link and highlight and calls them. The matches depend on both text and people,
 * so setText() refreshes them when the text differs and setPeople() after each new list. Typing
 * drops the link, while a pick or a reset sets the text first and the link after it.
 */
#include "services/person_picker.h"

#include "common/text.h"
#include "services/people_directory.h"
#include "platform/error.h"

#include <QSet>

#include <algorithm>

namespace corvane {

namespace picker {

QList<PersonLite> peopleList(const PeopleDirectory &directory)
{
    const auto snapshot = directory.snapshot();
    QList<PersonLite> entries;
    entries.reserve(snapshot->rows.size());
    for (const auto &row : snapshot->rows)
        entries.append({row->docId, row->name, {}});
    return peopleList(std::move(entries));
}

QList<PersonLite> peopleList(QList<PersonLite> entries)
{
    QList<PersonLite> out;
    out.reserve(entries.size());
    QSet<QString> seen;
    seen.reserve(entries.size());
    for (PersonLite &p : entries) {
        p.name = trimText(p.name);
        if (p.name.isEmpty())
            continue;
        // The id is part of the key, so two people of the same name both stay. For id "p1", "Ann
        // Lee" and "ann lee " both give "p1::ann lee" and the second is dropped, while "Ann L."
        // under "p1" is kept.
        const QString key = lowerText(QString(p.id + QStringLiteral("::") + p.name));
        if (seen.contains(key))
            continue;
        seen.insert(key);
        p.nameLower = lowerText(p.name);
        out.append(std::move(p));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PersonLite &a, const PersonLite &b) { return a.nameLower < b.nameLower; });
    return out;
}

namespace {
QStringView lastPart(const QString &text)
{
    const qsizetype comma = text.lastIndexOf(QLatin1Char(','));
    return comma < 0 ? QStringView(text) : QStringView(text).mid(comma + 1);
}
} // namespace

// Relies on nameLower as filled by peopleList(). Text ending in a comma gives an empty query and
// so no suggestions, which is what empties the list after a pick.
QList<PersonLite> matches(const QList<PersonLite> &people, const QString &text)
{
    const QString query = trimLower(lastPart(text));
    QList<PersonLite> out;
    if (query.isEmpty())
        return out;
    for (const PersonLite &p : people) {
        if (p.nameLower.contains(query)) {
            out.append(p);
            if (out.size() == MaxSuggestions)
                break;
        }
    }
    return out;
}

QString textAfterPick(const QString &text, const PersonLite &person)
{
    QStringList parts;
    const QStringList split = text.split(QLatin1Char(','));
    // Stops before the last part, which is the search being typed: "Ann Lee, , bo" splits into
    // three, the blank second is dropped and "bo" gives way to the picked name.
    for (qsizetype i = 0; i + 1 < split.size(); ++i) {
        const QString part = trimText(split.at(i));
        if (!part.isEmpty())
            parts.append(part);
    }
    const QString picked = lowerText(person.name);
    const bool present = std::any_of(parts.cbegin(), parts.cend(), [&](const QString &p) { return lowerText(p) == picked; });
    if (!present)
        parts.append(person.name);
    return parts.join(QStringLiteral(", ")) + QStringLiteral(", ");
}

QString namesForSave(const QString &text)
{
    // Each name trimmed; the empty places a run of commas leaves (a final
    // comma included) dropped.
    QStringList names;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString name = trimText(part);
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

// Under IdOrName the name is compared only where the record or the entry has no id. A record with
// id "p9" and name "Ann Lee" therefore links to nobody when "p9" is not listed, even if an Ann Lee
// with another id is.
std::optional<PersonLite> linkedPerson(const QList<PersonLite> &people, const QString &personId, const QString &name,
                                       LinkRule rule)
{
    const QString id = trimText(personId);
    const QString nameKey = trimLower(name);
    for (const PersonLite &p : people) {
        const QString pid = trimText(p.id);
        if (rule == LinkRule::IdOnly) {
            if (!id.isEmpty() && pid == id)
                return p;
        } else if (!id.isEmpty() && !pid.isEmpty()) {
            if (pid == id)
                return p;
        } else if (trimLower(p.name) == nameKey) {
            return p;
        }
    }
    return std::nullopt;
}

} // namespace picker

using namespace picker;

// ---- PersonSuggestionModel -------------------------------------------------

QHash<int, QByteArray> PersonSuggestionModel::roleNames() const { return {{IdRole, "personId"}, {NameRole, "name"}}; }

QVariant PersonSuggestionModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const PersonLite &p = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return p.id;
    case NameRole:
        return p.name;
    default:
        return {};
    }
}

void PersonSuggestionModel::apply(QList<PersonLite> rows)
{
    // Two entries may share an id (one record under two names is dropped only
    // when both repeat): key by both.
    applyRows(
        m_rows, std::move(rows), [](const PersonLite &p) { return p.id + QStringLiteral("::") + p.name; },
        [](const PersonLite &a, const PersonLite &b) { return a == b; }, {IdRole, NameRole});
}

// ---- PersonPickerState -----------------------------------------------------

PersonPickerState::PersonPickerState(QObject *parent) : QObject(parent), m_suggestions(this) {}

// A null directory is allowed and empties the list. The previous one is disconnected first, so its
// changes no longer reach this field.
void PersonPickerState::setDirectory(PeopleDirectory *directory)
{
    if (m_directory)
        disconnect(m_directory, nullptr, this, nullptr);
    m_directory = directory;
    if (m_directory)
        connect(m_directory, &PeopleDirectory::changed, this, &PersonPickerState::readDirectory);
    readDirectory();
}

void PersonPickerState::readDirectory()
{
    setPeople(m_directory ? peopleList(*m_directory) : QList<PersonLite>());
}

// The link is not looked up again here: m_selected is a copy and keeps its id and name even when
// that person is gone from the new list.
void PersonPickerState::setPeople(QList<PersonLite> people)
{
    m_people = peopleList(std::move(people));
    refreshSuggestions();
}

// The people must be set before this call for a link to be found, since a later list does not
// repeat the search.
void PersonPickerState::reset(const QString &text, const QString &personId, LinkRule rule)
{
    setText(text, true);
    setSelected(linkedPerson(m_people, personId, text, rule));
}

bool PersonPickerState::canClear() const { return !trimView(m_text).isEmpty(); }

void PersonPickerState::edit(const QString &text)
{
    setText(text, false);
    setSelected(std::nullopt);
}

QString PersonPickerState::pick(int row)
{
    if (row < 0 || row >= m_suggestions.count())
        return m_text;
    // Copied, because setText() refreshes the suggestions and may replace the row a reference
    // would point to.
    const PersonLite person = m_suggestions.rows().at(row);
    setText(textAfterPick(m_text, person), true);
    // A link made by reset() stays. After typing there is none, as edit() cleared it, so the pick
    // supplies it.
    if (!m_selected)
        setSelected(person);
    return m_text;
}

void PersonPickerState::clear()
{
    setText(QString(), true);
    setSelected(std::nullopt);
}

bool PersonPickerState::moveHighlight(int step)
{
    if (!showSuggestions())
        return false;
    // With three suggestions, Down moves from -1 to 0, 1, 2 and then stays at 2; Up from 0 gives
    // -1. The key counts as handled at either end too.
    setHighlighted(std::clamp(m_highlighted + step, -1, m_suggestions.count() - 1));
    return true;
}

bool PersonPickerState::pickHighlighted()
{
    if (!showSuggestions() || m_highlighted < 0)
        return false;
    pick(m_highlighted);
    return true;
}

void PersonPickerState::setHighlighted(int row)
{
    if (row == m_highlighted)
        return;
    m_highlighted = row;
    emit highlightedChanged();
}

void PersonPickerState::setText(const QString &text, bool replaced)
{
    if (text != m_text) {
        m_text = text;
        emit textChanged();
        refreshSuggestions();
    }
    // Sent even when the text is unchanged, so that a view whose field shows something else still
    // gets it.
    if (replaced)
        emit textReplaced(m_text);
}

void PersonPickerState::setSelected(std::optional<PersonLite> person)
{
    const bool same = person.has_value() == m_selected.has_value() && (!person || *person == *m_selected);
    if (same)
        return;
    m_selected = std::move(person);
    emit selectionChanged();
}

void PersonPickerState::refreshSuggestions()
{
    const bool before = showSuggestions();
    m_suggestions.apply(matches(m_people, m_text));
    // New suggestions: none highlighted until Down is pressed.
    setHighlighted(-1);
    if (before != showSuggestions())
        emit suggestionsChanged();
}

} // namespace corvane

namespace corvane::picker {
// Being signed out is tested first and wins over the directory's state. Loading and Ready both
// give an empty text.
QString lookupError(const PeopleDirectory &directory, bool signedIn)
{
    if (!signedIn)
        return Error::state(QStringLiteral("Not signed in.")).displayText();
    switch (directory.state()) {
    case PeopleDirectory::State::NoChurch:
        return Error::state(QStringLiteral("No church selected. Go to Settings → Church to join or create a church."))
            .displayText();
    case PeopleDirectory::State::Error:
        return directory.errorText();
    default:
        return {};
    }
}
} // namespace corvane::picker
