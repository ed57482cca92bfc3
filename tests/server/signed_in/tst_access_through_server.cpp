// The access rules' table run through corvane-server: every row as real wire
// operations from a signed-in client (or one signed in as nobody), so what the
// server's dispatch does (reads, queries and listens filtered, batches decided
// whole) is what the rules on their own decide.
#include "../access_matrix.h"
#include "../server_harness.h"
#include "support/test_support.h"

#include "platform/remote/remote_invitations.h"
#include "server/access_rules.h"
#include "server/pg_store.h"

#include <QTest>

using namespace corvane;
using namespace corvane::test;
namespace am = corvane::accessmatrix;

namespace {

// Runs `fn` and turns its outcome into a string to compare: empty for success, otherwise the code
// of the Error. Other exceptions pass through to the caller.
QString codeOf(const std::function<void()> &fn)
{
    try {
        fn();
        return {};
    } catch (const Error &e) {
        return e.code();
    }
}

// Full document paths, sorted, so that comparisons do not depend on the order in which the store
// delivers documents.
QStringList idsOf(const std::vector<DocumentSnapshot> &docs)
{
    QStringList ids;
    for (const auto &d : docs)
        ids.append(d.ref.path());
    ids.sort();
    return ids;
}

// What one listen delivered first: a result, or the error that ended it.
struct FirstDelivery {
    // The fields are destroyed in reverse order, so `sub` goes first, while the fields that the
    // listen's callbacks write to and their context still exist.
    QObject context;
    std::optional<QStringList> paths;
    QString error;
    Subscription sub;
    // An empty list of paths is a result too: a query that may see nothing is done, not still
    // waiting.
    bool done() const { return paths || !error.isEmpty(); }
};

} // namespace

// Each person of the access table gets an own connection to one in-process server, and the table's
// placeholder uids are replaced by those of the accounts signed up. Tests act through the remote
// stores and so through the access rules, while m_db reaches the same database directly to set up
// documents and to check what was really written.
class TestAccessThroughServer : public QObject {
    Q_OBJECT

    PgCluster m_pg;
    std::unique_ptr<server::PgConnection> m_db;
    std::unique_ptr<server::Server> m_server;
    QMap<QString, QString> m_uids;     // placeholder uid -> the account's uid
    QMap<QString, std::shared_ptr<remote::RemoteStore>> m_stores; // by person
    QMap<QString, std::shared_ptr<remote::RemoteInvitations>> m_invitations; // by person
    QMap<QString, QVariantMap> m_fixture; // with real uids

    // A string that is no placeholder comes back unchanged, so this can be applied to every path
    // segment and string value.
    QString mapped(const QString &s) const { return m_uids.value(s, s); }
    QString mappedPath(const QString &path) const
    {
        // In "churches/grace/members/uMember" only the last segment changes. Empty segments
        // survive the split and join, so a malformed path of the table stays malformed.
        QStringList segs = path.split(u'/');
        for (QString &s : segs)
            s = mapped(s);
        return segs.join(u'/');
    }
    QVariant mappedValue(const QVariant &v) const
    {
        // Strings are replaced and maps are walked to any depth. Map keys and values of other
        // kinds stay as they are, so a placeholder there would not be mapped.
        switch (value::kindOf(v)) {
        case value::Kind::String:
            return mapped(v.toString());
        case value::Kind::Map: {
            QVariantMap m = v.toMap();
            for (auto it = m.begin(); it != m.end(); ++it)
                it.value() = mappedValue(it.value());
            return m;
        }
        default:
            return v;
        }
    }
    QVariantMap mappedMap(const QVariantMap &m) const { return mappedValue(m).toMap(); }

    // The database holds exactly the table's documents.
    void resetDocuments()
    {
        // Only the documents are deleted here; the accounts made in initTestCase() must last, as
        // m_uids and the connections depend on them.
        m_db->exec("delete from corvane_documents");
        std::vector<WriteOp> ops;
        for (auto it = m_fixture.cbegin(); it != m_fixture.cend(); ++it)
            ops.push_back({WriteOp::Kind::Set, DocumentRef(it.key().split(u'/')), it.value()});
        // Written straight to the database, in one commit, so no person needs the right to create
        // these documents.
        server::PgStore(*m_db).commit(ops);
    }

