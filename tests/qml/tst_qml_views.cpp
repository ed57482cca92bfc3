// The view tests: every tst_*.qml in this folder, run by Qt Quick Test. Each
// file gets its own engine, and with it a fresh machine: a PlatformFixture
// (real embedded store and local accounts in a temporary folder, cheap password
// hashing, the clock standing at 2026-12-15 09:00 local time, recording
// launcher and clipboard), the app shell installed on that engine, and the
// context property `TestPlatform` (test_platform.h; README.md beside this file).
#include "corvane_app.h"
#include "support/platform_fixture.h"
#include "test_platform.h"

#include <QFont>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QtQuickTest>

#include <memory>
#include <vector>

using namespace corvane;
using namespace corvane::test;

class ViewTestSetup : public QObject {
    Q_OBJECT
public:
    ViewTestSetup() { QStandardPaths::setTestModeEnabled(true); }

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QGuiApplication::setFont(QFont(QStringLiteral("Roboto"), 10));
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The fixture outlives the engine (and so the shell and every view
        // that calls into it): all of them go in cleanupTestCase().
        m_fixtures.push_back(std::make_unique<PlatformFixture>());
        PlatformFixture *fixture = m_fixtures.back().get();
        CorvaneApp::install(engine, fixture->services());
        auto *helper = new TestPlatform(fixture, engine, engine);
        engine->rootContext()->setContextProperty(QStringLiteral("TestPlatform"), helper);
    }

    void cleanupTestCase() { m_fixtures.clear(); }

private:
    std::vector<std::unique_ptr<PlatformFixture>> m_fixtures;
};

QUICK_TEST_MAIN_WITH_SETUP(qml_views, ViewTestSetup)

#include "tst_qml_views.moc"
