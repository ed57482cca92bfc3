#pragma once

// A user's live, searchable list of notes about people (follow-ups, log
// entries) and the editor sheet that adds and edits them. A screen of one
// kind names its record (RecordKind::of), its texts, its list model's roles
// and its own fields; listening, search, the list updates, the people
// lookup, details, delete, save and the retry after a failed save are here.
//
// The QObject classes are declared outside the corvane namespace for the
// reason given in row_list_model.h (Qt's type registration finds a base by
// the name as written); corvane:: names them too.

#include "common/person_note.h"
#include "common/row_list_model.h"
#include "records/note_collection.h"
#include "platform/store/document_store.h"
#include "services/person_picker.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace corvane {

class CorvaneApp;

// The words a screen of one kind uses: its name ("Follow Ups") and the
// record's ("follow-up", "follow-ups").
struct RecordTexts {
    QString screen;
    QString one;
    QString many;
};

} // namespace corvane

// The rows of a record list, in the list's order. A kind's model adds its
// roles (data, roleNames).
class RecordListModel : public RowListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    // The roles every list has; a kind's own roles follow from KindRole.
    enum SharedRole { DocIdRole = Qt::UserRole + 1, NameRole, SubtitleRole, KindRole };

    using RowListModel::RowListModel;
    int count() const override { return int(m_rows.size()); }
    const corvane::PersonNote *recordAt(int row) const;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Makes the rows `rows`, reporting only the rows that came, went, moved
    // or changed.
    void apply(QList<corvane::RecordPtr> rows);
    // One row in, out or changed (every role).
    void insertAt(int row, corvane::RecordPtr r);
    void removeAt(int row);
    void replaceAt(int row, corvane::RecordPtr r);

protected:
    // The row's subtitle, its kind's roles and their names.
    virtual QString subtitle(const corvane::PersonNote &r) const = 0;
    virtual QVariant kindData(const corvane::PersonNote &r, int role) const = 0;
    virtual QHash<int, QByteArray> kindRoleNames() const = 0;

    QList<corvane::RecordPtr> m_rows;
};

// The editor sheet: a new record or one being edited. It only composes the
// record; the screen stores it and the sheet closes once the store has it. A
// failed store write leaves the sheet open with everything typed, and a new
// record keeps its id and creation time for the retry. A field left blank is
// named under that field (nameError, noteError) and invalid() asks the view
// to put the cursor there.
class RecordEditorState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY openChanged)
    Q_PROPERTY(QString title READ title NOTIFY openChanged)
    Q_PROPERTY(corvane::PersonPickerState *person READ person CONSTANT)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    // The days the date picker offers.
    Q_PROPERTY(QString minimumDate READ minimumDate NOTIFY openChanged)
    Q_PROPERTY(QString maximumDate READ maximumDate NOTIFY openChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY savingChanged)
    // Something differs from what the sheet opened with: closing it without
    // saving asks first.
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    // "Please enter a name." under the person field, the kind's note text
    // under the note field; "" when the field is fine. Each clears when its
    // field changes.
    Q_PROPERTY(QString nameError READ nameError NOTIFY errorsChanged)
    Q_PROPERTY(QString noteError READ noteError NOTIFY errorsChanged)