    // Lets the rules look up other documents in m_fixture instead of the database; a path that is
    // not there gives nullopt.
    server::DocLookup fixtureLookup() const
    {
        return [this](const QString &path) -> std::optional<QVariantMap> {
            const auto it = m_fixture.constFind(path);
            return it == m_fixture.cend() ? std::nullopt : std::optional<QVariantMap>(*it);
        };
    }

    // The documents of a collection that the rules on their own let `who` read.
    QStringList readableIn(const QString &collection, const am::Person &who) const
    {
        // The expected side of the comparison, worked out from m_fixture alone. It matches the
        // server only while the database holds that fixture, so resetDocuments() has to run first.
        QStringList out;
        const server::Caller caller(mapped(who.uid), who.email);
        for (auto it = m_fixture.cbegin(); it != m_fixture.cend(); ++it) {
            // Dropping the last segment leaves the parent: "churches/grace/people/p1" belongs to
            // "churches/grace/people". Documents in deeper collections have a longer parent and
            // are skipped.
            if (it.key().section(u'/', 0, -2) != collection)
                continue;
            // An empty answer from checkRead() means that the read is allowed.
            if (server::checkRead(caller, it.key(), *it, fixtureLookup()).isEmpty())
                out.append(it.key());
        }
        out.sort();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_pg.start(), qPrintable(m_pg.failure()));
        QVERIFY(m_pg.createDatabase("corvane"));
        m_server = startServer(m_pg.conninfo("corvane"));
        m_db = server::PgConnection::open(m_pg.conninfo("corvane"));
        for (const am::Person &p : am::people()) {
            auto connection = connectTo(m_server->url());
            // A person without a uid gets a connection but no account, and so acts as nobody.
            if (!p.uid.isEmpty()) {
                const QString uid = signUp(*connection, p.email);
                QVERIFY(!uid.isEmpty());
                m_uids.insert(p.uid, uid);
            }
            // The store and the invitations share one connection, so both act as the same account.
            m_stores.insert(p.name, std::make_shared<remote::RemoteStore>(connection));
            m_invitations.insert(p.name, std::make_shared<remote::RemoteInvitations>(connection));
        }
        // Mapped only after the loop above, because a document may name any of the people and each
        // uid is known only once its account exists.
        const auto fixture = am::fixture();
        for (auto it = fixture.cbegin(); it != fixture.cend(); ++it)
            m_fixture.insert(mappedPath(it.key()), mappedMap(it.value()));
    }

    void matrix_data()
    {
        QTest::addColumn<int>("row");
        // Only the index travels as test data. matrix() calls cases() again, so it must return the
        // same rows in the same order each time.
        const QList<am::Case> rows = am::cases();
        for (int i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(rows.at(i).who + QStringLiteral(": ") + rows.at(i).name)) << i;
    }

    // Each row through the server: allowed rows succeed, refused ones fail
    // with the row's answer (a path that is no path may fail
    // "invalid-argument" first) and change nothing; a query and a listen
    // return exactly what the caller may read of the collection. A row with
    // an invitation code sends its batch with the code, as joining does.
    void matrix()
    {
        QFETCH(int, row);
        const am::Case c = am::cases().at(row);
        // The row's `who` must name one of am::people(), since this lookup and the one for the
        // store are dereferenced directly.
        const am::Person who = *am::person(c.who);
        remote::RemoteStore &store = *m_stores.value(c.who);
        resetDocuments();

        const am::Step &first = c.steps.first();
        const QString path = mappedPath(first.path);
        // A query needs a valid collection path and the other operations a valid document path, so
        // the same path can be malformed for one and not for the other.
        const bool malformed = first.op == am::Op::Query ? !CollectionRef(path.split(u'/')).isValid()
                                                         : !DocumentRef(path.split(u'/')).isValid();
        // QVERIFY2 returns only from this lambda: a mismatch is recorded as a failure, but the row
        // goes on.
        auto expectRefusal = [&](const QString &code) {
            QVERIFY2(code == c.refusal || (malformed && code == QLatin1String("invalid-argument")),
                     qPrintable(QStringLiteral("expected \"%1\", got \"%2\"").arg(c.refusal, code)));
        };

        // A row is a read or a write by its first step; a read uses that step alone.
        if (first.op == am::Op::Get || first.op == am::Op::Query) {
            const bool isQuery = first.op == am::Op::Query;
            std::optional<QStringList> got;
            // `got` stays unset when the call is refused. A get reports the path of the document
            // that came back, so an answer for another document would show.
            const QString code = codeOf([&] {
                got = isQuery ? idsOf(await(store.query(Query(CollectionRef(path.split(u'/'))))).docs)
                              : QStringList{await(store.get(DocumentRef(path.split(u'/')))).ref.path()};
            });
            FirstDelivery listen;
            auto onError = [&listen](const Error &e) { listen.error = e.code(); };
            if (isQuery)
                listen.sub = store.listen(Query(CollectionRef(path.split(u'/'))), &listen.context,
                                          [&listen](const QuerySnapshot &s) { listen.paths = idsOf(s.docs); }, onError);
            else
                listen.sub = store.listen(DocumentRef(path.split(u'/')), &listen.context,
                                          [&listen, path](const DocumentSnapshot &) { listen.paths = QStringList{path}; },
                                          onError);
            // The listen must deliver or fail by itself; it is judged apart from the one-time
            // read, as both have to follow the rules.
            QTRY_VERIFY(listen.done());
            if (c.allowed) {
                QVERIFY2(code.isEmpty(), qPrintable(QStringLiteral("refused: ") + code));
                QVERIFY2(listen.error.isEmpty(), qPrintable(QStringLiteral("listen refused: ") + listen.error));
                // An allowed query may still return less than the whole collection: documents that
                // the caller may not read are left out, not refused.
                const QStringList expected = isQuery ? readableIn(path, who) : QStringList{path};
                // Both values are set here: an empty code means that the read returned, and done()
                // without an error means that paths arrived.
                QCOMPARE(*got, expected);
                QCOMPARE(*listen.paths, expected);
            } else {
                expectRefusal(code);
                expectRefusal(listen.error);
            }
            return;
        }

        // All steps go into one batch, so one refused step has to refuse the others with it.
        WriteBatch batch;
        for (const am::Step &s : c.steps) {
            const DocumentRef ref(mappedPath(s.path).split(u'/'));
            const QVariantMap fields = mappedMap(s.fields);
            switch (s.op) {
            case am::Op::Set: batch.set(ref, fields); break;
            case am::Op::Merge: batch.set(ref, fields, true); break;
            case am::Op::Update: batch.update(ref, fields); break;
            case am::Op::Create: batch.create(ref, fields); break;
            case am::Op::Delete: batch.remove(ref); break;
            default: QFAIL("a read inside a batch");
            }
        }
        const QString code = c.code.isEmpty() ? failureCode(store.commit(std::move(batch)))
                                              : failureCode(m_invitations.value(c.who)->join(std::move(batch), c.code));
        // failureCode() is empty for a write that went through; allowed rows are checked by this
        // answer alone.
        if (c.allowed) {
            QVERIFY2(code.isEmpty(), qPrintable(QStringLiteral("refused: ") + code));
            return;
        }
        expectRefusal(code);
        // Refused as a whole: nothing of the batch was written.
        server::PgStore pg(*m_db);
        for (const am::Step &s : c.steps) {
            const QString p = mappedPath(s.path);
            const auto it = m_fixture.constFind(p);
            const std::optional<QVariantMap> expected =
                it == m_fixture.cend() ? std::nullopt : std::optional<QVariantMap>(*it);
            QVERIFY2(pg.read(p) == expected, qPrintable(p));
        }
    }

    // A member removed from the church while listening sees nothing more of
    // it: its listens on the church's records end "permission-denied", and
    // a person added afterwards reaches no one of them.
    void memberRemovedMidListenSeesNothingMore()
    {
        resetDocuments();
        remote::RemoteStore &member = *m_stores.value("member");
        remote::RemoteStore &admin = *m_stores.value("admin");
        const QString G = QStringLiteral("churches/grace");
        QObject context;
        QList<QStringList> people;
        QList<bool> personSeen;
        QStringList errors;
        auto onError = [&](const Error &e) { errors.append(e.code()); };
        Subscription q = member.listen(Query(collection({"churches", "grace", "people"})), &context,
                                       [&](const QuerySnapshot &s) { people.append(idsOf(s.docs)); }, onError);
        Subscription d = member.listen(doc({"churches", "grace", "people", "p1"}), &context,
                                       [&](const DocumentSnapshot &s) { personSeen.append(s.exists); }, onError);
        // Both listens must have delivered before the removal; otherwise a missing second delivery
        // below would prove nothing.
        QTRY_COMPARE(people.size(), 1);
        QTRY_COMPARE(personSeen.size(), 1);
        QCOMPARE(people[0], QStringList{G + "/people/p1"});

        await(admin.remove(doc({"churches", "grace", "members", mapped("uMember")})));
        // One error for each listen, so both have ended before the next writes are made.
        QTRY_COMPARE(errors, (QStringList{"permission-denied", "permission-denied"}));
        // The new p2 would show up in the query, and the change to p1 in both listens, so a listen
        // still alive would deliver again.
        await(admin.set(doc({"churches", "grace", "people", "p2"}), {{"name", "Bo"}}));
        await(admin.update(doc({"churches", "grace", "people", "p1"}), {{"name", "Ada B"}}));
        // There is no event to wait for when nothing should happen, so this leaves time for a
        // stray delivery to arrive.
        spin(200);
        QCOMPARE(people.size(), 1);
        QCOMPARE(personSeen.size(), 1);
        // A fresh read is refused as well, not only the listens that were already open.
        QCOMPARE(codeOf([&] { await(member.get(doc({"churches", "grace", "people", "p1"}))); }),
                 QStringLiteral("permission-denied"));
    }

    // Two admins who take each other's admin access away at the same moment
    // cannot leave the church without one: one of the two changes is
    // refused, every time.
    void adminsDemotingEachOtherAtOnceLeaveOne()
    {
        const QString G = QStringLiteral("churches/grace");
        const QVariantMap admin{{"role", "admin"}, {"isAdmin", true}, {"isPastor", true}};
        const QVariantMap pastor{{"role", "pastor"}, {"isAdmin", false}, {"isPastor", true}};
        const DocumentRef a(mappedPath(G + "/members/uAdmin").split(u'/'));
        const DocumentRef b(mappedPath(G + "/members/uPastor").split(u'/'));
        // How the two writes interleave differs from run to run, so the race is tried many times,
        // each from a fresh fixture.
        for (int round = 0; round < 20; ++round) {
            resetDocuments();
            // Makes the second person an admin too, directly in the database, so that both start
            // with the right to demote the other.
            server::PgStore(*m_db).commit({{WriteOp::Kind::SetMerge, b, admin}});
            // QCoro tasks start when they are called, so both changes are under way before either
            // is waited for.
            QCoro::Task<void> first = m_stores.value("admin")->setMerge(b, pastor);
            QCoro::Task<void> second = m_stores.value("pastor")->setMerge(a, pastor);
            const QStringList codes{failureCode(std::move(first)), failureCode(std::move(second))};
            int admins = 0;
            // Counted in the database rather than trusted to the answers: two would mean neither
            // change took effect, none that both did.
            for (const auto &d : server::PgStore(*m_db).query(Query(CollectionRef(mappedPath(G + "/members").split(u'/')))))
                admins += d->data.value("isAdmin").toBool() ? 1 : 0;
            QVERIFY2(admins == 1, qPrintable(QStringLiteral("round %1: %2 admins, answers %3").arg(round).arg(admins).arg(codes.join(u','))));
            // With two codes in the list, finding both an empty one and a refusal means exactly
            // one change of each outcome.
            QVERIFY2(codes.contains(QString()) && codes.contains(QStringLiteral("permission-denied")), qPrintable(codes.join(u',')));
        }
    }

    void cleanupTestCase()
    {
        // Clients go before the server, and the server and m_db before the cluster: m_pg is
        // destroyed only with the test object, so the database is still there while they close.
        m_invitations.clear();
        m_stores.clear();
        m_server.reset();
        m_db.reset();
    }
};

QTEST_GUILESS_MAIN(TestAccessThroughServer)
#include "tst_access_through_server.moc"
