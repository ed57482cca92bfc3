/*
 * Shows one kind of person record as a searchable list with an editor, a details view, deletion
 * and CSV export. Rows flow one way: the note collection signals a change, the screen's handlers
 * or rebuild() pass it to the list model, and the body state follows. Edits go the other way: the
 * editor composes a record and hands it to its store callback, which is the screen's upsert(), and
 * the list changes only when the collection reports it. start() has to run first; it sets the app
 * pointer that many entry points test before acting.
 */
#include "screens/record_list/record_list_screen.h"

#include "common/dates.h"
#include "common/csv_writer.h"
#include "records/church_session.h"
#include "common/text.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "services/people_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPointer>

#include <algorithm>
#include <utility>

using namespace corvane;

// ---- RecordListModel -------------------------------------------------------

const PersonNote *RecordListModel::recordAt(int row) const
{
    // The pointer is borrowed from the row and holds only while the model keeps that record.
    // Callers that need it for longer take a copy through the record kind.
    return row >= 0 && row < count() ? m_rows.at(row).get() : nullptr;
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    const PersonNote *r = index.isValid() ? recordAt(index.row()) : nullptr;
    if (!r)
        return {};
    // Roles not shared by all kinds fall through to kindData, so a new kind adds fields without
    // touching this switch.
    switch (role) {
    case DocIdRole:
        return r->docId;
    case NameRole:
        return r->name;
    case SubtitleRole:
        return subtitle(*r);
    default:
        return kindData(*r, role);
    }
}

QHash<int, QByteArray> RecordListModel::roleNames() const
{
    QHash<int, QByteArray> names = kindRoleNames();
    // Inserting into the kind's names replaces entries with the same role number, so the three
    // shared roles win over a kind that reuses one of them.
    names.insert({{DocIdRole, "docId"}, {NameRole, "name"}, {SubtitleRole, "subtitle"}});
    return names;
}

// Rows are matched by docId, but two rows count as equal only when they are the same object. A
// record delivered anew under an old docId is therefore a change, even if its fields are alike.
void RecordListModel::apply(QList<RecordPtr> rows)
{
    applyRows(
        m_rows, std::move(rows), [](const RecordPtr &r) -> const QString & { return r->docId; },
        [](const RecordPtr &a, const RecordPtr &b) { return a == b; }, {});
}

// The row must lie between 0 and count(), as nothing is checked here. The vector may change only
// between the begin and end calls, or attached views lose track of their rows.
void RecordListModel::insertAt(int row, RecordPtr r)
{
    beginInsertRows({}, row, row);
    m_rows.insert(row, std::move(r));
    endInsertRows();
    emit countChanged();
}

void RecordListModel::removeAt(int row)
{
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
}

void RecordListModel::replaceAt(int row, RecordPtr r)
{
    m_rows[row] = std::move(r);
    const QModelIndex i = index(row);
    // No role list is given, which tells views that every role of the row may have changed.
    emit dataChanged(i, i);
}

// ---- RecordEditorState -----------------------------------------------------

