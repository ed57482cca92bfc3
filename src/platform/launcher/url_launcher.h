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

    // A file or folder that the app wrote itself on this computer (a saved
    // mail, the folder that holds it), opened with the desktop's program for
    // it. Addresses from elsewhere never go this way: launch() takes no
    // file: address.
    virtual QCoro::Task<bool> canOpenFile(QString path) = 0;
    virtual QCoro::Task<bool> openFile(QString path) = 0;
};

// The system clipboard.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual QCoro::Task<void> setText(QString text) = 0;
};

} // namespace corvane
