#pragma once

// Copies of the embedded store: made while it runs, checked before they are
// trusted, and put back in place of the store.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>

namespace corvane {

class Clock;

// What a backup file holds.
struct BackupInfo {
    QString path;
    // When the copy was taken (local time). Files made by this store carry it
    // inside; for others it is the file's last change.
    QDateTime takenAt;
    // Documents per collection name, the last segment of the collection's path
    // ("people" counts churches/*/people): {"people": 5000, "followups": 12}.
    std::map<QString, int> counts;
    int documents = 0;

    int count(const QString &collection) const
    {
        const auto it = counts.find(collection);
        return it == counts.end() ? 0 : it->second;
    }
};

// Backups of a store that lives on this machine. The team server's store has
// none (its operator backs the database up).
//
// Every failure is a corvane::Error of kind Service:
//  - "data-loss": the file is not a backup of this store (not SQLite, another
//    program's database, damaged or cut short); nothing was changed;
//  - "failed-precondition": the backup was made by a newer version of the app;
//  - "resource-exhausted": the disk filled up while writing (nothing is left
//    behind, the file named keeps what it held);
//  - "unavailable": the file cannot be read or written.
class StoreBackups {
public:
    virtual ~StoreBackups() = default;

    // Writes one consistent copy of the store to `path` (0600), taken between
    // two commits while the store keeps running. The copy is written beside
    // the target and renamed over it only when complete.
    virtual QCoro::Task<BackupInfo> backUp(QString path) = 0;
    // Checks a file (SQLite, this store's kind and schema version, the whole
    // file's integrity, every document readable) and says what it holds.
    virtual QCoro::Task<BackupInfo> inspect(QString path) = 0;
    // Checks the file as inspect() does, then replaces every document of the
    // store by the file's, in one transaction. Open listens stay open and
    // deliver the restored state. The file itself is only read.
    virtual QCoro::Task<BackupInfo> restore(QString path) = 0;
};

// The daily copy: on start and then every hour, when the folder holds no
// backup taken today (local date), one is made, and the oldest beyond the
// newest `keep` are deleted. The folder is made private (0700). A failed
// backup (a full disk) leaves the earlier ones as they were and is tried
// again at the next check.
class DailyBackup : public QObject {
    Q_OBJECT
public:
    static constexpr int Keep = 7;

    DailyBackup(StoreBackups *backups, QString folder, const Clock *clock, QObject *parent = nullptr);

    // Checks now and then every `interval`.
    void start(std::chrono::milliseconds interval = std::chrono::hours(1));
    // One check (a backup when today's is missing). Returns the file written,
    // or "" when there was nothing to do. Throws corvane::Error.
    QCoro::Task<QString> runOnce();

    QString folder() const { return m_folder; }
    // Where the daily copies of the store in `dataFolder` go.
    static QString folderIn(const QString &dataFolder) { return dataFolder + QStringLiteral("/backups"); }
    // The name of the day's file: corvane-YYYY-MM-DD.sqlite.
    static QString fileNameFor(const QDate &day);
    // The backups in `folder`, newest first.
    static QStringList backupsIn(const QString &folder);

signals:
    // After each check that wrote a file, or failed (error is its text).
    void checked(const QString &written, const QString &error);

private:
    void check();

    StoreBackups *m_backups;
    QString m_folder;
    const Clock *m_clock;
    QTimer m_timer;
    bool m_running = false;
};

} // namespace corvane
