#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace corvane {

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications) on a D-Bus bus, normally the session bus.
// One notification at a time: a new one takes the place of the one still
// shown. Clicks are taken only from the service that owns the notification
// name, and only for the notification shown last.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr auto Service = "org.freedesktop.Notifications";
    static constexpr auto Path = "/org/freedesktop/Notifications";
    static constexpr auto Interface = "org.freedesktop.Notifications";

    explicit DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);

    // Shows `summary` and `body` (plain text: escaped where the service reads
    // markup), with a default action labelled `actionLabel`. False when it
    // could not be shown (no bus, no notification service, a refusal);
    // lastError() then says why.
    QCoro::Task<bool> show(QString summary, QString body, QString actionLabel);
    // Takes the notification shown last off the screen, if it is still up.
    void close();

    bool isShowing() const { return m_shownId != 0; }
    QString lastError() const { return m_lastError; }

    // "a < b" as the notification markup reads it: "a &lt; b".
    static QString escapeMarkup(const QString &text);

signals:
    // The notification shown last was clicked (its default action).
    void activated();

private slots:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    uint m_shownId = 0;
    quint64 m_closes = 0; // close() calls so far, also while a show is on its way
    QString m_lastError;
};

} // namespace corvane
