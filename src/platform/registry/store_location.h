#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QUrl>

namespace corvane {

// Where the church's records (and the accounts) live: this computer, or a team
// server the app reaches at wss://host:port. The app asks it where it is, and
// moves from the sign-in screen; the store and identity it was handed follow.
class StoreLocation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The team server's address, or an empty URL for this computer.
    virtual QUrl serverUrl() const = 0;
    bool isTeamServer() const { return !serverUrl().isEmpty(); }
    // This computer is always there; a team server while connected (and the
    // session resumed).
    virtual bool isOnline() const = 0;

    // A team server's records are kept on this computer too and synced in
    // the background: how far that is (this computer: always in step).
    enum class SyncState { Synced, Syncing, Offline };
    virtual SyncState syncState() const { return isOnline() ? SyncState::Synced : SyncState::Offline; }
    // Writes made here that the team server does not have yet.
    virtual int waitingChanges() const { return 0; }
    // When the records were last in step with the team server (invalid: not known).
    virtual QDateTime lastSynced() const { return {}; }

    // Whether a team server answers at `url`. Throws corvane::Error (kind
    // Service, "unavailable" or the server's own code) with a clear text.
    virtual QCoro::Task<void> checkServer(QUrl url) = 0;
    // Signs out of the current place, then keeps the records at `url` (empty:
    // this computer), now and at every start on this machine.
    virtual QCoro::Task<void> moveTo(QUrl url) = 0;

    // A team server's address as a person typed it: "wss://host:port", or
    // "host:port" (wss is meant). Plain ws:// only for this computer
    // (localhost, 127.x, ::1). Throws corvane::Error "invalid-argument" with
    // the text to show.
    static QUrl parseServerAddress(const QString &typed);
    // "host" or "host:port", as the app names a server.
    static QString displayName(const QUrl &url);

signals:
    void placeChanged();
    void onlineChanged();
    // syncState(), waitingChanges() or lastSynced() changed.
    void syncChanged();
    // The team server refused writes made here: what to tell the user (it
    // names the record), and what was written, to copy.
    void writeRefused(const QString &notice, const QString &written);
};

} // namespace corvane
