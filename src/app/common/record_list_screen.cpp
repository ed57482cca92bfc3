/*
 * Shows a signed-in user's records live from a store query, with an editor, a details view,
 * deletion and CSV export around them. start() connects the editor and follows the signed-in user;
 * a change of user drops the list and opens a new listen. A delivery is applied as single steps
 * where they fit and read whole otherwise, and both ways keep m_all in day order, from which the
 * search picks the rows shown. Changes travel the other way: the editor composes a record, the
 * screen writes it, and the list moves only when the listen delivers the result.
 */
#include "record_list_screen.h"

#include "common/dates.h"
#include "common/csv_writer.h"
#include "common/listen_records.h"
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

namespace {

const QString NotSignedIn = QStringLiteral("Not signed in.");
// A delivery listing more changes than this is read whole: one comparison
// of the lists costs less than so many single steps.
constexpr size_t MaxChangesApplied = 64;

} // namespace

// ---- RecordListModel -------------------------------------------------------

const PersonNote *RecordListModel::recordAt(int row) const
{
    // Null for a row outside the list. The pointer is borrowed from the row, so callers that keep
    // the record take a copy.
    return row >= 0 && row < count() ? m_rows.at(row).get() : nullptr;
}

void RecordListModel::apply(QList<RecordPtr> rows)
{
    // Rows are matched by docId and compared by address. That works because an unchanged record
    // keeps its object from one delivery to the next; a new object counts as a changed row.
    applyRows(
        m_rows, std::move(rows), [](const RecordPtr &r) -> const QString & { return r->docId; },
        [](const RecordPtr &a, const RecordPtr &b) { return a == b; }, {});
}

void RecordListModel::insertAt(int row, RecordPtr r)
{
    // `row` must lie between 0 and the count. The count is announced after the insertion ends, so
    // listeners read the new one.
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
    emit dataChanged(i, i);
}

// ---- RecordEditorState -----------------------------------------------------

RecordEditorState::RecordEditorState(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_person(this)
{
    // Typing a name clears only the name's error, and typing a note only the note's.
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
    // A new entry must not take over the id of an earlier one whose save failed.
    m_pendingNew.reset();
    loadOwn(nullptr);
    openWith(nullptr, name, personId, QString(), dates::today(*m_app->services().clock));
}

void RecordEditorState::openEdit(const PersonNote &r)
{
    if (m_saving || !m_app)
        return;
    m_pendingNew.reset();
    loadOwn(&r);
    // Edits a copy, so the record in the list stays as delivered until the store sends the change
    // back.
    openWith(m_kind->copy(&r), r.name, r.personId, r.note, dates::fromMicros(m_kind->dayOf(r)).date());
}

void RecordEditorState::openWith(RecordPtr edited, const QString &name, const QString &personId,
                                 const QString &note, QDate day)
{
    m_edited = std::move(edited);
    m_person.reset(name, personId, m_setup.link);
    setNote(note);
    m_day = day;
    // The day shown may only stand in for one that could not be read, so it does not count as
    // chosen yet.
    m_dayChosen = false;
    // Taken from the picker after its reset, not from `name`, so the editor opens clean even if
    // the picker words the text differently.
    m_startName = m_person.text();
    m_startNote = m_note;
    m_startDay = m_day;
    setErrors(QString(), QString());
    emit dayChanged();
    setOpen(true);
    // setOpen() is silent when the editor was open already, but the record in it has changed, so
    // this is sent in either case.
    emit openChanged();
}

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
    // Set even when the picked day equals the one shown: compose() then stores it in place of a
    // kept unreadable date.
    m_dayChosen = true;
    emit dayChanged();
}

// Builds the record to store from the editor's fields, or reports the first empty one, name before
// note, and returns null.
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
    // Either the record being edited, a new one whose save failed, or null for a first try.
    // Starting from the failed one keeps its id and creation time, so trying again writes the same
    // document and not a second one.
    const RecordPtr &from = m_edited ? m_edited : m_pendingNew;
    // The stored records are shared and const, so the changes go into a copy; from null this has
    // to give a blank record.
    std::shared_ptr<PersonNote> r = m_kind->copy(from.get());
    if (!from) {
        // The creation time doubles as the id: at 1700000000000000 microseconds both ids are
        // "1700000000000000".
        r->id = QString::number(now);
        r->docId = r->id;
        r->createdAt = now;
    }
    // Without a picked person an edited record keeps its link, while a new one clears it, since a
    // repeated try may carry the link of the one before.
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
    // After composeOwn(), so that the keys are made from the final name, note and own fields.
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
    // Set before the write starts; until it ends, save(), cancel(), pickDate() and opening another
    // record do nothing.
    setSaving(true);
    submit(std::move(r), editing());
}

