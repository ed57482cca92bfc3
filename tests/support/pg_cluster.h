#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace corvane::test {

// A throwaway PostgreSQL cluster for tests: initdb and pg_ctl in a temporary
// folder, reachable only through a unix socket in that folder (no TCP at all).
// Run as root, the cluster runs as the `postgres` user, which owns the folder.
// The cluster stops when this object goes, and also when the test program
// dies without running destructors (a watcher process notices the end of the
// program and stops it).
//
//   PgCluster pg;
//   QVERIFY2(pg.start(), qPrintable(pg.failure()));
//   auto db = PgConnection::open(pg.conninfo());
class PgCluster {
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // Commits are synced to disk as a production server does (for benchmarks);
    // by default a test cluster skips that. Before start().
    void setDurable(bool durable) { m_durable = durable; }
    // Creates and starts the cluster; false (see failure()) when it cannot.
    bool start();
    void stop();
    // Stops the running cluster (as an administrator would: connections are
    // told and closed) and starts it again on the same folder and socket.
    bool restart();
    // Stops the running cluster the same way and leaves it down until
    // resume() starts it again on the same folder and socket.
    bool pause();
    bool resume();
    bool isRunning() const { return m_running; }
    QString failure() const { return m_failure; }

    // A connection string for a database of the cluster ("postgres" exists
    // from the start).
    QString conninfo(const QString &database = QStringLiteral("postgres")) const;
    // Creates a database; false (see failure()) when that fails.
    bool createDatabase(const QString &name);

    QString folder() const { return m_dir.path(); }
    // The server's own log, for failure messages.
    QString log() const;

private:
    bool run(const QString &program, const QStringList &args, int timeoutMs = 60000);

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_options; // what the server was started with
    bool m_asPostgres = false;
    bool m_running = false;
    bool m_durable = false;
    QString m_failure;
    std::unique_ptr<QProcess> m_watcher;
};

} // namespace corvane::test
