#pragma once

#include "records/followup_record.h"
#include "screens/record_list/record_list_screen.h"

#include <QTimer>

namespace corvane {

// The follow-up rows of the list, in the list's order; a row is overdue by
// the day last set.
class FollowUpListModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by FollowUpsScreenState.")
public:
    enum Role { CompletedRole = KindRole, OverdueRole };

    using RecordListModel::RecordListModel;

    const followups::FollowUp *at(int row) const { return static_cast<const followups::FollowUp *>(recordAt(row)); }
    // The day "overdue" is counted from; the rows' marks follow.
    void setToday(QDate today);

    // "2024-03-05 • the note", the note cut where two lines end anyway.
    static QString subtitleOf(const followups::FollowUp &f);

protected:
    QString subtitle(const PersonNote &r) const override;
    QVariant kindData(const PersonNote &r, int role) const override;
    QHash<int, QByteArray> kindRoleNames() const override;

private:
    QDate m_today;
};

// The follow-up editor sheet.
class FollowUpEditorState : public RecordEditorState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by FollowUpsScreenState.")
    // The due day as "yyyy-MM-dd", and the button's "Follow up: 2024-03-05".
    Q_PROPERTY(QString dueDate READ dueDate NOTIFY dayChanged)
    Q_PROPERTY(QString dueText READ dueText NOTIFY dayChanged)
public:
    explicit FollowUpEditorState(QObject *parent = nullptr);
    QString dueDate() const { return isoDay(); }
    QString dueText() const { return dayText(); }
    QDate dueDay() const { return day(); }
};

// The Follow Ups screen: the shared record list, with ticks and overdue
// marks.
class FollowUpsScreenState : public RecordListScreen {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvane::FollowUpListModel *items READ items CONSTANT)
    Q_PROPERTY(corvane::FollowUpEditorState *editor READ editor CONSTANT)
public:
    explicit FollowUpsScreenState(QObject *parent = nullptr);

    FollowUpListModel *items() { return &m_items; }
    FollowUpEditorState *editor() { return &m_editor; }

    // The row's check box.
    Q_INVOKABLE void toggleComplete(int row);
    // Reads today's date again and marks the rows that became overdue (the
    // screen does so every minute, and at each change of the search).
    Q_INVOKABLE void checkDay();

    QCoro::Task<bool> toggle(const followups::FollowUp &f);

protected:
    void started() override;
    QVariantMap detailsOf(const PersonNote &r) const override;
    QList<QStringList> csvRows(const QList<RecordPtr> &records) const override;
    QString csvBaseName() const override { return QStringLiteral("followups"); }

private:
    FollowUpListModel m_items;
    FollowUpEditorState m_editor;
    QTimer m_dayTimer;
};

} // namespace corvane
