#include "followups_screen.h"

#include "common/dates.h"
#include "common/listen_records.h"
#include "common/text.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "services/people_directory.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

using followups::FollowUp;

namespace {

const QString NotSignedIn = QStringLiteral("Not signed in.");
// A row shows two lines of the note at most: a longer note is cut here
// before it is laid out.
constexpr qsizetype SubtitleNoteChars = 400;

} // namespace

// ---- FollowUpListModel -----------------------------------------------------

QHash<int, QByteArray> FollowUpListModel::roleNames() const
{
    return {{DocIdRole, "docId"},
            {NameRole, "name"},
            {SubtitleRole, "subtitle"},
            {CompletedRole, "completed"},
            {OverdueRole, "overdue"}};
}

QString FollowUpListModel::subtitleOf(const FollowUp &f)
{
    return dates::formatYmd(f.dueDay()) + QStringLiteral(" • ") + f.note.left(SubtitleNoteChars);
}

QVariant FollowUpListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &r = m_rows.at(index.row());
    switch (role) {
    case DocIdRole:
        return r.record->docId;
    case NameRole:
        return r.record->name;
    case SubtitleRole:
        return subtitleOf(*r.record);
    case CompletedRole:
        return r.record->completed;
    case OverdueRole:
        return r.overdue;
    default:
        return {};
    }
}

void FollowUpListModel::apply(QList<Row> rows)
{
    applyRows(
        m_rows, std::move(rows), [](const Row &r) -> const QString & { return r.record->docId; },
        [](const Row &a, const Row &b) { return a.record == b.record && a.overdue == b.overdue; },
        {NameRole, SubtitleRole, CompletedRole, OverdueRole});
}

const FollowUp *FollowUpListModel::at(int row) const
{
    return row >= 0 && row < count() ? m_rows.at(row).record.get() : nullptr;
}

// ---- FollowUpEditorState ---------------------------------------------------

FollowUpEditorState::FollowUpEditorState(QObject *parent) : QObject(parent), m_person(this) {}

void FollowUpEditorState::start(CorvaneApp *app, Submit submit)
{
    m_app = app;
    m_submit = std::move(submit);
    m_person.setDirectory(app->people());
}

void FollowUpEditorState::openNew()
{
    if (m_saving)
        return;
    m_edited.reset();
    m_pendingNew.reset();
    m_person.reset(QString());
    setNote(QString());
    m_due = dates::today(*m_app->services().clock);
    m_dueChosen = false;
    emit dueChanged();
    setOpen(true);
    emit openChanged();
}

void FollowUpEditorState::openEdit(const FollowUp &f)
{
    if (m_saving)
        return;
    m_edited = f;
    m_pendingNew.reset();
    m_person.reset(f.name, f.personId, picker::LinkRule::IdOrName);
    setNote(f.note);
    m_due = f.dueDay();
    m_dueChosen = false;
    emit dueChanged();
    setOpen(true);
    emit openChanged();
}

QString FollowUpEditorState::title() const
{
    return editing() ? QStringLiteral("Edit follow-up") : QStringLiteral("New follow-up");
}

void FollowUpEditorState::setNote(const QString &note)
{
    if (note == m_note)
        return;
    m_note = note;
    emit noteChanged();
}

QString FollowUpEditorState::dueDate() const { return dates::isoDate(m_due); }

QString FollowUpEditorState::dueText() const { return QStringLiteral("Follow up: ") + dates::formatYmd(m_due); }

QString FollowUpEditorState::minimumDate() const
{
    return m_app ? dates::isoDate(dates::now(*m_app->services().clock).addSecs(-730LL * 86400).date()) : QString();
}

QString FollowUpEditorState::maximumDate() const
{
    return m_app ? dates::isoDate(dates::now(*m_app->services().clock).addSecs(1825LL * 86400).date()) : QString();
}

QString FollowUpEditorState::saveText() const
{
    if (m_saving)
        return QStringLiteral("Saving...");
    return editing() ? QStringLiteral("Update") : QStringLiteral("Save");
}

void FollowUpEditorState::pickDate(const QString &isoDate)
{
    const QDate day = dates::parseYmd(isoDate);
    if (!day.isValid() || !m_open || m_saving)
        return;
    m_due = day;
    m_dueChosen = true;
    emit dueChanged();
}

