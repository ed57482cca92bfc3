/*
 * Checks a server address as a person typed it, reduces it to scheme, host and port, and turns
 * such a URL back into a short name.
 */
#include "platform/registry/store_location.h"

#include "platform/error.h"

#include <QHostAddress>

namespace corvane {

namespace {

Error badAddress(const QString &text) { return Error::service(codes::InvalidArgument, text); }

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // QHostAddress parses only literal addresses and looks nothing up, so any name other than
    // localhost gives a null address and counts as remote.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QUrl StoreLocation::parseServerAddress(const QString &typed)
{
    QString text = typed.trimmed();
    if (text.isEmpty())
        throw badAddress(QStringLiteral("Please enter the team server's address (wss://host:port)."));
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("wss://"));
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("wss") && scheme != QLatin1String("ws"))
        throw badAddress(QStringLiteral("A team server's address starts with wss://."));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()
        || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        throw badAddress(QStringLiteral("That is not a server address. Enter it as wss://host:port."));
    if (scheme == QLatin1String("ws") && !isLoopback(url.host()))
        throw badAddress(
            QStringLiteral("Plain ws:// is only for a server on this computer. Use wss:// for a team server."));
    QUrl clean;
    clean.setScheme(scheme);
    clean.setHost(url.host());
    clean.setPort(url.port());
    return clean;
}

QString StoreLocation::displayName(const QUrl &url)
{
    // An IPv6 host needs brackets to keep its colons apart from the port's: ::1 with port 8443
    // gives "[::1]:8443".
    const QString host = url.host().contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(url.host()) : url.host();
    return url.port() >= 0 ? QStringLiteral("%1:%2").arg(host).arg(url.port()) : host;
}

} // namespace corvane
