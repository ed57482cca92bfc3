#include "server_harness.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

namespace corvane::test {

std::unique_ptr<server::Server> startServer(const QString &conninfo,
                                            const std::function<void(server::ServerConfig &)> &tweak)
{
    server::ServerConfig config;
    config.address = QHostAddress::LocalHost;
    config.port = 0;
    config.conninfo = conninfo;
    config.workers = 3;
    // Every test client comes from 127.0.0.1 and many sign up: the limits per
    // client address are for the tests that set them.
    config.signInsPerClient = config.signUpsPerClient = config.resetsPerClient = 100000;
    if (tweak)
        tweak(config);
    auto s = std::make_unique<server::Server>(config);
    s->start();
    return s;
}

std::shared_ptr<remote::RemoteConnection> connectTo(const QString &url)
{
    auto c = std::make_shared<remote::RemoteConnection>(QUrl(url));
    c->open();
    if (!spinUntil([&] { return c->isConnected(); }, 10000))
        QTest::qFail("the client did not connect", __FILE__, __LINE__);
    return c;
}

QString signUp(remote::RemoteConnection &connection, const QString &email, const QString &password)
{
    try {
        const QCborValue r = await(connection.call(QStringLiteral("auth.signUp"),
                                                   QCborMap{{QStringLiteral("email"), email},
                                                            {QStringLiteral("password"), password}}));
        return r.toMap().value(QStringLiteral("uid")).toString();
    } catch (const std::exception &e) {
        QTest::qFail(qPrintable(QStringLiteral("sign-up failed: %1").arg(QString::fromUtf8(e.what()))), __FILE__,
                     __LINE__);
        return {};
    }
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    if (!m_configPath.isEmpty())
        QFile::remove(m_configPath);
}

bool ServerProcess::start(const QString &configText)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/corvane-server-XXXXXX.ini"));
    config.setAutoRemove(false);
    if (!config.open())
        return false;
    config.write(configText.toUtf8());
    config.close();
    m_configPath = config.fileName();
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/server/corvane-server");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, {m_configPath});
    const QRegularExpression listening(QStringLiteral("listening on (ws\\S+)"));
    const bool ok = spinUntil(
        [&] {
            m_output += QString::fromLocal8Bit(m_process.readAll());
            const auto m = listening.match(m_output);
            if (m.hasMatch())
                m_url = m.captured(1);
            return !m_url.isEmpty() || m_process.state() == QProcess::NotRunning;
        },
        30000);
    m_output += QString::fromLocal8Bit(m_process.readAll());
    return ok && !m_url.isEmpty();
}

} // namespace corvane::test
