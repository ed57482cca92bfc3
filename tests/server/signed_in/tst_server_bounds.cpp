// What one client may take from everyone else on corvane-server, each bound
// held within a time and a memory limit: connections that never sign in, too
// many connections (from one address, in all, for the open-file limit),
// frames that would expand far beyond their bytes, big frames read on the
// socket thread, a flood of sign-ups, a client that stops reading, and many
// listens on one big collection.
#include "../server_harness.h"
#include "support/test_support.h"

#include "platform/store/value.h"
#include "platform/wire/wire.h"

#include <QCborStreamWriter>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QWebSocketProtocol>

#include <sys/resource.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString Password = QStringLiteral("correct horse battery");

// AddressSanitizer keeps freed memory aside and maps its own: a process's
// peak memory says nothing there, and the memory limits are checked only in
// a plain build (the time limits hold in both).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryMeasured = false;
#else
constexpr bool MemoryMeasured = true;
#endif

// Whether a process grew by less than `limitMib` (said either way).
bool grewLessThan(qint64 limitMib, qint64 grownMib)
{
    qInfo() << "the server grew by" << grownMib << "MiB; the limit is" << limitMib << "MiB";
    return !MemoryMeasured || grownMib < limitMib;
}

QCborMap pathArgs(const QStringList &segments) { return QCborMap{{"path", wire::fromSegments(segments)}}; }

// Signs up on a raw connection; the session's uid and token.
std::pair<QString, QString> rawSignUp(RawWebSocket &socket, qint64 id, const QString &email)
{
    socket.request(id, "auth.signUp", QCborMap{{"email", email}, {"password", Password}});
    const auto answer = socket.answer(id, 30000);
    const QCborMap result = answer ? answer->value("result").toMap() : QCborMap();
    return {result.value("uid").toString(), result.value("token").toString()};
}

QString errorCode(const std::optional<QCborMap> &answer)
{
    return answer ? answer->value("error").toMap().value("code").toString() : QStringLiteral("<no answer>");
}

// The open-file limit (soft) of a running process.
qint64 openFileLimit(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : limits.readAll().split('\n'))
        if (line.startsWith("Max open files"))
            return line.mid(14).simplified().split(' ').value(0).toLongLong();
    return -1;
}

// A commit request {id, op, args: {writes: [{kind: set, path, data: {f: …}}]}}
// whose data is written by `value`, straight to CBOR.
QByteArray commitFrame(qint64 id, const std::function<void(QCborStreamWriter &)> &value)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    w.startMap(3);
    w.append(QLatin1String("id"));
    w.append(id);
    w.append(QLatin1String("op"));
    w.append(QLatin1String("store.commit"));
    w.append(QLatin1String("args"));
    w.startMap(1);
    w.append(QLatin1String("writes"));
    w.startArray(1);
    w.startMap(3);
    w.append(QLatin1String("kind"));
    w.append(QLatin1String("set"));
    w.append(QLatin1String("path"));
    w.startArray(2);
    w.append(QLatin1String("big"));
    w.append(QLatin1String("one"));
    w.endArray();
    w.append(QLatin1String("data"));
    w.startMap(1);
    w.append(QLatin1String("f"));
    value(w);
    w.endMap();
    w.endMap();
    w.endArray();
    w.endMap();
    w.endMap();
    return out;
}

QString config(const QString &conninfo, const QString &limits = {})
{
    return QStringLiteral("[server]\nlisten = 127.0.0.1:0\n[database]\nconninfo = %1\n[limits]\n%2\n").arg(conninfo, limits);
}

} // namespace

class TestServerBounds : public QObject {
    Q_OBJECT

