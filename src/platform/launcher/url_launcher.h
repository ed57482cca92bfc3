#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

namespace corvane {

// Opens addresses outside the app: https, tel: and mailto:.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual QCoro::Task<bool> canLaunch(QUrl url) = 0;
    // True when the address was handed to the system.
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

// The system clipboard.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual QCoro::Task<void> setText(QString text) = 0;
};

} // namespace corvane
