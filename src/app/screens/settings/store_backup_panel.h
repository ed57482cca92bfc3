#pragma once

#include "platform/store/store_backups.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class CorvaneApp;

// The Backups section of Settings: "Back up now…" writes a copy of this
// computer's store where the person chooses; "Restore…" checks a file, asks
// (naming the copy's date and what it holds), saves the store as it is now
// beside the daily copies, and puts the file's documents in its place. The
// running app goes on: every open list receives the restored records.
// Unavailable (hidden) when the store is on a team server.
class StoreBackupPanel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The automatic copies: where they are kept and the latest one.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // For the save dialog: corvane-backup-2026-12-15.sqlite in the Documents folder.
    Q_PROPERTY(QUrl suggestedFile READ suggestedFile NOTIFY changed)
    Q_PROPERTY(QUrl defaultFolder READ defaultFolder CONSTANT)
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)

public:
    explicit StoreBackupPanel(QObject *parent = nullptr);
    ~StoreBackupPanel() override;

    void classBegin() override {}
    void componentComplete() override;
    void start(CorvaneApp *app);

    bool available() const { return m_backups != nullptr; }
    bool busy() const { return m_busy; }
    QString statusText() const;
    QString errorText() const { return m_errorText; }
    QUrl suggestedFile() const;
    QUrl defaultFolder() const;
    bool confirmOpen() const { return !m_pendingRestore.isEmpty(); }
    QString confirmTitle() const { return QStringLiteral("Restore this backup?"); }
    QString confirmText() const { return m_confirmText; }

    // The save dialog's answer.
    Q_INVOKABLE void backUpTo(const QUrl &file);
    // The open dialog's answer: the file is checked, then confirmed.
    Q_INVOKABLE void chooseRestore(const QUrl &file);
    // The confirmation's answer (closing it any other way: no).
    Q_INVOKABLE void answerRestore(bool yes);

    QCoro::Task<void> backUpNow(QString path);
    QCoro::Task<void> checkRestore(QString path);
    QCoro::Task<void> restoreNow(QString path);

    // "3 people, 2 follow-ups, 10 log entries, 1 weekly review and 0 prayer requests".
    static QString countsText(const BackupInfo &info);
    // Where the copy of the store is kept just before a restore.
    QString beforeRestorePath() const;

signals:
    void changed();
    void confirmChanged();

private:
    void setBusy(bool on);
    void setErrorText(const QString &text);

    QPointer<CorvaneApp> m_app;
    StoreBackups *m_backups = nullptr;
    QString m_folder; // the daily copies
    bool m_busy = false;
    QString m_errorText;
    QString m_pendingRestore;
    QString m_confirmText;
    QString m_pendingWhen;
};

} // namespace corvane
