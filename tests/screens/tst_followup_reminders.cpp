// The follow-up reminder on a real D-Bus session bus: a dbus-daemon started
// here, a small notification service on it that records what it is sent, and
// the app shell on a real store. What the notification says, once a day,
// the click that opens Follow Ups (and clicks that must not), the switch in
// the app preferences, and a bus with no notification service.
#include "pastoral_fixture.h"

#include "services/app_state.h"
#include "common/dates.h"
#include "records/followup_record.h"
#include "services/followup_reminders.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/prctl.h>

using namespace corvane;
using namespace corvane::test;
using followups::FollowUp;

namespace {

const QDate Today(2026, 12, 15); // the fixture's clock

// A private session bus: dbus-daemon on a socket in a temporary folder. It
// ends with the fixture, or with this process if the test dies.
class SessionBus {
public:
    SessionBus()
    {
        const QString config = m_dir.filePath("bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~SessionBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
    }
    QString address() const { return m_address; }
    QString error() { return m_daemon.errorString() + " " + m_daemon.readAllStandardError(); }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// A connection of its own to the bus, closed with it.
struct Connection {
    explicit Connection(const QString &address, const QString &name)
        : name(name), bus(QDBusConnection::connectToBus(address, name))
    {
    }
    ~Connection() { QDBusConnection::disconnectFromBus(name); }
    QString name;
    QDBusConnection bus;
};

// What a notification service was asked to show.
struct Shown {
    QString appName;
    uint replacesId = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
};

// org.freedesktop.Notifications, as small as a test needs: it records each
// notification, answers with an id, and sends the signals a desktop sends.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    NotificationService(const QString &address, const QString &name) : m_conn(address, name) {}
    // The name is given back at once: the next test may find no service.
    ~NotificationService() override { m_conn.bus.unregisterService(QStringLiteral("org.freedesktop.Notifications")); }

    bool registerOn()
    {
        return m_conn.bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
               && m_conn.bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    QList<Shown> shown;
    QList<uint> closed;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        const uint id = replacesId ? replacesId : ++m_lastId;
        shown.append({appName, replacesId, summary, body, actions, hints, id});
        return id;
    }
    void CloseNotification(uint id)
    {
        closed.append(id);
        emit NotificationClosed(id, 3);
    }
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = specVersion = QStringLiteral("1.2");
        return QStringLiteral("test");
    }

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    Connection m_conn;
    uint m_lastId = 100;
};

// A follow-up due `days` from today.
void addFollowUp(PastoralHarness &h, const QString &id, const QString &name, int days, bool completed = false)
{
    FollowUp f;
    f.docId = f.id = id;
    f.name = name;
    f.note = QStringLiteral("call");
    f.dueDate = dates::startOfDayMicros(Today.addDays(days));
    f.createdAt = f.updatedAt = h.f.clock().nowMicros();
    f.completed = completed;
    h.write(followups::followUpsOf(h.uid).doc(id), f.toStore());
}

QList<FollowUp> followUpsOf(const QList<std::tuple<QString, int, bool>> &rows)
{
    QList<FollowUp> out;
    for (const auto &[name, days, done] : rows) {
        FollowUp f;
        f.name = name;
        f.dueDate = dates::startOfDayMicros(Today.addDays(days));
        f.completed = done;
        f.computeKeys();
        out.append(f);
    }
    return out;
}

using Rows = QList<std::tuple<QString, int, bool>>;

} // namespace

class TestFollowUpReminders : public QObject {
    Q_OBJECT

    std::unique_ptr<SessionBus> m_bus;
    int m_connections = 0;
    QString next(const char *what) { return QStringLiteral("%1-%2").arg(what).arg(++m_connections); }

    // The app's reminders started on the test bus, with a church chosen.
    std::unique_ptr<Connection> startOnBus(PastoralHarness &h)
    {
        auto app = std::make_unique<Connection>(m_bus->address(), next("app"));
        h.app->reminders()->start(app->bus);
        return app;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_bus = std::make_unique<SessionBus>();
        QVERIFY2(m_bus->address().startsWith("unix:"), qPrintable("dbus-daemon did not start: " + m_bus->error()));
    }
    void cleanupTestCase() { m_bus.reset(); }

