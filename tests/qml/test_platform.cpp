/*
 * Gives QML tests plain, blocking calls into a platform fixture: accounts, preferences, documents,
 * clock, launcher, clipboard and a local sheet server. Calls to asynchronous services are run to
 * their end with await(). Failures mostly go through fail(), which throws in the QML engine, while
 * signIn() returns an error code for the test to compare. Document data passes through toStore()
 * on its way in and fromStore() on its way out. The fixture is used without a null check, so it
 * must outlive this object; the sheet server starts on first need.
 */
#include "test_platform.h"

#include "corvane_app.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSValue>
#include <QQmlEngine>

#include <cmath>

namespace corvane::test {

namespace {

// Each part between slashes becomes one segment, so "churches/grace/people/p1" gives four. A
// leading or doubled slash would add an empty segment.
DocumentRef docRef(const QString &path) { return DocumentRef(path.split(u'/')); }
CollectionRef collectionRef(const QString &path) { return CollectionRef(path.split(u'/')); }

// QML values -> stored values: Dates become timestamps, whole numbers 64-bit
// integers, JS null the store's null.
QVariant toStore(const QVariant &v)
{
    // Maps and lists are rebuilt item by item through this same function, so nested values are
    // converted at any depth.
    switch (v.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), toStore(it.value()));
        return out;
    }
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant &item : v.toList())
            out.append(toStore(item));
        return out;
    }
    case QMetaType::QDateTime:
        return QVariant::fromValue(Timestamp::fromDateTime(v.toDateTime()));
    case QMetaType::Double: {
        const double d = v.toDouble();
        // JavaScript numbers can arrive as doubles: 3.0 is stored as the integer 3, while 2.5, NaN
        // and infinity stay doubles. The limit is 2^53, up to which a double holds every whole
        // number exactly, and it also keeps the cast within range.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) <= 9007199254740992.0)
            return QVariant(qint64(d));
        return v;
    }
    case QMetaType::Nullptr:
        // An invalid QVariant is the null on the store's side; fromStore() turns it back.
        return QVariant();
    default:
        // A value still wrapped in a QJSValue is unwrapped and sent through again, so that a Date
        // or number inside it is converted too. The type id is compared because canConvert() alone
        // may accept other types.
        if (v.canConvert<QJSValue>() && v.typeId() == qMetaTypeId<QJSValue>())
            return toStore(v.value<QJSValue>().toVariant());
        return v;
    }
}

// Stored values -> QML values: timestamps become Dates.
QVariant fromStore(const QVariant &v)
{
    if (const auto ts = value::timestamp(v))
        return ts->toDateTime();
    if (v.typeId() == QMetaType::QVariantMap) {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.begin(); it != in.end(); ++it)
            out.insert(it.key(), fromStore(it.value()));
        return out;
    }
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant &item : v.toList())
            out.append(fromStore(item));
        return out;
    }
    // QML would see an invalid QVariant as undefined, so a stored null is passed on as a null
    // pointer, which arrives as null.
    if (!v.isValid())
        return QVariant::fromValue(nullptr);
    return v;
}

QVariant textOrNull(const std::optional<QString> &s) { return s ? QVariant(*s) : QVariant::fromValue(nullptr); }

// The exception is thrown again only to sort it by type. An Error reads "code: text", or just its
// text when it has no code.
QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        return e.code().isEmpty() ? e.displayText() : e.code() + QStringLiteral(": ") + e.displayText();
    } catch (...) {
        return displayText(failure);
    }
}

} // namespace

TestPlatform::TestPlatform(PlatformFixture *fixture, QQmlEngine *engine, QObject *parent)
    : QObject(parent), m_fixture(fixture), m_engine(engine)
{
}

TestPlatform::~TestPlatform() = default;

QUrl TestPlatform::rootUrl() const { return CorvaneApp::rootUrl(); }
QString TestPlatform::folder() const { return m_fixture->folder(); }

// throwError() does not leave the C++ code: the exception shows in QML once the called method
// returns. Callers therefore still have to return a value of their own after it.
void TestPlatform::fail(const QString &text) const
{
    if (m_engine)
        m_engine->throwError(text);
    else
        qWarning("TestPlatform: %s", qPrintable(text));
}

// Waits for the task and reports any exception through fail(), so that none crosses from C++ into
// the QML engine. The result tells C++ callers whether it went well.
bool TestPlatform::runVoid(QCoro::Task<void> &&task)
{
    try {
        await(std::move(task));
        return true;
    } catch (...) {
        fail(failureText(std::current_exception()));
        return false;
    }
}

// --- accounts ---------------------------------------------------------------

QString TestPlatform::createAccount(const QString &email, const QString &password, const QString &displayName)
{
    Identity *identity = m_fixture->services().identity;
    try {
        const User user = await(identity->createAccount(email, password));
        // This call names no account, so it relies on the one just created being the current user.
        // If it fails, the account still exists although the method reports a failure.
        if (!displayName.isEmpty())
            await(identity->updateDisplayName(displayName));
        return user.uid;
    } catch (...) {
        fail(failureText(std::current_exception()));
        return QString();
    }
}