std::optional<FollowUp> FollowUpEditorState::compose(qint64 now)
{
    const QString name = picker::namesForSave(m_person.text());
    const QString note = trimText(m_note);
    if (name.isEmpty()) {
        m_app->notify(QStringLiteral("Please enter a name."));
        return std::nullopt;
    }
    if (note.isEmpty()) {
        m_app->notify(QStringLiteral("Please enter a reason/notes."));
        return std::nullopt;
    }
    FollowUp f;
    if (m_edited) {
        f = *m_edited;
    } else if (m_pendingNew) {
        f = *m_pendingNew;
    } else {
        f.id = QString::number(now);
        f.docId = f.id;
        f.createdAt = now;
        f.completed = false;
    }
    if (m_person.selected())
        f.personId = m_person.selected()->id;
    else if (!m_edited)
        f.personId = QString();
    f.name = name;
    f.note = note;
    f.dueDate = dates::startOfDayMicros(m_due);
    // A stored due date that could not be read stays as it was unless a day
    // was chosen.
    if (m_dueChosen)
        f.kept.remove(QStringLiteral("dueDate"));
    f.updatedAt = now;
    f.computeKeys();
    return f;
}

void FollowUpEditorState::save()
{
    if (m_saving || !m_open)
        return;
    const std::optional<FollowUp> f = compose(dates::uniqueMicros(*m_app->services().clock));
    if (!f)
        return;
    setSaving(true);
    submit(*f, editing());
}

QCoro::Task<void> FollowUpEditorState::submit(FollowUp f, bool isEdit)
{
    QPointer<FollowUpEditorState> self(this);
    auto stored = m_submit(f, isEdit);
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
            m_pendingNew = f;
        setSaving(false);
    }
}

void FollowUpEditorState::cancel()
{
    if (m_saving)
        return;
    setOpen(false);
}

void FollowUpEditorState::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged();
}

void FollowUpEditorState::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

// ---- FollowUpsScreenState --------------------------------------------------

FollowUpsScreenState::FollowUpsScreenState(QObject *parent) : QObject(parent), m_items(this), m_editor(this)
{
    // "Overdue" follows the calendar day while the screen stays open.
    m_dayTimer.setInterval(60 * 1000);
    connect(&m_dayTimer, &QTimer::timeout, this, &FollowUpsScreenState::checkDay);
}

FollowUpsScreenState::~FollowUpsScreenState() = default;

void FollowUpsScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void FollowUpsScreenState::start(CorvaneApp *app)
{
    m_app = app;
    m_editor.start(app, [this](FollowUp f, bool editing) { return upsert(std::move(f), editing); });
    PeopleDirectory *people = app->people();
    connect(people, &PeopleDirectory::stateChanged, this, &FollowUpsScreenState::peopleChanged);
    m_today = dates::today(*app->services().clock);
    m_dayTimer.start();
    const auto user = app->services().identity->currentUser();
    follow(user ? std::optional<QString>(user->uid) : std::nullopt);
    m_authListen = app->services().identity->onAuthStateChanged(this, [this](const std::optional<User> &u) {
        follow(u ? std::optional<QString>(u->uid) : std::nullopt);
    });
}

void FollowUpsScreenState::follow(const std::optional<QString> &uid)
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
    const Query q = Query(followups::followUpsOf(*m_uid)).orderBy(QStringLiteral("dueDate"));
    m_listen = m_app->services().store->listen(
        q, this, [this](const QuerySnapshot &snap) { onDelivery(snap); },
        [this](const Error &error) {
            m_known.clear();
            m_all.clear();
            m_items.apply({});
            setBody(BodyState::Error, QStringLiteral("Error loading follow-ups: ") + error.displayText());
        });
}

void FollowUpsScreenState::onDelivery(const QuerySnapshot &snapshot)
{
    const qint64 now = m_app->services().clock->nowMicros();
    QList<std::shared_ptr<const FollowUp>> all = readDelivery<FollowUp>(snapshot, m_known, now);
    // Earliest due first (a due date stored as text sorts by its instant too).
    const auto earlier = [](const std::shared_ptr<const FollowUp> &a, const std::shared_ptr<const FollowUp> &b) {
        return a->dueDate < b->dueDate;
    };
    if (!std::is_sorted(all.cbegin(), all.cend(), earlier))
        std::stable_sort(all.begin(), all.end(), earlier);
    m_all = std::move(all);
    rebuild();
}

void FollowUpsScreenState::rebuild()
{
    if (m_bodyState == BodyState::SignedOut || m_bodyState == BodyState::Error)
        return;
    const QString query = trimLower(m_searchText);
    QList<FollowUpListModel::Row> rows;
    rows.reserve(m_all.size());
    for (const auto &f : std::as_const(m_all))
        if (f->matches(query))
            rows.append({f, f->isOverdue(m_today)});
    m_items.apply(std::move(rows));
    setBody(m_items.count() == 0 ? BodyState::Empty : BodyState::List);
}

void FollowUpsScreenState::checkDay()
{
    const QDate today = dates::today(*m_app->services().clock);
    if (today == m_today)
        return;
    m_today = today;
    if (m_bodyState == BodyState::List || m_bodyState == BodyState::Empty)
        rebuild();
}

