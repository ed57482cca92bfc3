/*
 * Holds the People screen's state between the shared people directory, the church's stored import
 * settings and the view. Directory signals and search edits end in rebuildCards, which filters and
 * groups the current snapshot and hands the cards to the list model. Loads and imports are
 * coroutines that may outlast the screen, so those that touch members after waiting check a
 * QPointer first. An import goes from a request through the confirmation to runImport, an empty
 * file path standing for the configured sheet throughout. start comes before any of this, as it
 * sets the app and directory pointers.
 */
#include "screens/people/people_screen.h"

#include "screens/people/directory_print.h"

#include "records/church_session.h"
#include "common/dates.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "records/store_paths.h"
#include "sheets/sheet_config.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace corvane {

using namespace people;

namespace {

const QString &NoChurchText = ChurchSession::NoChurchText;

// Gives nothing when the value holds no timestamp, so a settings record without an import time
// reads as not yet synced.
std::optional<QDateTime> localTime(const QVariant &v)
{
    if (const auto ts = value::timestamp(v))
        return ts->toDateTime();
    return std::nullopt;
}

} // namespace

// ---- HouseholdListModel ----------------------------------------------------

QHash<int, QByteArray> HouseholdListModel::roleNames() const
{
    return {{KeyRole, "key"},
            {DisplayNameRole, "displayName"},
            {CountTextRole, "countText"},
            {ExpandedRole, "expanded"},
            {MembersRole, "members"}};
}

QVariant HouseholdListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const HouseholdGroup &g = m_groups.at(index.row());
    switch (role) {
    case KeyRole:
        return g.key;
    case DisplayNameRole:
        return g.displayName;
    case CountTextRole:
        return QStringLiteral("%1 people").arg(g.members.size());
    case ExpandedRole:
        // Looked up by household key rather than by row, so a card stays open when a regrouping
        // moves it to another row.
        return m_expanded.contains(g.key);
    case MembersRole: {
        QVariantList members;
        for (const PersonRow *m : g.members) {
            members.append(QVariantMap{
                {QStringLiteral("title"), m->isChild ? m->name + QStringLiteral(" (Child)") : m->name},
                {QStringLiteral("subtitle"), compactSubtitle(*m)},
            });
        }
        return members;
    }
    default:
        return {};
    }
}

void HouseholdListModel::apply(QList<HouseholdGroup> groups, std::shared_ptr<const void> rows)
{
    // Rows that did not change are the same objects from one delivery to the
    // next, so members compare by address.
    applyRows(
        m_groups, std::move(groups), [](const HouseholdGroup &g) -> const QString & { return g.key; },
        [](const HouseholdGroup &a, const HouseholdGroup &b) {
            // A changed household name or member list marks the card as changed. The key and the
            // open state are not in the role list below: cards are identified by their key, and
            // applying new groups leaves the set of open keys alone.
            return a.displayName == b.displayName && a.members == b.members;
        },
        {DisplayNameRole, CountTextRole, MembersRole});
    // Replaced last: until m_groups has been exchanged, its member pointers still lead into the
    // rows that the old m_rows keeps alive.
    m_rows = std::move(rows);
}

void HouseholdListModel::toggle(int row)
{
    if (row < 0 || row >= count())
        return;
    const QString &key = m_groups.at(row).key;
    // remove tells whether the key was there: an open card closes, a closed one has its key added.
    // Keys of households that leave the list are kept, so a card hidden by a search is open again
    // when the search is cleared.
    if (!m_expanded.remove(key))
        m_expanded.insert(key);
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {ExpandedRole});
}

// ---- PeopleScreenState -----------------------------------------------------

PeopleScreenState::PeopleScreenState(QObject *parent) : QObject(parent) {}
PeopleScreenState::~PeopleScreenState() = default;

void PeopleScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void PeopleScreenState::start(CorvaneApp *app)
{
    m_app = app;
    m_people = app->people();
    connect(m_people, &PeopleDirectory::stateChanged, this, &PeopleScreenState::onDirectoryState);
    connect(m_people, &PeopleDirectory::changed, this, &PeopleScreenState::rebuildCards);
    // The signals tell only of later changes; this call takes over the state the directory is
    // already in, which may be Ready.
    onDirectoryState();
    // The first load, after the first frame.
    QTimer::singleShot(0, this, [this] { loadSheetConfigAndRefresh(); });
}

