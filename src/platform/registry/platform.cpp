/*
 * Builds the set of services whose records and accounts stay on this computer, and takes it down
 * in order. open creates each service, using the caller's replacements where given, and then fills
 * in the table of plain pointers the app works with. The platform owns what the pointers lead to,
 * so they are valid only while it lives.
 */
#include "platform/registry/platform.h"

#include "platform/identity/local_identity.h"
#include "platform/launcher/desktop_url_launcher.h"
#include "platform/net/qt_http_client.h"
#include "platform/prefs/file_preferences.h"
#include "platform/private_files.h"
#include "platform/store/embedded_store.h"

#include <QDir>

namespace corvane {

std::unique_ptr<EmbeddedPlatform> EmbeddedPlatform::open(const DeploymentConfig &config, std::unique_ptr<Clock> clock,
                                                         std::unique_ptr<UrlLauncher> launcher,
                                                         std::unique_ptr<Clipboard> clipboard)
{
    std::unique_ptr<EmbeddedPlatform> p(new EmbeddedPlatform());
    p->m_config = config;
    // Made first, because the store, identity and preferences are all given this clock.
    p->m_clock = clock ? std::move(clock) : std::make_unique<SystemClock>();
    const QString dataDir = config.resolvedDataDir();
    files::makePrivateFolder(dataDir);
    auto store = EmbeddedStore::open(dataDir, p->m_clock.get());
    // Taken before the move below, after which the store is known only as a DocumentStore.
    p->m_services.backups = store.get();
    p->m_store = std::move(store);
    p->m_identity = std::make_unique<LocalIdentity>(p->m_config, *p->m_clock);
    p->m_prefs = std::make_unique<FilePreferences>(config.resolvedPrefsDir(), p->m_clock.get());
    p->m_http = std::make_unique<QtHttpClient>(nullptr, config.httpMaxBodyBytes);
    p->m_launcher = launcher ? std::move(launcher) : std::make_unique<DesktopUrlLauncher>();
    p->m_clipboard = clipboard ? std::move(clipboard) : std::make_unique<SystemClipboard>();

    // location and invitations stay null: these records cannot move to a server.
    p->m_services.config = &p->m_config;
    p->m_services.clock = p->m_clock.get();
    p->m_services.store = p->m_store.get();
    p->m_services.identity = p->m_identity.get();
    p->m_services.prefs = p->m_prefs.get();
    p->m_services.http = p->m_http.get();
    p->m_services.launcher = p->m_launcher.get();
    p->m_services.clipboard = p->m_clipboard.get();
    return p;
}

EmbeddedPlatform::~EmbeddedPlatform()
{
    // Users of the store and accounts go first, the store last.
    m_identity.reset();
    m_prefs.reset();
    m_store.reset();
}

} // namespace corvane