    PgCluster m_pg;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
    }

    // A connection that does not sign in in time is closed with a code of
    // its own; a signed-in one stays. The app's client then rests instead
    // of coming straight back, and a call brings it back.
    void connectionsThatDoNotSignInAreClosedInTime()
    {
        auto server = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) { c.signInSecs = 1; });
        RawWebSocket idle(server->url());
        auto signedIn = connectTo(server->url());
        QVERIFY(!signUp(*signedIn, "stays@example.org").isEmpty());
        auto app = connectTo(server->url());
        QVERIFY(idle.waitOpen());
        QElapsedTimer t;
        t.start();

        QTRY_VERIFY_WITH_TIMEOUT(idle.disconnected(), 10000);
        QCOMPARE(idle.closeCode, std::optional<int>(wire::CloseNotSignedIn));
        QVERIFY2(idle.closeReason.contains("Not signed in"), qPrintable(idle.closeReason));
        QVERIFY2(t.elapsed() < 5000, "closed long after its time");
        QTRY_VERIFY_WITH_TIMEOUT(app->isResting(), 5000);
        QVERIFY(!app->isConnected());
        QVERIFY(signedIn->isConnected());
        QCOMPARE(server->stats().connections, 1);

        // Resting, the client reconnects for a call, which then succeeds.
        QVERIFY(!signUp(*app, "back@example.org").isEmpty());
        QVERIFY(app->isConnected());
        QVERIFY(!app->isResting());
    }

    void connectionsBeyondTheLimitsAreRefusedCleanly_data()
    {
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("why");
        QTest::newRow("from one address") << 3 << 100 << "Too many connections from one address.";
        QTest::newRow("in all") << 100 << 3 << "The server has too many connections.";
    }

    void connectionsBeyondTheLimitsAreRefusedCleanly()
    {
        QFETCH(int, perAddress);
        QFETCH(int, total);
        QFETCH(QString, why);
        auto server = startServer(m_pg.conninfo("corvane"), [&](server::ServerConfig &c) {
            c.maxConnectionsPerAddress = perAddress;
            c.maxConnections = total;
        });
        std::vector<std::unique_ptr<RawWebSocket>> open;
        for (int i = 0; i < 3; ++i) {
            open.push_back(std::make_unique<RawWebSocket>(server->url()));
            QVERIFY(open.back()->waitOpen());
        }
        QTRY_COMPARE(server->stats().connections, 3);
        RawWebSocket refused(server->url());
        QTRY_VERIFY(refused.disconnected());
        QCOMPARE(refused.closeCode, std::optional<int>(wire::CloseTryAgainLater));
        QCOMPARE(refused.closeReason, why);

        // Room again once one has gone: the next one is served.
        open.front().reset();
        QTRY_COMPARE(server->stats().connections, 2);
        RawWebSocket next(server->url());
        QVERIFY(next.waitOpen());
        next.request(1, "store.get", pathArgs({"users", "x"}));
        QCOMPARE(errorCode(next.answer(1)), QStringLiteral("permission-denied"));
    }

    // The program raises its open-file limit above the connections it may
    // take; where the hard limit does not allow it, it takes fewer and
    // refuses the others cleanly, and never stops accepting.
    void theOpenFileLimitMakesRoomForTheConnectionsOrLimitsThem_data()
    {
        QTest::addColumn<int>("hardLimit");
        QTest::newRow("hard limit above") << 4096;
        QTest::newRow("hard limit below") << 200;
    }

    void theOpenFileLimitMakesRoomForTheConnectionsOrLimitsThem()
    {
        QFETCH(int, hardLimit);
        ServerProcess process;
        const rlim_t hard = rlim_t(hardLimit);
        QVERIFY2(process.start(config(m_pg.conninfo("corvane"),
                                      "connections = 1000\nconnections_per_address = 1000\nsign_in_secs = 600\n"),
                               [hard] {
                                   rlimit l{200, hard};
                                   setrlimit(RLIMIT_NOFILE, &l);
                               }),
                 qPrintable(process.output()));
        const qint64 pid = process.process().processId();
        int served = 300;
        if (hardLimit > 1000) {
            QVERIFY(openFileLimit(pid) > 1000);
        } else {
            // It says how many it takes, below the limit with room to spare.
            QCOMPARE(openFileLimit(pid), qint64(hardLimit));
            const auto said = QRegularExpression(QStringLiteral("leaves room for (\\d+) connections")).match(process.output());
            QVERIFY2(said.hasMatch(), qPrintable(process.output()));
            served = said.captured(1).toInt();
            QVERIFY(served > 50 && served < hardLimit - 20);
        }

        std::vector<std::unique_ptr<RawWebSocket>> clients;
        // Refused: told to try again later, or (in a flood of them) cut.
        auto settled = [&] {
            int open = 0, refused = 0;
            for (auto &c : clients) {
                if (c->isOpen() && !c->closeCode)
                    ++open;
                else if (c->disconnected())
                    ++refused;
            }
            return std::pair{open, refused};
        };
        // In steps, as connections come in life: each step is taken or
        // refused before the next comes.
        for (int step = 0; step < 12; ++step) {
            for (int i = 0; i < 25; ++i)
                clients.push_back(std::make_unique<RawWebSocket>(process.url()));
            spinUntil([&] { return settled().first + settled().second == int(clients.size()); }, 10000);
        }
        QVERIFY2(settled().first + settled().second == 300,
                 qPrintable(QStringLiteral("%1 open, %2 refused; the server (%3) said: %4")
                                .arg(settled().first)
                                .arg(settled().second)
                                .arg(process.process().state() == QProcess::Running ? QStringLiteral("running")
                                                                                     : QStringLiteral("ended"))
                                .arg((process.output() + QString::fromLocal8Bit(process.process().readAll())).right(2000))));
        QCOMPARE(settled().first, served);
        // Those taken are served, and after some go, new ones are taken.
        clients.front()->request(1, "store.get", pathArgs({"users", "x"}));
        QCOMPARE(errorCode(clients.front()->answer(1)), QStringLiteral("permission-denied"));
        int taken = 0;
        for (auto &c : clients)
            if (c->isOpen() && taken < 10) {
                c.reset();
                ++taken;
            }
        std::vector<std::unique_ptr<RawWebSocket>> more;
        for (int i = 0; i < 10; ++i) {
            // (The server may not have seen the others go yet: ask again.)
            for (int attempt = 0; attempt < 50 && int(more.size()) == i; ++attempt) {
                auto c = std::make_unique<RawWebSocket>(process.url());
                if (!c->waitOpen())
                    continue;
                c->request(1, "store.get", pathArgs({"users", "x"}));
                if (errorCode(c->answer(1, 5000)) == QStringLiteral("permission-denied"))
                    more.push_back(std::move(c));
            }
            QVERIFY2(int(more.size()) == i + 1, "a connection was refused after others had gone");
        }
    }

    // A frame is measured before it is read: one whose values would take
    // far more memory than its bytes is refused, unread, and the connection
    // goes on.
    void framesThatWouldExpandAreRefusedUnread_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("code");
        QTest::newRow("15 million zeros in one list") << commitFrame(5, [](QCborStreamWriter &w) {
            w.startArray(15'000'000);
            for (int i = 0; i < 15'000'000; ++i)
                w.append(0);
            w.endArray();
        }) << "invalid-argument";
        QTest::newRow("a million small maps in lists of 20000") << commitFrame(5, [](QCborStreamWriter &w) {
            w.startMap(50);
            for (int k = 0; k < 50; ++k) {
                w.append(QStringLiteral("l%1").arg(k));
                w.startArray(20000);
                for (int i = 0; i < 20000; ++i) {
                    w.startMap(1);
                    w.append(QLatin1String("k"));
                    w.append(QLatin1String("abcdefghij"));
                    w.endMap();
                }
                w.endArray();
            }
            w.endMap();
        }) << "resource-exhausted";
    }

    void framesThatWouldExpandAreRefusedUnread()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QString, code);
        QVERIFY(frame.size() > 13'000'000);
        ServerProcess process;
        QVERIFY2(process.start(config(m_pg.conninfo("corvane"))), qPrintable(process.output()));
        const qint64 pid = process.process().processId();
        RawWebSocket client(process.url());
        QVERIFY(client.waitOpen());
        // (Only a signed-in client may send a frame this big at all.)
        const QString token =
            rawSignUp(client, 1, QStringLiteral("expanding%1@example.org").arg(QTest::currentDataTag()).remove(u' ')).second;
        QVERIFY(!token.isEmpty());
        resetPeakRss(pid);
        const qint64 before = peakRssKib(pid);

        QElapsedTimer t;
        t.start();
        client.sendFrame(frame);
        const auto answer = client.answer(5, 60000);
        QCOMPARE(errorCode(answer), code);
        QVERIFY2(t.elapsed() < 20000, qPrintable(QStringLiteral("answered after %1 ms").arg(t.elapsed())));
        const qint64 grownMib = (peakRssKib(pid) - before) / 1024;
        // The frame itself arrives (16 MB, once or twice over); reading it
        // would have taken hundreds of MB.
        QVERIFY(grewLessThan(100, grownMib));
        client.request(6, "store.get", pathArgs({"users", "x"}));
        QCOMPARE(errorCode(client.answer(6)), QStringLiteral("permission-denied"));
        if (code == QLatin1String("resource-exhausted")) {
            // No client of ours sends such a frame: for a while the account's
            // connections may send small frames only, and a big one ends its
            // connection at its head.
            RawWebSocket again(process.url());
            QVERIFY(again.waitOpen());
            again.request(1, "auth.resume", QCborMap{{"token", token}});
            QVERIFY(again.answer(1) && again.answer(1)->contains(QStringLiteral("result")));
            again.sendFrame(frame);
            QTRY_VERIFY_WITH_TIMEOUT(again.disconnected() || again.closeCode, 10000);
            QCOMPARE(again.closeCode, std::optional<int>(QWebSocketProtocol::CloseCodeTooMuchData));
            QVERIFY(!again.answer(5, 100));
        }
    }

    // A big frame is read on a thread of its own: the socket thread (here,
    // the test's own) goes on serving meanwhile instead of stopping for as
    // long as reading the frame takes.
    void bigFramesAreReadOffTheSocketThread()
    {
        auto server = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) {
            c.maxPendingBytes = c.maxPendingBytesTotal = qint64(1) << 30;
        });
        // 450 writes of two lists of 4000 small numbers: 3.6 million values.
        std::vector<WriteOp> ops;
        QVariantList numbers;
        for (int i = 0; i < 4000; ++i)
            numbers.append(i % 24);
        for (int i = 0; i < 450; ++i)
            ops.push_back({WriteOp::Kind::Set, doc({"big", QString::number(i)}), {{"a", numbers}, {"b", numbers}}});
        const QByteArray frame = wire::encodeRequest(9, "store.commit", wire::encodeWriteArgs(ops));
        ops.clear();
        QElapsedTimer t;
        t.start();
        QVERIFY(wire::decodeWriteRequest(frame));
        const qint64 readMs = t.elapsed();
        QVERIFY2(readMs >= 40, qPrintable(QStringLiteral("reading took only %1 ms: nothing to see").arg(readMs)));

        RawWebSocket client(server->url());
        QVERIFY(client.waitOpen());
        QVERIFY(!rawSignUp(client, 1, "big-frames@example.org").first.isEmpty());
        client.sendFrame(frame);
        // The longest this thread went without turning, until the answer.
        qint64 longest = 0;
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setInterval(2);
        connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });
        tick.start();
        QCOMPARE(errorCode(client.answer(9, 30000)), QStringLiteral("permission-denied")); // (not its own documents)
        qInfo() << "longest stop" << longest << "ms; reading takes" << readMs << "ms";
        QVERIFY2(longest < readMs / 2, qPrintable(QStringLiteral("the thread stood still for %1 ms (reading takes %2 ms)")
                                                      .arg(longest)
                                                      .arg(readMs)));
    }

    // Sign-ups hash passwords on a thread of their own, with a small share
    // per connection: a flood from one connection is mostly refused at once,
    // holds one hash's memory, and others' reads do not wait for it.
    void aFloodOfSignUpsLeavesOthersServed()
    {
        ServerProcess process;
        // Everything here comes from one address: its limit of new accounts
        // (tested with the accounts) is lifted to see the connection's share.
        QVERIFY2(process.start(config(m_pg.conninfo("corvane"), QStringLiteral("[accounts]\nsign_ups_per_client = 1000"))),
                 qPrintable(process.output()));
        const qint64 pid = process.process().processId();
        RawWebSocket flood(process.url()), bystander(process.url());
        QVERIFY(flood.waitOpen() && bystander.waitOpen());
        bystander.request(1, "store.get", pathArgs({"users", "x"}));
        QVERIFY(bystander.answer(1));
        resetPeakRss(pid);
        const qint64 before = peakRssKib(pid);

        constexpr int Sent = 24;
        for (int i = 0; i < Sent; ++i)
            flood.request(100 + i, "auth.signUp",
                          QCborMap{{"email", QStringLiteral("flood%1@example.org").arg(i)}, {"password", Password}});
        bystander.request(2, "store.get", pathArgs({"users", "x"}));
        QCOMPARE(errorCode(bystander.answer(2)), QStringLiteral("permission-denied"));
        // Answered before any of the flood's hashes was done.
        int signedUp = 0;
        for (const QByteArray &f : flood.frames)
            signedUp += QCborValue::fromCbor(f).toMap().contains(QStringLiteral("result"));
        QCOMPARE(signedUp, 0);

        QTRY_VERIFY_WITH_TIMEOUT(flood.framesSeen == Sent, 60000);
        int refused = 0;
        signedUp = 0;
        for (const QByteArray &f : flood.frames) {
            const QCborMap m = QCborValue::fromCbor(f).toMap();
            if (m.contains(QStringLiteral("result")))
                ++signedUp;
            else if (m.value("error").toMap().value("text").toString().startsWith("Too many sign-in requests at once"))
                ++refused;
        }
        QVERIFY2(signedUp <= 2 && refused >= Sent - 2,
                 qPrintable(QStringLiteral("%1 signed up, %2 refused").arg(signedUp).arg(refused)));
        // One Argon2id hash at a time: 64 MiB, not one per worker.
        const qint64 grownMib = (peakRssKib(pid) - before) / 1024;
        QVERIFY(grewLessThan(120, grownMib));
        QCOMPARE(rawSignUp(bystander, 3, "bystander@example.org").first.isEmpty(), false);
    }

    // A client that does not read is closed once its unsent bytes pass the
    // limit: with a code of its own, which it finds if it reads again in
    // time; one that never does is cut, and what it held is given back.
    void aClientThatDoesNotReadIsClosed()
    {
        constexpr qint64 Limit = 4 * 1024 * 1024;
        auto server = startServer(m_pg.conninfo("corvane"), [](server::ServerConfig &c) { c.maxUnsentBytes = Limit; });
        QString uid;
        auto stall = [&](RawWebSocket &client, const QString &email) {
            const auto [who, token] = rawSignUp(client, 1, email);
            QVERIFY(!who.isEmpty());
            uid = who;
            // A document of 600 KB, then a hundred reads of it, none read back.
            const QVariantMap big{{"text", QString(600 * 1024, u'x')}};
            client.sendFrame(wire::encodeRequest(
                2, "store.commit", wire::encodeWriteArgs({{WriteOp::Kind::Set, doc({"users", uid, "big", "one"}), big}})));
            QVERIFY(client.answer(2));
            client.pauseReading();
            for (int i = 0; i < 100; ++i)
                client.request(10 + i, "store.get", pathArgs({"users", uid, "big", "one"}));
        };
        qint64 mostUnsent = 0;
        QTimer sample;
        sample.setInterval(5);
        connect(&sample, &QTimer::timeout, [&] { mostUnsent = std::max(mostUnsent, server->stats().unsentBytes); });
        sample.start();

        RawWebSocket slow(server->url());
        QVERIFY(slow.waitOpen());
        stall(slow, "slow@example.org");
        QTRY_COMPARE_WITH_TIMEOUT(server->stats().slowReadersClosed, 1, 20000);
        slow.resumeReading();
        QTRY_VERIFY_WITH_TIMEOUT(slow.closeCode.has_value(), 10000);
        QCOMPARE(*slow.closeCode, wire::CloseSlowReader);
        QVERIFY2(slow.closeReason.contains("left unread"), qPrintable(slow.closeReason));
        QVERIFY2(slow.framesSeen < 100, "every answer was sent");
        QVERIFY2(mostUnsent <= Limit + 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes were held unsent").arg(mostUnsent)));

        RawWebSocket never(server->url());
        QVERIFY(never.waitOpen());
        stall(never, "never@example.org");
        // (It reads nothing, so it does not see its end: the server does.)
        QTRY_COMPARE_WITH_TIMEOUT(server->stats().connections, 0, 20000);
        QCOMPARE(server->stats().slowReadersClosed, 2);
        QCOMPARE(server->stats().unsentBytes, 0);
        QVERIFY2(mostUnsent <= Limit + 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes were held unsent").arg(mostUnsent)));
    }

    // 300 listens on one collection of 1 MB: the server holds what it
    // needs to tell a new result from the last one, not 300 copies of it.
    void manyListensOnABigCollectionHoldNoCopiesOfIt()
    {
        ServerProcess process;
        QVERIFY2(process.start(config(m_pg.conninfo("corvane"))), qPrintable(process.output()));
        const qint64 pid = process.process().processId();
        std::vector<std::unique_ptr<RawWebSocket>> clients;
        for (int i = 0; i < 10; ++i) {
            clients.push_back(std::make_unique<RawWebSocket>(process.url(), false));
            QVERIFY(clients.back()->waitOpen());
        }
        RawWebSocket writer(process.url());
        QVERIFY(writer.waitOpen());
        const auto [uid, token] = rawSignUp(writer, 1, "many@example.org");
        QVERIFY(!uid.isEmpty());
        const CollectionRef coll = collection({"users", uid, "people"});
        for (int batch = 0; batch < 2; ++batch) {
            std::vector<WriteOp> ops;
            for (int i = 0; i < 500; ++i)
                ops.push_back({WriteOp::Kind::Set, coll.doc(QStringLiteral("p%1").arg(batch * 500 + i)),
                               {{"name", QString(1000, QChar(u'a' + i % 26))}, {"n", i}}});
            writer.sendFrame(wire::encodeRequest(2 + batch, "store.commit", wire::encodeWriteArgs(ops)));
            QVERIFY(writer.answer(2 + batch));
            QVERIFY(!writer.answer(2 + batch)->contains(QStringLiteral("error")));
        }
        for (auto &c : clients) {
            c->request(1, "auth.resume", QCborMap{{"token", token}});
        }
        QTRY_VERIFY(std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->framesSeen == 1; }));
        resetPeakRss(pid);
        const qint64 before = peakRssKib(pid);

        for (auto &c : clients)
            for (int i = 0; i < 30; ++i)
                c->request(100 + i, "store.listenQuery", QCborMap{{"query", wire::fromQuery(Query(coll))}});
        // Each listen: its opening's answer and a first result of 1 MB.
        auto delivered = [&](qint64 frames) {
            return std::all_of(clients.begin(), clients.end(), [&](auto &c) { return c->framesSeen >= frames; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(delivered(1 + 60), 60000);
        QVERIFY(clients.front()->bytesSeen > 30 * 1000 * 1000);
        writer.sendFrame(wire::encodeRequest(
            9, "store.commit", wire::encodeWriteArgs({{WriteOp::Kind::Set, coll.doc("p0"), {{"name", "changed"}}}})));
        QVERIFY(writer.answer(9));
        QTRY_VERIFY_WITH_TIMEOUT(delivered(1 + 60 + 30), 60000);
        const qint64 grownMib = (peakRssKib(pid) - before) / 1024;
        QVERIFY(grewLessThan(150, grownMib));
    }
};

QTEST_GUILESS_MAIN(TestServerBounds)
#include "tst_server_bounds.moc"