RecordEditorState::RecordEditorState(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_person(this)
{
    // Typing a name clears the name's error and leaves the note's alone; the next handler does the
    // reverse.
    connect(&m_person, &PersonPickerState::textChanged, this, [this] {
        setErrors(QString(), m_noteError);
        emit dirtyChanged();
    });
    connect(this, &RecordEditorState::noteChanged, this, [this] {
        setErrors(m_nameError, QString());
        emit dirtyChanged();
    });
    connect(this, &RecordEditorState::dayChanged, this, &RecordEditorState::dirtyChanged);
    connect(this, &RecordEditorState::openChanged, this, &RecordEditorState::dirtyChanged);
}

void RecordEditorState::start(CorvaneApp *app, const RecordKind *kind, Store store)
{
    m_app = app;
    m_kind = kind;
    m_store = std::move(store);
    m_person.setDirectory(app->people());
}

void RecordEditorState::openNew(const QString &name, const QString &personId)
{
    if (m_saving || !m_app)
        return;
    // A record left from a failed save belongs to the earlier entry. If it stayed, compose() would
    // give this new record the old one's id and creation time.
    m_pendingNew.reset();
    // The kind's own fields are loaded before openWith, whose signals make listeners read dirty(),
    // and that asks ownChanged().
    loadOwn(nullptr);
    openWith(nullptr, name, personId, QString(), dates::today(*m_app->services().clock));
}

// Edits a copy, so the record in the list stays as it is until the collection delivers the saved
// version, and the editor outlives any change to that row.
void RecordEditorState::openEdit(const PersonNote &r)
{
    if (m_saving || !m_app)
        return;
    m_pendingNew.reset();
    loadOwn(&r);
    openWith(m_kind->copy(&r), r.name, r.personId, r.note, dates::fromMicros(m_kind->dayOf(r)).date());
}

void RecordEditorState::openWith(RecordPtr edited, const QString &name, const QString &personId,
                                 const QString &note, QDate day)
{
    m_edited = std::move(edited);
    m_person.reset(name, personId, m_setup.link);
    setNote(note);
    m_day = day;
    m_dayChosen = false;
    // The starting name is read back from the picker rather than taken from the argument, so
    // dirty() compares like with like even if the picker shows the name differently.
    m_startName = m_person.text();
    m_startNote = m_note;
    m_startDay = m_day;
    // Cleared explicitly, because setNote is silent when the note is unchanged and would then
    // leave an old error standing.
    setErrors(QString(), QString());
    emit dayChanged();
    setOpen(true);
    // setOpen says nothing when the editor is already open, yet the title and the dirty state may
    // differ for the record just loaded, so the signal is sent here as well.
    emit openChanged();
}

// Compares with the values at opening instead of keeping a flag: typing a letter and deleting it
// again makes the editor clean. A closed editor is never dirty.
bool RecordEditorState::dirty() const
{
    return m_open
           && (m_person.text() != m_startName || m_note != m_startNote || m_day != m_startDay || ownChanged());
}

void RecordEditorState::setErrors(const QString &nameError, const QString &noteError)
{
    if (nameError == m_nameError && noteError == m_noteError)
        return;
    m_nameError = nameError;
    m_noteError = noteError;
    emit errorsChanged();
}

QString RecordEditorState::title() const
{
    return (editing() ? QStringLiteral("Edit ") : QStringLiteral("New ")) + m_setup.one;
}

void RecordEditorState::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    emit noteChanged();
}

QString RecordEditorState::minimumDate() const
{
    // The range is counted in whole days of 86400 seconds from the current time, then cut to a
    // date: with daysBack at 30, that is 2592000 seconds back.
    return m_app ? dates::isoDate(dates::now(*m_app->services().clock).addSecs(-m_setup.daysBack * 86400).date())
                 : QString();
}

QString RecordEditorState::maximumDate() const
{
    return m_app ? dates::isoDate(dates::now(*m_app->services().clock).addSecs(m_setup.daysAhead * 86400).date())
                 : QString();
}

QString RecordEditorState::saveText() const
{
    if (m_saving)
        return QStringLiteral("Saving...");
    return editing() ? m_setup.updateText : QStringLiteral("Save");
}

QString RecordEditorState::isoDay() const { return dates::isoDate(m_day); }

QString RecordEditorState::dayText() const { return m_setup.dayPrefix + dates::formatYmd(m_day); }

void RecordEditorState::pickDate(const QString &isoDate)
{
    const QDate day = dates::parseYmd(isoDate);
    if (!day.isValid() || !m_open || m_saving)
        return;
    m_day = day;
    // Set even when the picked day equals the one shown. Picking is what tells compose() to
    // replace a stored day that could not be read.
    m_dayChosen = true;
    emit dayChanged();
}

// Builds the record to store, or returns null after setting one error and emitting invalid with
// the field's name. The name is checked first, so with both fields blank only the name's error
// shows.
RecordPtr RecordEditorState::compose(qint64 now)
{
    const QString name = picker::namesForSave(m_person.text());
    const QString note = trimText(m_note);
    if (name.isEmpty()) {
        setErrors(QStringLiteral("Please enter a name."), QString());
        emit invalid(QStringLiteral("person"));
        return nullptr;
    }
    if (note.isEmpty()) {
        setErrors(QString(), m_setup.noteMissing);
        emit invalid(QStringLiteral("note"));
        return nullptr;
    }
    // An edit starts from the edited record, a retry from the new record whose save failed, and
    // otherwise from nothing. The retry thus keeps its id: if the first try used 1700000000000000,
    // the second writes to that same document instead of adding another, and only updatedAt moves
    // on.
    const RecordPtr &from = m_edited ? m_edited : m_pendingNew;
    std::shared_ptr<PersonNote> r = m_kind->copy(from.get());
    if (!from) {
        r->id = QString::number(now);
        r->docId = r->id;
        r->createdAt = now;
    }
    // A picked person sets the link. Without one, a new record is left unlinked, while an edited
    // record keeps the link it had.
    if (m_person.selected())
        r->personId = m_person.selected()->id;
    else if (!m_edited)
        r->personId = QString();
    r->name = name;
    r->note = note;
    m_kind->day(*r) = dates::startOfDayMicros(m_day);
    // A stored day that could not be read stays as it was unless a day was
    // chosen.
    if (m_dayChosen)
        r->kept.remove(m_kind->dayKey);
    composeOwn(*r);
    r->updatedAt = now;
    // Runs last, so the keys are computed from the finished fields, including those set by
    // composeOwn.
    m_kind->computeKeys(*r);
    return r;
}