void PeopleScreenState::onDirectoryState()
{
    // Outside Ready the cards are emptied along with their hold on the snapshot, so no old people
    // show behind a message. Ready leaves the body state to rebuildCards, which knows whether any
    // card is left.
    switch (m_people->state()) {
    case PeopleDirectory::State::NoChurch:
        m_households.apply({}, {});
        setBody(BodyState::NoChurch);
        break;
    case PeopleDirectory::State::Loading:
        m_households.apply({}, {});
        setBody(BodyState::Loading);
        break;
    case PeopleDirectory::State::Error:
        m_households.apply({}, {});
        setBody(BodyState::Error, QStringLiteral("Error loading people: ") + m_people->errorText());
        break;
    case PeopleDirectory::State::Ready:
        rebuildCards();
        break;
    }
}

void PeopleScreenState::rebuildCards()
{
    // A search edit or a directory change can arrive while the directory is loading or has failed;
    // the message on screen then has to stay.
    if (m_people->state() != PeopleDirectory::State::Ready)
        return;
    // The groups hold bare pointers into this snapshot. Handing the same shared pointer to the
    // model keeps those rows alive after the directory moves on to a newer one.
    const std::shared_ptr<const PeopleDirectory::Snapshot> people = m_people->snapshot();
    m_households.apply(groupByHousehold(searchPeople(people->deduped, m_searchText)), people);
    // Empty covers both a church without people and a search that matches nobody.
    setBody(m_households.count() == 0 ? BodyState::Empty : BodyState::List);
}

void PeopleScreenState::setBody(BodyState state, const QString &error)
{
    // The error text is compared too, so a second failure with another message still reaches the
    // view. States set without a text clear the old one.
    if (state == m_bodyState && error == m_listenError)
        return;
    m_bodyState = state;
    m_listenError = error;
    emit bodyChanged();
}

QString PeopleScreenState::bodyText() const
{
    switch (m_bodyState) {
    case BodyState::NoChurch:
        return NoChurchText;
    case BodyState::Error:
        return m_listenError;
    case BodyState::Empty:
        return QStringLiteral("No people found.");
    default:
        return {};
    }
}

void PeopleScreenState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    // Before start there is no directory to search; the text is kept and applies to the first
    // cards built.
    if (m_people)
        rebuildCards();
}

QString PeopleScreenState::statusLine() const
{
    if (!m_lastSyncedAt)
        return QStringLiteral("Team database (not yet synced)");
    QString line = QStringLiteral("Team database • Last synced ") + dates::formatShort(*m_lastSyncedAt);
    if (m_lastSyncedBy && !m_lastSyncedBy->isEmpty())
        line += QStringLiteral(" by ") + *m_lastSyncedBy;
    return line;
}

void PeopleScreenState::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

void PeopleScreenState::setFlag(bool &flag, bool value)
{
    // The flag is one of this object's members, passed by reference. They share one signal because
    // canRefresh, canSync and canImportFile each combine several of them and must be read again
    // when any one changes.
    if (flag == value)
        return;
    flag = value;
    emit flagsChanged();
}

void PeopleScreenState::setDialogs(bool confirm, bool progress)
{
    // Both dialogs change under one signal, so moving from one to the other shows no step between.
    // The dialog texts are announced by it too: m_pendingFile and m_importFile have to be set
    // before this call, and a change to them alone is not reported.
    if (confirm == m_confirmOpen && progress == m_progressOpen)
        return;
    m_confirmOpen = confirm;
    m_progressOpen = progress;
    emit dialogsChanged();
}

void PeopleScreenState::toggleExpanded(int row) { m_households.toggle(row); }

QVariantMap PeopleScreenState::personAt(int row, int member) const
{
    const auto &groups = m_households.groups();
    // The view may ask with a row or member from before the last regrouping; an index out of range
    // gives an empty map.
    if (row < 0 || row >= groups.size() || member < 0 || member >= groups.at(row).members.size())
        return {};
    QVariantMap person = groups.at(row).members.at(member)->toVariant();
    // The display name belongs to the group, not to the person's row, so it is added to the
    // details here.
    person.insert(QStringLiteral("householdLabel"), groups.at(row).displayName);
    return person;
}

