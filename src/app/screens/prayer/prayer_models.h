#pragma once

// The list models of the Prayer screen. Each is applied in place (rows that
// stay keep their delegates); rows are keyed by household id, person id or
// request id.

#include "common/row_list_model.h"
#include "screens/prayer/prayer_requests.h"
#include "records/prayer_rotation.h"

#include <QtQml/qqmlregistration.h>

namespace corvane {

// The households of the selected day, in the day's order.
class DayHouseholdModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PrayerScreenState.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, NameRole, MembersLineRole };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<prayer::Household> households);
    const QList<prayer::Household> &rows() const { return m_rows; }

private:
    QList<prayer::Household> m_rows;
};

// The members of one household, in the household's member order.
class HouseholdMemberModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PrayerScreenState.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, PersonIdRole, NameRole, HouseholdIdRole, IsChildRole };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<prayer::Member> members);

private:
    QList<prayer::Member> m_rows;
};

// Person prayer requests as a list shows them.
struct PersonRequestRow {
    prayer::PersonPrayerRequest request;
    QString addedBy;  // "Added by you", "Added by Ann" or ""
    bool canManage = false;
    friend bool operator==(const PersonRequestRow &, const PersonRequestRow &) = default;
};

class PersonRequestModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the prayer controllers.")
public:
    enum Role {
        RequestIdRole = Qt::UserRole + 1,
        TextRole,
        PersonNameRole,
        VisibilityLabelRole,
        VisibilityIconRole,
        AddedByRole,
        CanManageRole,
        // "Ann Lee • Private", or the label alone without a person name.
        PersonLineRole,
        // The team sheet's lines: the name or "Unknown person", and "Shared
        // with team by Ann" or "Shared with team".
        TeamNameRole,
        TeamLineRole,
    };
    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<PersonRequestRow> rows);
    const QList<PersonRequestRow> &rows() const { return m_rows; }

private:
    QList<PersonRequestRow> m_rows;
};

class SpecialRequestModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PrayerScreenState.")
public:
    enum Role {
        RequestIdRole = Qt::UserRole + 1,
        TextRole,
        // What tells this request apart from others with its id (see Row).
        RequestKeyRole,
    };
    // Requests may share an id: the key is the id, "#" and how many requests
    // of the whole list before it share that id ("17#0", "17#1").
    struct Row {
        QString key;
        prayer::SpecialRequest request;
        friend bool operator==(const Row &, const Row &) = default;
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<Row> rows);

private:
    QList<Row> m_rows;
};

} // namespace corvane
