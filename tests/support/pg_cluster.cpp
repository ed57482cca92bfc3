/*
 * Runs a private PostgreSQL server in a temporary folder by calling its command line programs one
 * after another. start() finds the programs, creates the data folder and leaves the launch itself
 * to resume(), which also brings the server back after pause(). The choice of program folder, the
 * server options and the user to run as are settled in start() and reused by the later calls, so
 * start() has to come first. A failing step leaves its text in m_failure and returns false. A
 * shell process started last cleans up once its input closes, whether through stop() or the end of
 * the program.
 */
#include "support/pg_cluster.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace corvane::test {

namespace {
// The newest installed server's programs (Debian keeps them out of PATH).
QString serverBinaries()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    // Digit runs compare as numbers, so the order is 16, 15, 9.6; plain text order would put 9.6
    // first.
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString &a, const QString &b) { return numeric.compare(a, b) > 0; });
    for (const QString &v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        // A version folder without an executable initdb is passed over, and the next older one is
        // tried.
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

// Wraps a text in single quotes for sh. A quote inside closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
QString shellQuote(const QString &s)
{
    QString out = s;
    out.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + out + u'\'';
}
} // namespace

PgCluster::PgCluster() : m_dir(QDir::tempPath() + QStringLiteral("/corvane-pg-XXXXXX")) {}

// The server has to be down before m_dir, which is destroyed after this body, removes the folder
// under it.
PgCluster::~PgCluster() { stop(); }

QString PgCluster::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("server.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool PgCluster::run(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QString exe = m_bin + u'/' + program;
    QStringList argv = args;
    // The prepends run back to front and give: runuser -u postgres -- <bin>/<program> <args>.
    if (m_asPostgres) {
        argv.prepend(exe);
        argv.prepend(QStringLiteral("--"));
        argv.prepend(QStringLiteral("postgres"));
        argv.prepend(QStringLiteral("-u"));
        exe = QStringLiteral("runuser");
    }
    p.start(exe, argv);
    const bool finished = p.waitForFinished(timeoutMs);
    const QString output = QString::fromLocal8Bit(p.readAll());
    // waitForFinished() is false both for a timeout and for a program that could not start;
    // QProcess's own error text is reported then, and the program's output otherwise.
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_failure = QStringLiteral("%1 failed: %2").arg(program, finished ? output : p.errorString());
        if (!finished)
            p.kill();
        return false;
    }
    return true;
}

bool PgCluster::start()
{
    if (m_running)
        return true;
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    m_bin = serverBinaries();
    if (m_bin.isEmpty()) {
        m_failure = QStringLiteral("PostgreSQL's initdb is not installed (Debian package postgresql)");
        return false;
    }
    const QString dir = m_dir.path();
    m_asPostgres = geteuid() == 0;
    if (m_asPostgres) {
        // PostgreSQL refuses to run as root: the folder becomes the postgres user's.
        QProcess chown;
        // Started directly because run() would already switch to the postgres user here, who may
        // not take over a folder owned by root.
        chown.start(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), dir});
        if (!chown.waitForFinished() || chown.exitCode() != 0) {
            m_failure = QStringLiteral("cannot hand %1 to the postgres user").arg(dir);
            return false;
        }
    }
    const QString data = dir + QStringLiteral("/data");
    // The superuser is named corvane, as conninfo() and createDatabase() expect, and trust lets it
    // connect without a password.
    if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("corvane"),
                                        QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                                        QStringLiteral("UTF8"), QStringLiteral("--locale=C"),
                                        QStringLiteral("--no-sync")}))
        return false;

    // Only the socket in our folder; light on memory and disk, since nothing
    // here must survive a crash.
    QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories=%1 "
                                     "-c shared_buffers=16MB -c max_connections=100")
                          .arg(shellQuote(dir));
    if (!m_durable)
        options += QStringLiteral(" -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
    // Kept because pg_ctl start needs the options again after a pause(); without them the server
    // would not put its socket in this folder.
    m_options = options;
    if (!resume())
        return false;

    // Stops the cluster and removes its folder when this program ends in any
    // way: the watcher waits for its stdin (our pipe) to close, which happens
    // at our exit at the latest.
    QString stopCommand = shellQuote(m_bin + QStringLiteral("/pg_ctl")) + QStringLiteral(" -D ")
                          + shellQuote(data) + QStringLiteral(" -m immediate -w stop >/dev/null 2>&1");
    // Only pg_ctl gets the runuser prefix. The rm appended below stays with the user running the
    // tests, and follows a semicolon so that the folder goes even when there was no server left to
    // stop.
    if (m_asPostgres)
        stopCommand = QStringLiteral("runuser -u postgres -- ") + stopCommand;
    stopCommand += QStringLiteral("; rm -rf ") + shellQuote(dir);
    m_watcher = std::make_unique<QProcess>();
    m_watcher->setStandardOutputFile(QProcess::nullDevice());
    m_watcher->setStandardErrorFile(QProcess::nullDevice());
    m_watcher->start(QStringLiteral("sh"),
                     {QStringLiteral("-c"), QStringLiteral("cat >/dev/null; ") + stopCommand});
    m_watcher->waitForStarted();
    return true;
}

