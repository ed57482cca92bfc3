#pragma once

#include "screens/shepherding_log/coverage_rules.h"
#include "common/row_list_model.h"
#include "platform/store/document_store.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace corvane {

class CorvaneApp;

// The coverage rows, in their order.
class CoverageListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by VisitationCoverageState.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, DisplayNameRole, SubtitleRole, NeverRole, MembersTextRole };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<shepherding::CoverageRow> rows);
    const QList<shepherding::CoverageRow> &rows() const { return m_rows; }

private:
    QList<shepherding::CoverageRow> m_rows;
};

// Visitation coverage, under the shepherding log: the church's households
// (the shared people directory) with the day of the user's last logged
// contact with any member (the user's log entries, read live), the
// never-contacted first; a filter keeps those not contacted in the last 30,
// 90 or 180 days.
class VisitationCoverageState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY changed)
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
    Q_PROPERTY(corvane::CoverageListModel *rows READ rows CONSTANT)
    // 0 (every household), 30, 90 or 180.
    Q_PROPERTY(int filterDays READ filterDays WRITE setFilterDays NOTIFY filterChanged)
    Q_PROPERTY(QList<int> filterChoices READ filterChoices CONSTANT)
    // "40 households • 12 never contacted • 30 not in the last 90 days"
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
public:
    enum class BodyState { SignedOut, NoChurch, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    explicit VisitationCoverageState(QObject *parent = nullptr);
    ~VisitationCoverageState() override;

    void classBegin() override {}
    void componentComplete() override;
    void start(CorvaneApp *app);

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    CoverageListModel *rows() { return &m_rows; }
    int filterDays() const { return m_filterDays; }
    void setFilterDays(int days);
    QList<int> filterChoices() const { return {0, 30, 90, 180}; }
    QString summary() const { return m_summary; }

    // The household's chosen member for a new log entry: {personId, name}.
    Q_INVOKABLE QVariantMap personAt(int row) const;

signals:
    void changed();
    void filterChanged();

private:
    void readContacts();
    void rebuild();
    void setBody(BodyState state, const QString &error = {});

    CorvaneApp *m_app = nullptr;
    CoverageListModel m_rows;
    shepherding::LastContacts m_contacts;
    int m_filterDays = 0;
    BodyState m_bodyState = BodyState::Loading;
    QString m_error;    // the Error state's text
    QString m_summary;
};

} // namespace corvane
