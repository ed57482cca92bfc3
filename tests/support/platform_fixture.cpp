/*
 * Builds an embedded platform on a temporary folder and can close and reopen it there. The folder,
 * configuration and clock belong to the fixture and survive a restart, while the platform and its
 * recorders are replaced.
 */
#include "support/platform_fixture.h"

#include "support/test_support.h"

#include <sodium.h>

namespace corvane::test {

PlatformFixture::PlatformFixture(const QDateTime &now)
{
    m_config.dataDir = m_dir.filePath(QStringLiteral("data"));
    m_config.prefsDir = m_dir.filePath(QStringLiteral("prefs"));
    m_config.pwhashOpsLimit = crypto_pwhash_OPSLIMIT_MIN;
    m_config.pwhashMemLimit = crypto_pwhash_MEMLIMIT_MIN;
    m_config.sheetsBaseUrl = QStringLiteral("http://127.0.0.1:9");
    // Without a valid time given, the clock starts at the fixed default, so results don't depend
    // on the day of the run.
    const QDateTime start = now.isValid() ? now : QDateTime(QDate(2026, 12, 15), QTime(9, 0));
    auto clock = std::make_unique<FixedClock>(start);
    m_clock = clock.get();
    m_clockOwner = std::move(clock);
    open();
}

PlatformFixture::~PlatformFixture() = default;

void PlatformFixture::open()
{
    auto launcher = std::make_unique<RecordingLauncher>();
    auto clipboard = std::make_unique<RecordingClipboard>();
    // The platform takes ownership below; these pointers last only until restart(), which brings
    // new, empty recorders.
    m_launcher = launcher.get();
    m_clipboard = clipboard.get();
    // The platform owns a clock of its own; ours forwards to the shared one.
    m_platform = EmbeddedPlatform::open(m_config, std::make_unique<ForwardingClock>(m_clock), std::move(launcher),
                                        std::move(clipboard));
}

void PlatformFixture::restart()
{
    // Closed first, so that two platforms never have the same folder open.
    m_platform.reset();
    open();
}

QString PlatformFixture::createAccount(const QString &email, const QString &password)
{
    const User user = await(services().identity->createAccount(email, password));
    return user.uid;
}

} // namespace corvane::test
