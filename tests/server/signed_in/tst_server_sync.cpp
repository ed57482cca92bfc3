// The operations a replica is kept with, on the access rules' table: a
// snapshot holds what each person may read of his own tree and his churches;
// a pull brings what changed, in order, with removals for what he may no
// longer read, and asks for a snapshot when his membership changed or the
// log was pruned past him; a batch sent twice is applied once.
#include "../access_matrix.h"
#include "../server_harness.h"
#include "support/test_support.h"

#include "platform/wire/ops.h"
#include "platform/wire/wire.h"
#include "server/access_rules.h"
#include "server/pg_store.h"

#include <QCborArray>
#include <QTest>

using namespace corvane;
using namespace corvane::test;
namespace am = corvane::accessmatrix;

namespace {

const QString Password = QStringLiteral("correct horse battery");

QCborMap call(remote::RemoteConnection &c, const char *op, const QCborMap &args)
{
    return await(c.call(QString::fromLatin1(op), args)).toMap();
}

QString codeOf(const std::function<void()> &fn)
{
    try {
        fn();
        return {};
    } catch (const Error &e) {
        return e.code();
    }
}

// A change as the answers list it: its path, and its data ("" when removed).
using Change = std::pair<QString, std::optional<QVariantMap>>;

std::vector<Change> changesIn(const QCborValue &list)
{
    std::vector<Change> out;
    for (const QCborValue &c : list.toArray()) {
        const QCborArray pair = c.toArray();
        out.emplace_back(wire::toSegments(pair.at(0)).join(u'/'),
                         pair.at(1).isNull() ? std::nullopt : std::optional<QVariantMap>(wire::toMap(pair.at(1))));
    }
    return out;
}

QCborMap writesArgs(const QString &batch, const std::vector<WriteOp> &ops)
{
    QCborArray writes;
    for (const WriteOp &op : ops)
        writes.append(wire::fromWrite(op));
    return QCborMap{{QStringLiteral("batch"), batch}, {QStringLiteral("writes"), writes}};
}

WriteOp op(WriteOp::Kind kind, const QString &path, const QVariantMap &data = {})
{
    return WriteOp{kind, DocumentRef(path.split(u'/')), data};
}

} // namespace

