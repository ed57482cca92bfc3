#include "shepherding_log_screen.h"

#include "common/dates.h"
#include "common/listen_records.h"
#include "common/text.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "services/people_directory.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

using shepherding::LogEntry;

namespace {

const QString NotSignedIn = QStringLiteral("Not signed in.");
// A row shows three lines at most: a longer note is cut here before it is
// laid out.
constexpr qsizetype SubtitleNoteChars = 600;
// The date picker's reach either side of today.
constexpr qint64 PickerDays = 1825;

} // namespace

// ---- LogEntryListModel -----------------------------------------------------

QHash<int, QByteArray> LogEntryListModel::roleNames() const
{
    return {{DocIdRole, "docId"}, {NameRole, "name"}, {SubtitleRole, "subtitle"}, {PrivateRole, "isPrivate"}};
}

QString LogEntryListModel::dateLineOf(const LogEntry &e)
{
    QString line = dates::formatYmd(e.day());
    if (!trimView(e.kind).isEmpty())
        line += QStringLiteral(" • ") + e.kind;
    return line;
}

QString LogEntryListModel::subtitleOf(const LogEntry &e)
{
    return dateLineOf(e) + QLatin1Char('\n') + e.note.left(SubtitleNoteChars);
}

QVariant LogEntryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const LogEntry &e = *m_rows.at(index.row()).record;
    switch (role) {
    case DocIdRole:
        return e.docId;
    case NameRole:
        return e.name;
    case SubtitleRole:
        return subtitleOf(e);
    case PrivateRole:
        return e.isPrivate;
    default:
        return {};
    }
}

void LogEntryListModel::apply(QList<Row> rows)
{
    applyRows(
        m_rows, std::move(rows), [](const Row &r) -> const QString & { return r.record->docId; },
        [](const Row &a, const Row &b) { return a.record == b.record; }, {NameRole, SubtitleRole, PrivateRole});
}

const LogEntry *LogEntryListModel::at(int row) const
{
    return row >= 0 && row < count() ? m_rows.at(row).record.get() : nullptr;
}

// ---- LogEditorState --------------------------------------------------------

LogEditorState::LogEditorState(QObject *parent) : QObject(parent), m_person(this) {}

void LogEditorState::start(CorvaneApp *app, Submit submit)
{
    m_app = app;
    m_submit = std::move(submit);
    m_person.setDirectory(app->people());
}

void LogEditorState::openNew()
{
    if (m_saving)
        return;
    m_edited.reset();
    m_pendingNew.reset();
    m_person.reset(QString());
    setKind(QString());
    setNote(QString());
    setPrivate(false);
    m_day = dates::today(*m_app->services().clock);
    m_dayChosen = false;
    emit dateChanged();
    setOpen(true);
    emit openChanged();
}

void LogEditorState::openEdit(const LogEntry &e)
{
    if (m_saving)
        return;
    m_edited = e;
    m_pendingNew.reset();
    m_person.reset(e.name, e.personId, picker::LinkRule::IdOnly);
    setKind(e.kind);
    setNote(e.note);
    setPrivate(e.isPrivate);
    m_day = e.day();
    m_dayChosen = false;
    emit dateChanged();
    setOpen(true);
    emit openChanged();
}

QString LogEditorState::title() const
{
    return editing() ? QStringLiteral("Edit log entry") : QStringLiteral("New log entry");
}

void LogEditorState::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit kindChanged();
}

void LogEditorState::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    emit noteChanged();
}

void LogEditorState::setPrivate(bool isPrivate)
{
    if (isPrivate == m_private)
        return;
    m_private = isPrivate;
    emit privateChanged();
}

QString LogEditorState::date() const { return dates::isoDate(m_day); }

QString LogEditorState::dateText() const { return QStringLiteral("Date: ") + dates::formatYmd(m_day); }

QString LogEditorState::minimumDate() const
{
    return m_app ? dates::isoDate(dates::now(*m_app->services().clock).addSecs(-PickerDays * 86400).date()) : QString();
}

QString LogEditorState::maximumDate() const
{
    return m_app ? dates::isoDate(dates::now(*m_app->services().clock).addSecs(PickerDays * 86400).date()) : QString();
}

QString LogEditorState::saveText() const { return m_saving ? QStringLiteral("Saving...") : QStringLiteral("Save"); }

void LogEditorState::pickDate(const QString &isoDate)
{
    const QDate day = dates::parseYmd(isoDate);
    if (!day.isValid() || !m_open || m_saving)
        return;
    m_day = day;
    m_dayChosen = true;
    emit dateChanged();
}

