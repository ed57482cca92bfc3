#pragma once

#include "platform/registry/platform.h"
#include "platform/registry/store_location.h"

#include "platform/identity/identity.h"

#include <memory>
#include <optional>

namespace corvane {

namespace remote {
class RemoteConnection;
class ReplicaStore;
} // namespace remote
class SwitchingStore;
class SwitchingIdentity;
class SwitchingBackups;
class SwitchingInvitations;

// What a host or a test may hand in when the app's platform opens.
struct AppPlatformOptions {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<UrlLauncher> launcher;
    std::unique_ptr<Clipboard> clipboard;
    // How long checkServer waits for a server to answer.
    int checkTimeoutMs = 8000;
};

// The app's platform: preferences, HTTP, launcher and clipboard, and the
// church's records and accounts in the place chosen on this machine — the
// embedded store and local accounts (the default), or a team server through
// one RemoteConnection (RemoteIdentity, and the signed-in user's records in a
// ReplicaStore on this computer, synced with the server in the background;
// signing out removes them, except that a session the server ended keeps
// them while writes made here still wait, for that user's next sign-in). The
// store and
// identity in services() stay the same objects when the place changes; they
// pass every call to the place of the moment.
class AppPlatform final : public StoreLocation {
    Q_OBJECT
public:
    // The preference holding the chosen team server ("" or absent: this computer).
    static constexpr auto PlaceKey = "records_server_url";

    using Options = AppPlatformOptions;

    // Opens the place kept in the preferences. Throws corvane::Error when it
    // cannot (the embedded store in use or damaged).
    static std::unique_ptr<AppPlatform> open(const DeploymentConfig &config, Options options = {});
    ~AppPlatform() override;

    const PlatformServices &services() const { return m_services; }

    QUrl serverUrl() const override { return m_serverUrl; }
    bool isOnline() const override;
    QCoro::Task<void> checkServer(QUrl url) override;
    QCoro::Task<void> moveTo(QUrl url) override;
    SyncState syncState() const override;
    int waitingChanges() const override;
    QDateTime lastSynced() const override;

    // Where the session on this team server is kept (private to the user;
    // one file per server, so a token only ever goes back to its server).
    static QString sessionFile(const DeploymentConfig &config, const QUrl &server);
    // The signed-in user's records from the team server, on this computer
    // (none on this computer's own store, or signed out).
    remote::ReplicaStore *replica() const;
    // Where a user's records from this team server are kept on this computer
    // (a folder only the machine's user can read, one per server and user).
    static QString replicaFolder(const DeploymentConfig &config, const QUrl &server, const QString &uid);

private:
    AppPlatform() = default;
    struct Place;
    std::unique_ptr<Place> openPlace(const QUrl &url);
    void usePlace(std::unique_ptr<Place> place);
    // The place's records follow the signed-in user: his replica opened, or
    // (signed out, or another user) the last one's removed.
    void followUser(Place *place, const std::optional<User> &user);

    DeploymentConfig m_config;
    int m_checkTimeoutMs = 8000;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<UrlLauncher> m_launcher;
    std::unique_ptr<Clipboard> m_clipboard;
    std::unique_ptr<SwitchingStore> m_store;
    std::unique_ptr<SwitchingIdentity> m_identity;
    std::unique_ptr<SwitchingBackups> m_backups;
    std::unique_ptr<SwitchingInvitations> m_invitations;
    std::unique_ptr<Place> m_place;
    QUrl m_serverUrl;
    PlatformServices m_services;
};

} // namespace corvane
