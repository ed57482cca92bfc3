#pragma once

#include <QLocalServer>
#include <QObject>

namespace corvane {

// One Corvane window per data folder. The first start listens on a local
// socket named after the folder; a later start finds it, asks it to bring its
// window forward, and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataDir, QObject *parent = nullptr);
    // True when another Corvane already runs on this folder (it was asked to
    // come forward).
    bool forwardToRunning();
    // Start answering later starts.
    void listen();

signals:
    void raiseRequested();

private:
    QString m_name;
    QLocalServer m_server;
};

} // namespace corvane
