#pragma once

#include "platform/launcher/url_launcher.h"

namespace corvane {

// True for the addresses the app hands outside: http and https with a host,
// tel: and mailto: with something to dial or write to.
bool isLaunchableUrl(const QUrl &url);

// Opens addresses with the desktop's handlers (QDesktopServices). Only the
// addresses isLaunchableUrl() accepts are handed over.
class DesktopUrlLauncher final : public UrlLauncher {
public:
    QCoro::Task<bool> canLaunch(QUrl url) override;
    QCoro::Task<bool> launch(QUrl url) override;
    QCoro::Task<bool> canOpenFile(QString path) override;
    QCoro::Task<bool> openFile(QString path) override;
};

// The clipboard of the running QGuiApplication.
class SystemClipboard final : public Clipboard {
public:
    QCoro::Task<void> setText(QString text) override;
};

} // namespace corvane
