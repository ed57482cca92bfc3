#pragma once

#include "platform/registry/platform.h"
#include "support/recording_launcher.h"

#include <QTemporaryDir>
#include <memory>

namespace corvane::test {

// A whole embedded platform in a temporary folder: the real store, real local
// accounts (with cheap hashing), preferences, a fixed clock, and recorders for
// the launcher and clipboard.
// A clock that reads another one (so a restart keeps the same time source).
class ForwardingClock final : public Clock {
public:
    explicit ForwardingClock(const Clock *source) : m_source(source) {}
    qint64 nowMicros() const override { return m_source->nowMicros(); }
    const Clock *watch(ClockTimer *timer) const override { return m_source->watch(timer); }

private:
    const Clock *m_source;
};

class PlatformFixture {
public:
    // The clock starts at 2026-12-15 09:00 local time unless told otherwise.
    explicit PlatformFixture(const QDateTime &now = QDateTime());
    ~PlatformFixture();

    const PlatformServices &services() const { return m_platform->services(); }
    DeploymentConfig &config() { return m_config; }
    FixedClock &clock() { return *m_clock; }
    RecordingLauncher &launcher() { return *m_launcher; }
    RecordingClipboard &clipboard() { return *m_clipboard; }
    QString folder() const { return m_dir.path(); }

    // Closes and opens the platform again on the same folder (a restart).
    void restart();

    // Creates an account (signed in at once) and returns its uid.
    QString createAccount(const QString &email, const QString &password = QStringLiteral("secret1"));

private:
    void open();
    QTemporaryDir m_dir;
    DeploymentConfig m_config;
    FixedClock *m_clock = nullptr;
    std::unique_ptr<FixedClock> m_clockOwner;
    RecordingLauncher *m_launcher = nullptr;
    RecordingClipboard *m_clipboard = nullptr;
    std::unique_ptr<EmbeddedPlatform> m_platform;
};

} // namespace corvane::test
