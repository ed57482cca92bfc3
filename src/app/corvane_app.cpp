#include "corvane_app.h"

#include "app_scope.h"
#include "app_state.h"
#include "app_theme.h"

#include <QQmlEngine>

namespace corvane {

namespace {
constexpr auto EngineProperty = "_corvaneApp";
}

CorvaneApp::CorvaneApp(const PlatformServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
    m_appState = new AppState(m_services, this);
    m_scope = new ScopeNotifier(this);
    m_theme = new AppTheme(m_appState, this);
}

CorvaneApp *CorvaneApp::install(QQmlEngine *engine, const PlatformServices &services)
{
    auto *app = new CorvaneApp(services, engine);
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    engine->setProperty(EngineProperty, QVariant::fromValue(static_cast<QObject *>(app)));
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    return app;
}

QUrl CorvaneApp::rootUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Corvane/Main.qml")); }

CorvaneApp *CorvaneApp::fromEngine(const QQmlEngine *engine)
{
    if (!engine)
        return nullptr;
    return qobject_cast<CorvaneApp *>(engine->property(EngineProperty).value<QObject *>());
}

CorvaneApp *CorvaneApp::from(const QObject *qmlObject)
{
    return fromEngine(qmlEngine(qmlObject));
}

CorvaneApp *CorvaneApp::create(QQmlEngine *engine, QJSEngine *)
{
    CorvaneApp *app = fromEngine(engine);
    Q_ASSERT_X(app, "CorvaneApp", "CorvaneApp::install() must run before the QML loads");
    return app;
}

} // namespace corvane