// ---- Loads -----------------------------------------------------------------

void PeopleScreenState::refresh()
{
    // Ignored while either load is running, so that repeated clicks do not start overlapping
    // loads.
    if (!canRefresh())
        return;
    // The list comes from the shared directory: a failed listen is retried.
    m_people->retry();
    m_app->session()->retryRole();
    loadSheetConfigAndRefresh();
}

QCoro::Task<void> PeopleScreenState::loadSheetConfigAndRefresh()
{
    // The screen can be destroyed while a load is waiting. The QPointer lives in the coroutine's
    // own frame and turns null then, so it can be asked before any member is touched.
    QPointer<PeopleScreenState> self(this);
    auto config = loadSheetConfig();
    co_await config;
    if (!self)
        co_return;
    auto role = loadRoleAndSyncInfo();
    co_await role;
}

QCoro::Task<void> PeopleScreenState::loadSheetConfig()
{
    QPointer<PeopleScreenState> self(this);
    setFlag(m_loadingConfig, true);
    setErrorText({});
    try {
        const QString churchId = trimText(m_app->session()->churchId());
        // Thrown inside the try block so that a missing church takes the same path as a failed
        // read: sheet cleared, error text set.
        if (churchId.isEmpty())
            throw Error::state(NoChurchText);
        auto read = m_app->services().store->get(StorePaths::peopleConfig(churchId));
        const DocumentSnapshot snap = co_await read;
        if (!self)
            co_return;
        const sheets::SheetConfig config = sheets::SheetConfig::fromDoc(snap.data);
        const std::optional<QString> sheetId = config.sheetId;
        const std::optional<qint64> gid = config.gid;
        const std::optional<QDateTime> syncedAt = localTime(snap.data.value(QStringLiteral("lastSyncedAt")));
        const std::optional<QString> syncedBy = trimmedString(snap.data.value(QStringLiteral("lastSyncedBy")));
        // An import from a file leaves the same record of when and by whom
        // as a sync: the status line shows it even with no sheet set.
        if (syncedAt) {
            m_lastSyncedAt = syncedAt;
            m_lastSyncedBy = syncedBy;
            emit syncInfoChanged();
        }
        // No sheet set is no failure here: people may come from a file. The
        // sync says so when it is asked for.
        if (!sheetId || sheetId->isEmpty() || !gid) {
            // The sheet id and the gid count only as a pair; with one of them missing both are
            // cleared. The early return skips the end of the function, so the loading flag has to
            // be lowered here as well.
            m_sheetId.reset();
            m_gid.reset();
            setFlag(m_loadingConfig, false);
            co_return;
        }
        m_sheetId = sheetId;
        m_gid = gid;
        // With a sheet set, the time and name are taken over even when absent, which brings the
        // status line back to "not yet synced".
        m_lastSyncedAt = syncedAt;
        m_lastSyncedBy = syncedBy;
        emit syncInfoChanged();
    } catch (...) {
        if (!self)
            co_return;
        m_sheetId.reset();
        m_gid.reset();
        setErrorText(displayText(std::current_exception()));
    }
    if (self)
        setFlag(m_loadingConfig, false);
}

QCoro::Task<void> PeopleScreenState::loadRoleAndSyncInfo()
{
    QPointer<PeopleScreenState> self(this);
    setFlag(m_loadingRole, true);
    setErrorText({});
    try {
        const QString churchId = trimText(m_app->session()->churchId());
        if (!m_app->session()->user() || churchId.isEmpty())
            throw Error::state(QStringLiteral("No user or church."));
        ChurchSession *session = m_app->session();
        auto roleRead = session->readRole();
        co_await roleRead;
        if (!self)
            co_return;
        // Asked only after readRole has finished, so that the answer rests on the role just read.
        setFlag(m_isAdmin, session->canSyncPeople());
        auto configRead = m_app->services().store->get(StorePaths::peopleConfig(churchId));
        const DocumentSnapshot config = co_await configRead;
        if (!self)
            co_return;
        m_lastSyncedAt = localTime(config.data.value(QStringLiteral("lastSyncedAt")));
        m_lastSyncedBy = trimmedString(config.data.value(QStringLiteral("lastSyncedBy")));
        emit syncInfoChanged();
    } catch (...) {
        if (!self)
            co_return;
        // Any failure above, that of the settings read included, leaves the user without admin
        // rights here, which turns off both Sync and file import until a later load succeeds.
        setFlag(m_isAdmin, false);
    }
    if (self)
        setFlag(m_loadingRole, false);
}