std::optional<LogEntry> LogEditorState::compose(qint64 now)
{
    const QString name = picker::namesForSave(m_person.text());
    const QString note = trimText(m_note);
    if (name.isEmpty()) {
        m_app->notify(QStringLiteral("Please enter a name."));
        return std::nullopt;
    }
    if (note.isEmpty()) {
        m_app->notify(QStringLiteral("Please enter a note."));
        return std::nullopt;
    }
    LogEntry e;
    if (m_edited) {
        e = *m_edited;
    } else if (m_pendingNew) {
        e = *m_pendingNew;
    } else {
        e.id = QString::number(now);
        e.docId = e.id;
        e.createdAt = now;
    }
    if (m_person.selected())
        e.personId = m_person.selected()->id;
    else if (!m_edited)
        e.personId = QString();
    e.name = name;
    e.kind = trimText(m_kind);
    e.note = note;
    e.isPrivate = m_private;
    e.when = dates::startOfDayMicros(m_day);
    // A stored day that could not be read stays as it was unless a day was
    // chosen.
    if (m_dayChosen)
        e.kept.remove(QStringLiteral("when"));
    e.updatedAt = now;
    e.computeKeys();
    return e;
}

void LogEditorState::save()
{
    if (m_saving || !m_open)
        return;
    const std::optional<LogEntry> e = compose(dates::uniqueMicros(*m_app->services().clock));
    if (!e)
        return;
    setSaving(true);
    submit(*e, editing());
}

QCoro::Task<void> LogEditorState::submit(LogEntry e, bool isEdit)
{
    QPointer<LogEditorState> self(this);
    auto stored = m_submit(e, isEdit);
    const bool ok = co_await stored;
    if (!self)
        co_return;
    if (ok) {
        m_edited.reset();
        m_pendingNew.reset();
        setSaving(false);
        setOpen(false);
    } else {
        if (!isEdit)
            m_pendingNew = e;
        setSaving(false);
    }
}

void LogEditorState::cancel()
{
    if (m_saving)
        return;
    setOpen(false);
}

void LogEditorState::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged();
}

void LogEditorState::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

// ---- ShepherdingLogScreenState ---------------------------------------------

ShepherdingLogScreenState::ShepherdingLogScreenState(QObject *parent) : QObject(parent), m_items(this), m_editor(this)
{
}

ShepherdingLogScreenState::~ShepherdingLogScreenState() = default;

void ShepherdingLogScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void ShepherdingLogScreenState::start(CorvaneApp *app)
{
    m_app = app;
    m_editor.start(app, [this](LogEntry e, bool editing) { return upsert(std::move(e), editing); });
    connect(app->people(), &PeopleDirectory::stateChanged, this, &ShepherdingLogScreenState::peopleChanged);
    const auto user = app->services().identity->currentUser();
    follow(user ? std::optional<QString>(user->uid) : std::nullopt);
    m_authListen = app->services().identity->onAuthStateChanged(this, [this](const std::optional<User> &u) {
        follow(u ? std::optional<QString>(u->uid) : std::nullopt);
    });
}

void ShepherdingLogScreenState::follow(const std::optional<QString> &uid)
{
    if (uid == m_uid && (m_listen.isActive() || !uid))
        return;
    const bool userMoved = uid != m_uid;
    m_uid = uid;
    m_listen.cancel();
    m_known.clear();
    m_all.clear();
    m_items.apply({});
    if (userMoved)
        emit peopleChanged();
    if (!m_uid) {
        setBody(BodyState::SignedOut);
        return;
    }
    setBody(BodyState::Loading);
    const Query q = Query(shepherding::logEntriesOf(*m_uid)).orderBy(QStringLiteral("when"), true);
    m_listen = m_app->services().store->listen(
        q, this, [this](const QuerySnapshot &snap) { onDelivery(snap); },
        [this](const Error &error) {
            m_known.clear();
            m_all.clear();
            m_items.apply({});
            setBody(BodyState::Error, QStringLiteral("Error loading log entries: ") + error.displayText());
        });
}

void ShepherdingLogScreenState::onDelivery(const QuerySnapshot &snapshot)
{
    const qint64 now = m_app->services().clock->nowMicros();
    QList<std::shared_ptr<const LogEntry>> all = readDelivery<LogEntry>(snapshot, m_known, now);
    // Newest first (a day stored as text sorts by its instant too).
    const auto newer = [](const std::shared_ptr<const LogEntry> &a, const std::shared_ptr<const LogEntry> &b) {
        return a->when > b->when;
    };
    if (!std::is_sorted(all.cbegin(), all.cend(), newer))
        std::stable_sort(all.begin(), all.end(), newer);
    m_all = std::move(all);
    rebuild();
}

