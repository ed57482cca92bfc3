#pragma once

#include "platform/registry/store_location.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace corvane {

// Where the church's records live, as the screens show it: the place's name
// under the sign-in card and in the account row, and the offline notice at
// the foot of the window while a team server cannot be reached.
class RecordsPlace : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the one place.")
    // Whether the place can be changed at all (the host offers it).
    Q_PROPERTY(bool canMove READ canMove CONSTANT)
    Q_PROPERTY(bool isTeamServer READ isTeamServer NOTIFY changed)
    // "wss://host:port", or "" on this computer.
    Q_PROPERTY(QString serverAddress READ serverAddress NOTIFY changed)
    // The account row's line: "Team server: wss://host:port", or "".
    Q_PROPERTY(QString serverLine READ serverLine NOTIFY changed)
    // "This computer" or "Team server host:port".
    Q_PROPERTY(QString placeText READ placeText NOTIFY changed)
    // While a team server cannot be reached (after a short grace, so a
    // connect at start shows nothing): "Offline • 3 changes waiting • Last
    // synced 14:05" when writes made here wait for it, else "Offline:
    // reconnecting to <host>…"; otherwise "".
    Q_PROPERTY(QString offlineText READ offlineText NOTIFY offlineChanged)
public:
    static constexpr int GraceMs = 1500;

    RecordsPlace(StoreLocation *location, QObject *parent = nullptr);

    StoreLocation *location() const { return m_location; }
    bool canMove() const { return m_location != nullptr; }
    bool isTeamServer() const { return m_location && m_location->isTeamServer(); }
    QString serverAddress() const;
    QString placeText() const;
    QString serverLine() const;
    QString offlineText() const;

signals:
    void changed();
    void offlineChanged();

private:
    void onOnlineChanged();
    void setOffline(bool offline);

    QPointer<StoreLocation> m_location;
    QTimer m_grace;
    bool m_offline = false;
};

} // namespace corvane
