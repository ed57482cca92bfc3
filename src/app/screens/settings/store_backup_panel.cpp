/*
 * Backs up the record store to a chosen file and restores it from one, reporting through the app's
 * notices and an error text. A restore takes three steps: checkRestore() inspects the file and
 * holds its path while a question is shown, answerRestore() takes the answer, and restoreNow()
 * saves the present records before replacing them. m_busy keeps a second backup or restore from
 * starting meanwhile, and a null m_backups turns both off. The coroutines guard the panel with a
 * QPointer because it may be gone after a wait.
 */
#include "store_backup_panel.h"

#include "common/dates.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "platform/private_files.h"
#include "platform/registry/store_location.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>

namespace corvane {

StoreBackupPanel::StoreBackupPanel(QObject *parent) : QObject(parent) {}
StoreBackupPanel::~StoreBackupPanel() = default;

void StoreBackupPanel::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void StoreBackupPanel::start(CorvaneApp *app)
{
    m_app = app;
    // Null from here on means no backups on this panel: statusText() is then empty, and backUpTo()
    // and chooseRestore() do nothing.
    m_backups = app->services().backups;
    // Records on a team server are backed up by its operator.
    if (const StoreLocation *location = app->services().location; location && !location->serverUrl().isEmpty())
        m_backups = nullptr;
    if (app->services().config)
        m_folder = DailyBackup::folderIn(app->services().config->resolvedDataDir());
    // Sent whatever was found above, since QML may have read the properties before the app was
    // known.
    emit changed();
}

QString StoreBackupPanel::statusText() const
{
    if (!m_backups)
        return {};
    QString text = QStringLiteral("A copy is made each day; the last seven are kept in %1.")
                       .arg(QDir::toNativeSeparators(m_folder));
    const QStringList kept = DailyBackup::backupsIn(m_folder);
    if (kept.isEmpty())
        return text + QStringLiteral(" None has been made yet.");
    // The first name is taken as the newest, so this relies on backupsIn() listing the latest
    // first. The time shown is the file's own modification time.
    const QDateTime latest = QFileInfo(QDir(m_folder).filePath(kept.first())).lastModified();
    return text + QStringLiteral(" Latest: ") + dates::formatShort(latest) + u'.';
}

QUrl StoreBackupPanel::defaultFolder() const
{
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty() || !QFileInfo(docs).isDir())
        docs = QDir::homePath();
    return QUrl::fromLocalFile(docs);
}

QUrl StoreBackupPanel::suggestedFile() const
{
    // The date in the name comes from the app's clock, so without an app there is no suggestion.
    if (!m_app)
        return {};
    const QDate today = dates::today(*m_app->services().clock);
    return QUrl::fromLocalFile(QDir(defaultFolder().toLocalFile())
                                   .filePath(QStringLiteral("corvane-backup-%1.sqlite").arg(dates::isoDate(today))));
}

// One fixed path in the daily backup folder. The restore question names it and restoreNow() writes
// to it, so both must go on asking here.
QString StoreBackupPanel::beforeRestorePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("corvane-before-restore.sqlite"));
}