void ShepherdingLogScreenState::rebuild()
{
    if (m_bodyState == BodyState::SignedOut || m_bodyState == BodyState::Error)
        return;
    const QString query = trimLower(m_searchText);
    QList<LogEntryListModel::Row> rows;
    rows.reserve(m_all.size());
    for (const auto &e : std::as_const(m_all))
        if (e->matches(query))
            rows.append({e});
    m_items.apply(std::move(rows));
    setBody(m_items.count() == 0 ? BodyState::Empty : BodyState::List);
}

void ShepherdingLogScreenState::setBody(BodyState state, const QString &error)
{
    if (state == m_bodyState && error == m_listenError)
        return;
    m_bodyState = state;
    m_listenError = error;
    emit bodyChanged();
}

QString ShepherdingLogScreenState::bodyText() const
{
    switch (m_bodyState) {
    case BodyState::SignedOut:
        return QStringLiteral("Sign in to use Shepherding Log.");
    case BodyState::Error:
        return m_listenError;
    case BodyState::Empty:
        return QStringLiteral("No log entries yet. Tap + to add one.");
    default:
        return {};
    }
}

void ShepherdingLogScreenState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    rebuild();
}

QString ShepherdingLogScreenState::peopleWarning() const
{
    if (!m_app)
        return {};
    const QString error = picker::lookupError(*m_app->people(), m_uid.has_value());
    return error.isEmpty() ? QString() : QStringLiteral("People lookup unavailable: ") + error;
}

bool ShepherdingLogScreenState::loadingPeople() const
{
    return m_app && m_app->people()->state() == PeopleDirectory::State::Loading;
}

void ShepherdingLogScreenState::reloadPeople()
{
    if (m_app && !loadingPeople())
        m_app->people()->reload();
}

QString ShepherdingLogScreenState::uidOrThrow() const
{
    const auto user = m_app->services().identity->currentUser();
    if (!user)
        throw Error::state(NotSignedIn);
    return user->uid;
}

QCoro::Task<void> ShepherdingLogScreenState::write(LogEntry e)
{
    const QString uid = uidOrThrow();
    co_await m_app->services().store->setMerge(shepherding::logEntriesOf(uid).doc(e.docId), e.toFirestore());
}

// ---- Actions ---------------------------------------------------------------

void ShepherdingLogScreenState::deleteRow(int row)
{
    if (const LogEntry *e = m_items.at(row))
        remove(*e);
}

void ShepherdingLogScreenState::openDetails(int row)
{
    const LogEntry *e = m_items.at(row);
    if (!e)
        return;
    m_details = *e;
    m_detailsMap = QVariantMap{
        {QStringLiteral("name"), e->name},
        {QStringLiteral("isPrivate"), e->isPrivate},
        {QStringLiteral("dateLine"), LogEntryListModel::dateLineOf(*e)},
        {QStringLiteral("note"), e->note},
        {QStringLiteral("stamps"), QStringLiteral("Created: ") + dates::formatYmd(dates::fromMicros(e->createdAt).date())
                                       + QStringLiteral("\nUpdated: ")
                                       + dates::formatYmd(dates::fromMicros(e->updatedAt).date())},
    };
    emit detailsChanged();
}

void ShepherdingLogScreenState::editDetails()
{
    if (m_details)
        m_editor.openEdit(*m_details);
}

void ShepherdingLogScreenState::deleteDetails()
{
    if (m_details)
        remove(*m_details);
}

void ShepherdingLogScreenState::openAdd()
{
    if (m_app)
        m_editor.openNew();
}

void ShepherdingLogScreenState::openEdit(int row)
{
    if (const LogEntry *e = m_items.at(row))
        m_editor.openEdit(*e);
}

QCoro::Task<void> ShepherdingLogScreenState::remove(LogEntry e)
{
    QPointer<ShepherdingLogScreenState> self(this);
    try {
        const QString uid = uidOrThrow();
        auto del = m_app->services().store->remove(shepherding::logEntriesOf(uid).doc(e.docId));
        co_await del;
    } catch (...) {
        if (self)
            m_app->notify(QStringLiteral("Could not delete log entry: ") + displayText(std::current_exception()));
    }
}

QCoro::Task<bool> ShepherdingLogScreenState::upsert(LogEntry e, bool editing)
{
    QPointer<ShepherdingLogScreenState> self(this);
    try {
        auto w = write(e);
        co_await w;
        co_return true;
    } catch (...) {
        if (self)
            m_app->notify((editing ? QStringLiteral("Could not update log entry: ")
                                   : QStringLiteral("Could not save log entry: "))
                          + displayText(std::current_exception()));
    }
    co_return false;
}

} // namespace corvane
