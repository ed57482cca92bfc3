// corvane-server <config file>: the team server (see server_config.h for the file).
#include "server/server.h"
#include "server/server_config.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-server"));
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2 || args.at(1).startsWith(u'-')) {
        err << "usage: corvane-server <config file>\n";
        return 2;
    }
    std::unique_ptr<corvane::server::Server> server;
    try {
        server = std::make_unique<corvane::server::Server>(corvane::server::ServerConfig::load(args.at(1)));
        server->start();
    } catch (const std::exception &e) {
        err << "corvane-server: " << e.what() << "\n";
        return 1;
    }
    // Tests and scripts wait for this line.
    QTextStream(stdout) << "corvane-server listening on " << server->url() << "\n" << Qt::flush;
    return app.exec();
}
