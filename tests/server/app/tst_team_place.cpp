// Where the records live: the address a person types, the move between this
// computer and a team server from the sign-in screen's chooser, the choice and
// the sessions kept on the machine, and the app while the server is away — a
// real corvane-server on a real PostgreSQL, started by the test.
#include "team_app.h"

#include "screens/login/login_screen.h"
#include "screens/login/place_chooser.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/store_backup_panel.h"
#include "services/records_place.h"
#include "server/pg.h"
#include "server/server_accounts.h"
#include "support/smtp_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

int fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// A port on 127.0.0.1 where nothing listens.
quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QCoro::Task<void> signInTask(Identity *id, QString email)
{
    co_await id->signIn(std::move(email), TeamPassword);
}

QCoro::Task<void> backUpTask(StoreBackups *backups, QString path)
{
    co_await backups->backUp(std::move(path));
}

struct AuthSpy {
    QObject context;
    QList<std::optional<User>> seen;
    Subscription sub;
    explicit AuthSpy(Identity *id)
    {
        sub = id->onAuthStateChanged(&context, [this](const std::optional<User> &u) { seen.append(u); });
    }
};

} // namespace

class TestTeamPlace : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::Server> m_server;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = startServer(m_pg.conninfo("corvane"));
    }

    void serverAddresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("url");   // "" = refused
        QTest::addColumn<QString>("error"); // the start of the text shown

        const QString wsOnlyHere = "Plain ws:// is only for a server on this computer.";
        const QString notAnAddress = "That is not a server address.";
        QTest::newRow("wss with port") << "wss://church.example.org:8787" << "wss://church.example.org:8787" << "";
        QTest::newRow("no scheme: wss") << "church.example.org:8787" << "wss://church.example.org:8787" << "";
        QTest::newRow("spaces, case, slash") << "  WSS://Church.Example.org:8787/ " << "wss://church.example.org:8787"
                                             << "";
        QTest::newRow("wss without port") << "wss://church.example.org" << "wss://church.example.org" << "";
        QTest::newRow("ws on 127.0.0.1") << "ws://127.0.0.1:8787" << "ws://127.0.0.1:8787" << "";
        QTest::newRow("ws on localhost") << "ws://localhost:9000" << "ws://localhost:9000" << "";
        QTest::newRow("ws on ::1") << "ws://[::1]:9000" << "ws://[::1]:9000" << "";
        QTest::newRow("ws elsewhere") << "ws://church.example.org:8787" << "" << wsOnlyHere;
        QTest::newRow("ws on the LAN") << "ws://192.168.1.20:8787" << "" << wsOnlyHere;
        QTest::newRow("https") << "https://church.example.org" << ""
                               << "A team server's address starts with wss://.";
        QTest::newRow("user and password") << "wss://ann:pw@church.example.org" << "" << notAnAddress;
        QTest::newRow("a path") << "wss://church.example.org/corvane" << "" << notAnAddress;
        QTest::newRow("a query") << "wss://church.example.org:1?x=1" << "" << notAnAddress;
        QTest::newRow("no host") << "wss://" << "" << notAnAddress;
        QTest::newRow("bad port") << "wss://church.example.org:99999" << "" << notAnAddress;
        QTest::newRow("empty") << "   " << ""
                               << "Please enter the team server's address (wss://host:port).";
    }
    void serverAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, url);
        QFETCH(QString, error);
        try {
            const QUrl got = StoreLocation::parseServerAddress(typed);
            QCOMPARE(got.toString(), url);
        } catch (const Error &e) {
            QCOMPARE(e.code(), QStringLiteral("invalid-argument"));
            QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.message()));
        }
    }

    // Moving signs out of the old place; the choice and each server's session
    // are kept on the machine, the session readable by its owner only.
    void aMoveSignsOutAndIsKept()
    {
        const QString url = m_server->url();
        auto a = std::make_unique<TeamApp>();
        AppPlatform *platform = a->platform.get();
        QVERIFY(!platform->isTeamServer());
        QVERIFY(platform->isOnline());
        QCOMPARE(a->app->place()->placeText(), QStringLiteral("This computer"));
        const QString local = a->signUp("here@example.org");

        await(platform->moveTo(QUrl(url)));
        QCOMPARE(platform->serverUrl(), QUrl(url));
        QVERIFY(!a->identity()->currentUser());
        QTRY_VERIFY(!a->app->session()->isSet());
        QTRY_VERIFY(platform->isOnline());
        // The other place's accounts: the local one is unknown there (which
        // the server answers as it does a wrong password).
        QCOMPARE(failureCode(signInTask(a->identity(), "here@example.org")), QStringLiteral("invalid-credential"));
        const QString remoteUid = a->signUp("there@example.org");
        QVERIFY(remoteUid != local);
        const QString session = AppPlatform::sessionFile(a->config, QUrl(url));
        QCOMPARE(fileMode(session), 0600);
        QCOMPARE(fileMode(QFileInfo(session).absolutePath()), 0700);

        // A restart comes back to the same server and the same user.
        const QString folder = a->dir.path();
        a->dir.setAutoRemove(false);
        a.reset();
        {
            DeploymentConfig config;
            config.dataDir = folder + "/data";
            config.prefsDir = folder + "/prefs";
            auto again = AppPlatform::open(config);
            QCOMPARE(again->serverUrl(), QUrl(url));
            AuthSpy spy(again->services().identity);
            QTRY_COMPARE(spy.seen.size(), 1);
            QCOMPARE(spy.seen[0]->uid, remoteUid);

            // Back to this computer: signed out there too (the local session
            // ended with the first move), and the server's session is gone.
            await(again->moveTo(QUrl()));
            QVERIFY(!again->isTeamServer());
            QVERIFY(!again->services().identity->currentUser());
            QTRY_COMPARE(spy.seen.size(), 2);
            QVERIFY(!spy.seen[1]);
            QVERIFY(!QFile::exists(session));
            QCOMPARE(await(again->services().identity->signIn("here@example.org", TeamPassword)).uid, local);
        }
        QDir(folder).removeRecursively();
    }

    // The chooser under the sign-in card keeps nothing the server does not answer at.
    void chooserChecksTheServerFirst()
    {
        TeamApp a;
        PlaceChooserState chooser;
        chooser.start(a.app);
        chooser.openChooser();
        QVERIFY(chooser.isOpen());
        QVERIFY(!chooser.serverChosen());

        chooser.setServerChosen(true);
        const QString dead = QStringLiteral("ws://127.0.0.1:%1").arg(deadPort());
        const struct {
            QString typed;
            QString error;
        } refused[] = {
            {"ws://church.example.org:8787",
             "Plain ws:// is only for a server on this computer. Use wss:// for a team server."},
            {dead, QStringLiteral("No team server answered at %1. Check the address and that the server is running.")
                       .arg(QUrl(dead).host() + ":" + QString::number(QUrl(dead).port()))},
        };
        for (const auto &r : refused) {
            chooser.setAddress(r.typed);
            await(chooser.applyChoice(), std::chrono::seconds(15));
            QCOMPARE(chooser.errorText(), r.error);
            QVERIFY(chooser.isOpen());
            QVERIFY(!chooser.busy());
            QVERIFY(!a.app->place()->isTeamServer());
        }

        const QUrl url(m_server->url());
        chooser.setAddress("  " + m_server->url() + "  ");
        await(chooser.applyChoice(), std::chrono::seconds(15));
        QCOMPARE(chooser.errorText(), QString());
        QVERIFY(!chooser.isOpen());
        QVERIFY(a.app->place()->isTeamServer());
        const QString name = "127.0.0.1:" + QString::number(url.port());
        QCOMPARE(a.app->place()->placeText(), "Team server " + name);
        QCOMPARE(a.app->place()->serverLine(), "Team server: " + url.toString());
        QCOMPARE(a.lastNotice(), "Records are now kept on the team server " + name + ".");
        QCOMPARE(a.platform->services().prefs->getString(AppPlatform::PlaceKey).value_or(QString()), url.toString());

        // Opened again it shows the current place; Cancel changes nothing.
        chooser.openChooser();
        QVERIFY(chooser.serverChosen());
        QCOMPARE(chooser.address(), url.toString());
        chooser.cancel();
        QVERIFY(!chooser.isOpen());
        QVERIFY(a.app->place()->isTeamServer());

        // The way back.
        chooser.openChooser();
        chooser.setServerChosen(false);
        await(chooser.applyChoice());
        QVERIFY(!a.app->place()->isTeamServer());
        QCOMPARE(a.app->place()->placeText(), QStringLiteral("This computer"));
        QCOMPARE(a.app->place()->serverLine(), QString());
        QCOMPARE(a.lastNotice(), QStringLiteral("Records are now kept on this computer."));
        QVERIFY(!a.platform->services().prefs->getString(AppPlatform::PlaceKey));
    }

    // Backups are of this computer's store, and follow it when the records
    // move away and back; while they are on a team server there are none.
    void backupsFollowTheRecords()
    {
        TeamApp a;
        StoreBackups *backups = a.platform->services().backups;
        QVERIFY(backups);
        await(a.store()->set(doc({"kept", "one"}), {{"n", 1}}));
        const QString first = a.dir.filePath("first.sqlite");
        QCOMPARE(await(backups->backUp(first)).count("kept"), 1);

        await(a.platform->moveTo(QUrl(m_server->url())));
        QCOMPARE(failureCode(backUpTask(backups, a.dir.filePath("away.sqlite"))), QStringLiteral("unavailable"));
        QVERIFY(!QFile::exists(a.dir.filePath("away.sqlite")));
        StoreBackupPanel away;
        away.start(a.app);
        QVERIFY(!away.available());

        // Back here: the store opened again is the one backed up before.
        await(a.platform->moveTo(QUrl()));
        StoreBackupPanel here;
        here.start(a.app);
        QVERIFY(here.available());
        QCOMPARE(await(backups->inspect(first)).count("kept"), 1);
        await(a.store()->set(doc({"kept", "two"}), {{"n", 2}}));
        QCOMPARE(await(backups->backUp(a.dir.filePath("second.sqlite"))).count("kept"), 2);
    }

    // The server goes away and comes back: one notice while it is away, which
    // counts the records written meanwhile; an account change fails with a
    // clear text and the editor keeps what was typed; the records written
    // offline go up once it is back, and listens deliver again without anyone
    // doing anything.
    void offlineAndBack()
    {
        auto own = startServer(m_pg.conninfo("corvane"));
        const quint16 port = own->port();
        TeamApp a(own->url());
        const QString uid = a.signUp("away@example.org");
        RecordsPlace *place = a.app->place();
        QCOMPARE(place->offlineText(), QString());

        QObject context;
        QList<DocumentSnapshot> profile;
        Subscription listen = a.store()->listen(doc({"users", uid}), &context,
                                                [&](const DocumentSnapshot &s) { profile.append(s); });
        QTRY_VERIFY(!profile.isEmpty());

        SettingsScreenState settings;
        settings.start(a.app);
        QVERIFY(a.synced());
        own.reset();
        QTRY_COMPARE(place->offlineText(), QStringLiteral("Offline: reconnecting to 127.0.0.1…"));
        await(a.store()->set(doc({"users", uid, "shepherding_logs", "offline1"}), {{"note", "Visited"}}));
        QTRY_COMPARE(place->offlineText(), QStringLiteral("Offline • 1 change waiting • Last synced ")
                                               + a.platform->lastSynced().toString(QStringLiteral("HH:mm")));

        settings.setFirstName("Bea");
        settings.setLastName("Stone");
        await(settings.saveProfile());
        QCOMPARE(settings.profileMsg(),
                 QStringLiteral("Not connected to the team server at 127.0.0.1. Try again once the connection "
                                "is back."));
        QCOMPARE(settings.firstName(), QStringLiteral("Bea"));
        QCOMPARE(settings.lastName(), QStringLiteral("Stone"));
        QCOMPARE(a.identity()->currentUser()->uid, uid); // still signed in

        own = startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
        QTRY_VERIFY_WITH_TIMEOUT(place->offlineText().isEmpty(), 15000);
        QVERIFY(a.synced());
        await(settings.saveProfile());
        QCOMPARE(settings.profileMsg(), QStringLiteral("Profile updated."));
        QTRY_VERIFY(profile.last().data.value("firstName") == QVariant(QStringLiteral("Bea")));
    }

    // The records of a signed-in elder are on his computer: the app started
    // again with the server away opens straight onto them, in a file only he
    // can read; signing out removes them.
    void savedSessionOpensOntoItsRecordsOfflineAndSignOutRemovesThem()
    {
        auto own = startServer(m_pg.conninfo("corvane"));
        QString file;
        std::optional<TeamApp> first;
        first.emplace(own->url());
        TeamApp &a = *first;
        const QString uid = a.signUp("kept@example.org");
        const DocumentRef entry = doc({"users", uid, "shepherding_logs", "visit"});
        await(a.store()->set(entry, {{"note", "Prayed with the Lees"}}));
        QVERIFY(a.synced());
        file = a.platform->replica()->filePath();
        QVERIFY(QFile::exists(file));
        QCOMPARE(QFileInfo(file).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
        const DeploymentConfig config = a.config;
        a.dir.setAutoRemove(false); // (the app's folders outlive it: removed below)
        a.app->finishPendingWrites(std::chrono::seconds(5));
        first.reset();
        own.reset();

        auto again = AppPlatform::open(config);
        QVERIFY(!again->isOnline());
        QVERIFY(again->replica());
        QCOMPARE(again->services().identity->currentUser()->uid, uid);
        QCOMPARE(await(again->services().store->get(entry)).data.value("note").toString(),
                 QStringLiteral("Prayed with the Lees"));
        await(again->services().store->set(doc({"users", uid, "shepherding_logs", "second"}), {{"note", "Called"}}));
        QTRY_COMPARE(again->waitingChanges(), 1);

        await(again->services().identity->signOut());
        QTRY_VERIFY(!again->replica());
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFileInfo::exists(QFileInfo(file).absolutePath()));
        again.reset();
        QDir(QFileInfo(config.dataDir).absolutePath()).removeRecursively();
    }

    // "Log out" with a change the server does not have yet: nothing is
    // removed before the person says so. "Stay signed in" keeps the change,
    // which goes up once the server is back; with the server there, a change
    // just made goes up before the sign-out, and nobody is asked.
    void logOutWithAChangeWaitingAsksFirst()
    {
        auto own = startServer(m_pg.conninfo("corvane"));
        const quint16 port = own->port();
        const QString email = QStringLiteral("bedside@example.org");
        TeamApp a(own->url());
        const QString uid = a.signUp(email);
        SettingsScreenState settings;
        settings.start(a.app);
        QVERIFY(a.synced());
        const QString folder = QFileInfo(a.platform->replica()->filePath()).absolutePath();

        own.reset();
        QTRY_VERIFY(!a.platform->isOnline());
        const DocumentRef bedside = doc({"users", uid, "shepherding_logs", "bedside"});
        await(a.store()->set(bedside, {{"note", "Prayed with Ruth at the bedside"}}));
        QTRY_COMPARE(a.platform->waitingChanges(), 1);

        QCOMPARE(settings.accountButton(), QStringLiteral("Log out"));
        settings.accountAction();
        QTRY_VERIFY(settings.confirmOpen());
        QCOMPARE(settings.confirmTitle(), QStringLiteral("Sign out with unsaved changes?"));
        QCOMPARE(settings.confirmText(),
                 QStringLiteral("1 change you made on this computer is not yet on the team server at 127.0.0.1:%1. "
                                "If you sign out now, it will be lost.")
                     .arg(port));
        QCOMPARE(settings.confirmAction(), QStringLiteral("Sign out anyway"));
        QCOMPARE(settings.confirmCancel(), QStringLiteral("Stay signed in"));
        QVERIFY(settings.confirmDestructive());
        QCOMPARE(a.identity()->currentUser()->uid, uid); // nothing happened yet
        settings.answerConfirm(false);
        QVERIFY(!settings.confirmOpen());
        QCOMPARE(a.identity()->currentUser()->uid, uid);
        QCOMPARE(a.platform->waitingChanges(), 1);
        QVERIFY(QFileInfo::exists(folder));
        QCOMPARE(await(a.store()->get(bedside)).data.value("note").toString(),
                 QStringLiteral("Prayed with Ruth at the bedside"));

        own = startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
        QVERIFY(a.synced(20000));
        QVERIFY(a.refused().empty());

        // Connected: the change goes up first, and the sign-out asks nothing.
        const DocumentRef call = doc({"users", uid, "shepherding_logs", "call"});
        await(a.store()->set(call, {{"note", "Called Ruth's daughter"}}));
        settings.accountAction();
        QTRY_VERIFY(!a.identity()->currentUser());
        QVERIFY(!settings.confirmOpen());
        QVERIFY(!QFileInfo::exists(folder));

        // Both are on the server: another computer signed in reads them.
        TeamApp b(own->url());
        b.signIn(email);
        QTRY_VERIFY_WITH_TIMEOUT(await(b.store()->get(bedside)).exists && await(b.store()->get(call)).exists, 15000);
        QCOMPARE(await(b.store()->get(bedside)).data.value("note").toString(),
                 QStringLiteral("Prayed with Ruth at the bedside"));
    }

    // "Sign out anyway" removes the records and the change with them.
    void logOutAnywayRemovesTheWaitingChange()
    {
        auto own = startServer(m_pg.conninfo("corvane"));
        TeamApp a(own->url());
        const QString uid = a.signUp("anyway@example.org");
        SettingsScreenState settings;
        settings.start(a.app);
        QVERIFY(a.synced());
        const QString folder = QFileInfo(a.platform->replica()->filePath()).absolutePath();
        own.reset();
        QTRY_VERIFY(!a.platform->isOnline());
        await(a.store()->set(doc({"users", uid, "shepherding_logs", "one"}), {{"note", "One"}}));
        await(a.store()->set(doc({"users", uid, "shepherding_logs", "two"}), {{"note", "Two"}}));
        QTRY_COMPARE(a.platform->waitingChanges(), 2);

        settings.accountAction();
        QTRY_VERIFY(settings.confirmOpen());
        QVERIFY(settings.confirmText().startsWith(QStringLiteral("2 changes you made on this computer are not yet")));
        QVERIFY(settings.confirmText().endsWith(QStringLiteral("they will be lost.")));
        settings.answerConfirm(true);
        QTRY_VERIFY(!a.identity()->currentUser());
        QTRY_VERIFY(!a.platform->replica());
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A session the server ended (revoked, or expired) while a write waits:
    // the records stay on this computer for that user, and the write goes up
    // when he signs in again. With nothing waiting, they go as at a sign-out.
    void anEndedSessionKeepsItsWaitingWritesForTheNextSignIn()
    {
        auto own = startServer(m_pg.conninfo("corvane"));
        const quint16 port = own->port();
        const QString email = QStringLiteral("revoked-kept@example.org");
        TeamApp a(own->url());
        const QString uid = a.signUp(email);
        QVERIFY(a.synced());
        const QString folder = QFileInfo(a.platform->replica()->filePath()).absolutePath();

        own.reset();
        QTRY_VERIFY(!a.platform->isOnline());
        const DocumentRef visit = doc({"users", uid, "shepherding_logs", "visit"});
        await(a.store()->set(visit, {{"note", "Visited the Okafors; ask about the job"}}));
        QTRY_COMPARE(a.platform->waitingChanges(), 1);
        auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
        server::ServerAccounts(*db, {}).revokeSessions(uid);

        own = startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
        QTRY_VERIFY_WITH_TIMEOUT(!a.identity()->currentUser(), 15000);
        QTRY_VERIFY(!a.platform->replica());
        QVERIFY(QFileInfo::exists(folder));

        a.signIn(email);
        QVERIFY(a.platform->replica());
        QCOMPARE(QFileInfo(a.platform->replica()->filePath()).absolutePath(), folder);
        QVERIFY(a.synced(20000));
        QVERIFY(a.refused().empty());
        {
            TeamApp b(own->url());
            b.signIn(email);
            QTRY_VERIFY_WITH_TIMEOUT(await(b.store()->get(visit)).exists, 15000);
            QCOMPARE(await(b.store()->get(visit)).data.value("note").toString(),
                     QStringLiteral("Visited the Okafors; ask about the job"));
        }

        // Nothing waiting: ended, the records leave the computer.
        server::ServerAccounts(*db, {}).revokeSessions(uid);
        QTRY_VERIFY_WITH_TIMEOUT(!a.identity()->currentUser(), 15000);
        QTRY_VERIFY(!a.platform->replica());
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A replica file that is damaged is not opened: it is kept aside as it
    // is, and the records are fetched again from the server.
    void damagedReplicaIsKeptAsideAndFetchedAgain()
    {
        QString folder;
        QString uid;
        DeploymentConfig config;
        {
            TeamApp a(m_server->url());
            uid = a.signUp("damaged@example.org");
            await(a.store()->set(doc({"users", uid, "shepherding_logs", "kept"}), {{"note", "On the server"}}));
            QVERIFY(a.synced());
            folder = QFileInfo(a.platform->replica()->filePath()).absolutePath();
            config = a.config;
            a.dir.setAutoRemove(false);
        }
        QFile file(folder + "/store.sqlite");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
        file.close();

        auto again = AppPlatform::open(config);
        QVERIFY(again->replica());
        const QStringList aside = QDir(QFileInfo(folder).absolutePath())
                                      .entryList({QFileInfo(folder).fileName() + ".set-aside-*"}, QDir::Dirs);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(QFile(QFileInfo(folder).absolutePath() + "/" + aside[0] + "/store.sqlite").size(), qint64(4096));
        // (A query is answered by the replica alone.)
        const Query logs(collection({"users", uid, "shepherding_logs"}));
        QTRY_COMPARE(await(again->services().store->query(logs)).docs.size(), size_t(1));
        QCOMPARE(await(again->services().store->query(logs)).docs[0].data.value("note").toString(),
                 QStringLiteral("On the server"));
        again.reset();
        QDir(QFileInfo(config.dataDir).absolutePath()).removeRecursively();
    }

    // On a team server the sign-in screen says the same for an address
    // without an account as for one with: after "Forgot password?", that a
    // mail is on its way if there is an account (only the account gets one);
    // after a failed sign-in, that the address or the password is wrong.
    void signInScreenTellsNoAccountFromAnother()
    {
        SmtpServer mail;
        auto server = startServer(m_pg.conninfo("corvane"), [&](server::ServerConfig &c) {
            c.smtp.host = QStringLiteral("127.0.0.1");
            c.smtp.port = mail.port();
            c.smtp.startTls = false;
            c.mailFrom = QStringLiteral("Grace Chapel <office@grace.example>");
        });
        TeamApp a(server->url());
        a.signUp(QStringLiteral("ruth@grace.org"));
        a.signOut();
        LoginScreenState screen;
        screen.start(a.app);
        for (const QString email : {"ruth@grace.org", "nobody@grace.org"}) {
            screen.setEmail(email);
            screen.handlePasswordReset();
            QTRY_VERIFY(!screen.busy());
            QCOMPARE(screen.errorText(), QString());
            QCOMPARE(a.lastNotice(), QStringLiteral("If an account exists, a mail is on its way."));
            a.notices->clear();

            screen.setPassword(QStringLiteral("not the password"));
            screen.handleEmailPassword();
            QTRY_VERIFY(!screen.busy());
            QCOMPARE(screen.errorText(), QStringLiteral("Incorrect email or password."));
        }
        QTRY_COMPARE(mail.messages().size(), 1);
        QCOMPARE(mail.messages().first().recipients, QList<QByteArray>{"ruth@grace.org"});
    }

    void cleanupTestCase() { m_server.reset(); }
};

QTEST_MAIN(TestTeamPlace)
#include "tst_team_place.moc"