// An expected refusal is a result here, not an exception in QML: the answer is empty after a
// successful sign-in and otherwise the code of the Error.
QString TestPlatform::signIn(const QString &email, const QString &password)
{
    try {
        await(m_fixture->services().identity->signIn(email, password));
        return QString();
    } catch (const Error &e) {
        return e.code();
    }
}

void TestPlatform::signOut()
{
    // With nobody signed in this does nothing, so a test can call it in its cleanup whatever
    // happened before.
    if (m_fixture->services().identity->currentUser())
        runVoid(m_fixture->services().identity->signOut());
}

QString TestPlatform::currentUid() const
{
    const auto user = m_fixture->services().identity->currentUser();
    return user ? user->uid : QString();
}

QVariant TestPlatform::currentUser() const
{
    const auto user = m_fixture->services().identity->currentUser();
    if (!user)
        return QVariant::fromValue(nullptr);
    // A missing email or display name becomes null, so the object has the same three keys for each
    // user.
    return QVariantMap{{"uid", user->uid}, {"email", textOrNull(user->email)},
                       {"displayName", textOrNull(user->displayName)}};
}

QStringList TestPlatform::outbox() const
{
    const QDir dir(QDir(m_fixture->services().config->resolvedDataDir()).filePath(QStringLiteral("outbox")));
    // The names are sorted, so the order does not depend on the file system. A folder that does
    // not exist yet gives an empty list.
    return dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
}

