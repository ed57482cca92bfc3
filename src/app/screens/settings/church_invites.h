#pragma once

#include "platform/store/document_store.h"

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class SettingsScreenState;

// "Invitations" (admins, on a team server only): the e-mail addresses that may
// join the church by its Church ID. The server lets nobody else join. Each is
// a record churches/{id}/invites/{the address in lower case} with the address
// as typed in `email`.
class ChurchInvites : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Part of the settings screen.")
    Q_PROPERTY(bool expanded READ expanded NOTIFY expandedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The invited addresses, in order.
    Q_PROPERTY(QStringList emails READ emails NOTIFY emailsChanged)
    Q_PROPERTY(QString newEmail READ newEmail WRITE setNewEmail NOTIFY newEmailChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
public:
    explicit ChurchInvites(SettingsScreenState *state);

    bool expanded() const { return m_expanded; }
    bool loading() const { return m_loading; }
    QStringList emails() const { return m_emails; }
    QString newEmail() const { return m_newEmail; }
    void setNewEmail(const QString &text);
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    // Opens the panel (and follows the list live) or closes it.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void add() { addInvite(); }
    Q_INVOKABLE void remove(const QString &email) { removeInvite(email); }
    QCoro::Task<void> addInvite();
    QCoro::Task<void> removeInvite(QString email);
    // Follows the active church's list (the settings screen calls it when the
    // church or the role changes); stops when there is none to show.
    void follow();

signals:
    void expandedChanged();
    void loadingChanged();
    void emailsChanged();
    void newEmailChanged();
    void busyChanged();
    void errorChanged();

private:
    void setLoading(bool on);
    void setBusy(bool on);
    void setError(const QString &text);

    SettingsScreenState *m_state;
    bool m_expanded = false;
    bool m_loading = false;
    QStringList m_emails;
    QString m_newEmail;
    bool m_busy = false;
    QString m_error;
    QString m_following; // the church whose list is followed
    Subscription m_listen;
};

} // namespace corvane