// Counts of 1, 3, 0, 2 and 1 give "1 person, 3 follow-ups, 0 log entries, 2 weekly reviews and 1
// prayer request". Zero takes the plural and is still listed.
QString StoreBackupPanel::countsText(const BackupInfo &info)
{
    struct Kind {
        const char *collection, *one, *many;
    };
    static const Kind kinds[] = {{"people", "person", "people"},
                                 {"followups", "follow-up", "follow-ups"},
                                 {"shepherding_logs", "log entry", "log entries"},
                                 {"weekly_reviews", "weekly review", "weekly reviews"},
                                 {"prayer_requests", "prayer request", "prayer requests"}};
    // Fixed to match the English wording, so 1200 reads "1,200" whatever the system's locale.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QStringList parts;
    for (const Kind &k : kinds) {
        const int n = info.count(QLatin1String(k.collection));
        parts.append(english.toString(n) + u' ' + QLatin1String(n == 1 ? k.one : k.many));
    }
    // Taken off so that it can follow "and" instead of a comma. The table is fixed and not empty,
    // so there is a last part to take.
    const QString last = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

void StoreBackupPanel::setBusy(bool on)
{
    if (m_busy == on)
        return;
    m_busy = on;
    emit changed();
}

void StoreBackupPanel::setErrorText(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit changed();
}

void StoreBackupPanel::backUpTo(const QUrl &file)
{
    const QString path = file.toLocalFile();
    // The path is empty when the chosen address is not a local file.
    if (!m_backups || m_busy || path.isEmpty())
        return;
    backUpNow(path);
}

// The path is passed by value so that the coroutine keeps its own copy; the caller's string is
// gone once backUpTo() returns.
QCoro::Task<void> StoreBackupPanel::backUpNow(QString path)
{
    QPointer<StoreBackupPanel> self(this);
    // Guarded apart from the panel: if the settings screen closes during the copy, the app can
    // still announce the result.
    QPointer<CorvaneApp> app = m_app;
    setBusy(true);
    setErrorText({});
    try {
        auto copy = m_backups->backUp(path);
        const BackupInfo info = co_await copy;
        if (app)
            app->notify(QStringLiteral("Backed up %1 to %2.").arg(countsText(info), QFileInfo(path).fileName()));
    } catch (...) {
        if (self)
            setErrorText(displayText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

void StoreBackupPanel::chooseRestore(const QUrl &file)
{
    const QString path = file.toLocalFile();
    if (!m_backups || m_busy || path.isEmpty())
        return;
    checkRestore(path);
}

QCoro::Task<void> StoreBackupPanel::checkRestore(QString path)
{
    QPointer<StoreBackupPanel> self(this);
    setBusy(true);
    setErrorText({});
    try {
        auto check = m_backups->inspect(path);
        const BackupInfo info = co_await check;
        if (!self)
            co_return;
        // Reached only once the file has been inspected without an error, so a file that fails the
        // check leads to the error text and not to the question.
        m_pendingRestore = path;
        m_pendingWhen = dates::formatShort(info.takenAt);
        m_confirmText = QStringLiteral("The backup of %1 holds %2.\n\nEvery record on this computer will be replaced "
                                       "by the backup's; accounts and sign-ins stay as they are. The records as they "
                                       "are now are saved first as %3.")
                            .arg(m_pendingWhen, countsText(info), QDir::toNativeSeparators(beforeRestorePath()));
        emit confirmChanged();
    } catch (...) {
        if (self)
            setErrorText(displayText(std::current_exception()));
    }
    if (self)
        setBusy(false);
}

void StoreBackupPanel::answerRestore(bool yes)
{
    // Without a pending path there is no question to answer, which also makes a second answer
    // harmless.
    if (m_pendingRestore.isEmpty())
        return;
    const QString path = m_pendingRestore;
    // Cleared before the restore starts, so the dialog closes at once and the path cannot be used
    // twice. A "no" ends here with the records unchanged.
    m_pendingRestore.clear();
    emit confirmChanged();
    if (yes && !m_busy)
        restoreNow(path);
}

QCoro::Task<void> StoreBackupPanel::restoreNow(QString path)
{
    QPointer<StoreBackupPanel> self(this);
    QPointer<CorvaneApp> app = m_app;
    // These copies are taken before the first wait because the panel may be gone by the second
    // step, when its members can no longer be read.
    StoreBackups *backups = m_backups;
    const QString when = m_pendingWhen;
    const QString safety = beforeRestorePath();
    setBusy(true);
    setErrorText({});
    try {
        // The records as they are now, so that a wrong choice can be undone.
        files::makePrivateFolder(QFileInfo(safety).path());
        auto keep = backups->backUp(safety);
        // The safety copy must be complete before the restore begins. If it fails, the exception
        // skips the restore and the present records stay in place.
        co_await keep;
        auto put = backups->restore(path);
        co_await put;
        // The restored records reach every open screen through its listen;
        // this screen may have gone with the old records (another root).
        if (app)
            app->notify(QStringLiteral("Restored the backup of %1.").arg(when));
    } catch (...) {
        // Shows a failure of either step, the safety copy or the restore, if the panel is still
        // there.
        if (self)
            setErrorText(displayText(std::current_exception()));
    }
    if (self) {
        setBusy(false);
        emit changed();
    }
}

} // namespace corvane
