/*
 * Builds the app shell for one QML engine and serves as the meeting point between views, records
 * and platform services. install() creates the shell and stores it as a property on the engine;
 * from(), fromEngine() and the QML factory create() all find it again there, so install() has to
 * run before any QML loads. Notices, navigation and reset links leave the shell as signals, with
 * at most one notice action and one reset code held until they are taken. At shutdown
 * finishPendingWrites() runs a nested event loop around flush().
 */
#include "corvane_app.h"

#include "records/church_session.h"
#include "services/app_state.h"
#include "app_theme.h"
#include "common/text.h"
#include "records/note_collection.h"
#include "records/weekly_reviews.h"
#include "records/followup_record.h"
#include "records/log_entry_record.h"
#include "services/followup_reminders.h"
#include "services/people_directory.h"
#include "services/records_place.h"
#include "platform/launcher/url_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPointer>

#include <memory>
#include <utility>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QEventLoop>
#include <QQmlEngine>
#include <QUrl>
#include <QUrlQuery>
#include <QTimer>

namespace corvane {

namespace {
constexpr auto EngineProperty = "_corvaneApp";

// The views draw text in Roboto and icons from the "Material Icons" font (its
// ligatures: "check", "people", ...). Both come from Debian packages and are
// normally known to fontconfig; when a family is missing (a bare container,
// the offscreen platform) its file is added from the package's folder.
void ensureFonts()
{
    static bool done = false;
    if (done || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    // Set only once a QGuiApplication exists, so a call that comes too early does not use up the
    // single run.
    done = true;
    struct Family {
        QString name;
        QStringList files;
    };
    const Family families[] = {
        {QStringLiteral("Material Icons"),
         {QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf")}},
        {QStringLiteral("Roboto"),
         {QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"),
          QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf"),
          QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf"),
          QStringLiteral("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Italic.ttf")}},
    };
    for (const Family &family : families) {
        if (QFontDatabase::hasFamily(family.name))
            continue;
        for (const QString &file : family.files)
            if (QFile::exists(file))
                QFontDatabase::addApplicationFont(file);
    }
}
} // namespace

CorvaneApp::CorvaneApp(const PlatformServices &services, QObject *parent)
    : QObject(parent), m_services(services)
{
    // The order matters: each object is handed the pointers made above it. The theme needs the app
    // state, the people and notes need the session, and the reminders need the session, the app
    // state and the follow-ups.
    m_appState = new AppState(m_services, this);
    m_session = new ChurchSession(m_services, this);
    m_theme = new AppTheme(m_appState, this);
    m_people = new PeopleDirectory(m_services, m_session, this);
    m_followUps = new NoteCollection(followups::followUpKind(), m_services, m_session, this);
    m_logEntries = new NoteCollection(shepherding::logEntryKind(), m_services, m_session, this);
    m_weeklyReviews = new WeeklyReviews(m_services, m_session, this);
    m_place = new RecordsPlace(m_services.location, this);
    // A write the team server refused: named, with what was written to copy.
    if (m_services.location)
        connect(m_services.location, &StoreLocation::writeRefused, this, [this](const QString &notice, const QString &written) {
            // The text is captured by value, since the button may be pressed long after the
            // signal's arguments are gone.
            notifyWithAction(notice, QStringLiteral("Copy"), [this, written] {
                if (m_services.clipboard)
                    QCoro::connect(m_services.clipboard->setText(written), this, [] {});
            });
        });
    m_reminders = new FollowUpReminders(m_services, m_session, m_appState, m_followUps, this);
    // A click on the reminder brings the window forward with Follow Ups open,
    // while someone with a church is still signed in.
    connect(m_reminders, &FollowUpReminders::openRequested, this, [this] {
        if (!m_session->hasChurch())
            return;
        emit raiseRequested();
        openArea(QStringLiteral("Follow Ups"));
    });
}

const QString CorvaneApp::FileFolderKey = QStringLiteral("file_dialog_folder_v1");

QUrl CorvaneApp::fileFolder() const
{
    // The stored folder is checked on every call, because it may have been deleted or unmounted
    // since it was saved; then Documents and home stand in.
    const std::optional<QString> last = m_services.prefs ? m_services.prefs->getString(FileFolderKey) : std::nullopt;
    if (last && !last->isEmpty() && QFileInfo(*last).isDir())
        return QUrl::fromLocalFile(*last);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(!documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath());
}

QUrl CorvaneApp::inFileFolder(const QUrl &suggested) const
{
    // Only the last part of the path is kept: /home/ann/Documents/people.pdf with /media/usb as
    // the file folder gives /media/usb/people.pdf.
    const QString name = QFileInfo(suggested.toLocalFile()).fileName();
    return QUrl::fromLocalFile(QDir(fileFolder().toLocalFile()).filePath(name));
}

void CorvaneApp::rememberFileFolder(const QUrl &chosen)
{
    // Empty for a URL that is not a local file, which is then ignored.
    const QString path = chosen.toLocalFile();
    if (path.isEmpty() || !m_services.prefs)
        return;
    const QFileInfo info(path);
    // A chosen folder is kept itself, a file gives its parent: /a/b.pdf gives /a, also when b.pdf
    // is yet to be written.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    // With nothing stored yet the comparison is false, so a first choice is saved and signalled.
    if (folder == m_services.prefs->getString(FileFolderKey))
        return;
    // A failed save keeps the folder for this session only.
    m_services.prefs->setString(FileFolderKey, folder);
    emit fileFolderChanged();
}

void CorvaneApp::notify(const QString &text, int ms)
{
    // Drops the action of the notice being replaced, so that its button press cannot run under
    // this text.
    m_noticeAction = nullptr;
    emit noticeRequested(text, ms, QString());
}

void CorvaneApp::notifyWithAction(const QString &text, const QString &actionText, std::function<void()> action,
                                  int ms)
{
    // Stored before the signal, so the action is in place as soon as a view shows the button.
    m_noticeAction = std::move(action);
    emit noticeRequested(text, ms, actionText);
}

// Runs an action at most once: it is moved out of the member, so a second press finds none and
// does nothing.
void CorvaneApp::runNoticeAction()
{
    // Taken first: the action may raise the next notice.
    if (std::function<void()> action = std::exchange(m_noticeAction, nullptr))
        action();
}

CorvaneApp *CorvaneApp::install(QQmlEngine *engine, const PlatformServices &services)
{
    ensureFonts();
    auto *app = new CorvaneApp(services, engine);
    // The engine deletes the shell as its QObject parent. C++ ownership keeps the QML side from
    // deleting it as well, also when create() returns it as a singleton.
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    // Stored as a plain QObject pointer, the type fromEngine() asks the property for; it casts
    // back from there.
    engine->setProperty(EngineProperty, QVariant::fromValue(static_cast<QObject *>(app)));
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    return app;
}

QCoro::Task<void> CorvaneApp::flush()
{
    auto prefs = m_appState->flush();
    co_await prefs;
}

namespace {
// The parameters are taken by value so that they live in the coroutine's frame. When the bound
// passed first, the loop is gone, the QPointer is null and only the shared flag is set.
QCoro::Task<void> finishThenQuit(QCoro::Task<void> work, std::shared_ptr<bool> done, QPointer<QEventLoop> loop)
{
    co_await work;
    *done = true;
    if (loop)
        loop->quit();
}
} // namespace

bool CorvaneApp::finishPendingWrites(std::chrono::milliseconds bound)
{
    if (!m_appState->hasPendingWrites())
        return true;
    QEventLoop loop;
    auto done = std::make_shared<bool>(false);
    // The task outlives this call when the bound is reached first; it holds
    // what it needs.
    finishThenQuit(flush(), done, &loop);
    // The task starts running at once, so a flush with nothing to wait for has finished by here.
    // Its quit() came before exec() and would not end a loop entered now, so the loop is skipped.
    if (!*done) {
        // With the loop as its context, the timer cannot fire after the loop is destroyed.
        QTimer::singleShot(bound, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return *done;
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
    // An object that no QML engine made has no engine, and fromEngine() turns that into null.
    return fromEngine(qmlEngine(qmlObject));
}

QString CorvaneApp::resetCodeFromUrl(const QString &text)
{
    const QUrl url(trimText(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("corvane"), Qt::CaseInsensitive) != 0
        || url.host().compare(QLatin1String("reset-password"), Qt::CaseInsensitive) != 0)
        return {};
    const QUrlQuery query(url);
    // "token" wins; "code" is read only when "token" is missing or blank. Both are percent-decoded
    // first, so the checks below see the real characters.
    QString code = trimText(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded));
    if (code.isEmpty())
        code = trimText(query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded));
    // Reset codes are short printable text; anything else is not one of ours.
    if (code.size() > 256)
        return {};
    // Leaves "!" to "~": a space inside the code, a control character or a non-ASCII letter
    // refuses the whole code.
    for (const QChar c : code)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return {};
    return code;
}

bool CorvaneApp::openUrl(const QString &url)
{
    const QString code = resetCodeFromUrl(url);
    if (code.isEmpty())
        return false;
    // Kept before the signal goes out, so a receiver can take it at once. A later link replaces a
    // code still waiting.
    m_pendingResetCode = code;
    // The reset step lives on the sign-in screen: while someone is signed in
    // the code waits there until they log out.
    if (m_services.identity && m_services.identity->currentUser())
        notify(QStringLiteral("Log out to use the password reset link."));
    emit resetCodeReceived();
    return true;
}

QString CorvaneApp::takePendingResetCode()
{
    // Leaves the member empty, so a second call returns "".
    return std::exchange(m_pendingResetCode, QString());
}

CorvaneApp *CorvaneApp::create(QQmlEngine *engine, QJSEngine *)
{
    // Hands QML the shell that install() made instead of creating a second one.
    CorvaneApp *app = fromEngine(engine);
    Q_ASSERT_X(app, "CorvaneApp", "CorvaneApp::install() must run before the QML loads");
    return app;
}

} // namespace corvane