public:
    // What differs between the kinds' editors.
    struct Setup {
        QString one;         // "follow-up": "New follow-up", "Edit follow-up"
        QString updateText;  // the save button while editing
        QString noteMissing; // the notice for an empty note
        QString dayPrefix;   // the day button's "Follow up: "
        qint64 daysBack = 0; // the date picker's reach from today
        qint64 daysAhead = 0;
        corvane::picker::LinkRule link = corvane::picker::LinkRule::IdOnly;
    };
    // Stores a composed record; true when it was stored.
    using Store = std::function<QCoro::Task<bool>(corvane::RecordPtr, bool editing)>;

    void start(corvane::CorvaneApp *app, const corvane::RecordKind *kind, Store store);

    // A new record; with a person already chosen when `name` is given.
    void openNew(const QString &name = {}, const QString &personId = {});
    void openEdit(const corvane::PersonNote &r);

    bool isOpen() const { return m_open; }
    bool editing() const { return m_edited != nullptr; }
    QString title() const;
    corvane::PersonPickerState *person() { return &m_person; }
    QString note() const { return m_note; }
    void setNote(const QString &note);
    QString minimumDate() const;
    QString maximumDate() const;
    bool saving() const { return m_saving; }
    QString saveText() const;
    bool dirty() const;
    QString nameError() const { return m_nameError; }
    QString noteError() const { return m_noteError; }
    // The record's day, as "yyyy-MM-dd" and as the day button's text.
    QDate day() const { return m_day; }
    QString isoDay() const;
    QString dayText() const;

    // A day chosen in the date picker ("yyyy-MM-dd").
    Q_INVOKABLE void pickDate(const QString &isoDate);
    // The save button: checks the fields, composes the record and hands it
    // to the screen.
    Q_INVOKABLE void save();
    // The sheet went without saving (Cancel, dragged or tapped away).
    Q_INVOKABLE void cancel();

    // The record the fields make now, with `now` as the one clock reading
    // (id and times); none after a validation notice.
    corvane::RecordPtr compose(qint64 now);

signals:
    void openChanged();
    void noteChanged();
    void dayChanged();
    void savingChanged();
    void dirtyChanged();
    void errorsChanged();
    // A save found this field blank: "person" or "note".
    void invalid(const QString &field);

protected:
    RecordEditorState(Setup setup, QObject *parent);
    // The kind's own fields: set from `r` as the sheet opens (none: a new
    // record), and written into the composed record.
    virtual void loadOwn(const corvane::PersonNote *r) { Q_UNUSED(r) }
    virtual void composeOwn(corvane::PersonNote &r) const { Q_UNUSED(r) }
    // Whether the kind's own fields differ from what loadOwn() set.
    virtual bool ownChanged() const { return false; }

private:
    void openWith(corvane::RecordPtr edited, const QString &name, const QString &personId, const QString &note,
                  QDate day);
    QCoro::Task<void> submit(corvane::RecordPtr r, bool editing);
    void setOpen(bool open);
    void setSaving(bool saving);
    void setErrors(const QString &nameError, const QString &noteError);

    Setup m_setup;
    corvane::CorvaneApp *m_app = nullptr;
    const corvane::RecordKind *m_kind = nullptr;
    Store m_store;
    corvane::PersonPickerState m_person;
    corvane::RecordPtr m_edited;
    corvane::RecordPtr m_pendingNew;
    QString m_note;
    QDate m_day;
    // What the sheet opened with.
    QString m_startName;
    QString m_startNote;
    QDate m_startDay;
    QString m_nameError;
    QString m_noteError;
    bool m_dayChosen = false;
    bool m_open = false;
    bool m_saving = false;
};

// The screen: the signed-in user's records read live, searched, deleted,
// shown in details and edited in the editor sheet; and the state of the
// church's people lookup that the editor's person field uses.
class RecordListScreen : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    // The centred text of the signed-out, error and empty states.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // The question the row menu's Delete asks: "Delete follow-up?".
    Q_PROPERTY(QString deleteTitle READ deleteTitle CONSTANT)
    // "People lookup unavailable: …", or "" while the lookup works.
    Q_PROPERTY(QString peopleWarning READ peopleWarning NOTIFY peopleChanged)
    Q_PROPERTY(bool loadingPeople READ loadingPeople NOTIFY peopleChanged)
    // The record shown in the details sheet, as it was when opened: name,
    // note, "stamps" (created and updated) and the kind's own lines.
    Q_PROPERTY(QVariantMap details READ details NOTIFY detailsChanged)