QString TestPlatform::outboxMail(const QString &fileName) const
{
    QFile file(QDir(m_fixture->services().config->resolvedDataDir()).filePath(QStringLiteral("outbox/") + fileName));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// --- preferences --------------------------------------------------------------

void TestPlatform::setPrefBool(const QString &key, bool value) { runVoid(m_fixture->services().prefs->setBool(key, value)); }
void TestPlatform::setPrefInt(const QString &key, qint64 value) { runVoid(m_fixture->services().prefs->setInt(key, value)); }
void TestPlatform::setPrefString(const QString &key, const QString &value)
{
    runVoid(m_fixture->services().prefs->setString(key, value));
}
void TestPlatform::removePref(const QString &key) { runVoid(m_fixture->services().prefs->remove(key)); }

QVariant TestPlatform::prefBool(const QString &key) const
{
    // A key that was never set gives undefined in QML, which keeps it apart from a stored false.
    // The other two getters do the same for 0 and the empty text.
    const auto v = m_fixture->services().prefs->getBool(key);
    return v ? QVariant(*v) : QVariant();
}
QVariant TestPlatform::prefInt(const QString &key) const
{
    const auto v = m_fixture->services().prefs->getInt(key);
    return v ? QVariant(*v) : QVariant();
}
QVariant TestPlatform::prefString(const QString &key) const
{
    const auto v = m_fixture->services().prefs->getString(key);
    return v ? QVariant(*v) : QVariant();
}

// --- document store -----------------------------------------------------------

void TestPlatform::writeDoc(const QString &path, const QVariantMap &data)
{
    // toStore() returns a map for a map, so toMap() loses nothing here.
    runVoid(m_fixture->services().store->set(docRef(path), toStore(data).toMap()));
}

void TestPlatform::mergeDoc(const QString &path, const QVariantMap &data)
{
    runVoid(m_fixture->services().store->setMerge(docRef(path), toStore(data).toMap()));
}

void TestPlatform::deleteDoc(const QString &path) { runVoid(m_fixture->services().store->remove(docRef(path))); }

void TestPlatform::refuseWrites(const QString &collectionLike)
{
    // This is a LIKE pattern, where % matches any run of characters and _ any single one. SQLite
    // takes no bound parameters inside a trigger, so the pattern becomes part of the statement and
    // must not contain a single quote.
    const QByteArray like = collectionLike.toUtf8();
    // Inserts and updates are matched by the new row and deletes by the old one, the only row a
    // delete has. The names are fixed, so a second call fails until allowWrites() has dropped the
    // triggers.
    const QString why = execStoreSql(
        m_fixture->services().store,
        "CREATE TRIGGER refuse_insert BEFORE INSERT ON docs WHEN NEW.coll LIKE '" + like
            + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;"
              "CREATE TRIGGER refuse_update BEFORE UPDATE ON docs WHEN NEW.coll LIKE '"
            + like
            + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;"
              "CREATE TRIGGER refuse_delete BEFORE DELETE ON docs WHEN OLD.coll LIKE '"
            + like + "' BEGIN SELECT RAISE(ABORT, 'write refused'); END;");
    if (!why.isEmpty())
        fail(why);
}

void TestPlatform::allowWrites()
{
    // IF EXISTS lets this run when no writes are being refused, for example in a cleanup after
    // every test.
    const QString why = execStoreSql(m_fixture->services().store,
                                     "DROP TRIGGER IF EXISTS refuse_insert; DROP TRIGGER IF EXISTS refuse_update;"
                                     "DROP TRIGGER IF EXISTS refuse_delete;");
    if (!why.isEmpty())
        fail(why);
}

QVariant TestPlatform::readDoc(const QString &path)
{
    try {
        const DocumentSnapshot snap = await(m_fixture->services().store->get(docRef(path)));
        // A missing document gives null, while a failed read throws in QML and returns an invalid
        // value.
        if (!snap.exists)
            return QVariant::fromValue(nullptr);
        return fromStore(snap.data);
    } catch (...) {
        fail(failureText(std::current_exception()));
        return QVariant();
    }
}

QVariantList TestPlatform::readCollection(const QString &path)
{
    QVariantList out;
    try {
        const QuerySnapshot snap = await(m_fixture->services().store->query(Query(collectionRef(path))));
        for (const DocumentSnapshot &d : snap.docs)
            out.append(QVariantMap{{"id", d.id()}, {"data", fromStore(d.data)}});
    } catch (...) {
        fail(failureText(std::current_exception()));
    }
    return out;
}

// --- clock --------------------------------------------------------------------

void TestPlatform::setNow(const QVariant &localDateTime)
{
    // Text is read as ISO, for example "2026-12-15T09:30:00", which is local time when it has no
    // offset. Other values, such as a JavaScript Date, are converted directly.
    QDateTime at = localDateTime.typeId() == QMetaType::QString
                       ? QDateTime::fromString(localDateTime.toString(), Qt::ISODate)
                       : localDateTime.toDateTime();
    // The clock keeps its earlier time when the value cannot be read.
    if (!at.isValid())
        return fail(QStringLiteral("setNow: not a date-time: ") + localDateTime.toString());
    m_fixture->clock().set(at);
}

QDateTime TestPlatform::now() const { return m_fixture->clock().now(); }
void TestPlatform::advanceMillis(qint64 ms) { m_fixture->clock().advanceMillis(ms); }

// --- launcher and clipboard ---------------------------------------------------

QStringList TestPlatform::launchedUrls() const
{
    QStringList out;
    for (const QUrl &url : m_fixture->launcher().launched())
        out << url.toString();
    return out;
}

QStringList TestPlatform::askedUrls() const
{
    QStringList out;
    for (const QUrl &url : m_fixture->launcher().asked())
        out << url.toString();
    return out;
}

void TestPlatform::setCanLaunch(const QString &scheme, bool answer) { m_fixture->launcher().setCanLaunch(scheme, answer); }
void TestPlatform::setLaunchFails(const QString &scheme, bool fails)
{
    m_fixture->launcher().setLaunchFails(scheme, fails);
}
void TestPlatform::clearLaunched() { m_fixture->launcher().clear(); }
QString TestPlatform::clipboardText() const { return m_fixture->clipboard().text(); }
QStringList TestPlatform::clipboardHistory() const { return m_fixture->clipboard().history(); }

// --- spreadsheet service ------------------------------------------------------

QString TestPlatform::useSheetServer()
{
    // The server is made once and then kept, so its routes and recorded requests last across
    // calls.
    if (!m_sheets) {
        m_sheets = std::make_unique<SheetServer>();
        // The platform keeps its own copy of the configuration and hands the
        // app a pointer to it; that copy is not const, only the view of it.
        auto *config = const_cast<DeploymentConfig *>(m_fixture->services().config);
        // Replaces the address for code that reads the configuration from now on; a copy of the
        // address taken earlier stays as it was.
        config->sheetsBaseUrl = m_sheets->baseUrl().toString();
    }
    return m_sheets->baseUrl().toString();
}

void TestPlatform::serveSheet(const QString &pathAndQuery, const QString &body, int status)
{
    // Starts the server if needed, so a test can register a sheet without calling useSheetServer()
    // first.
    useSheetServer();
    // Only status 200 is answered as CSV; any other status sends the body as plain text.
    SheetReply reply = status == 200 ? SheetReply::csv(body.toUtf8()) : SheetReply::plain(status, body.toUtf8());
    m_sheets->setRoute(pathAndQuery, std::move(reply));
}

QStringList TestPlatform::sheetRequests() const
{
    QStringList out;
    // Without a server there were no requests, and asking for them does not start one.
    if (m_sheets)
        for (const SheetRequest &r : m_sheets->requests())
            out << QString::fromUtf8(r.target);
    return out;
}

QUrl TestPlatform::fileUrl(const QString &name) const
{
    return QUrl::fromLocalFile(QDir(m_fixture->folder()).filePath(name));
}

QUrl TestPlatform::writeFile(const QString &name, const QString &text)
{
    const QUrl url = fileUrl(name);
    QFile file(url.toLocalFile());
    // The write is tried only when the file could be opened. An empty text writes 0 bytes, which
    // is not a failure; only a negative count is.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        fail(QStringLiteral("cannot write ") + name);
    return url;
}

// Takes a URL like the ones fileUrl() and writeFile() return; one that is not a local file has an
// empty path and gives false.
bool TestPlatform::fileExists(const QUrl &file) const { return QFileInfo::exists(file.toLocalFile()); }

} // namespace corvane::test
