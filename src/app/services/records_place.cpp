/*
 * Turns the store location's state into an offline flag and the texts that describe the place. A
 * lost connection first starts a grace timer, and m_offline is set only if the location is still
 * offline when it fires; coming back online clears both at once. A sync change while offline sends
 * offlineChanged again, as the offline text holds the waiting count and the last sync time.
 */
#include "services/records_place.h"

namespace corvane {

RecordsPlace::RecordsPlace(StoreLocation *location, QObject *parent) : QObject(parent), m_location(location)
{
    m_grace.setSingleShot(true);
    m_grace.setInterval(GraceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] { setOffline(m_location && !m_location->isOnline()); });
    if (!m_location)
        return;
    // The old place's offline flag is dropped before changed() goes out, so listeners do not read
    // it against the new place.
    connect(location, &StoreLocation::placeChanged, this, [this] {
        setOffline(false);
        emit changed();
        onOnlineChanged();
    });
    connect(location, &StoreLocation::onlineChanged, this, &RecordsPlace::onOnlineChanged);
    connect(location, &StoreLocation::syncChanged, this, [this] {
        if (m_offline)
            emit offlineChanged();
    });
    onOnlineChanged();
}

void RecordsPlace::onOnlineChanged()
{
    if (!m_location || m_location->isOnline()) {
        m_grace.stop();
        setOffline(false);
    } else if (!m_offline && !m_grace.isActive()) {
        // Started only when not already running: a restart on each further offline notice would
        // keep putting the flag off.
        m_grace.start();
    }
}

void RecordsPlace::setOffline(bool offline)
{
    if (m_offline == offline)
        return;
    m_offline = offline;
    emit offlineChanged();
}

QString RecordsPlace::serverAddress() const { return isTeamServer() ? m_location->serverUrl().toString() : QString(); }

QString RecordsPlace::placeText() const
{
    if (!isTeamServer())
        return QStringLiteral("This computer");
    return QStringLiteral("Team server %1").arg(StoreLocation::displayName(m_location->serverUrl()));
}

QString RecordsPlace::serverLine() const
{
    return isTeamServer() ? QStringLiteral("Team server: %1").arg(serverAddress()) : QString();
}

QString RecordsPlace::offlineText() const
{
    if (!m_offline || !isTeamServer())
        return {};
    const int waiting = m_location->waitingChanges();
    if (waiting == 0)
        return QStringLiteral("Offline: reconnecting to %1…").arg(m_location->serverUrl().host());
    // Three changes waiting and a last sync at 14:05 give "Offline • 3 changes waiting • Last
    // synced 14:05".
    QString text = waiting == 1 ? QStringLiteral("Offline • 1 change waiting")
                                : QStringLiteral("Offline • %1 changes waiting").arg(waiting);
    if (const QDateTime last = m_location->lastSynced(); last.isValid())
        text += QStringLiteral(" • Last synced %1").arg(last.toString(QStringLiteral("HH:mm")));
    return text;
}

} // namespace corvane