QCoro::Task<void> RecordEditorState::submit(RecordPtr r, bool isEdit)
{
    // The editor can be destroyed while the store works, so no member is touched after the wait
    // unless it still exists.
    QPointer<RecordEditorState> self(this);
    auto stored = m_store(r, isEdit);
    const bool ok = co_await stored;
    if (!self)
        co_return;
    if (ok) {
        m_edited.reset();
        m_pendingNew.reset();
    } else if (!isEdit) {
        // Kept for compose() to start from at the next try. A failed edit needs nothing here, as
        // m_edited still holds the record it began with.
        m_pendingNew = r;
    }
    setSaving(false);
    // After a failure the editor stays open with what was typed.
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

RecordListScreen::RecordListScreen(RecordKind kind, RecordTexts texts, RecordListModel *items,
                                   RecordEditorState *editor, QObject *parent)
    : QObject(parent), m_kind(std::move(kind)), m_texts(std::move(texts)), m_items(items), m_editor(editor)
{
}

RecordListScreen::~RecordListScreen() = default;

void RecordListScreen::componentComplete()
{
    // Without an app the screen is not started and m_app stays null, which openAdd() and
    // exportCsv(), among others, test for.
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void RecordListScreen::start(CorvaneApp *app)
{
    m_app = app;
    // The editor keeps a pointer to m_kind and a callback into this screen, so it must not save
    // once the screen is gone.
    m_editor->start(app, &m_kind, [this](RecordPtr r, bool editing) { return upsert(std::move(r), editing); });
    connect(app->people(), &PeopleDirectory::stateChanged, this, &RecordListScreen::peopleChanged);
    // Runs before follow(), so no delivery can come ahead of it.
    started();
    const auto user = app->services().identity->currentUser();
    // The current user is followed at once. If the listener below reports the same one again,
    // follow() returns early while the listen is active.
    follow(user ? std::optional<QString>(user->uid) : std::nullopt);
    m_authListen = app->services().identity->onAuthStateChanged(this, [this](const std::optional<User> &u) {
        follow(u ? std::optional<QString>(u->uid) : std::nullopt);
    });
}

void RecordListScreen::clearRecords()
{
    // Emptied together with the list: a record left here could be reused for a document of the
    // same id in the next user's delivery.
    m_known.clear();
    m_all.clear();
    m_items->apply({});
}

void RecordListScreen::follow(const std::optional<QString> &uid)
{
    // The same user passes only when the listen is no longer active, which is how a failed list is
    // loaded again.
    if (uid == m_uid && (m_listen.isActive() || !uid))
        return;
    const bool userMoved = uid != m_uid;
    m_uid = uid;
    // Cancelled before the records are cleared, so that the former user's listen cannot fill them
    // again.
    m_listen.cancel();
    clearRecords();
    if (userMoved)
        emit peopleChanged();
    if (!m_uid) {
        setBody(BodyState::SignedOut);
        return;
    }
    // Has to come before listening, because rebuild() ignores deliveries while the state is
    // SignedOut or Error.
    setBody(BodyState::Loading);
    const Query q = Query(m_kind.collectionOf(*m_uid)).orderBy(m_kind.dayKey, m_kind.newestFirst);
    m_listen = m_app->services().store->listen(
        q, this, [this](const QuerySnapshot &snap) { onDelivery(snap); },
        [this](const Error &error) {
            clearRecords();
            // Kept apart from the full message, since exportCsv() puts its own words around the
            // cause.
            m_listenErrorCause = error.displayText();
            setBody(BodyState::Error, QStringLiteral("Error loading ") + m_texts.many + QStringLiteral(": ")
                                          + m_listenErrorCause);
        });
}

void RecordListScreen::onDelivery(const QuerySnapshot &snapshot)
{
    const qint64 now = m_app->services().clock->nowMicros();
    // A refusal may come after some changes were already applied; readAll() then brings the list,
    // the index and the rows in line with the delivery.
    if (!applyChanges(snapshot, now))
        readAll(snapshot, now);
}

void RecordListScreen::readAll(const QuerySnapshot &snapshot, qint64 now)
{
    QList<RecordPtr> all = readDelivery<PersonNote>(snapshot, m_known, now, m_kind.read, m_kind.same);
    // In the list's order by day (a day stored as text sorts by its instant
    // too, which the store may not).
    const auto before = [this](const RecordPtr &a, const RecordPtr &b) {
        return m_kind.newestFirst ? m_kind.dayOf(*a) > m_kind.dayOf(*b) : m_kind.dayOf(*a) < m_kind.dayOf(*b);
    };
    // Tells applyChanges() whether the delivery's positions are also positions in m_all. Once the
    // list had to be sorted here, they are not, and later deliveries are read whole until one
    // arrives in order.
    m_storeOrder = std::is_sorted(all.cbegin(), all.cend(), before);
    if (!m_storeOrder)
        std::stable_sort(all.begin(), all.end(), before);
    m_all = std::move(all);
    rebuild();
}

bool RecordListScreen::applyChanges(const QuerySnapshot &snapshot, qint64 now)
{
    const auto &changes = snapshot.changes;
    // Single steps need a loaded list in the store's own order, as a change names its record by
    // position. An empty list, a delivery that names no changes and a very long one are read
    // whole.
    if (!m_storeOrder || m_all.isEmpty() || changes.empty() || changes.size() > MaxChangesApplied
        || (m_bodyState != BodyState::List && m_bodyState != BodyState::Empty))
        return false;
    // Without a search the rows are m_all and take the same steps.
    const bool sameRows = trimView(m_searchText).isEmpty();
    // Tests a place for a record that is not in the list at that moment; at either end there is
    // just one neighbor to compare.
    const auto fits = [this](qsizetype at, const PersonNote &r) {
        return (at == 0 || m_kind.inOrder(*m_all.at(at - 1), r))
               && (at == m_all.size() || m_kind.inOrder(r, *m_all.at(at)));
    };
    // A change that does not fit the list leaves the rest to readAll, which
    // compares whatever was applied with the whole delivery.
    for (const DocumentChange &c : changes) {
        // Positions refer to the list as the changes before this one left it, so the changes are
        // applied strictly in order.
        const QString id = c.doc.id();
        RecordPtr old;
        if (c.oldIndex >= 0) {
            // The record at the old position must be the one the change names; otherwise the list
            // and the delivery have drifted apart.
            if (c.oldIndex >= m_all.size() || m_all.at(c.oldIndex)->docId != id)
                return false;
            old = m_known.take(id);
        }
        // No new position means a removal, and one without an old position either cannot be
        // applied.
        if (c.newIndex < 0) {
            if (c.oldIndex < 0)
                return false;
            m_all.removeAt(c.oldIndex);
            if (sameRows)
                m_items->removeAt(c.oldIndex);
            continue;
        }
        RecordPtr rec = m_kind.read(c.doc, now);
        // Values that did not change keep the old object, so the row is not announced as changed
        // below.
        if (old && m_kind.same(*old, *rec))
            rec = old;
        m_known.insert(id, rec);
        if (c.oldIndex == c.newIndex) {
            const qsizetype at = c.newIndex;
            // The record still sits at this position, so its neighbors are at - 1 and at + 1,
            // unlike in fits().
            if ((at > 0 && !m_kind.inOrder(*m_all.at(at - 1), *rec))
                || (at + 1 < m_all.size() && !m_kind.inOrder(*rec, *m_all.at(at + 1))))
                return false;
            m_all[at] = rec;
            if (sameRows && rec != old)
                m_items->replaceAt(int(at), rec);
            continue;
        }
        if (c.oldIndex >= 0) {
            m_all.removeAt(c.oldIndex);
            if (sameRows)
                m_items->removeAt(c.oldIndex);
        }
        // Checked after the removal, since the new position counts without the record. Moving A in
        // A, B, C from 0 to 2 leaves B, C; 2 is then the end, only C is compared with A, and the
        // result is B, C, A.
        if (c.newIndex > m_all.size() || !fits(c.newIndex, *rec))
            return false;
        m_all.insert(c.newIndex, rec);
        if (sameRows)
            m_items->insertAt(c.newIndex, rec);
    }
    // Under a search the rows' positions differ from those in m_all, so they are filtered anew
    // once all changes are in. Otherwise the rows have taken each step already and only the body
    // state may need to change.
    if (!sameRows)
        rebuild();
    else
        setBody(m_items->count() == 0 ? BodyState::Empty : BodyState::List);
    return true;
}

void RecordListScreen::rebuild()
{
    // Loading passes, so the first delivery is what moves the screen on to List or Empty.
    if (m_bodyState == BodyState::SignedOut || m_bodyState == BodyState::Error)
        return;
    const QString query = trimLower(m_searchText);
    QList<RecordPtr> rows;
    rows.reserve(m_all.size());
    for (const RecordPtr &r : std::as_const(m_all))
        if (m_kind.matches(*r, query))
            rows.append(r);
    m_items->apply(std::move(rows));
    setBody(m_items->count() == 0 ? BodyState::Empty : BodyState::List);
}

void RecordListScreen::setBody(BodyState state, const QString &error)
{
    // The text is compared as well, so a second error with another message is still announced.
    if (state == m_bodyState && error == m_listenError)
        return;
    m_bodyState = state;
    m_listenError = error;
    emit bodyChanged();
}

QString RecordListScreen::bodyText() const
{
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
    if (m_bodyState == BodyState::List || m_bodyState == BodyState::Empty)
        rebuild();
}

QString RecordListScreen::peopleWarning() const
{
    if (!m_app)
        return {};
    const QString error = picker::lookupError(*m_app->people(), m_uid.has_value());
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
    if (m_bodyState == BodyState::Error) {
        // Makes the listen inactive, without which follow() would return early for the unchanged
        // user.
        m_listen.cancel();
        follow(m_uid);
    }
    if (!loadingPeople())
        m_app->people()->reload();
}

QString RecordListScreen::uidOrThrow() const
{
    // Asks for the user at the moment of the action. The exception is thrown inside the callers'
    // try blocks and so ends as their failure notice.
    const auto user = m_app->services().identity->currentUser();
    if (!user)
        throw Error::state(NotSignedIn);
    return user->uid;
}

// ---- Actions ---------------------------------------------------------------

void RecordListScreen::askDeleteRow(int row)
{
    const PersonNote *r = m_items->recordAt(row);
    if (!r)
        return;
    // A copy, not the row number: deliveries may move the rows before the question is answered.
    m_askedDelete = m_kind.copy(r);
    emit deleteAsked();
}

void RecordListScreen::deleteAskedRow()
{
    // Taken out as it is used, so a second confirmation deletes nothing.
    if (RecordPtr r = std::exchange(m_askedDelete, nullptr))
        remove(std::move(r));
}

void RecordListScreen::openDetails(int row)
{
    const PersonNote *r = m_items->recordAt(row);
    if (!r)
        return;
    m_details = m_kind.copy(r);
    m_detailsMap = detailsOf(*r);
    // Inserted after the kind's own entries, so these three win over any of the same name.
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
    const QString path = file.toLocalFile();
    // A URL that names no local file gives an empty path, and nothing is exported or told.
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
                      + QStringLiteral(" could not be loaded (") + m_listenErrorCause + QStringLiteral(")."));
        return;
    case BodyState::Empty:
    case BodyState::List:
        break;
    }
    try {
        // Writes the whole list in day order, including records a search hides, and the notice
        // counts the same list.
        csv::writeFile(path, csv::document(csvRows(m_all)));
        m_app->notify(QStringLiteral("Exported %1 %2 to %3.")
                          .arg(m_all.size())
                          .arg(m_all.size() == 1 ? m_texts.one : m_texts.many, QFileInfo(path).fileName()));
    } catch (...) {
        m_app->notify(displayText(std::current_exception()));
    }
}

