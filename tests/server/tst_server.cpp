// corvane-server on a real PostgreSQL: what any connection gets before
// signing in, damaged and oversized input, the client's behaviour when the
// server goes away and comes back, and the program with its config file.
#include "server_harness.h"
#include "support/test_support.h"

#include "platform/store/store_engine.h"
#include "platform/store/value.h"
#include "platform/wire/wire.h"
#include "server/document_cache.h"
#include "server/pg.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSize>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cmath>
#include <QTest>
#include <QWebSocket>

using namespace corvane;
using namespace corvane::test;

namespace {
// A raw WebSocket client, to send what RemoteConnection never would.
struct RawClient {
    QWebSocket socket;
    // Every decoded frame in order of arrival, answers and listen events alike. Nothing is
    // removed, so a test can look for an answer long after it came.
    QList<QCborMap> received;
    bool closed = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString closeReason;

    // The handlers are connected before the socket is opened, so no early frame or close is
    // missed. They capture this, so the object has to stay where it was built.
    explicit RawClient(const QString &url)
    {
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray &f) { received.append(wire::decodeFrame(f)); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] {
            closed = true;
            // Code and reason are copied at the moment of closing, for the test to compare
            // afterwards.
            closeCode = socket.closeCode();
            closeReason = socket.closeReason();
        });
        socket.open(QUrl(url));
    }
    // Qt's WebSocket leaks its close reason when destroyed while still
    // connected: end the connection first.
    ~RawClient()
    {
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.abort();
    }
    bool waitConnected() { return spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000); }
    // Sends without waiting, so several requests can be under way at once. The caller picks the
    // id, and the answer is found by it.
    void request(qint64 id, const QString &op, const QCborMap &args = {})
    {
        socket.sendBinaryMessage(wire::encodeFrame(QCborMap{{"id", id}, {"op", op}, {"args", args}}));
    }
    // The answer to request `id`, waiting for it.
    std::optional<QCborMap> answer(qint64 id)
    {
        // The whole list is searched on each pass, so answers may come in any order and may be
        // asked for twice. Frames with a "listen" key are events of an open listen, not answers,
        // and are skipped. A closed connection ends the wait early, and the result is then empty
        // unless the answer had already come.
        std::optional<QCborMap> found;
        spinUntil([&] {
            for (const QCborMap &m : received)
                if (!m.contains(QStringLiteral("listen")) && m.value("id").toInteger() == id)
                    found = m;
            return found.has_value() || closed;
        }, 10000);
        return found;
    }
    // An answer without an error gives an empty string and a missing answer gives "<no answer>",
    // so a failed comparison tells the two apart.
    QString errorCode(qint64 id)
    {
        auto a = answer(id);
        return a ? a->value("error").toMap().value("code").toString() : QStringLiteral("<no answer>");
    }
};

QCborMap pathArgs(const QStringList &segments) { return QCborMap{{"path", wire::fromSegments(segments)}}; }
} // namespace