class TestServerSync : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;
    std::unique_ptr<server::Server> m_server;
    QMap<QString, QString> m_uids; // placeholder uid -> the account's uid
    QMap<QString, std::shared_ptr<remote::RemoteConnection>> m_connections; // by person
    QMap<QString, QVariantMap> m_fixture; // with real uids

    QString mapped(const QString &s) const { return m_uids.value(s, s); }
    QString mappedPath(const QString &path) const
    {
        QStringList segs = path.split(u'/');
        for (QString &s : segs)
            s = mapped(s);
        return segs.join(u'/');
    }
    QVariantMap mappedMap(QVariantMap m) const
    {
        for (auto it = m.begin(); it != m.end(); ++it)
            if (value::kindOf(it.value()) == value::Kind::String)
                it.value() = mapped(it.value().toString());
        return m;
    }

    // Writes straight to the database, as another elder's commit would land.
    void commit(const std::vector<WriteOp> &ops)
    {
        server::PgStore(*m_db).commit(ops);
        for (const WriteOp &w : ops) {
            if (w.kind == WriteOp::Kind::Delete)
                m_fixture.remove(w.ref.path());
            else
                m_fixture.insert(w.ref.path(), w.data);
        }
    }

    void resetDocuments()
    {
        m_db->exec("delete from corvane_documents");
        m_fixture.clear();
        std::vector<WriteOp> ops;
        const auto fixture = am::fixture();
        for (auto it = fixture.cbegin(); it != fixture.cend(); ++it)
            ops.push_back(op(WriteOp::Kind::Set, mappedPath(it.key()), mappedMap(it.value())));
        commit(ops);
    }

    server::DocLookup fixtureLookup() const
    {
        return [this](const QString &path) -> std::optional<QVariantMap> {
            const auto it = m_fixture.constFind(path);
            return it == m_fixture.cend() ? std::nullopt : std::optional<QVariantMap>(*it);
        };
    }

    // What the person's replica holds by the rules alone: what he may read of
    // his own tree and of the churches he is a member of.
    QStringList expectedReplica(const am::Person &who) const
    {
        const QString uid = mapped(who.uid);
        QStringList roots{QStringLiteral("users/") + uid};
        for (auto it = m_fixture.cbegin(); it != m_fixture.cend(); ++it) {
            const QStringList s = it.key().split(u'/');
            if (s.size() == 4 && s[0] == QLatin1String("churches") && s[2] == QLatin1String("members") && s[3] == uid)
                roots.append(QStringLiteral("churches/") + s[1]);
        }
        QStringList out;
        const server::Caller caller(uid, who.email);
        for (auto it = m_fixture.cbegin(); it != m_fixture.cend(); ++it) {
            const bool inScope = std::any_of(roots.cbegin(), roots.cend(), [&](const QString &r) {
                return it.key() == r || it.key().startsWith(r + u'/');
            });
            if (inScope && server::checkRead(caller, it.key(), *it, fixtureLookup()).isEmpty())
                out.append(it.key());
        }
        out.sort();
        return out;
    }

    // Every page of a snapshot: the paths, and the first page's number.
    std::pair<QStringList, qint64> snapshot(const QString &who, int pageSize)
    {
        QStringList paths;
        qint64 seq = -1;
        QCborValue after(nullptr);
        for (int pages = 0; pages < 100; ++pages) {
            const QCborMap page = call(*m_connections.value(who), wire::ops::SyncSnapshot,
                                       QCborMap{{QStringLiteral("after"), after}, {QStringLiteral("limit"), pageSize}});
            if (seq < 0)
                seq = page.value(QStringLiteral("seq")).toInteger();
            for (const Change &c : changesIn(page.value(QStringLiteral("docs"))))
                paths.append(c.first);
            after = page.value(QStringLiteral("next"));
            if (!after.isArray())
                break;
        }
        return {paths, seq};
    }

    QCborMap pull(const QString &who, qint64 since)
    {
        return call(*m_connections.value(who), wire::ops::SyncPull, QCborMap{{QStringLiteral("since"), since}});
    }

    qint64 lastSeq() { return server::PgStore(*m_db).lastSeq(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = startServer(m_pg.conninfo("corvane"));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
        for (const am::Person &p : am::people()) {
            if (p.uid.isEmpty())
                continue;
            auto connection = connectTo(m_server->url());
            const QString uid = signUp(*connection, p.email);
            QVERIFY(!uid.isEmpty());
            m_uids.insert(p.uid, uid);
            m_connections.insert(p.name, connection);
        }
    }

    void init() { resetDocuments(); }

    void snapshotHoldsWhatEachPersonMayRead_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("pageSize");
        for (const am::Person &p : am::people()) {
            if (p.uid.isEmpty())
                continue;
            QTest::newRow(qPrintable(p.name)) << p.name << 2000;
        }
        // Pages of one and of three: nothing lost or repeated between pages.
        QTest::newRow("admin, pages of 1") << QStringLiteral("admin") << 1;
        QTest::newRow("pastor, pages of 3") << QStringLiteral("pastor") << 3;
    }
    void snapshotHoldsWhatEachPersonMayRead()
    {
        QFETCH(QString, who);
        QFETCH(int, pageSize);
        auto [paths, seq] = snapshot(who, pageSize);
        QCOMPARE(seq, lastSeq());
        QCOMPARE(paths.size(), QSet<QString>(paths.cbegin(), paths.cend()).size());
        paths.sort();
        QCOMPARE(paths, expectedReplica(*am::person(who)));
    }

    // Changes in the order they were made, each document as it is now once,
    // and a removal where a document left what the caller may read.
    void pullBringsChangesInOrderWithRemovals()
    {
        const qint64 since = lastSeq();
        const QString G = QStringLiteral("churches/grace");
        QVariantMap team = m_fixture.value(G + "/prayer_requests/team1");
        QVERIFY(expectedReplica(*am::person("pastor")).contains(G + "/prayer_requests/team1"));
        commit({op(WriteOp::Kind::Set, G + "/people/p2", {{"name", "Bea"}})});
        commit({op(WriteOp::Kind::Set, G + "/people/p1", {{"name", "Ada B"}})});
        team.insert("visibility", "private");
        commit({op(WriteOp::Kind::Set, G + "/prayer_requests/team1", team)});
        commit({op(WriteOp::Kind::Delete, G + "/people/p2")});
        // Someone else's tree: not the pastor's business, not even as a removal.
        commit({op(WriteOp::Kind::Set, mappedPath("users/uMember/followups/f2"), {{"title", "Visit"}})});
        QVERIFY(!expectedReplica(*am::person("pastor")).contains(G + "/prayer_requests/team1"));

        const QCborMap answer = pull("pastor", since);
        QVERIFY(!answer.value(QStringLiteral("snapshot")).toBool());
        QCOMPARE(answer.value(QStringLiteral("upTo")).toInteger(), lastSeq());
        QCOMPARE(answer.value(QStringLiteral("more")).toBool(), false);
        const std::vector<Change> changes = changesIn(answer.value(QStringLiteral("changes")));
        QStringList order;
        for (const Change &c : changes)
            order.append(c.first + (c.second ? "" : " (removed)"));
        QCOMPARE(order, QStringList({G + "/people/p1", G + "/prayer_requests/team1 (removed)", G + "/people/p2 (removed)"}));
        QCOMPARE(changes[0].second->value("name").toString(), QStringLiteral("Ada B"));

        // Pulled again from its end: nothing more.
        const QCborMap again = pull("pastor", answer.value(QStringLiteral("upTo")).toInteger());
        QVERIFY(changesIn(again.value(QStringLiteral("changes"))).empty());
    }

    // His own membership taken away (or his role changed): what he may read
    // may have changed anywhere in the church, so he takes a snapshot, which
    // then holds only his own tree.
    void membershipChangeAsksForSnapshot_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed from the church") << true;
        QTest::newRow("role changed") << false;
    }
    void membershipChangeAsksForSnapshot()
    {
        QFETCH(bool, removed);
        const qint64 since = lastSeq();
        const QString path = mappedPath("churches/grace/members/uPastor");
        if (removed) {
            commit({op(WriteOp::Kind::Delete, path)});
        } else {
            QVariantMap m = m_fixture.value(path);
            m.insert("role", "member");
            m.insert("isPastor", false);
            commit({op(WriteOp::Kind::Set, path, m)});
        }
        QVERIFY(pull("pastor", since).value(QStringLiteral("snapshot")).toBool());
        // Another member's change is an ordinary one for him.
        const qint64 next = lastSeq();
        commit({op(WriteOp::Kind::Delete, mappedPath("churches/grace/members/uAuthor"))});
        QVERIFY(!pull("pastor", next).value(QStringLiteral("snapshot")).toBool());

        auto [paths, seq] = snapshot("pastor", 2000);
        paths.sort();
        QCOMPARE(paths, expectedReplica(*am::person("pastor")));
        if (removed)
            QVERIFY(std::none_of(paths.cbegin(), paths.cend(), [](const QString &p) { return p.startsWith("churches/"); }));
    }

    // The log pruned past the caller's number: a snapshot; from the log's
    // end: the changes.
    void prunedLogAsksForSnapshot()
    {
        const qint64 since = lastSeq();
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p3", {{"name", "Cy"}})});
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p4", {{"name", "Di"}})});
        QVERIFY(!pull("member", since).value(QStringLiteral("snapshot")).toBool());
        server::PgStore(*m_db).pruneChanges(0);
        QVERIFY(pull("member", since).value(QStringLiteral("snapshot")).toBool());
        QVERIFY(pull("member", 0).value(QStringLiteral("snapshot")).toBool());
        const qint64 end = lastSeq();
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p5", {{"name", "Ed"}})});
        const QCborMap answer = pull("member", end);
        QVERIFY(!answer.value(QStringLiteral("snapshot")).toBool());
        QCOMPARE(changesIn(answer.value(QStringLiteral("changes"))).size(), size_t(1));
    }

    // A batch sent again answers as the first time and is not applied again:
    // a create would fail "already-exists" the second time, and a merge with
    // a server timestamp would take a new time.
    void batchSentTwiceIsAppliedOnce()
    {
        remote::RemoteConnection &member = *m_connections.value("member");
        const QString f = mappedPath("users/uMember/followups/once");
        const QString g = mappedPath("users/uMember/followups/stamped");
        const std::vector<WriteOp> ops{op(WriteOp::Kind::Create, f, {{"title", "Once"}}),
                                       op(WriteOp::Kind::SetMerge, g, {{"at", serverTimestamp()}})};
        const QCborMap first = call(member, wire::ops::SyncPush, writesArgs("batch-1", ops));
        const qint64 seq = first.value(QStringLiteral("seq")).toInteger();
        QCOMPARE(seq, lastSeq());
        const QVariant at = server::PgStore(*m_db).read(g)->value("at");
        const QCborMap second = call(member, wire::ops::SyncPush, writesArgs("batch-1", ops));
        QCOMPARE(second.value(QStringLiteral("seq")).toInteger(), seq);
        QCOMPARE(lastSeq(), seq);
        QCOMPARE(server::PgStore(*m_db).read(g)->value("at"), at);

        // Batch ids are the account's own: another's "batch-1" is his.
        const QString a = mappedPath("users/uAdmin/followups/once");
        const QCborMap admins = call(*m_connections.value("admin"), wire::ops::SyncPush,
                                     writesArgs("batch-1", {op(WriteOp::Kind::Create, a, {{"title", "Mine"}})}));
        QVERIFY(admins.value(QStringLiteral("seq")).toInteger() > seq);
        QVERIFY(server::PgStore(*m_db).read(a));

        // A refusal is kept too: sent again, the same answer, even once the
        // write would be allowed (the document it clashed with is gone).
        const std::vector<WriteOp> clash{op(WriteOp::Kind::Create, f, {{"title", "Twice"}})};
        QCOMPARE(codeOf([&] { call(member, wire::ops::SyncPush, writesArgs("batch-2", clash)); }),
                 QStringLiteral("already-exists"));
        commit({op(WriteOp::Kind::Delete, f)});
        QCOMPARE(codeOf([&] { call(member, wire::ops::SyncPush, writesArgs("batch-2", clash)); }),
                 QStringLiteral("already-exists"));
        QVERIFY(!server::PgStore(*m_db).read(f));
        // Out of reach of the rules: refused the same way each time.
        const std::vector<WriteOp> foreign{op(WriteOp::Kind::Set, a, {{"title", "Not mine"}})};
        for (int i = 0; i < 2; ++i)
            QCOMPARE(codeOf([&] { call(member, wire::ops::SyncPush, writesArgs("batch-3", foreign)); }),
                     QStringLiteral("permission-denied"));
        QCOMPARE(server::PgStore(*m_db).read(a)->value("title").toString(), QStringLiteral("Mine"));
    }

    // The connection lost after the server committed a batch and before its
    // answer arrived: sent again on a new connection, it is answered with the
    // first commit's number and makes no second record.
    void lostAnswerMakesNoDuplicate()
    {
        const am::Person who = *am::person("author");
        RawWebSocket raw(m_server->url());
        QVERIFY(raw.waitOpen());
        raw.request(1, "auth.signIn", QCborMap{{"email", who.email}, {"password", Password}});
        QVERIFY(raw.answer(1));
        const QString path = mappedPath("users/uAuthor/shepherding_logs/lost");
        const std::vector<WriteOp> ops{op(WriteOp::Kind::Create, path, {{"note", "Visited"}})};
        raw.request(2, wire::ops::SyncPush, writesArgs("lost-1", ops));
        raw.pauseReading();
        QTRY_VERIFY(server::PgStore(*m_db).read(path).has_value());
        const qint64 seq = lastSeq();
        raw.abort();

        auto again = connectTo(m_server->url());
        await(again->call("auth.signIn", QCborMap{{"email", who.email}, {"password", Password}}));
        const QCborMap answer = call(*again, wire::ops::SyncPush, writesArgs("lost-1", ops));
        QCOMPARE(answer.value(QStringLiteral("seq")).toInteger(), seq);
        QCOMPARE(lastSeq(), seq);
        const auto rows = m_db->exec("select count(*) from corvane_documents where collection = $1",
                                     {path.section(u'/', 0, -2)});
        QCOMPARE(rows.integer(0, 0), 1);
    }

    // A replica's listen says when there is something to pull: after a change
    // in a church, and after one in his own tree; not after another's tree.
    void syncListenSaysWhenToPull()
    {
        remote::RemoteConnection &member = *m_connections.value("member");
        QList<qint64> pokes;
        const quint64 handle = member.addListen(
            QString::fromLatin1(wire::ops::SyncListen), {},
            [&](const QCborValue &seq) { pokes.append(seq.toInteger()); }, [](const Error &) {});
        // Answered after the listen request, which the server takes first.
        pull("member", lastSeq());
        // A church change first: once its notice is in, every earlier one is.
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p8", {{"name", "Eve"}})});
        const qint64 settled = lastSeq();
        QTRY_VERIFY(pokes.contains(settled));
        pokes.clear();
        commit({op(WriteOp::Kind::Set, mappedPath("users/uAdmin/followups/x"), {{"title", "x"}})});
        commit({op(WriteOp::Kind::Set, mappedPath("users/uMember/followups/y"), {{"title", "y"}})});
        // (Notices come in commit order: one for the admin's tree would be first.)
        QTRY_COMPARE(pokes, QList<qint64>{lastSeq()});
        commit({op(WriteOp::Kind::Set, "churches/grace/people/p9", {{"name", "Flo"}})});
        QTRY_COMPARE(pokes.size(), 2);
        member.removeListen(handle);
    }
};

QTEST_MAIN(TestServerSync)
#include "tst_server_sync.moc"
