#include "platform/launcher/desktop_url_launcher.h"

#include "platform/error.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace corvane {

bool isLaunchableUrl(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        return !url.host().isEmpty();
    if (scheme == QLatin1String("tel") || scheme == QLatin1String("mailto"))
        return !url.path().trimmed().isEmpty();
    return false;
}

QCoro::Task<bool> DesktopUrlLauncher::canLaunch(QUrl url)
{
    co_return isLaunchableUrl(url);
}

QCoro::Task<bool> DesktopUrlLauncher::launch(QUrl url)
{
    if (!isLaunchableUrl(url))
        co_return false;
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<void> SystemClipboard::setText(QString text)
{
    // Only a GUI application has a clipboard; asking without one would crash.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw Error::service(QLatin1String(codes::Unavailable), QStringLiteral("The clipboard is not available"));
    QGuiApplication::clipboard()->setText(text);
    co_return;
}

} // namespace corvane
