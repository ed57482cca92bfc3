#pragma once

#include "common/row_list_model.h"
#include "platform/store/document_store.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>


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
// Whether `uid` is an admin of the church and no other member is.
QCoro::Task<bool> isLastAdmin(DocumentStore *store, QString churchId, QString uid);

// The rows of "Team roles", sorted by name.
class ChurchMemberListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ChurchRoles.")
public:
    enum Role { UidRole = Qt::UserRole + 1, NameRole, IsAdminRole, IsPastorRole, IsSelfRole };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_items.size()); }

    const QList<ChurchMemberRoleItem> &items() const { return m_items; }
    void apply(QList<ChurchMemberRoleItem> items, const QString &selfUid);
    // Tells the views the row's switches again (a refused change puts them back).
    void refresh(const QString &uid);

private:
    QList<ChurchMemberRoleItem> m_items;
    QString m_selfUid;
};

// The "Team roles" panel an admin uses: the church's members with readable
// names, their admin and pastoral access, and removal from the church.
class ChurchRoles : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen.")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(corvane::ChurchMemberListModel *members READ members CONSTANT)
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)

public:
    explicit ChurchRoles(SettingsScreenState *state);

    bool loading() const { return m_loading; }
    const QList<ChurchMemberRoleItem> &items() const { return m_members.items(); }
    ChurchMemberListModel *members() { return &m_members; }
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
    void expandedChanged();

private:
    QCoro::Task<void> finishRemove(ChurchMemberRoleItem item, QString churchId);
    const ChurchMemberRoleItem *find(const QString &uid) const;
    void setLoading(bool on);

    SettingsScreenState *m_state;
    bool m_loading = false;
    ChurchMemberListModel m_members;
    bool m_expanded = false;
};

} // namespace corvane
