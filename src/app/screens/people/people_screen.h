#pragma once

#include "records/people_rules.h"
#include "screens/people/people_sync.h"
#include "common/row_list_model.h"
#include "services/people_directory.h"
#include "platform/store/document_store.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class CorvaneApp;

// The People screen's household cards: one row per household, in card order.
// A new set of cards is applied in place: rows that stay keep their delegates
// (and so the scroll position and the open cards); only rows that came, went
// or changed are reported.
class HouseholdListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PeopleScreenState.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, DisplayNameRole, CountTextRole, ExpandedRole, MembersRole };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_groups.size()); }

    // The cards of `groups`, whose rows live in `rows` (kept alive with them).
    void apply(QList<people::HouseholdGroup> groups, std::shared_ptr<const void> rows);
    const QList<people::HouseholdGroup> &groups() const { return m_groups; }
    bool isExpanded(const QString &key) const { return m_expanded.contains(key); }
    void toggle(int row);

private:
    QList<people::HouseholdGroup> m_groups;
    std::shared_ptr<const void> m_rows;
    QSet<QString> m_expanded; // household keys, kept across regroupings
};

// The People screen: the church's person records read live, cleaned of
// duplicates, filtered by the search box and grouped into household cards;
// the status of the last import and, for admins, the import of the people
// sheet.
class PeopleScreenState : public QObject, public QQmlParserStatus, public people::PeopleSyncObserver {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    // The centred text of the no-church, error and empty states.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(corvane::HouseholdListModel *households READ households CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY syncInfoChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(bool isAdmin READ isAdmin NOTIFY flagsChanged)
    Q_PROPERTY(bool loadingConfig READ loadingConfig NOTIFY flagsChanged)
    Q_PROPERTY(bool loadingRole READ loadingRole NOTIFY flagsChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY flagsChanged)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY flagsChanged)
    Q_PROPERTY(bool canSync READ canSync NOTIFY flagsChanged)
    // Admins may also import a CSV file from this computer (a button beside
    // Sync, or a .csv dropped on the screen); no sheet need be configured.
    Q_PROPERTY(bool canImportFile READ canImportFile NOTIFY flagsChanged)
    // The confirmation before an import, and the modal progress while it runs.
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY dialogsChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY dialogsChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY dialogsChanged)
    Q_PROPERTY(QString confirmAction READ confirmAction NOTIFY dialogsChanged)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY dialogsChanged)
    Q_PROPERTY(bool progressOpen READ progressOpen NOTIFY dialogsChanged)
    // 0–1, or -1 while the amount of work is not known yet.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString progressDetail READ progressDetail NOTIFY progressChanged)
public:
    enum class BodyState { NoChurch, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    explicit PeopleScreenState(QObject *parent = nullptr);
    ~PeopleScreenState() override;

    // For hosts without QML (tests): start on this shell; the first load is
    // scheduled for the next turn of the event loop.
    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    HouseholdListModel *households() { return &m_households; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString statusLine() const;
    QString errorText() const { return m_errorText; }
    // The role text of the membership record was "admin" at the last load
    // (as the session read it).
    bool isAdmin() const { return m_isAdmin; }
    bool loadingConfig() const { return m_loadingConfig; }
    bool loadingRole() const { return m_loadingRole; }
    bool syncing() const { return m_syncing; }
    bool canRefresh() const { return !m_loadingConfig && !m_loadingRole; }
    bool canSync() const { return m_isAdmin && !m_loadingConfig && !m_syncing; }
    bool canImportFile() const { return m_isAdmin && !m_loadingRole && !m_syncing; }
    bool confirmOpen() const { return m_confirmOpen; }
    QString confirmTitle() const;
    QString confirmText() const;
    QString confirmAction() const;
    QString progressTitle() const;
    bool progressOpen() const { return m_progressOpen; }
    double progress() const { return m_progress; }
    QString progressDetail() const { return m_progressDetail; }

    // The sync state of the last configuration load.
    const std::optional<QString> &sheetId() const { return m_sheetId; }
    const std::optional<qint64> &gid() const { return m_gid; }
    const std::optional<QDateTime> &lastSyncedAt() const { return m_lastSyncedAt; }

    // The Refresh control: the configuration, then the role and last import.
    Q_INVOKABLE void refresh();
    // The Sync control: asks for confirmation first.
    Q_INVOKABLE void requestSync();
    // "Import from file…" (the file dialog's answer) or a file dropped on the
    // screen: asks for confirmation first. Only local .csv files are taken.
    Q_INVOKABLE void requestFileImport(const QUrl &file);
    // "Print directory…": the households as the cards group them (all of
    // them, whatever the search) as a PDF at `file` on "A4" or "Letter".
    Q_INVOKABLE void printDirectory(const QUrl &file, const QString &paper);
    Q_INVOKABLE QUrl suggestedPdfFile() const;
    Q_INVOKABLE QString defaultPaper() const;
    // Whether a drop of these addresses would be taken (for the drop hint).
    Q_INVOKABLE bool acceptsDrop(const QList<QUrl> &urls) const;
    // The answer of the confirmation dialog (closing it any other way: no).
    Q_INVOKABLE void answerSyncConfirm(bool yes);
    Q_INVOKABLE void toggleExpanded(int row);
    // The member of a household card, as the details sheet takes it.
    Q_INVOKABLE QVariantMap personAt(int row, int member) const;

    QCoro::Task<void> loadSheetConfigAndRefresh();
    QCoro::Task<void> loadSheetConfig();
    QCoro::Task<void> loadRoleAndSyncInfo();
    QCoro::Task<void> syncPeopleToStore();
    // One import: of the people sheet when `filePath` is empty, else of that file.
    QCoro::Task<void> runImport(QString filePath);

    // Tests shorten the 20-second limit of the sheet fetch.
    void setFetchTimeout(std::chrono::milliseconds timeout) { m_fetchTimeout = timeout; }

    void syncProgress(const people::PeopleSyncProgress &progress) override;

signals:
    void bodyChanged();
    void searchTextChanged();
    void syncInfoChanged();
    void errorTextChanged();
    void flagsChanged();
    void dialogsChanged();
    void progressChanged();

private:
    void onDirectoryState();
    void rebuildCards();
    void setBody(BodyState state, const QString &error = {});
    void setErrorText(const QString &text);
    void setFlag(bool &flag, bool value);
    void setDialogs(bool confirm, bool progress);

    CorvaneApp *m_app = nullptr;
    PeopleDirectory *m_people = nullptr;
    HouseholdListModel m_households;
    BodyState m_bodyState = BodyState::Loading;
    QString m_listenError;
    QString m_searchText;

    std::optional<QString> m_sheetId;
    std::optional<qint64> m_gid;
    std::optional<QDateTime> m_lastSyncedAt;
    std::optional<QString> m_lastSyncedBy;
    QString m_errorText;
    bool m_isAdmin = false;
    bool m_loadingConfig = false;
    bool m_loadingRole = false;
    bool m_syncing = false;
    bool m_confirmOpen = false;
    bool m_progressOpen = false;
    double m_progress = -1;
    QString m_progressDetail;
    QString m_pendingFile; // the file the open confirmation is about
    QString m_importFile;  // the file the running import reads
    std::chrono::milliseconds m_fetchTimeout = sheets::SheetFetchTimeout;
};

} // namespace corvane
