// Stellwick: opens the main window, builds the platform services the app
// calls, and runs App. Its one optional argument is a corvane: address (the
// desktop passes a password reset link opened from the mail).
#include "main_window.h"
#include "single_instance.h"

#include "corvane_app.h"
#include "platform/registry/app_platform.h"
#include "services/followup_reminders.h"
#include "platform/registry/platform.h"
#include "platform/store/store_backups.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTimer>
#include <cstdio>

using namespace corvane;

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication::setApplicationName(QStringLiteral("Corvane"));
    QGuiApplication::setOrganizationName(QStringLiteral("Corvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvane"));
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication::setFont(QFont(QStringLiteral("Roboto"), 10));

    DeploymentConfig config;
    // The data folder may be moved (tests, screenshots, a second profile).
    if (const QString dir = qEnvironmentVariable("CORVANE_DATA_DIR"); !dir.isEmpty()) {
        config.dataDir = dir;
        config.prefsDir = dir + QStringLiteral("/prefs");
    }
    const QString dataDir = config.resolvedDataDir();
    QDir().mkpath(dataDir);

    // A corvane:// address (a password reset link) the desktop started us with.
    const QString startUrl = SingleInstance::corvaneUrlIn(app.arguments().mid(1));
    SingleInstance instance(dataDir);
    if (instance.forwardToRunning(startUrl)) {
        std::fprintf(stderr, "Corvane is already open; its window was brought forward.\n");
        return 0;
    }

    // The records live on this computer unless a team server was chosen on
    // the sign-in screen.
    std::unique_ptr<AppPlatform> platform;
    try {
        platform = AppPlatform::open(config);
    } catch (const Error &e) {
        std::fprintf(stderr, "Corvane cannot start: %s\n", qPrintable(e.displayText()));
        return 1;
    }
    instance.listen();

    // A copy of the store each day, the last seven kept in the data folder;
    // the first check waits until the window is up and the screens have read
    // what they need.
    // Only while the records are on this computer: a team server's operator
    // backs up its database.
    std::unique_ptr<DailyBackup> daily;
    const auto scheduleDaily = [&] {
        daily.reset();
        if (StoreBackups *backups = platform->services().backups; backups && platform->serverUrl().isEmpty()) {
            daily = std::make_unique<DailyBackup>(backups, DailyBackup::folderIn(dataDir), platform->services().clock);
            QTimer::singleShot(std::chrono::seconds(10), daily.get(), [d = daily.get()] { d->start(); });
        }
    };
    scheduleDaily();
    QObject::connect(platform.get(), &StoreLocation::placeChanged, &app, scheduleDaily);

    MainWindow window;
    const auto raiseWindow = [&window] {
        window.showNormal();
        window.raise();
        window.requestActivate();
    };
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, raiseWindow);
    QObject::connect(window.engine(), &QQmlEngine::quit, &app, &QGuiApplication::quit);

    CorvaneApp *shell = CorvaneApp::install(window.engine(), platform->services());
    QObject::connect(shell, &CorvaneApp::raiseRequested, &window, raiseWindow);
    QObject::connect(&instance, &SingleInstance::urlReceived, shell, &CorvaneApp::openUrl);
    if (!startUrl.isEmpty())
        shell->openUrl(startUrl);
    window.setSource(CorvaneApp::rootUrl());
    if (window.status() == QQuickView::Error) {
        for (const auto &e : window.errors())
            std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
        return 1;
    }
    window.placeOnScreen();
    // Screenshots of other window sizes (e.g. CORVANE_WINDOW_SIZE=360x800):
    // that size, at the screen's corner, below the usual minimum.
    if (const QStringList size = qEnvironmentVariable("CORVANE_WINDOW_SIZE").split(QLatin1Char('x'));
        size.size() == 2 && size[0].toInt() > 0 && size[1].toInt() > 0)
        window.useSize(QSize(size[0].toInt(), size[1].toInt()));
    // For the start-up benchmark: report the first frame and leave.
    if (qEnvironmentVariableIsSet("CORVANE_EXIT_AFTER_FIRST_FRAME")) {
        QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [&] {
            std::printf("first_frame_ms: %lld\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
            QTimer::singleShot(0, &app, &QGuiApplication::quit);
        }, Qt::SingleShotConnection);
    }
    window.show();
    // Follow-ups due today or overdue: a desktop notification now (once a
    // church is chosen) and each new day.
    shell->reminders()->start(QDBusConnection::sessionBus());
    const int rc = app.exec();
    // A choice made just before quitting is still being saved: finish it,
    // but never hold the exit for long.
    using namespace std::chrono_literals;
    if (!shell->finishPendingWrites(3s))
        std::fprintf(stderr, "Corvane: some settings were still being saved at exit.\n");
    // The views go before the services they call.
    window.setSource(QUrl());
    return rc;
}
