/*
 * Turns the operator's INI file into a checked ServerConfig, or throws at the first setting that
 * cannot stand. load() begins with the struct's own defaults and overwrites them key by key, so a
 * number left out of the file keeps its default. bad() never returns, which lets the lines after a
 * check count on what was checked. positive() reads nearly every number, and settings that depend
 * on one another are compared once both are known.
 */
#include "server/server_config.h"

#include "platform/error.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace corvane::server {

namespace {
[[noreturn]] void bad(const QString &path, const QString &what)
{
    throw Error::service(codes::InvalidArgument, QStringLiteral("%1: %2").arg(path, what));
}

// An absent key gives the fallback unchecked, but a key that is present has to parse: 0, -5, 4.5,
// 30s and an empty value all end in bad().
qint64 positive(const QSettings &s, const QString &key, qint64 fallback, const QString &path)
{
    if (!s.contains(key))
        return fallback;
    bool ok = false;
    const qint64 v = s.value(key).toString().toLongLong(&ok);
    if (!ok || v <= 0)
        bad(path, QStringLiteral("%1 must be a positive whole number").arg(key));
    return v;
}
} // namespace

ServerConfig ServerConfig::load(const QString &path)
{
    // QSettings reports no error for a file that does not exist, so without this test a mistyped
    // path would surface only further down, as a missing database setting.
    if (!QFileInfo(path).isReadable())
        bad(path, QStringLiteral("the config file cannot be read"));
    QSettings s(path, QSettings::IniFormat);
    if (s.status() != QSettings::NoError)
        bad(path, QStringLiteral("the config file is not a valid INI file"));

    ServerConfig c;
    const QString listen = s.value("server/listen", "127.0.0.1:8787").toString().trimmed();
    // The last colon is the one before the port, as an IPv6 address has colons of its own:
    // [::1]:8787 splits at 5 and the host, freed of its brackets, becomes ::1. A colon at 0 means
    // an empty address and is refused.
    const int colon = listen.lastIndexOf(u':');
    if (colon <= 0)
        bad(path, QStringLiteral("server/listen must be address:port"));
    QString host = listen.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = listen.mid(colon + 1).toUInt(&ok);
    // The range is tested on the wide value, before the cast to quint16 below would turn 70000
    // into 4464.
    if (!ok || port > 65535)
        bad(path, QStringLiteral("server/listen has a bad port"));
    if (!c.address.setAddress(host))
        bad(path, QStringLiteral("server/listen has a bad address \"%1\"").arg(host));
    c.port = quint16(port);

    c.tlsCertificate = s.value("server/tls_certificate").toString();
    c.tlsKey = s.value("server/tls_key").toString();
    // This has to come before the loopback test, because useTls() is already true when just one of
    // the two is set.
    if (c.tlsCertificate.isEmpty() != c.tlsKey.isEmpty())
        bad(path, QStringLiteral("TLS needs both server/tls_certificate and server/tls_key"));
    if (!c.useTls() && !c.address.isLoopback())
        bad(path, QStringLiteral("without TLS the server listens on loopback only (127.0.0.1 or ::1)"));
    c.workers = int(positive(s, "server/workers", c.workers, path));
    c.accountWorkers = int(positive(s, "server/account_workers", c.accountWorkers, path));

    c.conninfo = s.value("database/conninfo").toString();
    if (c.conninfo.trimmed().isEmpty())
        bad(path, QStringLiteral("database/conninfo is missing"));

    c.smtp.host = s.value("smtp/host").toString();
    c.smtp.port = quint16(positive(s, "smtp/port", c.smtp.port, path));
    c.smtp.user = s.value("smtp/user").toString();
    c.smtp.password = s.value("smtp/password").toString();
    c.smtp.startTls = s.value("smtp/starttls", true).toBool();
    // The limit of one day is applied in seconds, before the multiplication: 100000 becomes 86400,
    // and 86400000 ms still fits an int. The fallback is divided by 1000 because the struct holds
    // milliseconds.
    c.smtp.totalTimeoutMs = int(std::min<qint64>(positive(s, "smtp/timeout_secs", c.smtp.totalTimeoutMs / 1000, path),
                                                  24 * 3600) * 1000);
    // The shorter timeout may not outlast the total: with timeout_secs = 5 it comes down to 5000
    // ms at most, and it is never raised.
    c.smtp.timeoutMs = std::min(c.smtp.timeoutMs, c.smtp.totalTimeoutMs);
    c.mailFrom = s.value("smtp/from").toString();
    c.resetLink = s.value("smtp/reset_link").toString();

    c.maxFrameBytes = positive(s, "limits/frame_bytes", c.maxFrameBytes, path);
    c.maxDocumentBytes = positive(s, "limits/document_bytes", c.maxDocumentBytes, path);
    c.maxListensPerConnection = int(positive(s, "limits/listens_per_connection", c.maxListensPerConnection, path));
    c.maxListensPerAccount = int(positive(s, "limits/listens_per_account", c.maxListensPerAccount, path));
    c.maxConnections = int(positive(s, "limits/connections", c.maxConnections, path));
    c.maxConnectionsPerAddress = int(positive(s, "limits/connections_per_address", c.maxConnectionsPerAddress, path));
    c.signInSecs = int(positive(s, "limits/sign_in_secs", c.signInSecs, path));
    c.maxPendingBytes = positive(s, "limits/pending_bytes", c.maxPendingBytes, path);
    c.maxPendingBytesTotal = positive(s, "limits/pending_bytes_total", c.maxPendingBytesTotal, path);
    c.maxUnsentBytes = positive(s, "limits/unsent_bytes", c.maxUnsentBytes, path);
    // Read apart from the other limits because positive() refuses 0, which is a valid choice here.
    if (s.contains("limits/cache_bytes")) {
        bool ok = false;
        c.cacheBytes = s.value("limits/cache_bytes").toString().toLongLong(&ok);
        if (!ok || c.cacheBytes < 0)
            bad(path, QStringLiteral("limits/cache_bytes must be a whole number (0 turns the cache off)"));
    }
    c.sessionLifetimeSecs = positive(s, "sessions/lifetime_secs", c.sessionLifetimeSecs, path);
    c.sessionCheckSecs = int(positive(s, "sessions/check_secs", c.sessionCheckSecs, path));
    c.changeRetentionSecs = int(positive(s, "changes/retention_secs", c.changeRetentionSecs, path));
    c.pruneEverySecs = int(positive(s, "changes/prune_every_secs", c.pruneEverySecs, path));
    c.signInsPerClient = int(positive(s, "accounts/sign_ins_per_client", c.signInsPerClient, path));
    c.signUpsPerClient = int(positive(s, "accounts/sign_ups_per_client", c.signUpsPerClient, path));
    c.resetsPerClient = int(positive(s, "accounts/resets_per_client", c.resetsPerClient, path));
    c.resetsPerConnection = int(positive(s, "accounts/resets_per_connection", c.resetsPerConnection, path));
    c.resetsPerAddress = int(positive(s, "accounts/resets_per_address", c.resetsPerAddress, path));
    return c;
}

} // namespace corvane::server