void FollowUpsScreenState::setBody(BodyState state, const QString &error)
{
    if (state == m_bodyState && error == m_listenError)
        return;
    m_bodyState = state;
    m_listenError = error;
    emit bodyChanged();
}

QString FollowUpsScreenState::bodyText() const
{
    switch (m_bodyState) {
    case BodyState::SignedOut:
        return QStringLiteral("Sign in to use Follow Ups.");
    case BodyState::Error:
        return m_listenError;
    case BodyState::Empty:
        return QStringLiteral("No follow-ups yet. Tap + to add one.");
    default:
        return {};
    }
}

void FollowUpsScreenState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // A new day since the last drawing counts too.
    if (m_app)
        m_today = dates::today(*m_app->services().clock);
    rebuild();
}

QString FollowUpsScreenState::peopleWarning() const
{
    if (!m_app)
        return {};
    const QString error = picker::lookupError(*m_app->people(), m_uid.has_value());
    return error.isEmpty() ? QString() : QStringLiteral("People lookup unavailable: ") + error;
}

bool FollowUpsScreenState::loadingPeople() const
{
    return m_app && m_app->people()->state() == PeopleDirectory::State::Loading;
}

void FollowUpsScreenState::reloadPeople()
{
    if (m_app && !loadingPeople())
        m_app->people()->reload();
}

QString FollowUpsScreenState::uidOrThrow() const
{
    const auto user = m_app->services().identity->currentUser();
    if (!user)
        throw Error::state(NotSignedIn);
    return user->uid;
}

QCoro::Task<void> FollowUpsScreenState::write(FollowUp f)
{
    const QString uid = uidOrThrow();
    co_await m_app->services().store->setMerge(followups::followUpsOf(uid).doc(f.docId), f.toFirestore());
}

// ---- Actions ---------------------------------------------------------------

void FollowUpsScreenState::toggleComplete(int row)
{
    if (const FollowUp *f = m_items.at(row))
        toggle(*f);
}

void FollowUpsScreenState::deleteRow(int row)
{
    if (const FollowUp *f = m_items.at(row))
        remove(*f);
}

void FollowUpsScreenState::openDetails(int row)
{
    const FollowUp *f = m_items.at(row);
    if (!f)
        return;
    m_details = *f;
    m_detailsMap = QVariantMap{
        {QStringLiteral("name"), f->name},
        {QStringLiteral("dueLine"), QStringLiteral("Follow up date: ") + dates::formatYmd(f->dueDay())},
        {QStringLiteral("note"), f->note},
        {QStringLiteral("stamps"), QStringLiteral("Created: ") + dates::formatYmd(dates::fromMicros(f->createdAt).date())
                                       + QStringLiteral("\nUpdated: ")
                                       + dates::formatYmd(dates::fromMicros(f->updatedAt).date())},
    };
    emit detailsChanged();
}

void FollowUpsScreenState::editDetails()
{
    if (m_details)
        m_editor.openEdit(*m_details);
}

void FollowUpsScreenState::deleteDetails()
{
    if (m_details)
        remove(*m_details);
}

void FollowUpsScreenState::openAdd()
{
    if (m_app)
        m_editor.openNew();
}

void FollowUpsScreenState::openEdit(int row)
{
    if (const FollowUp *f = m_items.at(row))
        m_editor.openEdit(*f);
}

QCoro::Task<void> FollowUpsScreenState::toggle(FollowUp f)
{
    QPointer<FollowUpsScreenState> self(this);
    try {
        auto w = write(f.copyWith(!f.completed, m_app->services().clock->nowMicros()));
        co_await w;
    } catch (...) {
        if (self)
            m_app->notify(QStringLiteral("Could not update follow-up: ") + displayText(std::current_exception()));
    }
}

QCoro::Task<void> FollowUpsScreenState::remove(FollowUp f)
{
    QPointer<FollowUpsScreenState> self(this);
    try {
        const QString uid = uidOrThrow();
        auto del = m_app->services().store->remove(followups::followUpsOf(uid).doc(f.docId));
        co_await del;
    } catch (...) {
        if (self)
            m_app->notify(QStringLiteral("Could not delete follow-up: ") + displayText(std::current_exception()));
    }
}

QCoro::Task<bool> FollowUpsScreenState::upsert(FollowUp f, bool editing)
{
    QPointer<FollowUpsScreenState> self(this);
    try {
        auto w = write(f);
        co_await w;
        co_return true;
    } catch (...) {
        if (self)
            m_app->notify((editing ? QStringLiteral("Could not update follow-up: ")
                                   : QStringLiteral("Could not save follow-up: "))
                          + displayText(std::current_exception()));
    }
    co_return false;
}

} // namespace corvane
