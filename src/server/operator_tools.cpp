/*
 * Carries out one operator command against the database and address in the server's config, and
 * turns the outcome into printed lines and an exit code. run() checks the name and argument count,
 * opens a connection and passes it to the function for that command; an Error thrown on the way
 * becomes a line on err and exit code 1. health() opens its own connection instead, so a database
 * that is down ends up as a line of its report. Its last check, knock(), runs a nested QEventLoop,
 * so a Qt application object must exist by then.
 */
#include "server/operator_tools.h"

#include "platform/store/value.h"
#include "server/pg.h"
#include "server/pg_store.h"
#include "server/server_accounts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebSocket>

#include <sodium.h>

namespace corvane::server::ops {

namespace {

AccountsConfig accountsConfig(const ServerConfig &config)
{
    AccountsConfig a{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
    a.sessionLifetimeSecs = config.sessionLifetimeSecs;
    a.smtp = config.smtp;
    // An empty mailFrom keeps the sender AccountsConfig starts with instead of blanking it.
    if (!config.mailFrom.isEmpty())
        a.mailFrom = config.mailFrom;
    a.resetLink = config.resetLink;
    a.resetsPerAddressPerHour = config.resetsPerAddress;
    return a;
}

// The address to knock on: a server listening on every address answers on loopback.
QUrl serverUrl(const ServerConfig &config)
{
    // A wildcard is good for listening but names no host to connect to. The dual-stack Any becomes
    // the IPv4 loopback, AnyIPv6 the IPv6 one; a specific address is used as it is.
    QHostAddress host = config.address;
    if (host == QHostAddress::AnyIPv4 || host == QHostAddress::Any)
        host = QHostAddress::LocalHost;
    else if (host == QHostAddress::AnyIPv6)
        host = QHostAddress::LocalHostIPv6;
    QUrl url;
    url.setScheme(config.useTls() ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(host.toString());
    url.setPort(config.port);
    return url;
}

// Opens a WebSocket and closes it again: the server's event loop is serving.
QString knock(const QUrl &url, int timeoutMs)
{
    // Declared before the loop, so destroyed after it: by then the handlers bound to the loop are
    // disconnected and cannot touch locals that are gone.
    QWebSocket socket;
    QEventLoop loop;
    // Stands unless the error handler replaces it: when the timer ends the loop, no handler has
    // set a reason.
    QString failure = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    bool connected = false;
    QObject::connect(&socket, &QWebSocket::connected, &loop, [&] {
        connected = true;
        loop.quit();
    });
    QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &loop, [&](QAbstractSocket::SocketError) {
        failure = socket.errorString();
        loop.quit();
    });
    // Only whether it answers is checked: nothing is sent, so the
    // certificate (often issued for a name, not this address) is not.
    QObject::connect(&socket, &QWebSocket::sslErrors, &socket, [&](const QList<QSslError> &) { socket.ignoreSslErrors(); });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.open(url);
    loop.exec();
    if (connected) {
        socket.close();
        return {};
    }
    socket.abort();
    return failure;
}

} // namespace

std::vector<Church> churches(PgConnection &db)
{
    // Members are the documents whose collection is the church's own path, 'churches/abc/members'
    // for id abc. The count is cast to text because the results are asked for in binary, where a
    // bigint would arrive as raw bytes that text() cannot read.
    const auto r = db.exec(
        "select c.id, c.data, (select count(*) from corvane_documents m where m.collection = 'churches/' || c.id || "
        "'/members')::text from corvane_documents c where c.collection = 'churches' order by c.id",
        {}, /*binary*/ true);
    std::vector<Church> out;
    for (int i = 0; i < r.rows(); ++i) {
        Church c;
        c.id = r.text(i, 0);
        // An Error while decoding one record costs only its name; the church is still listed with
        // its id and count.
        try {
            c.name = value::decode(r.bytes(i, 1)).value(QStringLiteral("name")).toString();
        } catch (const Error &) {
            c.name = QStringLiteral("(unreadable)");
        }
        c.members = r.text(i, 2).toInt();
        out.push_back(c);
    }
    return out;
}

// Looks the account up before ending anything, so an unknown address is an error and not a count
// of 0.
int revokeSessions(PgConnection &db, const ServerConfig &config, const QString &email)
{
    ServerAccounts accounts(db, accountsConfig(config));
    const auto uid = accounts.uidOf(email);
    if (!uid)
        throw Error::service(QStringLiteral("user-not-found"), QStringLiteral("There is no account for %1.").arg(email));
    return accounts.revokeSessions(*uid);
}

void sendPasswordReset(PgConnection &db, const ServerConfig &config, const QString &email)
{
    ServerAccounts accounts(db, accountsConfig(config));
    // The operator is told what a client is not: whether there is an account.
    if (!accounts.uidOf(email))
        throw Error::service(QStringLiteral("user-not-found"), QStringLiteral("There is no account for %1.").arg(email));
    accounts.sendPasswordReset(email);
}

// A failed check clears ok and adds its line, but does not end the report: an Error in a database
// step skips the rest of those steps, and the server is still tried.
Health health(const ServerConfig &config, int timeoutMs)
{
    Health h;
    bool ok = true;
    try {
        auto db = PgConnection::open(config.conninfo);
        db->exec("select 1");
        h.lines.append(QStringLiteral("database: ok"));
        const bool documents = PgStore::isMigrated(*db);
        // to_regclass gives null for a missing table where naming it in a query would fail. Only
        // the table's presence is checked here; isMigrated() compares a version.
        const bool accounts =
            db->exec("select to_regclass('account_sessions') is not null").text(0, 0) == QLatin1String("t");
        if (documents && accounts) {
            h.lines.append(QStringLiteral("schema: ok"));
        } else {
            ok = false;
            h.lines.append(QStringLiteral("schema: not current (the server migrates it when it starts)"));
        }
    } catch (const Error &e) {
        ok = false;
        h.lines.append(QStringLiteral("database: %1").arg(e.message()));
    }
    const QUrl url = serverUrl(config);
    if (const QString why = knock(url, timeoutMs); why.isEmpty()) {
        h.lines.append(QStringLiteral("server: ok (%1)").arg(url.toString()));
    } else {
        ok = false;
        h.lines.append(QStringLiteral("server: not answering on %1: %2").arg(url.toString(), why));
    }
    h.ok = ok;
    return h;
}

bool isCommand(const QString &command)
{
    static const QStringList all{QStringLiteral("churches"), QStringLiteral("revoke-sessions"),
                                 QStringLiteral("reset-password"), QStringLiteral("health")};
    return all.contains(command);
}

int run(const ServerConfig &config, const QString &command, const QStringList &args, QTextStream &out,
        QTextStream &err)
{
    const bool needsEmail = command == QLatin1String("revoke-sessions") || command == QLatin1String("reset-password");
    if (!isCommand(command) || args.size() != (needsEmail ? 1 : 0)) {
        err << "usage: corvane-server CONFIG [churches | revoke-sessions EMAIL | reset-password EMAIL | health]\n";
        return 2;
    }
    // Handled before the shared connection is opened: a refused connection there would end the
    // command with no word on the server.
    if (command == QLatin1String("health")) {
        const Health h = health(config);
        for (const QString &line : h.lines)
            out << line << "\n";
        return h.ok ? 0 : 1;
    }
    try {
        auto db = PgConnection::open(config.conninfo);
        if (command == QLatin1String("churches")) {
            // The whole list is read before the first line is printed, so a failed query leaves no
            // partial list on out.
            const auto all = churches(*db);
            for (const Church &c : all)
                out << c.id << "\t" << c.members << "\t" << c.name << "\n";
            out << all.size() << (all.size() == 1 ? " church\n" : " churches\n");
        } else if (command == QLatin1String("revoke-sessions")) {
            const int n = revokeSessions(*db, config, args.at(0));
            out << "ended " << n << (n == 1 ? " session" : " sessions") << " of " << args.at(0) << "\n";
        } else {
            // Only reset-password gets this far. A name added to isCommand() needs a branch above,
            // or it lands here, where args.at(0) needs the one argument that needsEmail demands.
            sendPasswordReset(*db, config, args.at(0));
            out << "sent a password reset mail to " << args.at(0) << "\n";
        }
    } catch (const Error &e) {
        err << "corvane-server: " << command << ": " << e.message() << "\n";
        return 1;
    }
    return 0;
}

} // namespace corvane::server::ops
