#pragma once

#include <QLocalServer>
#include <QObject>

namespace corvane {

// One Corvane window per data folder. The first start listens on a local
// socket named after the folder (only its user may connect); a later start
// finds it, asks it to bring its window forward, hands over the corvane:
// address it was started with (a password reset link), and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    // True when another Corvane already runs on this folder (it was asked to
    // come forward, and given `url` when there is one).
    bool forwardToRunning(const QString &url = QString());
    // The corvane: address among a start's arguments (the desktop passes the
    // opened link as one), or "".
    static QString corvaneUrlIn(const QStringList &arguments);
    // Start answering later starts.
    void listen();

signals:
    void raiseRequested();
    // A later start was opened with this corvane: address.
    void urlReceived(const QString &url);

private:
    QString m_name;
    QLocalServer m_server;
};

} // namespace corvane
