#pragma once

#include "platform/registry/platform.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class AppState;
class AppTheme;
class FollowUpReminders;
class NoteCollection;
class WeeklyReviews;
class PeopleDirectory;
class RecordsPlace;
class ChurchSession;

// The app shell: made once per engine, it owns the app preferences, the app
// session and the theme, and holds the platform services that were handed in.
// Views reach it as the QML singleton CorvaneApp; controllers through from().
class CorvaneApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(corvane::AppState *appState READ appState CONSTANT)
    Q_MOC_INCLUDE("services/app_state.h")
    Q_PROPERTY(corvane::ChurchSession *session READ session CONSTANT)
    Q_MOC_INCLUDE("records/church_session.h")
    Q_PROPERTY(corvane::AppTheme *theme READ theme CONSTANT)
    Q_PROPERTY(corvane::PeopleDirectory *people READ people CONSTANT)
    Q_MOC_INCLUDE("services/people_directory.h")
    // Where the church's records live, and whether that place is reachable.
    Q_PROPERTY(corvane::RecordsPlace *place READ place CONSTANT)
    Q_MOC_INCLUDE("services/records_place.h")
    // Where file dialogs start: the folder of the file last chosen in one
    // (kept on this machine), else the user's Documents folder, else home.
    Q_PROPERTY(QUrl fileFolder READ fileFolder NOTIFY fileFolderChanged)
public:
    // The entry point: makes the app shell for this engine with these
    // services. Load rootUrl() next.
    static CorvaneApp *install(QQmlEngine *engine, const PlatformServices &services);
    static QUrl rootUrl();
    // The shell of the engine that made `qmlObject`, or null.
    static CorvaneApp *from(const QObject *qmlObject);
    static CorvaneApp *fromEngine(const QQmlEngine *engine);
    // QML singleton factory.
    static CorvaneApp *create(QQmlEngine *engine, QJSEngine *);

    const PlatformServices &services() const { return m_services; }
    QString title() const { return QStringLiteral("Corvane"); }
    AppState *appState() const { return m_appState; }
    // The signed-in user, the active church and the role there.
    ChurchSession *session() const { return m_session; }
    AppTheme *theme() const { return m_theme; }
    // The active church's people, read live while a church is set.
    PeopleDirectory *people() const { return m_people; }
    RecordsPlace *place() const { return m_place; }
    // The signed-in user's follow-ups and log entries, read live once for
    // the whole app; the one writer of each.
    NoteCollection *followUps() const { return m_followUps; }
    NoteCollection *logEntries() const { return m_logEntries; }
    // The signed-in user's weekly reviews, likewise.
    WeeklyReviews *weeklyReviews() const { return m_weeklyReviews; }
    // The daily reminder of follow-ups that are due; the host starts it on
    // the session bus.
    FollowUpReminders *reminders() const { return m_reminders; }

    // Finishes the writes still under way (the app preferences' saves). The
    // host calls it after the event loop ends and before the views go, so a
    // choice made just before quitting is kept. Runs the event loop for at
    // most `bound`; false when something was still running then.
    bool finishPendingWrites(std::chrono::milliseconds bound);
    QCoro::Task<void> flush();

    // A short notice at the foot of the window (4 s unless said otherwise).
    // The notice belongs to the shell: it stays its time whatever screen
    // raised it, also when that screen closes at once.
    Q_INVOKABLE void notify(const QString &text, int ms = 4000);
    // A notice with one action beside its text ("Open the reset mail"),
    // shown long enough to be reached. `action` runs when its button is
    // pressed; the next notice replaces it.
    void notifyWithAction(const QString &text, const QString &actionText, std::function<void()> action,
                          int ms = NoticeWithActionMs);
    // The button of the notice shown now.
    Q_INVOKABLE void runNoticeAction();
    static constexpr int NoticeWithActionMs = 10000;
    QUrl fileFolder() const;
    // A file a screen suggests ("people-directory.pdf" in Documents), moved
    // into fileFolder with its name.
    Q_INVOKABLE QUrl inFileFolder(const QUrl &suggested) const;
    // A file chosen in a dialog: the next dialog starts in its folder.
    Q_INVOKABLE void rememberFileFolder(const QUrl &chosen);
    static const QString FileFolderKey;

    // Closes every screen above the root.
    Q_INVOKABLE void popToRoot() { emit popToRootRequested(); }
    // Opens a screen on top (a QML Component or a URL relative to the module,
    // e.g. "screens/people/PeopleScreen.qml"), or closes the top one.
    Q_INVOKABLE void push(const QVariant &page, const QVariantMap &properties = {})
    {
        emit pushRequested(page, properties);
    }
    Q_INVOKABLE void pop() { emit popRequested(); }
    // Closes every screen above home and opens the area of the home card
    // with this title ("Follow Ups"), as a tap on that card does.
    Q_INVOKABLE void openArea(const QString &title)
    {
        popToRoot();
        emit openAreaRequested(title);
    }

    // An address handed to the app from outside (the desktop's corvane:
    // scheme, through the host). corvane://reset-password?token=… keeps the
    // reset code for the sign-in screen, which opens its reset step filled in.
    // False for anything else.
    Q_INVOKABLE bool openUrl(const QString &url);
    // The reset code waiting for the sign-in screen, taken once.
    QString takePendingResetCode();
    bool hasPendingResetCode() const { return !m_pendingResetCode.isEmpty(); }
    // The reset code of a corvane://reset-password link, or "" when the text
    // is no such link.
    static QString resetCodeFromUrl(const QString &url);

signals:
    // `actionText` is "" for a notice without a button.
    void noticeRequested(const QString &text, int ms, const QString &actionText);
    void popToRootRequested();
    void pushRequested(const QVariant &page, const QVariantMap &properties);
    void popRequested();
    void openAreaRequested(const QString &title);
    // Something outside the window (a click on a desktop notification) wants
    // it in front.
    void raiseRequested();
    void resetCodeReceived();
    void fileFolderChanged();

private:
    CorvaneApp(const PlatformServices &services, QObject *parent);
    PlatformServices m_services;
    AppState *m_appState;
    ChurchSession *m_session;
    AppTheme *m_theme;
    QString m_pendingResetCode;
    std::function<void()> m_noticeAction;
    PeopleDirectory *m_people;
    RecordsPlace *m_place;
    NoteCollection *m_followUps;
    NoteCollection *m_logEntries;
    WeeklyReviews *m_weeklyReviews;
    FollowUpReminders *m_reminders;
};

// The notice a flow ends with, raised when the flow ends, however it ends:
// also when it stops early because its screen closed while it waited (home
// takes the place of Settings as soon as a church is created). A flow makes
// one before its first wait, sets the text once the outcome is known, and
// the notice goes out as the flow's frame goes. The shell it holds outlives
// every screen, so nothing of the screen is touched after it closed.
class FlowNotice {
public:
    explicit FlowNotice(CorvaneApp *app) : m_app(app) {}
    ~FlowNotice()
    {
        if (m_app && !m_text.isEmpty())
            m_app->notify(m_text);
    }
    FlowNotice(const FlowNotice &) = delete;
    FlowNotice &operator=(const FlowNotice &) = delete;

    void set(const QString &text) { m_text = text; }
    void clear() { m_text.clear(); }

private:
    QPointer<CorvaneApp> m_app;
    QString m_text;
};

} // namespace corvane
