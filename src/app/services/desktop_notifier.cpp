/*
 * Drives the desktop's notification service through asynchronous D-Bus calls. show() asks for the
 * service's capabilities, sends Notify and keeps the returned id in m_shownId, which close() and
 * both signal handlers then work against; 0 means nothing is shown. The object may be destroyed
 * while a reply is awaited, so show() tests a QPointer before it touches members again.
 */
#include "services/desktop_notifier.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

namespace corvane {

namespace {

// A service that does not answer within this time is taken as absent.
constexpr int CallTimeoutMs = 10000;

QDBusMessage call(const char *method)
{
    return QDBusMessage::createMethodCall(QLatin1String(DesktopNotifier::Service), QLatin1String(DesktopNotifier::Path),
                                          QLatin1String(DesktopNotifier::Interface), QLatin1String(method));
}

QString errorText(const QDBusMessage &reply)
{
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

} // namespace

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    // Naming the service makes the bus deliver only what its owner sends.
    m_bus.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface), QStringLiteral("ActionInvoked"),
                  this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QLatin1String(Service), QLatin1String(Path), QLatin1String(Interface),
                  QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

QString DesktopNotifier::escapeMarkup(const QString &text) { return text.toHtmlEscaped(); }

QCoro::Task<bool> DesktopNotifier::show(QString summary, QString body, QString actionLabel)
{
    if (!m_bus.isConnected()) {
        m_lastError = QStringLiteral("no session bus");
        co_return false;
    }
    QPointer<DesktopNotifier> self(this);

    // The body is markup for a service that says it reads markup, and plain
    // text for any other.
    QDBusPendingCall capsCall = m_bus.asyncCall(call("GetCapabilities"), CallTimeoutMs);
    const QDBusMessage caps = co_await capsCall;
    if (!self)
        co_return false;
    if (caps.type() != QDBusMessage::ReplyMessage) {
        m_lastError = errorText(caps);
        co_return false;
    }
    // A reply without arguments gives an empty list, so the body then goes out unescaped as plain
    // text.
    const QStringList capabilities = caps.arguments().value(0).toStringList();
    const bool markup = capabilities.contains(QLatin1String("body-markup"));

    QDBusMessage notify = call("Notify");
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("corvane")}};
    // The second argument is the id to replace: 0 asks for a new notification. The final -1 leaves
    // the expiry time to the service.
    notify << QStringLiteral("Corvane") << m_shownId << QStringLiteral("corvane") << summary
           << (markup ? escapeMarkup(body) : body) << QStringList{QStringLiteral("default"), actionLabel}
           << hints << qint32(-1);
    // While Notify is awaited the new id is unknown, so close() cannot name it; the counter
    // records that it was called. If it goes from 4 to 5 meanwhile, the new notification is closed
    // as soon as its id arrives.
    const quint64 closesBefore = m_closes;
    QDBusPendingCall notifyCall = m_bus.asyncCall(notify, CallTimeoutMs);
    const QDBusMessage reply = co_await notifyCall;
    if (!self)
        co_return false;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_lastError = errorText(reply);
        co_return false;
    }
    m_shownId = reply.arguments().value(0).toUInt();
    m_lastError.clear();
    // Taken away (signed out, turned off) while the service was putting it
    // up: it must not stay on the screen.
    if (m_closes != closesBefore)
        close();
    // Also true when the notification was closed just above, since the service did accept it.
    co_return true;
}

void DesktopNotifier::close()
{
    ++m_closes;
    // Zeroing the id first means a second close() sends nothing and a late click no longer
    // matches.
    const uint id = std::exchange(m_shownId, 0);
    if (id == 0 || !m_bus.isConnected())
        return;
    QDBusMessage message = call("CloseNotification");
    message << id;
    m_bus.asyncCall(message, CallTimeoutMs);
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    if (id != 0 && id == m_shownId && action == QLatin1String("default"))
        emit activated();
}

void DesktopNotifier::onClosed(uint id, uint)
{
    // A late signal about an earlier notification must not clear the current id.
    if (id == m_shownId)
        m_shownId = 0;
}

} // namespace corvane
