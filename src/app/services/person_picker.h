#pragma once

#include "common/row_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class PeopleDirectory;

namespace picker {

// One person the pickers offer: the person record's document id and its name,
// trimmed and never empty.
struct PersonLite {
    QString id;
    QString name;
    QString nameLower; // the search key
    friend bool operator==(const PersonLite &a, const PersonLite &b) { return a.id == b.id && a.name == b.name; }
};

// The church's people as the pickers list them: one entry per named record,
// an entry whose id and name repeat an earlier one (compared lower-cased)
// dropped, sorted by lower-cased name (equal names in the order given).
QList<PersonLite> peopleList(const PeopleDirectory &directory);
QList<PersonLite> peopleList(QList<PersonLite> entries);

// At most this many suggestions show.
inline constexpr int MaxSuggestions = 12;

// The suggestions for the person field's text: the part after the last comma
// (the whole text when there is none), trimmed and lower-cased; nothing when
// that is empty, else the first 12 people in list order whose lower-cased
// name contains it. "Ann Lee, bo" -> the people whose names hold "bo".
QList<PersonLite> matches(const QList<PersonLite> &people, const QString &text);

// The field's text once `person` is picked: the names before the last comma,
// trimmed, empty ones dropped, the person's name added unless one of them
// already is it (case-insensitively), joined by ", " and ending in ", ".
// "Ann Lee, , bo" + Bo Chen -> "Ann Lee, Bo Chen, ".
QString textAfterPick(const QString &text, const PersonLite &person);

// The names as saved: each name trimmed, the empty places of comma runs and
// of a final comma dropped, joined by ", ".
// "Ann Lee, Bo Chen, " -> "Ann Lee, Bo Chen"; " Ann Lee, ,, " -> "Ann Lee";
// ", ," -> "".
QString namesForSave(const QString &text);

// Which person an edited record starts linked to.
enum class LinkRule {
    // By id when both ids are set, otherwise by name (case-insensitive,
    // trimmed): the follow-ups.
    IdOrName,
    // By id only: the log entries.
    IdOnly,
};
// The first person of the list that the record's person id and name link to,
// or none.
std::optional<PersonLite> linkedPerson(const QList<PersonLite> &people, const QString &personId, const QString &name,
                                       LinkRule rule);

} // namespace picker

// The suggestion rows under the person field.
class PersonSuggestionModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PersonPickerState.")
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }
    void apply(QList<picker::PersonLite> rows);
    const QList<picker::PersonLite> &rows() const { return m_rows; }

private:
    QList<picker::PersonLite> m_rows;
};

// The person field of the follow-up and log editors: free text, several names
// separated by commas, and suggestions from the church's people (the shell's
// PeopleDirectory) while typing. A picked person becomes the linked person
// until the field is typed in again.
class PersonPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the editors.")
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(corvane::PersonSuggestionModel *suggestions READ suggestions CONSTANT)
    // The suggestion box shows: people are listed and some match.
    Q_PROPERTY(bool showSuggestions READ showSuggestions NOTIFY suggestionsChanged)
    // The clear button shows: the trimmed text is not empty.
    Q_PROPERTY(bool canClear READ canClear NOTIFY textChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged)
    // The suggestion Down and Up have moved to (Enter picks it), -1 for none.
    Q_PROPERTY(int highlighted READ highlighted NOTIFY highlightedChanged)
public:
    explicit PersonPickerState(QObject *parent = nullptr);

    // Reads the people from this directory, and again after each change.
    void setDirectory(PeopleDirectory *directory);
    // The people, for hosts without a directory (tests, benchmarks).
    void setPeople(QList<picker::PersonLite> people);
    const QList<picker::PersonLite> &people() const { return m_people; }

    // A fresh field for a record: its names and the person it links to.
    void reset(const QString &text, const QString &personId = {}, picker::LinkRule rule = picker::LinkRule::IdOnly);

    QString text() const { return m_text; }
    PersonSuggestionModel *suggestions() { return &m_suggestions; }
    bool showSuggestions() const { return !m_people.isEmpty() && m_suggestions.count() > 0; }
    bool canClear() const;
    QString selectedId() const { return m_selected ? m_selected->id : QString(); }
    QString selectedName() const { return m_selected ? m_selected->name : QString(); }
    const std::optional<picker::PersonLite> &selected() const { return m_selected; }
    int highlighted() const { return m_highlighted; }

    // A change typed by the user: the new text; the linked person is cleared.
    Q_INVOKABLE void edit(const QString &text);
    // A tap on a suggestion: the field's new text (the view puts the cursor
    // at its end).
    Q_INVOKABLE QString pick(int row);
    // The clear button: no text, no linked person.
    Q_INVOKABLE void clear();
    // Down (+1) and Up (-1) in the field: the next or previous suggestion
    // is highlighted, Up from the first leaves none. False when no
    // suggestions show (the key is not the picker's).
    Q_INVOKABLE bool moveHighlight(int step);
    // Enter in the field: picks the highlighted suggestion, as a tap does.
    // False when none is highlighted.
    Q_INVOKABLE bool pickHighlighted();

signals:
    void textChanged();
    // The text was set by the picker itself (a pick, a clear, a reset): the
    // view copies it into the field.
    void textReplaced(const QString &text);
    void suggestionsChanged();
    void selectionChanged();
    void highlightedChanged();

private:
    void setHighlighted(int row);
    void setText(const QString &text, bool replaced);
    void setSelected(std::optional<picker::PersonLite> person);
    void refreshSuggestions();
    void readDirectory();

    QPointer<PeopleDirectory> m_directory;
    QList<picker::PersonLite> m_people;
    PersonSuggestionModel m_suggestions;
    QString m_text;
    std::optional<picker::PersonLite> m_selected;
    int m_highlighted = -1;
};

} // namespace corvane

namespace corvane::picker {
// What the follow-up and log screens say about the people lookup: the text
// after "People lookup unavailable: ", or "" while it works (or loads).
QString lookupError(const PeopleDirectory &directory, bool signedIn);
} // namespace corvane::picker