QUrl RecordListScreen::suggestedCsvFile() const
{
    if (!m_app)
        return {};
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QDate today = dates::today(*m_app->services().clock);
    // With a base name of "log" on March 5, 2024, this gives "log-2024-03-05.csv".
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

// After the wait only the parameters and the local notice are used, so the write can finish after
// the screen is gone.
QCoro::Task<bool> RecordListScreen::write(RecordPtr r, QString failure)
{
    // A failure is told also when the screen closed meanwhile.
    FlowNotice failed(m_app);
    try {
        const QString uid = uidOrThrow();
        auto w = m_app->services().store->setMerge(m_kind.collectionOf(uid).doc(r->docId), m_kind.toFirestore(*r));
        co_await w;
        co_return true;
    } catch (...) {
        failed.set(failure + displayText(std::current_exception()));
    }
    // Makes the editor's submit() stay open and keep a new record for another try.
    co_return false;
}

QCoro::Task<void> RecordListScreen::remove(RecordPtr r)
{
    FlowNotice failed(m_app);
    // Worded before the wait, because m_texts belongs to the screen, which may no longer exist
    // when the failure arrives.
    const QString failure = QStringLiteral("Could not delete ") + m_texts.one + QStringLiteral(": ");
    try {
        const QString uid = uidOrThrow();
        auto del = m_app->services().store->remove(m_kind.collectionOf(uid).doc(r->docId));
        co_await del;
    } catch (...) {
        failed.set(failure + displayText(std::current_exception()));
    }
}

QCoro::Task<bool> RecordListScreen::upsert(RecordPtr r, bool editing)
{
    // Not a coroutine itself: the failure text is made at once, from m_texts, and write()'s task
    // is handed on to the editor.
    return write(std::move(r), (editing ? QStringLiteral("Could not update ") : QStringLiteral("Could not save "))
                                   + m_texts.one + QStringLiteral(": "));
}
