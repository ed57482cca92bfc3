#pragma once

#include "platform/registry/platform.h"
#include "records/followup_record.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace corvane {

class AppState;
class DesktopNotifier;
class ChurchSession;
class NoteCollection;

namespace reminders {

// The follow-ups a reminder is about: not completed and due today or before,
// the longest overdue first, then by name.
QList<followups::FollowUp> dueFollowUps(const QList<followups::FollowUp> &all, const QDate &today);

// What the notification says. Summary: "1 follow-up due today", "2 overdue
// follow-ups", "3 follow-ups due today or overdue". Body: the first three
// names, "Ann Lee, Bo Chen, Cy Diaz and 2 more".
struct Message {
    QString summary;
    QString body;
};
Message messageFor(const QList<followups::FollowUp> &due, const QDate &today);

} // namespace reminders

// The daily reminder of follow-ups that are due: one desktop notification
// when the app starts (once someone is signed in with a church) and one on
// each new day while it runs, unless the user turned reminders off. Clicking
// it asks for the Follow Ups screen. Without a notification service the
// reminder is skipped and logged, and nothing else changes.
class FollowUpReminders : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Shown, NothingDue, Skipped };
    Q_ENUM(Outcome)

    FollowUpReminders(const PlatformServices &services, ChurchSession *scope, AppState *appState,
                      NoteCollection *followUps, QObject *parent = nullptr);
    ~FollowUpReminders() override;

    // Starts reminding through the notification service on `bus` (the
    // session bus in the app): at once, when a church is chosen, and on each
    // new day.
    void start(const QDBusConnection &bus);
    // How often the calendar day is looked at (a minute).
    void setCheckInterval(std::chrono::milliseconds interval) { m_dayTimer.setInterval(interval); }

    // Reminds now when today's reminder for the signed-in user is still to
    // come (a new day, another user) and reminders are on.
    void checkDay();

signals:
    // A check has ended: the notification was shown, nothing was due, or it
    // could not be shown.
    void checked(corvane::FollowUpReminders::Outcome outcome);
    // The user clicked the reminder.
    void openRequested();

private:
    bool remindersOn() const;
    QCoro::Task<void> remind(QString uid, QDate today);
    void onScopeChanged();
    void onSwitched();

    PlatformServices m_services;
    QPointer<ChurchSession> m_scope;
    QPointer<AppState> m_appState;
    QPointer<NoteCollection> m_followUps;
    DesktopNotifier *m_notifier = nullptr;
    QTimer m_dayTimer;
    bool m_running = false;
    // The day and the user of the last reminder (or of the check that found
    // nothing to remind of).
    QDate m_lastDay;
    QString m_lastUid;
};

} // namespace corvane
