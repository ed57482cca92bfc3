#pragma once

#include "platform/store/document_store.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace corvane {

class SettingsScreenState;

// One row of "Team roles", built when the list loads.
struct ChurchMemberRoleItem {
    QString uid;
    QString name; // never empty
    bool isAdmin = false;
    bool isPastor = false;
    friend bool operator==(const ChurchMemberRoleItem &, const ChurchMemberRoleItem &) = default;
};

// A church always keeps an admin. Fails with a state error ("A church needs at
// least one admin. …") when `uid` is an admin of the church and no other
// member is: taking their admin access away, their leaving or their removal
// would leave nobody to manage the church.
QCoro::Task<void> requireAnotherAdmin(DocumentStore *store, QString churchId, QString uid);

// The "Team roles" panel an admin uses: the church's members with readable
// names, their admin and pastoral access, and removal from the church.
class ChurchRoles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen.")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // [{uid, name, isAdmin, isPastor, isSelf}] sorted by name.
    Q_PROPERTY(QVariantList members READ members NOTIFY membersChanged)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)

public:
    explicit ChurchRoles(SettingsScreenState *state);

    bool loading() const { return m_loading; }
    const std::vector<ChurchMemberRoleItem> &items() const { return m_members; }
    QVariantList members() const;
    bool expanded() const { return m_expanded; }
    Q_INVOKABLE void toggle();

    // Fills the list with every member of the active church.
    QCoro::Task<void> loadChurchMembersForRoles();
    // Empties the list (the user left the church).
    void clear();

    // Writes a member's access flags (admin implies pastoral access), then
    // reloads the list and the user's own role.
    QCoro::Task<void> updateChurchMemberRoles(ChurchMemberRoleItem item, bool isAdmin, bool isPastor);
    // The two switches of a row.
    Q_INVOKABLE void setAdminAccess(const QString &uid, bool on);
    Q_INVOKABLE void setPastoralAccess(const QString &uid, bool on);

    // Asks, then removes the member from this church.
    void removeChurchMember(const ChurchMemberRoleItem &item);
    Q_INVOKABLE void remove(const QString &uid);

    // One row from a membership record, with the gaps filled from the member's
    // user profile record. Throws when a name, e-mail or role field of the
    // membership record is not text.
    static QCoro::Task<ChurchMemberRoleItem> buildItem(DocumentStore *store, DocumentSnapshot member);

signals:
    void loadingChanged();
    void membersChanged();
    void expandedChanged();

private:
    QCoro::Task<void> finishRemove(ChurchMemberRoleItem item, QString churchId);
    const ChurchMemberRoleItem *find(const QString &uid) const;
    void setLoading(bool on);

    SettingsScreenState *m_state;
    bool m_loading = false;
    std::vector<ChurchMemberRoleItem> m_members;
    bool m_expanded = false;
};

} // namespace corvane
