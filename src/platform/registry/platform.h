#pragma once

#include "platform/clock.h"
#include "platform/config.h"
#include "platform/identity/identity.h"
#include "platform/launcher/url_launcher.h"
#include "platform/net/http_client.h"
#include "platform/prefs/preferences.h"
#include "platform/store/document_store.h"
#include "platform/store/invitations.h"
#include "platform/store/store_backups.h"

#include <memory>

namespace corvane {
class StoreLocation;
}

namespace corvane {

// The services the app calls, handed in by whoever built them (the host, or a
// test). Not owned.
struct PlatformServices {
    const DeploymentConfig *config = nullptr;
    const Clock *clock = nullptr;
    DocumentStore *store = nullptr;
    Identity *identity = nullptr;
    Preferences *prefs = nullptr;
    HttpClient *http = nullptr;
    UrlLauncher *launcher = nullptr;
    Clipboard *clipboard = nullptr;
    // Where the records live and the way to move them (AppPlatform). None:
    // always this computer.
    StoreLocation *location = nullptr;
    // Backups of the store on this machine; null when the store is elsewhere.
    // With a location, the records may move: they are backed up only while
    // location->serverUrl() is empty (calls fail "unavailable" otherwise).
    StoreBackups *backups = nullptr;
    // Invitations to a church; null when the records can only be on this
    // computer. With a location, calls fail "unavailable" while the records
    // are on this computer (location->serverUrl() empty).
    Invitations *invitations = nullptr;
};

// The embedded set: store and accounts in the data folder, preferences in the
// config folder, the system's browser and clipboard. Owns everything it made.
class EmbeddedPlatform {
public:
    // Throws corvane::Error when the store cannot be opened (in use, damaged).
    // The launcher and clipboard may be replaced (tests hand in recorders).
    static std::unique_ptr<EmbeddedPlatform> open(const DeploymentConfig &config,
                                                  std::unique_ptr<Clock> clock = nullptr,
                                                  std::unique_ptr<UrlLauncher> launcher = nullptr,
                                                  std::unique_ptr<Clipboard> clipboard = nullptr);
    ~EmbeddedPlatform();

    const PlatformServices &services() const { return m_services; }

private:
    EmbeddedPlatform() = default;
    DeploymentConfig m_config;
    std::unique_ptr<Clock> m_clock;
    std::unique_ptr<DocumentStore> m_store;
    std::unique_ptr<Identity> m_identity;
    std::unique_ptr<Preferences> m_prefs;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<UrlLauncher> m_launcher;
    std::unique_ptr<Clipboard> m_clipboard;
    PlatformServices m_services;
};

} // namespace corvane
