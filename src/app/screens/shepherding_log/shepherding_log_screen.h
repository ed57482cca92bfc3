#pragma once

#include "log_entry_record.h"
#include "common/row_list_model.h"
#include "platform/store/document_store.h"
#include "services/person_picker.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class CorvaneApp;

// The log entry rows of the list, in the list's order.
class LogEntryListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ShepherdingLogScreenState.")
public:
    enum Role { DocIdRole = Qt::UserRole + 1, NameRole, SubtitleRole, PrivateRole };
    struct Row {
        std::shared_ptr<const shepherding::LogEntry> record;
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<Row> rows);
    const shepherding::LogEntry *at(int row) const;

    // "2024-03-09 • Coffee" (the kind when there is one), a line break and
    // the note, cut where three lines end anyway.
    static QString subtitleOf(const shepherding::LogEntry &e);
    // "2024-03-09 • Coffee", or the date alone.
    static QString dateLineOf(const shepherding::LogEntry &e);

private:
    QList<Row> m_rows;
};

// The log entry editor sheet: a new entry or one being edited. It only
// composes the entry; the screen stores it and the sheet closes once the
// store has it. A failed store write leaves the sheet open with everything
// typed.
class LogEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ShepherdingLogScreenState.")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY openChanged)
    Q_PROPERTY(QString title READ title NOTIFY openChanged)
    Q_PROPERTY(corvane::PersonPickerState *person READ person CONSTANT)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(bool isPrivate READ isPrivate WRITE setPrivate NOTIFY privateChanged)
    // The day as "yyyy-MM-dd", and the button's "Date: 2024-03-09".
    Q_PROPERTY(QString date READ date NOTIFY dateChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY dateChanged)
    // The days the date picker offers: 1,825 days back to 1,825 days ahead.
    Q_PROPERTY(QString minimumDate READ minimumDate NOTIFY openChanged)
    Q_PROPERTY(QString maximumDate READ maximumDate NOTIFY openChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY savingChanged)
public:
    // Stores a composed entry; true when it was stored.
    using Submit = std::function<QCoro::Task<bool>(shepherding::LogEntry, bool editing)>;

    explicit LogEditorState(QObject *parent = nullptr);
    void start(CorvaneApp *app, Submit submit);

    void openNew();
    void openEdit(const shepherding::LogEntry &e);

    bool isOpen() const { return m_open; }
    bool editing() const { return m_edited.has_value(); }
    QString title() const;
    PersonPickerState *person() { return &m_person; }
    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    QString note() const { return m_note; }
    void setNote(const QString &note);
    bool isPrivate() const { return m_private; }
    void setPrivate(bool isPrivate);
    QString date() const;
    QString dateText() const;
    QString minimumDate() const;
    QString maximumDate() const;
    bool saving() const { return m_saving; }
    QString saveText() const;
    QDate day() const { return m_day; }

    // A day chosen in the date picker ("yyyy-MM-dd").
    Q_INVOKABLE void pickDate(const QString &isoDate);
    // The save button: checks the fields, composes the entry and hands
    // it to the screen.
    Q_INVOKABLE void save();
    // The sheet went without saving (Cancel, dragged or tapped away).
    Q_INVOKABLE void cancel();

    // The entry the fields make now, with `now` as the one clock reading
    // (id and times); none after a validation notice.
    std::optional<shepherding::LogEntry> compose(qint64 now);

signals:
    void openChanged();
    void kindChanged();
    void noteChanged();
    void privateChanged();
    void dateChanged();
    void savingChanged();

private:
    QCoro::Task<void> submit(shepherding::LogEntry e, bool editing);
    void setOpen(bool open);
    void setSaving(bool saving);

    CorvaneApp *m_app = nullptr;
    Submit m_submit;
    PersonPickerState m_person;
    std::optional<shepherding::LogEntry> m_edited;
    // A new entry whose save failed keeps its id and creation time for
    // the retry.
    std::optional<shepherding::LogEntry> m_pendingNew;
    QString m_kind;
    QString m_note;
    bool m_private = false;
    QDate m_day;
    bool m_dayChosen = false;
    bool m_open = false;
    bool m_saving = false;
};

// The Shepherding Log screen: the signed-in user's log entries read live,
// searched, deleted, shown in details and edited in the editor sheet; and the
// state of the church's people lookup that the editor's person field uses.
class ShepherdingLogScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    // The centred text of the signed-out, error and empty states.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(corvane::LogEntryListModel *items READ items CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // "People lookup unavailable: …", or "" while the lookup works.
    Q_PROPERTY(QString peopleWarning READ peopleWarning NOTIFY peopleChanged)
    Q_PROPERTY(bool loadingPeople READ loadingPeople NOTIFY peopleChanged)
    Q_PROPERTY(corvane::LogEditorState *editor READ editor CONSTANT)
    // The entry shown in the details sheet, as it was when opened:
    // {name, isPrivate, dateLine, note, stamps}.
    Q_PROPERTY(QVariantMap details READ details NOTIFY detailsChanged)
public:
    enum class BodyState { SignedOut, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    explicit ShepherdingLogScreenState(QObject *parent = nullptr);
    ~ShepherdingLogScreenState() override;

    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    LogEntryListModel *items() { return &m_items; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString peopleWarning() const;
    bool loadingPeople() const;
    LogEditorState *editor() { return &m_editor; }
    QVariantMap details() const { return m_detailsMap; }

    // The row menu's Delete: at once, without asking.
    Q_INVOKABLE void deleteRow(int row);
    Q_INVOKABLE void openDetails(int row);
    // The details sheet's Edit, and its Delete once confirmed.
    Q_INVOKABLE void editDetails();
    Q_INVOKABLE void deleteDetails();
    Q_INVOKABLE void openAdd();
    Q_INVOKABLE void openEdit(int row);
    // "Reload people list".
    Q_INVOKABLE void reloadPeople();

    // The flows, for tests: each reports its failure as the screen does.
    QCoro::Task<void> remove(shepherding::LogEntry f);
    QCoro::Task<bool> upsert(shepherding::LogEntry f, bool editing);

    // A delivery of the entry listen (public for measurements).
    void onDelivery(const QuerySnapshot &snapshot);

    // Every entry of the last delivery, in list order.
    const QList<std::shared_ptr<const shepherding::LogEntry>> &all() const { return m_all; }

signals:
    void bodyChanged();
    void searchTextChanged();
    void peopleChanged();
    void detailsChanged();

private:
    void follow(const std::optional<QString> &uid);
    void rebuild();
    void setBody(BodyState state, const QString &error = {});
    QString uidOrThrow() const;
    QCoro::Task<void> write(shepherding::LogEntry f);

    CorvaneApp *m_app = nullptr;
    Subscription m_authListen;
    Subscription m_listen;
    std::optional<QString> m_uid;
    QHash<QString, std::shared_ptr<const shepherding::LogEntry>> m_known;
    QList<std::shared_ptr<const shepherding::LogEntry>> m_all;
    LogEntryListModel m_items;
    LogEditorState m_editor;
    BodyState m_bodyState = BodyState::Loading;
    QString m_listenError;
    QString m_searchText;
    std::optional<shepherding::LogEntry> m_details;
    QVariantMap m_detailsMap;
};

} // namespace corvane