    // What the notification says: which follow-ups count, their order, the
    // summary's three forms, the first three names and the rest counted.
    void message_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("one due today") << Rows{{"Ann Lee", 0, false}} << "1 follow-up due today" << "Ann Lee";
        QTest::newRow("overdue, oldest first")
            << Rows{{"Bo Chen", -1, false}, {"Ann Lee", -30, false}} << "2 overdue follow-ups" << "Ann Lee, Bo Chen";
        QTest::newRow("done and later ones left out, the rest counted")
            << Rows{{"Eve", 0, false}, {"Dan", -1, false}, {"Cy", -5, true}, {"Fay", 1, false},
                    {"Al", -2, false}, {"bea", 0, false}, {"Gus", 0, false}}
            << "5 follow-ups due today or overdue" << "Al, Dan, bea and 2 more";
        QTest::newRow("long and blank names")
            << Rows{{QString(60, 'x'), -1, false}, {"  ", 0, false}} << "2 follow-ups due today or overdue"
            << QString(39, 'x') + "…, (no name)";
    }
    void message()
    {
        QFETCH(Rows, rows);
        const QList<FollowUp> due = reminders::dueFollowUps(followUpsOf(rows), Today);
        const reminders::Message m = reminders::messageFor(due, Today);
        QTEST(m.summary, "summary");
        QTEST(m.body, "body");
    }
    void nothingDue()
    {
        QVERIFY(reminders::dueFollowUps(followUpsOf(Rows{{"Fay", 1, false}, {"Cy", -3, true}}), Today).isEmpty());
    }

    // Shown once a church is chosen, not again that day, and again (in
    // place of the first) on the next day with that day's count.
    void remindsOnceADay()
    {
        NotificationService service(m_bus->address(), next("service"));
        QVERIFY(service.registerOn());
        PastoralHarness h;
        addFollowUp(h, "f1", "Ann Lee", 0);
        addFollowUp(h, "f2", "Bo Chen", -2);
        addFollowUp(h, "f3", "Cy Diaz", 2);
        addFollowUp(h, "f4", "Dee Fox", -1, true);
        h.app->session()->setUser(h.uid); // signed in, no church yet
        QSignalSpy checks(h.app->reminders(), &FollowUpReminders::checked);
        h.app->reminders()->setCheckInterval(20ms);
        auto app = startOnBus(h);
        spin(200);
        QCOMPARE(checks.count(), 0);
        QVERIFY(service.shown.isEmpty());

        h.app->session()->setChurch(h.uid, PastoralHarness::Church);
        QTRY_COMPARE(service.shown.size(), 1);
        const Shown first = service.shown.first();
        QCOMPARE(first.appName, QStringLiteral("Corvane"));
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.summary, QStringLiteral("2 follow-ups due today or overdue"));
        QCOMPARE(first.body, QStringLiteral("Bo Chen, Ann Lee"));
        QCOMPARE(first.actions.value(0), QStringLiteral("default"));
        QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("corvane"));
        QTRY_COMPARE(checks.count(), 1);
        QCOMPARE(checks.first().first().value<FollowUpReminders::Outcome>(), FollowUpReminders::Outcome::Shown);

        // The day timer runs every 20 ms here: still the same day, nothing.
        spin(200);
        QCOMPARE(service.shown.size(), 1);

        addFollowUp(h, "f1", "Ann Lee", 0, true); // done yesterday
        h.f.clock().advanceMillis(24 * 3600 * 1000);
        QTRY_COMPARE(service.shown.size(), 2);
        QCOMPARE(service.shown[1].replacesId, first.id);
        QCOMPARE(service.shown[1].summary, QStringLiteral("1 overdue follow-up"));
        QCOMPARE(service.shown[1].body, QStringLiteral("Bo Chen"));
        spin(200);
        QCOMPARE(service.shown.size(), 2);
        QVERIFY(h.notices->isEmpty());

        // Signed out: the notification naming the user's people goes.
        h.app->session()->clear();
        QTRY_COMPARE(service.closed, QList<uint>{first.id});
    }

    // Nothing due: a check, no notification.
    void nothingDueShowsNothing()
    {
        NotificationService service(m_bus->address(), next("service"));
        QVERIFY(service.registerOn());
        PastoralHarness h;
        addFollowUp(h, "f1", "Ann Lee", 3);
        addFollowUp(h, "f2", "Bo Chen", -3, true);
        QSignalSpy checks(h.app->reminders(), &FollowUpReminders::checked);
        auto app = startOnBus(h);
        QTRY_COMPARE(checks.count(), 1);
        QCOMPARE(checks.first().first().value<FollowUpReminders::Outcome>(), FollowUpReminders::Outcome::NothingDue);
        QVERIFY(service.shown.isEmpty());
    }

    // Names are text: escaped for a service that reads markup, as they are
    // for one that does not.
    void namesAreNeverMarkup_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("markup") << true << "Tom &amp; Jerry &lt;b&gt;";
        QTest::newRow("plain") << false << "Tom & Jerry <b>";
    }
    void namesAreNeverMarkup()
    {
        QFETCH(bool, markup);
        NotificationService service(m_bus->address(), next("service"));
        if (markup)
            service.capabilities << QStringLiteral("body-markup");
        QVERIFY(service.registerOn());
        PastoralHarness h;
        addFollowUp(h, "f1", "Tom & Jerry <b>", 0);
        auto app = startOnBus(h);
        QTRY_COMPARE(service.shown.size(), 1);
        QTEST(service.shown.first().body, "body");
    }

    // A click on the reminder (its default action) raises the window and
    // opens Follow Ups; a click on another notification, another action, or
    // a signal from someone who is not the notification service does not.
    void clickOpensFollowUps()
    {
        NotificationService service(m_bus->address(), next("service"));
        QVERIFY(service.registerOn());
        PastoralHarness h;
        addFollowUp(h, "f1", "Ann Lee", 0);
        QSignalSpy raised(h.app, &CorvaneApp::raiseRequested);
        QSignalSpy opened(h.app, &CorvaneApp::openAreaRequested);
        auto app = startOnBus(h);
        QTRY_COMPARE(service.shown.size(), 1);
        const uint id = service.shown.first().id;

        Connection stranger(m_bus->address(), next("stranger"));
        QVERIFY(stranger.bus.send(QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                             "org.freedesktop.Notifications", "ActionInvoked")
                                  << id << QStringLiteral("default")));
        emit service.ActionInvoked(id + 1, QStringLiteral("default"));
        emit service.ActionInvoked(id, QStringLiteral("snooze"));
        emit service.ActionInvoked(id, QStringLiteral("default"));
        QTRY_COMPARE(raised.count(), 1);
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().toString(), QStringLiteral("Follow Ups"));
        spin(200);
        QCOMPARE(raised.count(), 1);

        // Once closed, a late click on it opens nothing.
        emit service.NotificationClosed(id, 2);
        emit service.ActionInvoked(id, QStringLiteral("default"));
        spin(200);
        QCOMPARE(raised.count(), 1);
    }

    // The switch: off shows nothing and is kept in the preferences for the
    // next start; turned on it reminds at once; turned off it takes the
    // shown notification away.
    void switchTurnsItOff()
    {
        NotificationService service(m_bus->address(), next("service"));
        QVERIFY(service.registerOn());
        PastoralHarness h;
        addFollowUp(h, "f1", "Ann Lee", 0);
        AppState *state = h.app->appState();
        QVERIFY(state->followUpReminders());
        state->setFollowUpReminders(false);
        QVERIFY(h.app->finishPendingWrites(5s));
        QCOMPARE(h.f.services().prefs->getBool("followup_reminders_v1"), std::optional<bool>(false));
        {
            QQmlEngine engine;
            QVERIFY(!CorvaneApp::install(&engine, h.f.services())->appState()->followUpReminders());
        }

        QSignalSpy checks(h.app->reminders(), &FollowUpReminders::checked);
        auto app = startOnBus(h);
        spin(300);
        QCOMPARE(checks.count(), 0);
        QVERIFY(service.shown.isEmpty());

        state->setFollowUpReminders(true);
        QTRY_COMPARE(service.shown.size(), 1);
        state->setFollowUpReminders(false);
        QTRY_COMPARE(service.closed, QList<uint>{service.shown.first().id});
        QVERIFY(h.app->finishPendingWrites(5s));
        QCOMPARE(h.f.services().prefs->getBool("followup_reminders_v1"), std::optional<bool>(false));
    }

    // No notification service on the bus, or no bus at all: the reminder is
    // skipped and logged, and the app goes on as before.
    void noServiceIsSkippedAndLogged_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<QString>("why");
        QTest::newRow("bus without the service") << true << "org.freedesktop.DBus.Error.ServiceUnknown";
        QTest::newRow("no bus") << false << "no session bus";
    }
    void noServiceIsSkippedAndLogged()
    {
        QFETCH(bool, bus);
        QFETCH(QString, why);
        PastoralHarness h;
        addFollowUp(h, "f1", "Ann Lee", -1);
        QSignalSpy checks(h.app->reminders(), &FollowUpReminders::checked);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Follow-up reminder skipped: " + QRegularExpression::escape(why)));
        Connection conn(bus ? m_bus->address() : "unix:path=" + h.f.folder() + "/no-bus", next("app"));
        QCOMPARE(conn.bus.isConnected(), bus);
        h.app->reminders()->start(conn.bus);
        QTRY_COMPARE(checks.count(), 1);
        QCOMPARE(checks.first().first().value<FollowUpReminders::Outcome>(), FollowUpReminders::Outcome::Skipped);
        QVERIFY(h.notices->isEmpty());
        // The day's reminder is over: not tried again every minute.
        h.app->reminders()->checkDay();
        spin(200);
        QCOMPARE(checks.count(), 1);
    }
};

QTEST_MAIN(TestFollowUpReminders)
#include "tst_followup_reminders.moc"
