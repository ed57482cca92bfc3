#pragma once

#include "platform/identity/identity.h"
#include "platform/store/document_store.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

class SettingsScreenState;

// The user's own side of church membership, in the settings screen's "Church
// Settings" section: create a church (the creator is its admin), join one by
// its Church ID, leave it or switch away, and read the user's own role.
class ChurchMembership : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen.")

    // The fields of the join and create cards (the invitation code only on
    // a team server, where joining takes one).
    Q_PROPERTY(QString joinChurchId READ joinChurchId WRITE setJoinChurchId NOTIFY joinChurchIdChanged)
    Q_PROPERTY(QString joinCode READ joinCode WRITE setJoinCode NOTIFY joinCodeChanged)
    Q_PROPERTY(QString churchName READ churchName WRITE setChurchName NOTIFY churchNameChanged)
    Q_PROPERTY(QString wantedChurchId READ wantedChurchId WRITE setWantedChurchId NOTIFY wantedChurchIdChanged)

    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The section's error line; empty when none.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

    Q_PROPERTY(bool checkingRole READ checkingRole NOTIFY roleChanged)
    // "admin", "pastor", "member", or empty before a successful read and
    // without a membership record.
    Q_PROPERTY(QString churchRole READ churchRole NOTIFY roleChanged)
    Q_PROPERTY(bool isChurchAdmin READ isChurchAdmin NOTIFY roleChanged)
    Q_PROPERTY(bool isChurchPastor READ isChurchPastor NOTIFY roleChanged)

    // Texts of the section: its title's second line, "Current Church ID: …", "Role: …".
    Q_PROPERTY(QString titleLine READ titleLine NOTIFY textsChanged)
    Q_PROPERTY(QString currentChurchLine READ currentChurchLine NOTIFY textsChanged)
    Q_PROPERTY(QString roleLine READ roleLine NOTIFY textsChanged)

public:
    explicit ChurchMembership(SettingsScreenState *state);

    QString joinChurchId() const { return m_joinChurchId; }
    void setJoinChurchId(const QString &text);
    QString joinCode() const { return m_joinCode; }
    void setJoinCode(const QString &text);
    QString churchName() const { return m_churchName; }
    void setChurchName(const QString &text);
    QString wantedChurchId() const { return m_wantedChurchId; }
    void setWantedChurchId(const QString &text);

    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    bool checkingRole() const { return m_checkingRole; }
    QString churchRole() const { return m_churchRole.value_or(QString()); }
    bool isChurchAdmin() const { return m_isChurchAdmin; }
    bool isChurchPastor() const { return m_isChurchPastor; }

    QString titleLine() const;
    QString currentChurchLine() const;
    QString roleLine() const;

    // "Create", "Join". On a team server a church the user is not a member of
    // is joined with the invitation code sent to the user's address; the
    // error line then says what to type or what went wrong.
    QCoro::Task<void> createChurch();
    QCoro::Task<void> joinChurch();
    Q_INVOKABLE void create();
    Q_INVOKABLE void join();
    // "Leave church" (removeMembership) and "Switch church": the checks, then
    // the confirmation dialog; the rest runs when the person continues.
    Q_INVOKABLE void leaveChurch(bool removeMembership);
    Q_INVOKABLE void leave() { leaveChurch(true); }
    Q_INVOKABLE void switchChurch() { leaveChurch(false); }

    // Reads the user's role in the active church.
    QCoro::Task<void> loadChurchRoleIfAny();
    // The role as the session has read it (it follows the membership record).
    void followSessionRole();

    // The record writes of the flows, each a set with merge.
    // users/{uid} from the identity user (records::writeUserProfile): e-mail,
    // names, updatedAt; first and last name only for a profile without them.
    static QCoro::Task<void> ensureUserProfile(DocumentStore *store, User user);

    // The error line after a failed join.
    static QString joinErrorText(const Error &e, const QString &email);

signals:
    void joinChurchIdChanged();
    void joinCodeChanged();
    void churchNameChanged();
    void wantedChurchIdChanged();
    void busyChanged();
    void errorChanged();
    void roleChanged();
    void textsChanged();

private:
    QCoro::Task<void> finishLeave(QString uid, QString churchId, bool removeMembership);
    void setBusy(bool on);
    void setError(const QString &text);
    void setRole(std::optional<QString> role, bool isAdmin, bool isPastor);
    void setCheckingRole(bool on);

    SettingsScreenState *m_state;
    QString m_joinChurchId;
    QString m_joinCode;
    QString m_churchName;
    QString m_wantedChurchId;
    bool m_busy = false;
    QString m_error;
    bool m_checkingRole = false;
    std::optional<QString> m_churchRole;
    bool m_isChurchAdmin = false;
    bool m_isChurchPastor = false;
};

} // namespace corvane