bool PgCluster::restart()
{
    if (!m_running)
        return false;
    // pg_ctl keeps the options the cluster was started with.
    if (!run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.path() + QStringLiteral("/data"), QStringLiteral("-l"),
                                        m_dir.path() + QStringLiteral("/server.log"), QStringLiteral("-m"),
                                        QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
                                        QStringLiteral("60"), QStringLiteral("restart")})) {
        // The reason for a failed start is usually in the server's log rather than in what pg_ctl
        // prints.
        m_failure += u'\n' + log();
        return false;
    }
    return true;
}

bool PgCluster::pause()
{
    if (!m_running)
        return false;
    // Fast mode ends open sessions and rolls back their transactions instead of waiting for
    // clients to leave.
    if (!run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.path() + QStringLiteral("/data"), QStringLiteral("-m"),
                                        QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")})) {
        m_failure += u'\n' + log();
        return false;
    }
    // Cleared only after a successful stop, so that after a failed one stop() still tries to shut
    // the server down.
    m_running = false;
    return true;
}

bool PgCluster::resume()
{
    if (m_running)
        return true;
    const QString dir = m_dir.path();
    // Same folder and same options, so connection strings handed out before a pause() stay valid.
    // The -w makes pg_ctl return only when the server is ready or has failed.
    if (!run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dir + QStringLiteral("/data"), QStringLiteral("-l"),
                                        dir + QStringLiteral("/server.log"), QStringLiteral("-o"), m_options,
                                        QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                                        QStringLiteral("start")})) {
        m_failure += u'\n' + log();
        return false;
    }
    m_running = true;
    return true;
}

void PgCluster::stop()
{
    // A paused cluster skips this step but still goes through the watcher below. With the flag
    // cleared and the watcher reset, a second call, such as the destructor's, does nothing.
    if (m_running) {
        m_running = false;
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.path() + QStringLiteral("/data"),
                                       QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                                       QStringLiteral("stop")});
    }
    if (m_watcher) {
        // Closing its stdin lets the watcher run its (now idle) stop and end.
        m_watcher->closeWriteChannel();
        // The watcher's command ends by deleting the folder, so after stop() the data and the log
        // are gone and log() returns an empty string.
        if (!m_watcher->waitForFinished(30000))
            m_watcher->kill();
        m_watcher.reset();
    }
}

QString PgCluster::conninfo(const QString &database) const
{
    // libpq takes a host that begins with a slash as the folder of a unix socket, for example
    // host=/tmp/corvane-pg-Ab12Cd user=corvane dbname=postgres.
    return QStringLiteral("host=%1 user=corvane dbname=%2").arg(m_dir.path(), database);
}

bool PgCluster::createDatabase(const QString &name)
{
    const QString saved = m_failure;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // createdb is an ordinary client, so it needs no switch to the postgres user even under root.
    // It relies on m_bin from start() and on a running server; a name that already exists makes it
    // fail.
    p.start(m_bin + QStringLiteral("/createdb"),
            {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-U"), QStringLiteral("corvane"), name});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        m_failure = QStringLiteral("createdb %1 failed: %2").arg(name, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    m_failure = saved;
    return true;
}

} // namespace corvane::test