public:
    enum class BodyState { SignedOut, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    ~RecordListScreen() override;

    void start(corvane::CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString peopleWarning() const;
    bool loadingPeople() const;
    QVariantMap details() const { return m_detailsMap; }
    QString deleteTitle() const { return QStringLiteral("Delete ") + m_texts.one + u'?'; }

    // The row menu's Delete: the row's record is kept as it is now and
    // deleteAsked() lets the view ask "Delete follow-up?"; the answer's
    // Delete calls deleteAskedRow().
    Q_INVOKABLE void askDeleteRow(int row);
    Q_INVOKABLE void deleteAskedRow();
    Q_INVOKABLE void openDetails(int row);
    // The details sheet's Edit, and its Delete once confirmed.
    Q_INVOKABLE void editDetails();
    Q_INVOKABLE void deleteDetails();
    Q_INVOKABLE void openAdd();
    // The editor for a new record about this person (a person record's
    // document id and name), as from visitation coverage.
    Q_INVOKABLE void openAddFor(const QString &personId, const QString &name);
    Q_INVOKABLE void openEdit(int row);
    // "Reload people list".
    Q_INVOKABLE void reloadPeople();
    // "Export CSV…": every record of the list (not only what the search
    // shows) to `file`, as csvRows() gives them; a notice says how it went.
    // A list that has not loaded (still waiting, failed, signed out) is not
    // exported: the notice says why and no file is written.
    Q_INVOKABLE void exportCsv(const QUrl &file);
    // The save dialog's first choice: "followups-2026-12-15.csv" in the
    // Documents folder.
    Q_INVOKABLE QUrl suggestedCsvFile() const;

    // The flows, for tests: each reports its failure as the screen does.
    QCoro::Task<void> remove(corvane::RecordPtr r);
    QCoro::Task<bool> upsert(corvane::RecordPtr r, bool editing);

    // The app's notes of this kind, which the list shows (null before start).
    corvane::NoteCollection *records() const { return m_records; }
    // Every note of the kind, in list order (after start).
    const QList<corvane::RecordPtr> &all() const { return m_records->all(); }

signals:
    void bodyChanged();
    void searchTextChanged();
    void peopleChanged();
    void detailsChanged();
    void deleteAsked();

protected:
    // `collectionIn` names the app's collection of the kind.
    using CollectionIn = corvane::NoteCollection *(*)(corvane::CorvaneApp *app);
    RecordListScreen(CollectionIn collectionIn, corvane::RecordTexts texts, RecordListModel *items,
                     RecordEditorState *editor, QObject *parent);
    // Called once the app is known, before the first listen.
    virtual void started() {}
    // The details sheet's own lines for `r`.
    virtual QVariantMap detailsOf(const corvane::PersonNote &r) const = 0;
    // The CSV export: the header row, then one row per record; and the file
    // name's start ("followups").
    virtual QList<QStringList> csvRows(const QList<corvane::RecordPtr> &records) const = 0;
    virtual QString csvBaseName() const = 0;

    corvane::CorvaneApp *app() const { return m_app; }
    // Stores `r`; a failure shows `failure` and the error.
    QCoro::Task<bool> write(corvane::RecordPtr r, QString failure);

private:
    void onState();
    void onInserted(int row);
    void onRemoved(int row);
    void onReplaced(int row);
    void onDelivered();
    void rebuild();
    void setBody(BodyState state, const QString &error = {});

    CollectionIn m_collectionIn;
    corvane::NoteCollection *m_records = nullptr;
    corvane::RecordTexts m_texts;
    RecordListModel *m_items;
    RecordEditorState *m_editor;
    corvane::CorvaneApp *m_app = nullptr;
    // The rows are the collection's, one for one (no search): its steps are
    // the model's.
    bool m_mirrors = false;
    BodyState m_bodyState = BodyState::Loading;
    QString m_listenError;
    QString m_searchText;
    corvane::RecordPtr m_details;
    QVariantMap m_detailsMap;
    corvane::RecordPtr m_askedDelete;
};

namespace corvane {
using ::RecordEditorState;
using ::RecordListModel;
using ::RecordListScreen;
} // namespace corvane
