// scripts/corvane-server-setup, as an operator (or the package) runs it, and
// the server on what it made: the server's database role is no superuser and
// owns its own schema only; run as root, the database runs as `postgres`, the
// server as the system user `corvane` (which the script makes when it is
// missing, as the package does), and only that user may open the socket.
#include "server_harness.h"
#include "support/test_support.h"

#include "platform/wire/wire.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

bool asRoot() { return geteuid() == 0; }

// Runs a program to its end: its exit code (-1: it did not end) and output.
int run(const QStringList &command, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    const bool ended = p.waitForFinished(180000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString postgresBin()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    return versions.isEmpty() ? QString() : QStringLiteral("/usr/lib/postgresql/%1/bin").arg(versions.last());
}

} // namespace

class TestServerSetup : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder;
    QStringList m_asDb; // runs a command as the cluster's owner

    // psql as the cluster's superuser on the database "corvane", each
    // statement on its own.
    int psql(const QStringList &statements, QString *output)
    {
        QStringList command = m_asDb + QStringList{postgresBin() + "/psql", "-h", m_folder + "/run", "-U", "postgres",
                                                   "-d", "corvane", "-qAt", "-v", "ON_ERROR_STOP=1"};
        for (const QString &sql : statements)
            command << "-c" << sql;
        return run(command, output);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The database's and the server's users pass through to their folders.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeGroup | QFile::ExeOther
                                                | QFile::ReadGroup | QFile::ReadOther);
        m_folder = m_dir.filePath("srv");
        if (asRoot())
            m_asDb = QStringList{"runuser", "-u", "postgres", "--"};
    }

    void theServerRunsOnARoleThatOwnsOnlyItsSchema()
    {
        const QString script = QStringLiteral(CORVANE_SOURCE_DIR "/scripts/corvane-server-setup");
        QString out;
        const auto stopCluster = qScopeGuard([&] {
            run(m_asDb + QStringList{postgresBin() + "/pg_ctl", "-D", m_folder + "/pg", "-m", "fast", "stop"});
        });
        QCOMPARE(run({"bash", script, m_folder, "127.0.0.1:0"}, &out), 0);
        // Run again, it finds everything in place.
        QCOMPARE(run({"bash", script, m_folder, "127.0.0.1:0"}, &out), 0);

        const QString config = m_folder + "/corvane-server.ini";
        QVERIFY(QFile::exists(config));
        if (asRoot()) {
            const passwd *user = getpwnam("corvane");
            QVERIFY2(user, "the system user corvane was not made");
            QVERIFY(user->pw_uid != 0);
            // Readable by the server's user, changeable by root only.
            QCOMPARE(QFileInfo(config).ownerId(), 0u);
            QCOMPARE(QFileInfo(config).groupId(), uint(user->pw_gid));
            QCOMPARE(QFile::permissions(config) & (QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
        }

        // The server, as its own user, migrates and serves on that database.
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        ServerProcess server;
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (asRoot()) {
            uid = getpwnam("corvane")->pw_uid;
            gid = getpwnam("corvane")->pw_gid;
        }
        QVERIFY2(server.start(QString::fromUtf8(file.readAll()),
                              [uid, gid] {
                                  if (geteuid() == 0) {
                                      setgroups(0, nullptr);
                                      if (setgid(gid) != 0 || setuid(uid) != 0)
                                          _exit(127);
                                  }
                              }),
                 qPrintable(server.output()));
        RawWebSocket client(server.url());
        QVERIFY(client.waitOpen());
        client.request(1, "auth.signUp", QCborMap{{"email", "setup@example.org"}, {"password", "correct horse battery"}});
        const auto answer = client.answer(1, 30000);
        QVERIFY(answer);
        const QString who = answer->value("result").toMap().value("uid").toString();
        QVERIFY2(!who.isEmpty(), qPrintable(QCborValue(*answer).toDiagnosticNotation()));
        client.sendFrame(wire::encodeRequest(
            2, "store.commit", wire::encodeWriteArgs({{WriteOp::Kind::Set, doc({"users", who}), {{"name", "Ruth"}}}})));
        QVERIFY(client.answer(2));
        QVERIFY2(!client.answer(2)->contains(QStringLiteral("error")), qPrintable(QCborValue(*client.answer(2)).toDiagnosticNotation()));

        // Its role: no superuser, no databases or roles of its own.
        QCOMPARE(psql({"select rolsuper, rolcreatedb, rolcreaterole from pg_roles where rolname = 'corvane'"}, &out), 0);
        QCOMPARE(out.trimmed(), QStringLiteral("f|f|f"));
        // Its tables are in its schema, and it owns nothing elsewhere (but
        // their out-of-line parts, which PostgreSQL keeps apart).
        QCOMPARE(psql({"select count(*) > 0 from pg_tables where schemaname = 'corvane' and tableowner = 'corvane'"}, &out), 0);
        QCOMPARE(out.trimmed(), QStringLiteral("t"));
        QCOMPARE(psql({"select count(*) from pg_class c join pg_roles r on r.oid = c.relowner "
                       "join pg_namespace n on n.oid = c.relnamespace "
                       "where r.rolname = 'corvane' and n.nspname not in ('corvane', 'pg_toast')"},
                      &out),
                 0);
        QCOMPARE(out.trimmed(), QStringLiteral("0"));
        // Nor may it make anything elsewhere.
        QVERIFY(psql({"set role corvane", "create table public.elsewhere (a int)"}, &out) != 0);
        QVERIFY2(out.contains("permission denied"), qPrintable(out));
        QVERIFY(psql({"set role corvane", "create database another"}, &out) != 0);
        QVERIFY2(out.contains("permission denied"), qPrintable(out));

        if (asRoot()) {
            // Only the server's user (and postgres) may open the socket: root
            // by its own name gets nowhere.
            QVERIFY(run({postgresBin() + "/psql", "-h", m_folder + "/run", "-U", "corvane", "-d", "corvane", "-c",
                         "select 1"},
                        &out)
                    != 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestServerSetup)
#include "tst_server_setup.moc"