// The tests share one server and one database, and Qt Test runs them in the order they are
// declared. The first two expect the documents table to be empty, so a test that stores documents
// has to come after them. Tests that stop a server or need other settings start their own on the
// same database.
class TestServer : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::Server> m_server;
    QString m_url;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) {
            // The gap between the two limits matters: a document of 10 MiB fits in a 12 MiB frame
            // and so reaches the check that allows 1 MiB per document.
            c.maxFrameBytes = 12 * 1024 * 1024;
            c.maxDocumentBytes = 1024 * 1024;
        });
        m_url = m_server->url();
        QVERIFY(m_url.startsWith("ws://127.0.0.1:"));
    }

    void migrationsRunOnceAndRecordTheirVersion()
    {
        auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
        // A second server on the same database finds nothing left to do.
        auto second = startServer(m_pg.conninfo("corvane"));
        // Both servers have started by now, so a single row shows that the second did not record
        // the version again. The version is compared with >=, which leaves room for later
        // migrations.
        const auto r = db->exec("select version from corvane_schema where component = 'documents'");
        QCOMPARE(r.rows(), 1);
        QVERIFY(r.integer(0, 0) >= 3);
        QCOMPARE(db->exec("select count(*) from corvane_documents").integer(0, 0), 0);
    }

    void anonymousCallersGetNoDocuments()
    {
        RawClient c(m_url);
        QVERIFY(c.waitConnected());
        // All four requests go out before any answer is read; the ids tell the answers apart.
        c.request(1, "store.get", pathArgs({"users", "someone"}));
        c.request(2, "store.query", QCborMap{{"query", wire::fromQuery(Query(collection({"churches"})))}});
        c.request(3, "store.commit",
                  QCborMap{{"writes", QCborArray{wire::fromWrite({WriteOp::Kind::Set, doc({"users", "x"}), {{"a", 1}}})}}});
        c.request(4, "store.listenDoc", pathArgs({"users", "someone"}));
        for (qint64 id : {1, 2, 3})
            QCOMPARE(c.errorCode(id), QStringLiteral("permission-denied"));
        // The listen opens, then ends with the refusal.
        QVERIFY(spinUntil([&] {
            // The refusal of a listen is an event carrying the request's number under "listen",
            // which answer() skips, so the frames are searched here directly.
            for (const QCborMap &m : c.received)
                if (m.value("listen").toInteger() == 4)
                    return m.value("error").toMap().value("code").toString() == "permission-denied";
            return false;
        }));
        // Asks the database itself, since a refusal sent to the client would not prove that the
        // write was left out.
        auto db = server::PgConnection::open(m_pg.conninfo("corvane"));
        QCOMPARE(db->exec("select count(*) from corvane_documents").integer(0, 0), 0);
    }

    // The anonymous rows expect invalid-argument, although a well-formed request from the same
    // caller gets permission-denied. They therefore also pin the order: the arguments are checked
    // before the permission.
    void badRequestsGetClearErrorsAndTheConnectionGoesOn_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QCborMap>("args");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("signedIn"); // (only a signed-in client may send big frames)
        QTest::newRow("unknown op") << "store.explode" << QCborMap() << "invalid-argument" << false;
        QTest::newRow("empty segment") << "store.get" << pathArgs({"users", ""}) << "invalid-argument" << false;
        QTest::newRow("slash in segment") << "store.get" << pathArgs({"users", "a/b"}) << "invalid-argument" << false;
        // One segment names a collection and two name a document, so a lone "users" cannot be read
        // as a document.
        QTest::newRow("collection as document") << "store.get" << pathArgs({"users"}) << "invalid-argument" << false;
        QTest::newRow("path not a list") << "store.get" << QCborMap{{"path", "users/a"}} << "invalid-argument" << false;
        QTest::newRow("writes not a list") << "store.commit" << QCborMap{{"writes", 3}} << "invalid-argument" << false;
        QTest::newRow("unknown write kind")
            << "store.commit"
            << QCborMap{{"writes", QCborArray{QCborMap{{"kind", "smash"}, {"path", wire::fromSegments({"a", "b"})}}}}}
            << "invalid-argument" << false;
        // Tag 7 around the number 1 is well-formed CBOR, so the frame itself is read and the
        // request gets an error answer instead of a closed connection.
        QTest::newRow("unknown tag in data")
            << "store.commit"
            << QCborMap{{"writes", QCborArray{QCborMap{{"kind", "set"},
                                                       {"path", wire::fromSegments({"a", "b"})},
                                                       {"data", QCborMap{{"x", QCborValue(QCborTag(7), 1)}}}}}}}
            << "invalid-argument" << false;
        QTest::newRow("empty segment in a write")
            << "store.commit"
            << QCborMap{{"writes", QCborArray{wire::fromWrite({WriteOp::Kind::Set, doc({"c", ""}), {{"a", 1}}})}}}
            << "invalid-argument" << false;
        // A bad path fails the request itself: the error comes as an ordinary answer with the
        // request's id, not as a listen event like a refused permission.
        QTest::newRow("listen on a bad path") << "store.listenDoc" << pathArgs({"c", ""}) << "invalid-argument" << false;
        // A document of 10 MB fits in a frame but not in the store.
        QTest::newRow("10 MB document")
            << "store.commit"
            << QCborMap{{"writes", QCborArray{wire::fromWrite(
                                       {WriteOp::Kind::Set, doc({"users", "x"}), {{"blob", QString(5 * 1024 * 1024, u'é')}}})}}}
            << "resource-exhausted" << true;
    }

    void badRequestsGetClearErrorsAndTheConnectionGoesOn()
    {
        QFETCH(QString, op);
        QFETCH(QCborMap, args);
        QFETCH(QString, code);
        QFETCH(bool, signedIn);
        RawClient c(m_url);
        QVERIFY(c.waitConnected());
        // The big row needs an account, because large frames are turned away before sign-in. Its 5
        // * 1024 * 1024 letters "é" take two bytes each in UTF-8, 10 MiB in all: under the 12 MiB
        // frame limit, over the 1 MiB document limit.
        if (signedIn) {
            // Static, so that the number goes on from row to row: the database is shared, and each
            // sign-up needs an address not used before.
            static int accounts = 0;
            c.request(6, "auth.signUp", QCborMap{{"email", QStringLiteral("bad%1@example.org").arg(++accounts)},
                                                 {"password", "correct horse battery"}});
            QVERIFY(c.answer(6) && c.answer(6)->contains(QStringLiteral("result")));
        }
        c.request(7, op, args);
        const auto a = c.answer(7);
        QVERIFY2(a, "no answer");
        QCOMPARE(a->value("error").toMap().value("code").toString(), code);
        QVERIFY(!a->value("error").toMap().value("text").toString().isEmpty());
        // Still served.
        c.request(8, "store.nothing");
        // An operation that does not exist serves as a ping here: it needs no rights and touches
        // no documents, yet it is answered.
        QCOMPARE(c.errorCode(8), QStringLiteral("invalid-argument"));
        QVERIFY(!c.closed);
    }

    void damagedFramesCloseOnlyTheirConnection_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("text");
        QTest::addColumn<int>("closeCode");
        // 0xff is CBOR's "break" byte, which has no meaning outside an item of open length.
        QTest::newRow("not CBOR") << QByteArray("\xff\xff\xff", 3) << false << int(QWebSocketProtocol::CloseCodeWrongDatatype);
        // 0xa3 announces a map of three pairs and 0x62 a text of two bytes, so the data ends right
        // after the first key, "id".
        QTest::newRow("truncated") << QByteArray("\xa3\x62id", 4) << false << int(QWebSocketProtocol::CloseCodeWrongDatatype);
        // Each 0x81 opens an array of one element, which makes 60,000 arrays inside one another. A
        // decoder that recursed without a depth limit could run out of stack.
        QTest::newRow("deep nesting") << QByteArray(60000, '\x81') << false << int(QWebSocketProtocol::CloseCodeWrongDatatype);
        // This is sound CBOR, but without an id there is nothing an error answer could refer to,
        // so the connection is closed instead.
        QTest::newRow("no id") << QCborMap{{"op", "store.get"}}.toCborValue().toCbor() << false
                               << int(QWebSocketProtocol::CloseCodeProtocolError);
        // The kind of frame decides, not its content: the JSON does carry an id.
        QTest::newRow("text frame") << QByteArray("{\"id\":1}") << true << int(QWebSocketProtocol::CloseCodeDatatypeNotSupported);
        // One MiB more than the maxFrameBytes of 12 MiB set in initTestCase.
        QTest::newRow("oversized") << QByteArray(13 * 1024 * 1024, '\0') << false << int(QWebSocketProtocol::CloseCodeTooMuchData);
        // Before signing in, a request of 100 KB is more than any needs.
        QTest::newRow("100 KB before signing in")
            << QCborMap{{"id", 1}, {"op", "store.get"}, {"args", QCborMap{{"pad", QByteArray(100 * 1024, 'x')}}}}.toCborValue().toCbor()
            << false << int(QWebSocketProtocol::CloseCodeTooMuchData);
    }

    void damagedFramesCloseOnlyTheirConnection()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, text);
        QFETCH(int, closeCode);
        // Both are connected before the bad frame goes out, so the bystander is being served while
        // the server deals with it.
        RawClient bystander(m_url), bad(m_url);
        QVERIFY(bystander.waitConnected());
        QVERIFY(bad.waitConnected());
        if (text)
            bad.socket.sendTextMessage(QString::fromUtf8(frame));
        else
            bad.socket.sendBinaryMessage(frame);
        QVERIFY(spinUntil([&] { return bad.closed; }, 20000));
        QCOMPARE(int(bad.closeCode), closeCode);
        QVERIFY(!bad.closeReason.isEmpty());
        // The server and its other clients go on.
        bystander.request(1, "store.nothing");
        QCOMPARE(bystander.errorCode(1), QStringLiteral("invalid-argument"));
        QVERIFY(!bystander.closed);
    }

    void callsFailAtOnceWhileDisconnectedAndTheClientComesBack()
    {
        // A server of its own, so that stopping it leaves the others alone.
        auto own = startServer(m_pg.conninfo("corvane"));
        // Kept because the server object is gone when its successor has to listen on the same
        // port.
        const quint16 port = own->port();
        auto conn = connectTo(own->url());
        QSignalSpy changes(conn.get(), &remote::RemoteConnection::connectedChanged);
        remote::RemoteStore store(conn);
        // A refusal is enough to show that the call reached a server and came back; no account is
        // needed.
        QCOMPARE(failureCode(store.set(doc({"users", "x"}), {{"a", 1}})), QStringLiteral("permission-denied"));

        own.reset();
        // The client has to notice the loss first. Without this wait the next call could still go
        // out on the old connection.
        QTRY_VERIFY(!conn->isConnected());
        QElapsedTimer t;
        // Started only after the loss is noticed, so the time covers the two failing calls and not
        // the disconnect.
        t.start();
        QCOMPARE(failureCode(store.set(doc({"users", "x"}), {{"a", 1}})), QStringLiteral("unavailable"));
        // Reads have to fail like writes. This one is caught by hand to look at the message as
        // well as the code.
        try {
            await(store.get(doc({"users", "x"})));
            QFAIL("a read succeeded without a server");
        } catch (const Error &e) {
            QCOMPARE(e.code(), QStringLiteral("unavailable"));
            QVERIFY(e.message().contains("Not connected"));
        }
        QVERIFY2(t.elapsed() < 1000, "the calls waited instead of failing at once");

        // Back on the same port: the client reconnects by itself.
        own = startServer(m_pg.conninfo("corvane"), [port](server::ServerConfig &c) { c.port = port; });
        QTRY_VERIFY_WITH_TIMEOUT(conn->isConnected(), 15000);
        // The same refusal as before the stop: the same store object works over the new connection
        // without being set up again.
        QCOMPARE(failureCode(store.set(doc({"users", "x"}), {{"a", 1}})), QStringLiteral("permission-denied"));
        // One change for the loss and one for the return, at the least.
        QVERIFY(changes.size() >= 2);
    }

    void theProgramRefusesUnsafeConfigsAndServesWithAGoodOne()
    {
        // Plain ws beyond loopback is refused before anything is opened.
        {
            ServerProcess p;
            QVERIFY(!p.start(QStringLiteral("[server]\nlisten = 0.0.0.0:0\n[database]\nconninfo = %1\n")
                                 .arg(m_pg.conninfo("corvane"))));
            QVERIFY2(p.output().contains("loopback"), qPrintable(p.output()));
        }
        {
            ServerProcess p;
            // A certificate without a key. The complaint is about the missing half, not about
            // /x.pem, which need not exist.
            QVERIFY(!p.start(QStringLiteral("[server]\nlisten = 127.0.0.1:0\ntls_certificate = /x.pem\n"
                                            "[database]\nconninfo = %1\n").arg(m_pg.conninfo("corvane"))));
            QVERIFY2(p.output().contains("TLS needs both"), qPrintable(p.output()));
        }
        // Port 0 lets the system choose a free port, so the client has to take the address from
        // url().
        ServerProcess p;
        QVERIFY2(p.start(QStringLiteral("[server]\nlisten = 127.0.0.1:0\n[database]\nconninfo = %1\n")
                             .arg(m_pg.conninfo("corvane"))),
                 qPrintable(p.output()));
        RawClient c(p.url());
        QVERIFY(c.waitConnected());
        c.request(1, "store.get", pathArgs({"users", "x"}));
        QCOMPARE(c.errorCode(1), QStringLiteral("permission-denied"));
    }

    // The certificate tools' default key (EC) and the older one (RSA) both
    // serve wss; a client that trusts the certificate is answered over it.
    void tlsServesWithAnEcOrAnRsaKey_data()
    {
        // Each row holds just the openssl arguments that choose the kind of key; the rest of the
        // command is common to both.
        QTest::addColumn<QStringList>("newKey");
        QTest::newRow("ECDSA P-256") << QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"};
        QTest::newRow("RSA 2048") << QStringList{"-newkey", "rsa:2048"};
    }

    void tlsServesWithAnEcOrAnRsaKey()
    {
        QFETCH(QStringList, newKey);
        QTemporaryDir dir;
        const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // Makes a self-signed certificate. "-nodes" leaves the key without a passphrase, so
        // nothing has to ask for one, and the subjectAltName carries the IP address because the
        // client checks the certificate against the host in its URL.
        openssl.start("openssl", QStringList{"req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                             "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert}
                                     + newKey);
        QVERIFY(openssl.waitForFinished(60000));
        QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());

        auto tls = startServer(m_pg.conninfo("corvane"), [&](server::ServerConfig &c) {
            c.tlsCertificate = cert;
            c.tlsKey = key;
        });
        QVERIFY(tls->url().startsWith("wss://127.0.0.1:"));
        QFile certFile(cert);
        QVERIFY(certFile.open(QIODevice::ReadOnly));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        // This list replaces the system's authorities, so the new certificate is the only one the
        // client trusts. SSL errors are not ignored anywhere, so reaching ConnectedState means
        // that the certificate was verified.
        trusting.setCaCertificates(QSslCertificate::fromData(certFile.readAll()));
        QWebSocket socket;
        socket.setSslConfiguration(trusting);
        QList<QCborMap> received;
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [&](const QByteArray &f) { received.append(wire::decodeFrame(f)); });
        socket.open(QUrl(tls->url()));
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 10000);
        socket.sendBinaryMessage(wire::encodeFrame(QCborMap{{"id", 1}, {"op", "store.get"}, {"args", pathArgs({"users", "x"})}}));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(received[0].value("error").toMap().value("code").toString(), QStringLiteral("permission-denied"));
        socket.close();
    }

    // The copies of collections a server keeps: within their bound, least
    // recently used dropped first; never an older copy over a newer one; a
    // commit's copy made from the one before it, and kept only over that one.
    void collectionCopiesKeepWithinTheirBoundAndFollowCommits()
    {
        using server::DocumentCache;
        auto doc = [](const QString &id, int n) { return DocumentCache::makeDoc(id, {{"n", n}}); };
        // Adds the documents from the highest id down. The listings below expect ascending ids, so
        // makeCollection has to sort them itself.
        auto copy = [&](qint64 seq, int count) {
            std::vector<DocumentCache::DocPtr> docs;
            for (int i = count - 1; i >= 0; --i)
                docs.push_back(doc(QString::number(i), i));
            return DocumentCache::makeCollection(seq, std::move(docs));
        };
        auto listed = [](const DocumentCache::CollectionPtr &c) {
            QStringList out;
            for (const auto &d : c->docs)
                out.append(d->id + u'=' + d->data.value("n").toString());
            return out.join(u' ');
        };

        // The bound is derived from a measured copy instead of a fixed number: at two and a half
        // times the cost of ten documents, two such copies fit and a third pushes one out.
        const qint64 one = copy(1, 10)->cost;
        const qint64 bound = one * 2 + one / 2;
        DocumentCache cache(bound);
        cache.put("a", copy(1, 10));
        cache.put("b", copy(1, 10));
        // A hit counts as a use. "a" was put in before "b", but this makes "b" the least recently
        // used, and so "b" is the one that goes when "c" arrives.
        QVERIFY(cache.find("a", 1));
        QVERIFY(!cache.find("a", 2)); // another number: not this copy
        cache.put("c", copy(1, 10));
        QVERIFY(!cache.current("b"));
        QVERIFY(cache.find("a", 1) && cache.find("c", 1));
        QVERIFY(cache.cost() <= bound);
        cache.put("big", copy(1, 40)); // more than the whole bound: not kept
        QVERIFY(!cache.current("big"));
        // Turning "big" away must not cost the others their place: "a" and "c" are still there.
        QCOMPARE(cache.collections(), size_t(2));

        // Number 5 takes the place of number 1. Number 4 then comes too late and is ignored, so
        // the list has three documents and not ten.
        cache.put("a", copy(5, 3));
        cache.put("a", copy(4, 10));
        QCOMPARE(listed(cache.current("a")), QStringLiteral("0=0 1=1 2=2"));

        const DocumentCache::CollectionPtr base = cache.current("a");
        // From 0=0 1=1 2=2: a null document removes "1", "0" becomes 7, "9" is added as 9 and then
        // overwritten with 8, and removing the absent "5" does nothing. The later of two changes
        // to one id wins, which gives 0=7 2=2 9=8.
        auto next = DocumentCache::advanced(
            *base, {{"1", nullptr}, {"9", doc("9", 9)}, {"0", doc("0", 7)}, {"9", doc("9", 8)}, {"5", nullptr}});
        // The number of the new copy is set by the caller, before the cache gets it, so that
        // find("a", 6) can match.
        next->seq = 6;
        cache.replace("a", base, next);
        QCOMPARE(listed(cache.find("a", 6)), QStringLiteral("0=7 2=2 9=8"));
        QCOMPARE(cache.find("a", 6)->find("9")->data.value("n"), QVariant(8));
        QVERIFY(!cache.find("a", 6)->find("1"));
        // The number 7 is higher, but base is copy 5 and the cache now holds copy 6. Accepting it
        // would lose the changes that led to 6.
        cache.replace("a", base, copy(7, 1)); // made from a copy no longer kept
        QVERIFY(cache.find("a", 6));
        // The limit itself is kept: copy 6 is not older than 6, but it is older than 7.
        cache.dropOlderThan("a", 6);
        QVERIFY(cache.find("a", 6));
        cache.dropOlderThan("a", 7);
        QVERIFY(!cache.current("a"));
        QVERIFY(cache.cost() <= bound);

        // Orders a copy was read in, carried over a commit, are what a fresh
        // sort gives (ids by code point: U+1F600 after U+E000).
        std::vector<DocumentCache::DocPtr> many;
        // QString holds U+1F600 as a surrogate pair starting with 0xD83D, which is below 0xE000.
        // Comparing UTF-16 units would therefore give the opposite order to comparing code points.
        const QString astral = QStringLiteral("\U0001F600"), private_ = QStringLiteral("\uE000");
        // 61 is prime and does not divide 7919, so the 60 numbers are all different and come in
        // scrambled order. Every fifth document has "s" and no "n", and the others share four
        // values of "n", so the orders have to cope with missing fields and with ties.
        for (int i = 0; i < 60; ++i) {
            const QString id = (i % 3 == 0 ? astral : i % 3 == 1 ? private_ : QString()) + QString::number(i * 7919 % 61);
            many.push_back(i % 5 == 0 ? DocumentCache::makeDoc(id, {{"s", QString::number(i)}})
                                      : DocumentCache::makeDoc(id, {{"n", i % 4}}));
        }
        const auto first = DocumentCache::makeCollection(1, many);
        const std::vector<std::optional<OrderBy>> orders{std::nullopt, OrderBy{"n", false}, OrderBy{"n", true},
                                                         OrderBy{"s", true}};
        // Reading each order once gives the first copy something to carry over. Without this, the
        // second would have no orders to take along and the comparison at the end would show
        // little.
        for (const auto &order : orders)
            first->ordered(order);
        std::vector<DocumentCache::Change> changes;
        // Takes every fourth document, 15 in all. The 8 whose i is a multiple of 8 are removed,
        // and the other 7 get a new "n" below all existing ones. Document 20 had "s" before, so it
        // also changes which field it has.
        for (int i = 0; i < 60; i += 4)
            changes.emplace_back(many[size_t(i)]->id, i % 8 ? DocumentCache::makeDoc(many[size_t(i)]->id, {{"n", -i}}) : nullptr);
        changes.emplace_back(astral + QStringLiteral("new"), DocumentCache::makeDoc(astral + QStringLiteral("new"), {{"n", 2}}));
        changes.emplace_back(QStringLiteral("new"), DocumentCache::makeDoc("new", {{"s", "z"}}));
        const auto second = DocumentCache::advanced(*first, changes);
        // Built from the same documents but with no orders taken along, so its orders are sorted
        // from scratch and serve as the reference.
        const auto fresh = DocumentCache::makeCollection(2, second->docs);
        auto ids = [](const DocumentCache::Collection::Ordered &docs) {
            QStringList out;
            for (const auto &d : *docs)
                out.append(d->id);
            return out;
        };
        // 60 documents, less 8 removed, plus the 2 new ids; the replaced ones do not change the
        // count.
        QCOMPARE(second->docs.size(), size_t(60 - 8 + 2));
        for (const auto &order : orders)
            QCOMPARE(ids(second->ordered(order)), ids(fresh->ordered(order)));
    }

    // A commit resolves the markers of the writes it owns where they stand;
    // that must give what a copy gives, and leave any other holder alone.
    void markersResolvedInPlaceMatchACopyAndSpareSharedData()
    {
        const qint64 now = 1'700'000'000'000'000;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC);
        const QVariantHash hash{{QStringLiteral("at"), serverTimestamp()}, {QStringLiteral("n"), 1}};
        // An empty document, a marker at the top level, plain values without any marker, and
        // markers inside a map and a hash.
        const QList<QVariantMap> docs{
            {},
            {{QStringLiteral("name"), QStringLiteral("Ruth")}, {QStringLiteral("at"), serverTimestamp()}},
            {{QStringLiteral("small"), int(7)}, {QStringLiteral("f"), 1.5f}, {QStringLiteral("when"), when},
             {QStringLiteral("tags"), QStringList{QStringLiteral("a"), QStringLiteral("b")}}},
            {{QStringLiteral("inner"), QVariantMap{{QStringLiteral("at"), serverTimestamp()},
                                                   {QStringLiteral("gone"), deleteField()},
                                                   {QStringLiteral("deeper"), QVariantMap{{QStringLiteral("k"), 2}}}}},
             {QStringLiteral("gone"), deleteField()},
             {QStringLiteral("hash"), hash},
             {QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), QVariant()}}},
        };
        for (const QVariantMap &doc : docs) {
            // The document is const here, so this call has to work on a copy; its result is what
            // the other way is measured against.
            const QVariantMap expected = storerules::resolveMarkers(doc, now);
            // Qt containers share their data until one of them is written to, so this copy and doc
            // point to the same map. Resolving in place has to detach first, or it would write
            // into doc.
            QVariantMap shared = doc; // a second holder of the same data
            const QVariantMap inPlace = storerules::resolveMarkers(std::move(shared), now);
            QVERIFY(value::equals(inPlace, expected));
            QCOMPARE(inPlace.keys(), expected.keys());
            // Kinds are compared besides the values, so a number or date that came out as another
            // kind is noticed even if it compares equal.
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                QCOMPARE(value::kindOf(inPlace.value(it.key())), value::kindOf(it.value()));
            // The original still holds its markers.
            for (auto it = doc.cbegin(); it != doc.cend(); ++it)
                QCOMPARE(value::kindOf(doc.value(it.key())), value::kindOf(it.value()));
            // Inner maps are shared in the same way, so detaching just the outermost map would not
            // be enough: the marker one level down has to survive in doc too.
            if (doc.contains(QStringLiteral("inner")))
                QCOMPARE(value::kindOf(doc.value(QStringLiteral("inner")).toMap().value(QStringLiteral("at"))),
                         value::Kind::ServerTimestamp);
        }
    }

    // Checking a write spells out where a fault is only when there is one.
    void faultsInAWriteNameTheirPlace()
    {
        // A QSize fits in a QVariant but is not a value a document can hold, so "bad" is the
        // faulty field and "ok" must not be named.
        const QVariantMap inner{{QStringLiteral("ok"), 1}, {QStringLiteral("bad"), QVariant::fromValue(QSize(1, 1))}};
        // Each document comes with the end of its message. Map keys are joined by dots and list
        // positions count from 0, so the third element is list[2]. An empty key cannot be named,
        // so the place given is the map that holds it, document.m.
        const QList<std::pair<QVariantMap, QString>> cases{
            {{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), inner}}}}, QStringLiteral("at document.a.b.bad.")},
            {{{QStringLiteral("list"), QVariantList{1, 2, serverTimestamp()}}},
             QStringLiteral("(at document.list[2]).")},
            {{{QStringLiteral("m"), QVariantMap{{QString(), 1}}}}, QStringLiteral("(at document.m).")},
            {{{QStringLiteral("n"), std::nan("")}}, QStringLiteral("(at document.n).")},
        };
        for (const auto &[doc, where] : cases) {
            // Only the end of the message is compared, which leaves the wording before the place
            // free to change.
            const QString why = value::validate(doc, true);
            QVERIFY2(why.endsWith(where), qPrintable(why));
        }
        // No fault gives an empty string, nested maps included.
        QCOMPARE(value::validate(QVariantMap{{QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), 1}}}}, true),
                 QString());
    }

    // Ends the server while its database is still running; m_pg lasts until the test object is
    // destroyed.
    void cleanupTestCase() { m_server.reset(); }
};

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