void RecordEditorState::save()
{
    if (m_saving || !m_open)
        return;
    RecordPtr r = compose(dates::uniqueMicros(*m_app->services().clock));
    if (!r)
        return;
    // Set before the write starts. While it is on, save, cancel, pickDate and both open methods
    // return at once, so the record under way cannot be swapped or sent twice.
    setSaving(true);
    submit(std::move(r), editing());
}

QCoro::Task<void> RecordEditorState::submit(RecordPtr r, bool isEdit)
{
    // The editor can be destroyed while the write is pending; after the await, no member may be
    // touched until this pointer has been tested.
    QPointer<RecordEditorState> self(this);
    auto stored = m_store(r, isEdit);
    const bool ok = co_await stored;
    if (!self)
        co_return;
    if (ok) {
        m_edited.reset();
        m_pendingNew.reset();
    } else if (!isEdit) {
        // Kept for the next press of Save. On failure the editor stays open with its text, and
        // compose() starts from this record again.
        m_pendingNew = r;
    }
    setSaving(false);
    if (ok)
        setOpen(false);
}

void RecordEditorState::cancel()
{
    if (m_saving)
        return;
    setOpen(false);
}

void RecordEditorState::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged();
}

void RecordEditorState::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

// ---- RecordListScreen ------------------------------------------------------

RecordListScreen::RecordListScreen(CollectionIn collectionIn, RecordTexts texts, RecordListModel *items,
                                   RecordEditorState *editor, QObject *parent)
    : QObject(parent), m_collectionIn(collectionIn), m_texts(std::move(texts)), m_items(items), m_editor(editor)
{
}

RecordListScreen::~RecordListScreen() = default;

