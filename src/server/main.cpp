// corvane-server CONFIG: the team server (see server_config.h for the file).
// corvane-server CONFIG COMMAND [ARG]: an operator's tool (see operator_tools.h).
#include "platform/heap.h"
#include "server/operator_tools.h"
#include "server/server.h"
#include "server/server_config.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    // Qt's own event loop goes over a thousand sockets in less time than
    // GLib's, which rebuilds and checks its whole list on every turn.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-server"));
    QTextStream err(stderr);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.at(1).startsWith(u'-')
        || (args.size() > 2 && !corvane::server::ops::isCommand(args.at(2)))) {
        err << "usage: corvane-server CONFIG\n"
               "       corvane-server CONFIG churches | revoke-sessions EMAIL | reset-password EMAIL | health\n";
        return 2;
    }
    corvane::server::ServerConfig config;
    try {
        config = corvane::server::ServerConfig::load(args.at(1));
    } catch (const std::exception &e) {
        err << "corvane-server: " << e.what() << "\n";
        return 1;
    }
    if (args.size() > 2)
        return corvane::server::ops::run(config, args.at(2), args.mid(3), out, err);

    // Every client's answers are encoded here, megabytes at a time.
    corvane::heap::keepFreedMemoryForReuse();
    std::unique_ptr<corvane::server::Server> server;
    try {
        server = std::make_unique<corvane::server::Server>(config);
        server->start();
    } catch (const std::exception &e) {
        err << "corvane-server: " << e.what() << "\n";
        return 1;
    }
    // Tests and scripts wait for this line.
    out << "corvane-server listening on " << server->url() << "\n" << Qt::flush;
    return app.exec();
}
