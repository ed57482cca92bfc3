#include "platform/launcher/desktop_url_launcher.h"

#include "platform/error.h"

#include <QCoro/QCoroProcess>

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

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

namespace {

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Whether the desktop names a handler for a kind of content (a scheme's
// "x-scheme-handler/tel", a file's "message/rfc822"). Yes when it cannot be
// asked: then the launch's own result decides.
QCoro::Task<bool> desktopHandles(QString mimeType)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        co_return true;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    auto finished = qCoro(query).waitForFinished(std::chrono::seconds(3));
    const bool done = co_await finished;
    if (!done || query.exitStatus() != QProcess::NormalExit)
        co_return true;
    co_return !query.readAllStandardOutput().trimmed().isEmpty();
}
#endif

} // namespace

QCoro::Task<bool> DesktopUrlLauncher::canLaunch(QUrl url)
{
    if (!isLaunchableUrl(url))
        co_return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Many Linux desktops have no phone or mail app. When the desktop can be
    // asked, ask it whether anything handles the scheme.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("tel") && scheme != QLatin1String("mailto"))
        co_return true;
    auto handled = desktopHandles(QStringLiteral("x-scheme-handler/") + scheme);
    co_return co_await handled;
#else
    co_return true;
#endif
}

QCoro::Task<bool> DesktopUrlLauncher::launch(QUrl url)
{
    if (!isLaunchableUrl(url))
        co_return false;
    co_return QDesktopServices::openUrl(url);
}

QCoro::Task<bool> DesktopUrlLauncher::canOpenFile(QString path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        co_return false;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A desktop without a mail program has nothing for a saved mail.
    auto handled = desktopHandles(QMimeDatabase().mimeTypeForFile(path).name());
    co_return co_await handled;
#else
    co_return true;
#endif
}

QCoro::Task<bool> DesktopUrlLauncher::openFile(QString path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        co_return false;
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