void RecordListScreen::componentComplete()
{
    // Without an app the screen stays unstarted and m_app is null.
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void RecordListScreen::start(CorvaneApp *app)
{
    m_app = app;
    m_records = m_collectionIn(app);
    // The editor never writes by itself: each save comes back through upsert(), which also words
    // the failure notice.
    m_editor->start(app, &m_records->kind(), [this](RecordPtr r, bool editing) { return upsert(std::move(r), editing); });
    connect(app->people(), &PeopleDirectory::stateChanged, this, &RecordListScreen::peopleChanged);
    // The people lookup's warning depends on who is signed in.
    connect(app->session(), &ChurchSession::signedInChanged, this, &RecordListScreen::peopleChanged);
    connect(m_records, &NoteCollection::stateChanged, this, &RecordListScreen::onState);
    connect(m_records, &NoteCollection::rowsReset, this, &RecordListScreen::rebuild);
    connect(m_records, &NoteCollection::rowInserted, this, &RecordListScreen::onInserted);
    connect(m_records, &NoteCollection::rowRemoved, this, &RecordListScreen::onRemoved);
    connect(m_records, &NoteCollection::rowReplaced, this, &RecordListScreen::onReplaced);
    connect(m_records, &NoteCollection::delivered, this, &RecordListScreen::onDelivered);
    started();
    // The signals are connected and started() has run before the collection is put to use, so
    // nothing it emits from here on is missed. The two calls after it cover a collection that was
    // already loaded and has no change to signal.
    m_records->use();
    onState();
    rebuild();
}

void RecordListScreen::onState()
{
    switch (m_records->state()) {
    case NoteCollection::State::SignedOut:
        // Turned off before the rows are cleared. Row signals carry positions in the collection,
        // which would not fit the emptied model.
        m_mirrors = false;
        m_items->apply({});
        setBody(BodyState::SignedOut);
        break;
    case NoteCollection::State::Loading:
        m_mirrors = false;
        m_items->apply({});
        setBody(BodyState::Loading);
        break;
    case NoteCollection::State::Error:
        m_mirrors = false;
        m_items->apply({});
        setBody(BodyState::Error,
                QStringLiteral("Error loading ") + m_texts.many + QStringLiteral(": ") + m_records->errorText());
        break;
    case NoteCollection::State::Ready:
        break; // the rows come with the collection's reset
    }
}

// Applies only while the model holds the same rows in the same order as the collection. The
// collection already contains the new record when this runs, as it is read from there by position.
void RecordListScreen::onInserted(int row)
{
    if (m_mirrors)
        m_items->insertAt(row, m_records->all().at(row));
}

void RecordListScreen::onRemoved(int row)
{
    if (m_mirrors)
        m_items->removeAt(row);
}

void RecordListScreen::onReplaced(int row)
{
    if (m_mirrors)
        m_items->replaceAt(row, m_records->all().at(row));
}

// Ends a batch of row changes. A mirrored list has taken them one by one and only needs its body
// state settled; a filtered list ignored them and is built again.
void RecordListScreen::onDelivered()
{
    if (m_records->state() != NoteCollection::State::Ready)
        return;
    if (!m_mirrors)
        rebuild();
    else
        setBody(m_items->count() == 0 ? BodyState::Empty : BodyState::List);
}

void RecordListScreen::rebuild()
{
    if (!m_records || m_records->state() != NoteCollection::State::Ready)
        return;
    const QString query = trimLower(m_searchText);
    const QList<RecordPtr> &all = m_records->all();
    const RecordKind &kind = m_records->kind();
    QList<RecordPtr> rows;
    rows.reserve(all.size());
    for (const RecordPtr &r : all)
        if (kind.matches(*r, query))
            rows.append(r);
    // With a search on, positions differ: if records 0 and 2 of three match, record 2 is row 1 of
    // the model. Only an empty query allows row signals to be passed straight on, which requires
    // that the kind's matches() accepts every record for it.
    m_mirrors = query.isEmpty();
    m_items->apply(std::move(rows));
    setBody(m_items->count() == 0 ? BodyState::Empty : BodyState::List);
}

void RecordListScreen::setBody(BodyState state, const QString &error)
{
    if (state == m_bodyState && error == m_listenError)
        return;
    m_bodyState = state;
    m_listenError = error;
    emit bodyChanged();
}

QString RecordListScreen::bodyText() const
{
    // Loading and List give an empty text through the default branch.
    switch (m_bodyState) {
    case BodyState::SignedOut:
        return QStringLiteral("Sign in to use ") + m_texts.screen + QLatin1Char('.');
    case BodyState::Error:
        return m_listenError;
    case BodyState::Empty:
        return QStringLiteral("No ") + m_texts.many + QStringLiteral(" yet. Tap + to add one.");
    default:
        return {};
    }
}

void RecordListScreen::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Typed while the list loads: the first delivery is read with it.
    rebuild();
}

QString RecordListScreen::peopleWarning() const
{
    if (!m_app)
        return {};
    // The lookup is told whether a user is signed in, which is why start() also ties this property
    // to the session's signal.
    const QString error = picker::lookupError(*m_app->people(), !m_app->session()->signedInUid().isEmpty());
    return error.isEmpty() ? QString() : QStringLiteral("People lookup unavailable: ") + error;
}

bool RecordListScreen::loadingPeople() const
{
    return m_app && m_app->people()->state() == PeopleDirectory::State::Loading;
}

void RecordListScreen::reloadPeople()
{
    if (!m_app)
        return;
    // The screen's reload (F5) retries whatever failed: the list's own
    // listen as well as the people's.
    m_records->use();
    // A people load already under way is left to finish rather than started over.
    if (!loadingPeople())
        m_app->people()->reload();
}

// ---- Actions ---------------------------------------------------------------

void RecordListScreen::askDeleteRow(int row)
{
    const PersonNote *r = m_items->recordAt(row);
    if (!r)
        return;
    // The record is copied when the question is asked. Rows may move before the answer, and a
    // remembered row number could then delete a different record.
    m_askedDelete = m_records->kind().copy(r);
    emit deleteAsked();
}

void RecordListScreen::deleteAskedRow()
{
    // Taking the record out empties the member, so a second confirmation finds nothing to delete.
    if (RecordPtr r = std::exchange(m_askedDelete, nullptr))
        remove(std::move(r));
}

