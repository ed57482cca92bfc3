/*
 * Makes one backup of the store per local day and keeps a limited number of them. The timer and
 * start() both lead to check(), which runs runOnce() as a coroutine and reports the outcome
 * through checked(). The day is carried by the file name alone, so the folder's listing is the
 * only record of what has been done.
 */
#include "platform/store/store_backups.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

namespace corvane {

namespace {

const QRegularExpression &dailyName()
{
    static const QRegularExpression re(QStringLiteral("^corvane-\\d{4}-\\d{2}-\\d{2}\\.sqlite$"));
    return re;
}

} // namespace

DailyBackup::DailyBackup(StoreBackups *backups, QString folder, const Clock *clock, QObject *parent)
    : QObject(parent), m_backups(backups), m_folder(std::move(folder)), m_clock(clock)
{
    connect(&m_timer, &QTimer::timeout, this, &DailyBackup::check);
}

void DailyBackup::start(std::chrono::milliseconds interval)
{
    m_timer.start(interval);
    check();
}

QString DailyBackup::fileNameFor(const QDate &day)
{
    return QStringLiteral("corvane-%1.sqlite").arg(day.toString(QStringLiteral("yyyy-MM-dd")));
}

QStringList DailyBackup::backupsIn(const QString &folder)
{
    QStringList names;
    // Dates written as yyyy-MM-dd sort as text in date order, so reversed name order is newest
    // first.
    const QStringList all = QDir(folder).entryList(QDir::Files, QDir::Name | QDir::Reversed);
    for (const QString &name : all)
        if (dailyName().match(name).hasMatch())
            names.append(name);
    return names;
}

QCoro::Task<QString> DailyBackup::runOnce()
{
    // A local copy, because this object may be destroyed while the backup is awaited; nothing
    // after the co_await touches a member.
    const QString folder = m_folder;
    if (!files::makePrivateFolder(folder))
        throw Error::service(codes::Unavailable,
                             QStringLiteral("Cannot create the backup folder %1.").arg(QDir::toNativeSeparators(folder)));
    const QString path = QDir(folder).filePath(fileNameFor(m_clock->now().date()));
    if (QFileInfo::exists(path))
        co_return QString();
    auto copy = m_backups->backUp(path);
    co_await copy;
    // Only once today's copy is whole do the old ones go.
    const QStringList names = backupsIn(folder);
    // With eight daily files, index 7, the oldest, is removed.
    for (qsizetype i = Keep; i < names.size(); ++i)
        QFile::remove(QDir(folder).filePath(names.at(i)));
    co_return path;
}

void DailyBackup::check()
{
    if (m_running)
        return;
    m_running = true;
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures would die with the lambda at its first suspension.
    [](QPointer<DailyBackup> self) -> QCoro::Task<void> {
        QString written, error;
        try {
            auto run = self->runOnce();
            written = co_await run;
        } catch (...) {
            error = displayText(std::current_exception());
            qWarning("Corvane: the daily backup failed: %s", qPrintable(error));
        }
        if (!self)
            co_return;
        self->m_running = false;
        emit self->checked(written, error);
    }(QPointer<DailyBackup>(this));
}

} // namespace corvane