// ---- Import ----------------------------------------------------------------

void PeopleScreenState::requestSync()
{
    // An open confirmation blocks a further request, which would otherwise exchange the pending
    // file beneath the question being answered.
    if (!canSync() || m_confirmOpen)
        return;
    // An empty pending file is what makes the confirmation, and then runImport, mean the sheet.
    m_pendingFile.clear();
    setDialogs(true, m_progressOpen);
}

bool PeopleScreenState::acceptsDrop(const QList<QUrl> &urls) const
{
    // Takes exactly one local file whose name ends in .csv in any case: "People.CSV" passes, two
    // files at once do not.
    return canImportFile() && urls.size() == 1 && urls.first().isLocalFile()
           && urls.first().toLocalFile().endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
}

void PeopleScreenState::requestFileImport(const QUrl &file)
{
    if (!canImportFile() || m_confirmOpen || !file.isLocalFile() || file.toLocalFile().isEmpty())
        return;
    // Set before the dialog opens, because opening it emits the signal on which the view reads the
    // title, text and button again.
    m_pendingFile = file.toLocalFile();
    setDialogs(true, m_progressOpen);
}

QString PeopleScreenState::confirmTitle() const
{
    return m_pendingFile.isEmpty() ? QStringLiteral("Sync People to the team database?")
                                   : QStringLiteral("Import people from a file?");
}

QString PeopleScreenState::confirmText() const
{
    if (m_pendingFile.isEmpty())
        return QStringLiteral("This will copy the current Google Sheet People list into the shared team "
                              "database.\n\nContinue?");
    return QStringLiteral("This will copy the people in \u201C%1\u201D into the shared team database. People who "
                          "are not in the file are removed from it.\n\nContinue?")
        .arg(QFileInfo(m_pendingFile).fileName());
}

QString PeopleScreenState::confirmAction() const
{
    return m_pendingFile.isEmpty() ? QStringLiteral("Sync") : QStringLiteral("Import");
}

QString PeopleScreenState::progressTitle() const
{
    // Reads the file of the running import, not the pending one that the confirmation texts use.
    return m_importFile.isEmpty() ? QStringLiteral("Syncing people with Google Sheets...")
                                  : QStringLiteral("Importing people from \u201C%1\u201D…")
                                        .arg(QFileInfo(m_importFile).fileName());
}

void PeopleScreenState::answerSyncConfirm(bool yes)
{
    // Only the first answer to an open dialog counts; a later one, such as from its closing, does
    // nothing.
    if (!m_confirmOpen)
        return;
    // (The texts stay as they were while the dialog fades out.)
    const QString file = m_pendingFile;
    setDialogs(false, m_progressOpen);
    if (yes)
        runImport(file);
}

void PeopleScreenState::syncProgress(const PeopleSyncProgress &p)
{
    switch (p.phase) {
    case PeopleSyncProgress::Phase::Fetching:
        m_progress = -1;
        m_progressDetail = m_importFile.isEmpty() ? QStringLiteral("Fetching the sheet…")
                                                  : QStringLiteral("Reading the file…");
        break;
    case PeopleSyncProgress::Phase::Writing:
        // The cast keeps the fraction: 30 of 120 gives 0.25, where whole-number division would
        // give 0. A total of 0 gives -1, the mark for an unknown amount, instead of dividing by
        // zero.
        m_progress = p.total > 0 ? double(p.done) / p.total : -1;
        m_progressDetail = QStringLiteral("Writing people: %1 of %2").arg(p.done).arg(p.total);
        break;
    case PeopleSyncProgress::Phase::Removing:
        // Removing counts against its own total, so the bar can fall back from 1 to a small
        // fraction when this phase follows the writing.
        m_progress = p.total > 0 ? double(p.done) / p.total : -1;
        // This declaration stands without braces only because its case is the last; a case label
        // added after it would not compile.
        const QString source = m_importFile.isEmpty() ? QStringLiteral("sheet") : QStringLiteral("file");
        m_progressDetail = p.total > 0 ? QStringLiteral("Removing people no longer in the %1: %2 of %3")
                                             .arg(source)
                                             .arg(p.done)
                                             .arg(p.total)
                                       : QStringLiteral("Checking for people no longer in the %1…").arg(source);
        break;
    }
    emit progressChanged();
}

