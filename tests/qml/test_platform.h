#pragma once

#include "support/platform_fixture.h"
#include "support/sheet_server.h"

#include <QObject>
#include <QUrl>
#include <QVariant>

#include <memory>

class QQmlEngine;

namespace corvane::test {

// The view tests' door to the machine under the app: the real embedded store,
// local accounts, preferences, the fixed clock and the recording launcher and
// clipboard of one PlatformFixture. Each tst_*.qml file gets its own fixture
// and engine; the context property `TestPlatform` is this object.
//
// Every call is synchronous (it waits for the platform). A failure of the store
// or the identity service is thrown into QML as an Error whose message is the
// service's text, prefixed by its code ("not-found: ...").
//
// Values cross as QML sees them: maps, lists, strings, numbers (whole numbers
// are stored as 64-bit integers), bools, null; a JS Date is stored as a
// timestamp, and stored timestamps come back as Dates.
class TestPlatform : public QObject {
    Q_OBJECT
    // The app's root view: load it into the test window.
    Q_PROPERTY(QUrl rootUrl READ rootUrl CONSTANT)
    // The fixture's folder (data/ and prefs/ below it).
    Q_PROPERTY(QString folder READ folder CONSTANT)
public:
    TestPlatform(PlatformFixture *fixture, QQmlEngine *engine, QObject *parent = nullptr);
    ~TestPlatform() override;

    QUrl rootUrl() const;
    QString folder() const;

    // --- accounts ---------------------------------------------------------
    // Creates the account (it is signed in at once, as the identity service
    // does), sets its display name when one is given, and returns the uid.
    Q_INVOKABLE QString createAccount(const QString &email, const QString &password,
                                      const QString &displayName = QString());
    // Signs in; returns "" on success, else the failure's code ("wrong-password").
    Q_INVOKABLE QString signIn(const QString &email, const QString &password);
    Q_INVOKABLE void signOut();
    // The signed-in user's uid, or "".
    Q_INVOKABLE QString currentUid() const;
    // {uid, email, displayName} of the signed-in user (null fields when
    // absent), or null when nobody is signed in.
    Q_INVOKABLE QVariant currentUser() const;
    // Password-reset mails written to the outbox (file names, oldest first),
    // and the text of one of them.
    Q_INVOKABLE QStringList outbox() const;
    Q_INVOKABLE QString outboxMail(const QString &fileName) const;

    // --- preferences ------------------------------------------------------
    Q_INVOKABLE void setPrefBool(const QString &key, bool value);
    Q_INVOKABLE void setPrefInt(const QString &key, qint64 value);
    Q_INVOKABLE void setPrefString(const QString &key, const QString &value);
    Q_INVOKABLE void removePref(const QString &key);
    // The stored value, or undefined when absent (or stored as another type).
    Q_INVOKABLE QVariant prefBool(const QString &key) const;
    Q_INVOKABLE QVariant prefInt(const QString &key) const;
    Q_INVOKABLE QVariant prefString(const QString &key) const;

    // --- document store ---------------------------------------------------
    // Paths are "users/uid" or "churches/grace/members/uid".
    Q_INVOKABLE void writeDoc(const QString &path, const QVariantMap &data); // set (replaces)
    Q_INVOKABLE void mergeDoc(const QString &path, const QVariantMap &data); // set with merge
    Q_INVOKABLE void deleteDoc(const QString &path);
    // The document's fields, or null when it does not exist.
    Q_INVOKABLE QVariant readDoc(const QString &path);
    // Every document of a collection in id order: [{id, data}].
    Q_INVOKABLE QVariantList readCollection(const QString &path);
    // From now on the store refuses ("write refused") every write to the
    // collections whose path is LIKE the pattern ("churches/%/prayer_requests"),
    // until allowWrites().
    Q_INVOKABLE void refuseWrites(const QString &collectionLike);
    Q_INVOKABLE void allowWrites();

    // --- clock ------------------------------------------------------------
    // Local date-time (a Date, or ISO text "2026-12-15T09:00:00").
    Q_INVOKABLE void setNow(const QVariant &localDateTime);
    Q_INVOKABLE QDateTime now() const;
    Q_INVOKABLE void advanceMillis(qint64 ms);

    // --- launcher and clipboard -------------------------------------------
    Q_INVOKABLE QStringList launchedUrls() const;
    Q_INVOKABLE QStringList askedUrls() const;
    // Fixes the launcher's "can open" answer for a scheme ("tel", "mailto", "https").
    Q_INVOKABLE void setCanLaunch(const QString &scheme, bool answer);
    // Launches of the scheme fail although the can-open test says yes.
    Q_INVOKABLE void setLaunchFails(const QString &scheme, bool fails);
    Q_INVOKABLE void clearLaunched();
    Q_INVOKABLE QString clipboardText() const;
    Q_INVOKABLE QStringList clipboardHistory() const;

    // --- spreadsheet service ----------------------------------------------
    // Starts a local HTTP server (once) and points the app's spreadsheet
    // address at it; returns its base address.
    Q_INVOKABLE QString useSheetServer();
    // The server's answer for a path and query ("/spreadsheets/d/ID/export?format=csv&gid=0").
    Q_INVOKABLE void serveSheet(const QString &pathAndQuery, const QString &body, int status = 200);
    // Path and query of every request the server received, oldest first.
    Q_INVOKABLE QStringList sheetRequests() const;

    // --- files on this computer (imports, backups) ---------------------------
    // Writes the text (UTF-8) to NAME in the machine's folder; returns its file: address.
    Q_INVOKABLE QUrl writeFile(const QString &name, const QString &text);
    // The address of NAME in the machine's folder (the file need not exist).
    Q_INVOKABLE QUrl fileUrl(const QString &name) const;
    Q_INVOKABLE bool fileExists(const QUrl &file) const;

private:
    void fail(const QString &text) const;
    bool runVoid(QCoro::Task<void> &&task);

    PlatformFixture *m_fixture;
    QQmlEngine *m_engine;
    std::unique_ptr<SheetServer> m_sheets;
};

} // namespace corvane::test