void RecordListScreen::openDetails(int row)
{
    const PersonNote *r = m_items->recordAt(row);
    if (!r)
        return;
    // Details are a snapshot: later deliveries do not alter the open view, and editing or deleting
    // from it uses this copy rather than a row number.
    m_details = m_records->kind().copy(r);
    m_detailsMap = detailsOf(*r);
    // The shared entries go in after the kind's own, so they replace any the kind stored under the
    // same names.
    m_detailsMap.insert(QStringLiteral("name"), r->name);
    m_detailsMap.insert(QStringLiteral("note"), r->note);
    m_detailsMap.insert(QStringLiteral("stamps"),
                        QStringLiteral("Created: ") + dates::formatYmd(dates::fromMicros(r->createdAt).date())
                            + QStringLiteral("\nUpdated: ") + dates::formatYmd(dates::fromMicros(r->updatedAt).date()));
    emit detailsChanged();
}

void RecordListScreen::editDetails()
{
    if (m_details)
        m_editor->openEdit(*m_details);
}

void RecordListScreen::deleteDetails()
{
    if (m_details)
        remove(m_details);
}

void RecordListScreen::openAdd()
{
    if (m_app)
        m_editor->openNew();
}

void RecordListScreen::exportCsv(const QUrl &file)
{
    // Empty for a URL that is not a local file, in which case nothing is written and no notice
    // appears.
    const QString path = file.toLocalFile();
    if (!m_app || path.isEmpty())
        return;
    // Only a list that has loaded is the user's records: one still waiting
    // for the store (a team server that cannot be reached) or one that
    // failed would be exported as nothing.
    switch (m_bodyState) {
    case BodyState::SignedOut:
        m_app->notify(QStringLiteral("Nothing exported: sign in to export your ") + m_texts.many + u'.');
        return;
    case BodyState::Loading:
        m_app->notify(QStringLiteral("Nothing exported: the ") + m_texts.many
                      + QStringLiteral(" have not loaded yet. Try again once the list shows."));
        return;
    case BodyState::Error:
        m_app->notify(QStringLiteral("Nothing exported: the ") + m_texts.many
                      + QStringLiteral(" could not be loaded (") + m_records->errorText() + QStringLiteral(")."));
        return;
    case BodyState::Empty:
    case BodyState::List:
        break;
    }
    try {
        // Exports the whole collection, not just the rows that match the current search.
        const QList<RecordPtr> &all = m_records->all();
        csv::writeFile(path, csv::document(csvRows(all)));
        // The last two texts are filled in by a single arg call, so a percent sign with a digit in
        // the file name is not taken for a placeholder.
        m_app->notify(QStringLiteral("Exported %1 %2 to %3.")
                          .arg(all.size())
                          .arg(all.size() == 1 ? m_texts.one : m_texts.many, QFileInfo(path).fileName()));
    } catch (...) {
        m_app->notify(displayText(std::current_exception()));
    }
}

QUrl RecordListScreen::suggestedCsvFile() const
{
    if (!m_app)
        return {};
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Falls back to the home folder when the documents folder is unknown or does not exist.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QDate today = dates::today(*m_app->services().clock);
    return QUrl::fromLocalFile(
        QDir(folder).filePath(csvBaseName() + u'-' + dates::formatYmd(today) + QStringLiteral(".csv")));
}

void RecordListScreen::openAddFor(const QString &personId, const QString &name)
{
    if (m_app)
        m_editor->openNew(name, personId);
}

void RecordListScreen::openEdit(int row)
{
    if (const PersonNote *r = m_items->recordAt(row))
        m_editor->openEdit(*r);
}

// Both parameters are taken by value, since they must live in the coroutine across the await.
// After it, only parameters and locals are used, so the screen may be gone by then. Failures end
// as a notice and false, never as an exception to the editor.
QCoro::Task<bool> RecordListScreen::write(RecordPtr r, QString failure)
{
    // A failure is told also when the screen closed meanwhile.
    FlowNotice failed(m_app);
    try {
        auto w = m_records->write(std::move(r));
        co_await w;
        co_return true;
    } catch (...) {
        failed.set(failure + displayText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<void> RecordListScreen::remove(RecordPtr r)
{
    FlowNotice failed(m_app);
    // Worded before the await, because m_texts belongs to the screen and may no longer exist when
    // the deletion fails.
    const QString failure = QStringLiteral("Could not delete ") + m_texts.one + QStringLiteral(": ");
    try {
        auto del = m_records->remove(r->docId);
        co_await del;
    } catch (...) {
        failed.set(failure + displayText(std::current_exception()));
    }
}

// Not a coroutine itself: the failure text is built at once, while the screen surely exists, and
// the task from write() is passed on.
QCoro::Task<bool> RecordListScreen::upsert(RecordPtr r, bool editing)
{
    return write(std::move(r), (editing ? QStringLiteral("Could not update ") : QStringLiteral("Could not save "))
                                   + m_texts.one + QStringLiteral(": "));
}
