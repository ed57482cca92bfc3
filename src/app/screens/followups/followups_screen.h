#pragma once

#include "followup_record.h"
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

// The follow-up rows of the list, in the list's order.
class FollowUpListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by FollowUpsScreenState.")
public:
    enum Role { DocIdRole = Qt::UserRole + 1, NameRole, SubtitleRole, CompletedRole, OverdueRole };
    struct Row {
        std::shared_ptr<const followups::FollowUp> record;
        bool overdue = false;
    };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    void apply(QList<Row> rows);
    const followups::FollowUp *at(int row) const;

    // "2024-03-05 • the note", the note cut where two lines end anyway.
    static QString subtitleOf(const followups::FollowUp &f);

private:
    QList<Row> m_rows;
};

// The follow-up editor sheet: a new follow-up or one being edited. It only
// composes the follow-up; the screen stores it and the sheet closes once the
// store has it. A failed store write leaves the sheet open with everything
// typed.
class FollowUpEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by FollowUpsScreenState.")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY openChanged)
    Q_PROPERTY(QString title READ title NOTIFY openChanged)
    Q_PROPERTY(corvane::PersonPickerState *person READ person CONSTANT)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    // The due day as "yyyy-MM-dd", and the button's "Follow up: 2024-03-05".
    Q_PROPERTY(QString dueDate READ dueDate NOTIFY dueChanged)
    Q_PROPERTY(QString dueText READ dueText NOTIFY dueChanged)
    // The days the date picker offers: 730 days back to 1,825 days ahead.
    Q_PROPERTY(QString minimumDate READ minimumDate NOTIFY openChanged)
    Q_PROPERTY(QString maximumDate READ maximumDate NOTIFY openChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
    Q_PROPERTY(QString saveText READ saveText NOTIFY savingChanged)
public:
    // Stores a composed follow-up; true when it was stored.
    using Submit = std::function<QCoro::Task<bool>(followups::FollowUp, bool editing)>;

    explicit FollowUpEditorState(QObject *parent = nullptr);
    void start(CorvaneApp *app, Submit submit);

    void openNew();
    void openEdit(const followups::FollowUp &f);

    bool isOpen() const { return m_open; }
    bool editing() const { return m_edited.has_value(); }
    QString title() const;
    PersonPickerState *person() { return &m_person; }
    QString note() const { return m_note; }
    void setNote(const QString &note);
    QString dueDate() const;
    QString dueText() const;
    QString minimumDate() const;
    QString maximumDate() const;
    bool saving() const { return m_saving; }
    QString saveText() const;
    QDate dueDay() const { return m_due; }

    // A day chosen in the date picker ("yyyy-MM-dd").
    Q_INVOKABLE void pickDate(const QString &isoDate);
    // The save button: checks the fields, composes the follow-up and hands
    // it to the screen.
    Q_INVOKABLE void save();
    // The sheet went without saving (Cancel, dragged or tapped away).
    Q_INVOKABLE void cancel();

    // The follow-up the fields make now, with `now` as the one clock reading
    // (id and times); none after a validation notice.
    std::optional<followups::FollowUp> compose(qint64 now);

signals:
    void openChanged();
    void noteChanged();
    void dueChanged();
    void savingChanged();

private:
    QCoro::Task<void> submit(followups::FollowUp f, bool editing);
    void setOpen(bool open);
    void setSaving(bool saving);

    CorvaneApp *m_app = nullptr;
    Submit m_submit;
    PersonPickerState m_person;
    std::optional<followups::FollowUp> m_edited;
    // A new follow-up whose save failed keeps its id and creation time for
    // the retry.
    std::optional<followups::FollowUp> m_pendingNew;
    QString m_note;
    QDate m_due;
    bool m_dueChosen = false;
    bool m_open = false;
    bool m_saving = false;
};

// The Follow Ups screen: the signed-in user's follow-ups read live, searched,
// ticked, deleted, shown in details and edited in the editor sheet; and the
// state of the church's people lookup that the editor's person field uses.
class FollowUpsScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(BodyState bodyState READ bodyState NOTIFY bodyChanged)
    // The centred text of the signed-out, error and empty states.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY bodyChanged)
    Q_PROPERTY(corvane::FollowUpListModel *items READ items CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // "People lookup unavailable: …", or "" while the lookup works.
    Q_PROPERTY(QString peopleWarning READ peopleWarning NOTIFY peopleChanged)
    Q_PROPERTY(bool loadingPeople READ loadingPeople NOTIFY peopleChanged)
    Q_PROPERTY(corvane::FollowUpEditorState *editor READ editor CONSTANT)
    // The follow-up shown in the details sheet, as it was when opened:
    // {name, dueLine, note, stamps}.
    Q_PROPERTY(QVariantMap details READ details NOTIFY detailsChanged)
public:
    enum class BodyState { SignedOut, Loading, Error, Empty, List };
    Q_ENUM(BodyState)

    explicit FollowUpsScreenState(QObject *parent = nullptr);
    ~FollowUpsScreenState() override;

    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    BodyState bodyState() const { return m_bodyState; }
    QString bodyText() const;
    FollowUpListModel *items() { return &m_items; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString peopleWarning() const;
    bool loadingPeople() const;
    FollowUpEditorState *editor() { return &m_editor; }
    QVariantMap details() const { return m_detailsMap; }

    // The row's check box.
    Q_INVOKABLE void toggleComplete(int row);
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
    // Reads today's date again and marks the rows that became overdue (the
    // screen does so every minute).
    Q_INVOKABLE void checkDay();

    // The flows, for tests: each reports its failure as the screen does.
    QCoro::Task<void> toggle(followups::FollowUp f);
    QCoro::Task<void> remove(followups::FollowUp f);
    QCoro::Task<bool> upsert(followups::FollowUp f, bool editing);

    // Every follow-up of the last delivery, in list order.
    const QList<std::shared_ptr<const followups::FollowUp>> &all() const { return m_all; }

signals:
    void bodyChanged();
    void searchTextChanged();
    void peopleChanged();
    void detailsChanged();

private:
    void follow(const std::optional<QString> &uid);
    void onDelivery(const QuerySnapshot &snapshot);
    void rebuild();
    void setBody(BodyState state, const QString &error = {});
    QString uidOrThrow() const;
    QCoro::Task<void> write(followups::FollowUp f);

    CorvaneApp *m_app = nullptr;
    Subscription m_authListen;
    Subscription m_listen;
    std::optional<QString> m_uid;
    QHash<QString, std::shared_ptr<const followups::FollowUp>> m_known;
    QList<std::shared_ptr<const followups::FollowUp>> m_all;
    FollowUpListModel m_items;
    FollowUpEditorState m_editor;
    BodyState m_bodyState = BodyState::Loading;
    QString m_listenError;
    QString m_searchText;
    QDate m_today;
    QTimer m_dayTimer;
    std::optional<followups::FollowUp> m_details;
    QVariantMap m_detailsMap;
};

} // namespace corvane
