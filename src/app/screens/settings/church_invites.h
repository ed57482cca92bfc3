#pragma once

#include "common/row_list_model.h"
#include "platform/store/document_store.h"
#include "platform/store/invitations.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class SettingsScreenState;

// One invitation as the panel lists it.
struct InviteRow {
    QString key;    // the record's id: the address in lower case
    QString email;  // the address as typed
    QString status; // "Code expires Mar 9", "Code expired Mar 2: send a new one", …
    bool expired = false;
    friend bool operator==(const InviteRow &, const InviteRow &) = default;
};

// The invitations of "Invitations", by address.
class InviteListModel : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ChurchInvites.")
public:
    enum Role { KeyRole = Qt::UserRole + 1, EmailRole, StatusRole, ExpiredRole };

    using RowListModel::RowListModel;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const override { return int(m_rows.size()); }

    const QList<InviteRow> &rows() const { return m_rows; }
    void apply(QList<InviteRow> rows);

private:
    QList<InviteRow> m_rows;
};

// "Invitations" (admins, on a team server only): who may join the church.
// Each invitation is a record churches/{id}/invites/{the address in lower
// case} that the server writes: the address as typed in `email`, when its
// code expires, and the code's hash. Inviting (or sending a new code) asks
// the server for a one-time code for that address; the server mails it
// there, or, without a mail server, the panel shows it for the admin to pass
// on by hand. The person joins with the Church ID and that code.
class ChurchInvites : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen.")
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(corvane::InviteListModel *invites READ invites CONSTANT)
    Q_PROPERTY(QString newEmail READ newEmail WRITE setNewEmail NOTIFY newEmailChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The code just made, for the admin to pass on by hand; "" when none is shown.
    Q_PROPERTY(QString issuedCode READ issuedCode NOTIFY issuedChanged)
    // What to do with it.
    Q_PROPERTY(QString issuedText READ issuedText NOTIFY issuedChanged)
    // The line under the panel's title.
    Q_PROPERTY(QString helpText READ helpText CONSTANT)
public:
    explicit ChurchInvites(SettingsScreenState *state);

    QString helpText() const;

    bool expanded() const { return m_expanded; }
    bool loading() const { return m_loading; }
    InviteListModel *invites() { return &m_invites; }
    // The invited addresses, in the list's order.
    QStringList emails() const;
    QString newEmail() const { return m_newEmail; }
    void setNewEmail(const QString &text);
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    QString issuedCode() const { return m_issuedCode; }
    QString issuedText() const { return m_issuedText; }

    // Opens the panel (and follows the list live) or closes it.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void add() { addInvite(); }
    // A new code for an invited address (the earlier one stops working).
    Q_INVOKABLE void renew(const QString &email) { sendInvite(email, false); }
    Q_INVOKABLE void remove(const QString &email) { removeInvite(email); }
    Q_INVOKABLE void copyCode() { copyIssuedCode(); }
    Q_INVOKABLE void dismissCode();
    QCoro::Task<void> addInvite();
    QCoro::Task<void> sendInvite(QString email, bool typed);
    QCoro::Task<void> removeInvite(QString email);
    QCoro::Task<void> copyIssuedCode();
    // Follows the active church's list (the settings screen calls it when the
    // church or the role changes); stops when there is none to show.
    void follow();

signals:
    void expandedChanged();
    void loadingChanged();
    void newEmailChanged();
    void busyChanged();
    void errorChanged();
    void issuedChanged();

private:
    void setLoading(bool on);
    void setBusy(bool on);
    void setError(const QString &text);
    void setIssued(const QString &code, const QString &text);
    InviteRow rowOf(const DocumentSnapshot &doc) const;

    SettingsScreenState *m_state;
    bool m_expanded = false;
    bool m_loading = false;
    InviteListModel m_invites;
    QString m_newEmail;
    bool m_busy = false;
    QString m_error;
    QString m_issuedCode;
    QString m_issuedText;
    QString m_following; // the church whose list is followed
    Subscription m_listen;
};

} // namespace corvane
