#pragma once

#include "records/log_entry_record.h"
#include "screens/record_list/record_list_screen.h"

namespace corvane {

// The log entry rows of the list, in the list's order.
class LogEntryListModel : public RecordListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ShepherdingLogScreenState.")
public:
    enum Role { PrivateRole = KindRole };

    using RecordListModel::RecordListModel;

    const shepherding::LogEntry *at(int row) const { return static_cast<const shepherding::LogEntry *>(recordAt(row)); }

    // "2024-03-09 • Coffee" (the kind when there is one), a line break and
    // the note, cut where three lines end anyway.
    static QString subtitleOf(const shepherding::LogEntry &e);
    // "2024-03-09 • Coffee", or the date alone.
    static QString dateLineOf(const shepherding::LogEntry &e);

protected:
    QString subtitle(const PersonNote &r) const override;
    QVariant kindData(const PersonNote &r, int role) const override;
    QHash<int, QByteArray> kindRoleNames() const override;
};

// The log entry editor sheet: the shared fields, the kind of contact and the
// private flag.
class LogEditorState : public RecordEditorState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ShepherdingLogScreenState.")
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(bool isPrivate READ isPrivate WRITE setPrivate NOTIFY privateChanged)
    // The day as "yyyy-MM-dd", and the button's "Date: 2024-03-09".
    Q_PROPERTY(QString date READ date NOTIFY dayChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY dayChanged)
public:
    explicit LogEditorState(QObject *parent = nullptr);

    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    bool isPrivate() const { return m_private; }
    void setPrivate(bool isPrivate);
    QString date() const { return isoDay(); }
    QString dateText() const { return dayText(); }

signals:
    void kindChanged();
    void privateChanged();

protected:
    void loadOwn(const PersonNote *r) override;
    void composeOwn(PersonNote &r) const override;
    bool ownChanged() const override { return m_kind != m_startKind || m_private != m_startPrivate; }

private:
    QString m_kind;
    bool m_private = false;
    QString m_startKind;
    bool m_startPrivate = false;
};

// The Shepherding Log screen: the shared record list, newest first.
class ShepherdingLogScreenState : public RecordListScreen {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvane::LogEntryListModel *items READ items CONSTANT)
    Q_PROPERTY(corvane::LogEditorState *editor READ editor CONSTANT)
public:
    explicit ShepherdingLogScreenState(QObject *parent = nullptr);

    LogEntryListModel *items() { return &m_items; }
    LogEditorState *editor() { return &m_editor; }

protected:
    QVariantMap detailsOf(const PersonNote &r) const override;
    QList<QStringList> csvRows(const QList<RecordPtr> &records) const override;
    QString csvBaseName() const override { return QStringLiteral("shepherding-log"); }

private:
    LogEntryListModel m_items;
    LogEditorState m_editor;
};

} // namespace corvane