QCoro::Task<void> PeopleScreenState::syncPeopleToStore()
{
    // Goes straight to the import, without the confirmation and the canSync check that requestSync
    // makes.
    auto run = runImport(QString());
    co_await run;
}

// The path is taken by value so that the coroutine owns a copy; a reference could dangle once the
// caller has returned and the import is still waiting.
QCoro::Task<void> PeopleScreenState::runImport(QString filePath)
{
    QPointer<PeopleScreenState> self(this);
    // Set before setDialogs opens the progress dialog below, as its title is read at that signal.
    m_importFile = filePath;
    // Raised for the whole run, the reload of the settings included; canSync and canImportFile are
    // false meanwhile, so neither request method can start a second import.
    setFlag(m_syncing, true);
    setErrorText({});
    m_progress = -1;
    m_progressDetail.clear();
    emit progressChanged();
    setDialogs(false, true);

    PeopleSyncJob job;
    job.services = m_app->services();
    job.user = job.services.identity->currentUser();
    job.churchId = m_app->session()->churchId();
    job.sheetId = m_sheetId;
    job.gid = m_gid;
    job.timeout = m_fetchTimeout;
    job.filePath = filePath;

    try {
        // The screen goes in twice: as the observer that receives progress, and as a QPointer,
        // which turns null when the screen is destroyed, as a bare observer pointer would not.
        auto run = syncPeopleSheet(job, QPointer<QObject>(this), this);
        const int count = co_await run;
        if (!self)
            co_return;
        // Brings the new import time and name into the status line before the progress dialog
        // closes. loadSheetConfig catches its own failures, so a failed reload does not turn a
        // finished import into an error.
        auto reload = loadSheetConfig();
        co_await reload;
        if (!self)
            co_return;
        setDialogs(false, false);
        m_app->notify(filePath.isEmpty()
                          ? QStringLiteral("Synced %1 people to the team database.").arg(count)
                          : QStringLiteral("Imported %1 people from \u201C%2\u201D to the team database.")
                                .arg(count)
                                .arg(QFileInfo(filePath).fileName()));
    } catch (...) {
        // The import may also fail after the screen is gone; there is then no dialog to close and
        // nowhere to show the text.
        if (self) {
            setDialogs(false, false);
            setErrorText(displayText(std::current_exception()));
        }
    }
    if (self)
        setFlag(m_syncing, false);
}

// ---- Print -----------------------------------------------------------------

void PeopleScreenState::printDirectory(const QUrl &file, const QString &paper)
{
    // An address that is not a local file gives an empty path, and nothing is printed.
    const QString path = file.toLocalFile();
    if (!m_app || path.isEmpty())
        return;
    // The rows stay alive with the snapshot the job holds.
    std::shared_ptr<const PeopleDirectory::Snapshot> snapshot = m_people->snapshot();
    // The church, date and paper are read here, before the work goes to the background, so the job
    // needs nothing from the screen.
    const QString church = trimText(m_app->session()->churchId());
    const QDate today = dates::today(*m_app->services().clock);
    const pdf::Paper sheet = pdf::paperNamed(paper);
    // The job copies the local values it uses and not the screen itself. The people:: prefix
    // matters: without it the name would find this method instead of the function that writes the
    // PDF.
    auto writing = pdf::writeInBackground(
        [=] { return people::printDirectory(path, sheet, church, groupByHousehold(snapshot->deduped), today); },
        QStringLiteral("Saved the people directory (%1) as %2."), path);
    // The notice shows while the app lives, whether or not the screen does.
    QCoro::connect(std::move(writing), m_app, [app = m_app](const QString &notice) { app->notify(notice); });
}

QUrl PeopleScreenState::suggestedPdfFile() const
{
    return pdf::documentsFile(QStringLiteral("people-directory.pdf"));
}

QString PeopleScreenState::defaultPaper() const
{
    // Gives the names that printDirectory takes back as its paper; any default other than Letter
    // is reported as A4.
    return pdf::defaultPaper() == pdf::Paper::Letter ? QStringLiteral("Letter") : QStringLiteral("A4");
}

} // namespace corvane
