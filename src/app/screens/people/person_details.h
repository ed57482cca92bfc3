#pragma once

#include "common/row_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class CorvaneApp;

// The person's detail entries, in display order: the column's name, its
// value, and whether a tap opens mail, phone or a map (shown underlined).
class PersonEntryModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by PersonDetailsState.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, ValueRole, UnderlinedRole };
    struct Entry {
        QString key;
        QString value;
        bool underlined = false;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<Entry> rows);
    const QList<Entry> &rows() const { return m_rows; }

private:
    QList<Entry> m_rows;
};

// One person of the People screen in the sheet that rises from the bottom:
// the ids, the sheet's extra columns in a fixed order, copying any of them,
// and mail, phone and map actions that fall back to the clipboard.
class PersonDetailsState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // As PeopleScreenState::personAt gives it.
    Q_PROPERTY(QVariantMap person READ person WRITE setPerson NOTIFY personChanged)
    Q_PROPERTY(QString householdLabel READ householdLabel WRITE setHouseholdLabel NOTIFY personChanged)
    Q_PROPERTY(QString name READ name NOTIFY personChanged)
    Q_PROPERTY(bool isChild READ isChild NOTIFY personChanged)
    Q_PROPERTY(QString personIdText READ personIdText NOTIFY personChanged)
    Q_PROPERTY(QString householdIdText READ householdIdText NOTIFY personChanged)
    Q_PROPERTY(corvane::PersonEntryModel *entries READ entries CONSTANT)
public:
    explicit PersonDetailsState(QObject *parent = nullptr);

    void start(CorvaneApp *app) { m_app = app; }
    void classBegin() override {}
    void componentComplete() override;

    QVariantMap person() const { return m_person; }
    void setPerson(const QVariantMap &person);
    QString householdLabel() const { return m_householdLabel; }
    void setHouseholdLabel(const QString &label);

    QString name() const;
    bool isChild() const;
    QString personId() const;
    QString householdId() const;
    QString personIdText() const;
    QString householdIdText() const;
    PersonEntryModel *entries() { return &m_entries; }
    // The ordered entries as (key, value) pairs.
    QList<QPair<QString, QString>> orderedEntries() const;
    // "Address", "City" and "PostalCode", those present, joined by ", ".
    QString addressLine() const;

    // A tap on the entry: mail, phone or map, by its key; other keys do nothing.
    Q_INVOKABLE void tapEntry(int index);
    // A long press on the entry's value.
    Q_INVOKABLE void copyEntry(int index);
    Q_INVOKABLE void copyPersonId();
    Q_INVOKABLE void copyHouseholdId();

    QCoro::Task<void> copyToClipboard(QString text);
    QCoro::Task<void> launchEmail(QString value);
    QCoro::Task<void> launchPhone(QString value);
    QCoro::Task<void> launchMaps(QString address);

    // The map search address for an address line.
    static QUrl mapsUrl(const QString &baseUrl, const QString &address);

signals:
    void personChanged();

private:
    QCoro::Task<void> openOrCopy(QUrl url, QString copyText, QString message);

    CorvaneApp *m_app = nullptr;
    QVariantMap m_person;
    QString m_householdLabel;
    QList<QPair<QString, QString>> m_details; // trimmed, later keys replacing earlier ones
    PersonEntryModel m_entries;
};

} // namespace corvane
