// corvane-server <config file>
#include "server/pg.h"
#include "server/server_config.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-server"));
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: corvane-server <config file>\n";
        return 2;
    }
    try {
        const auto config = corvane::server::ServerConfig::load(args.at(1));
        auto db = corvane::server::PgConnection::open(config.conninfo);
        db->exec("select 1");
        err << "corvane-server: database reachable\n";
    } catch (const std::exception &e) {
        err << "corvane-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
