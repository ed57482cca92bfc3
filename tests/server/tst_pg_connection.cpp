// The libpq wrapper against a real, throwaway PostgreSQL cluster.
#include "server/pg.h"
#include "support/pg_cluster.h"

#include <QTest>

using corvane::Error;
using corvane::server::PgConnection;
using corvane::test::PgCluster;

// Checks the PgConnection wrapper against one throwaway cluster that initTestCase starts and the
// tests share through m_pg. Each test opens its own connections, but tables outlive the test that
// made them, so the names t, tx and px have to stay distinct. Expected failures run through
// codeOf, which turns a thrown Error into its code for comparison. The last test stops a cluster
// of its own, because stopping m_pg would take the server away from any test added after it.
class TestPgConnection : public QObject {
    Q_OBJECT

    PgCluster m_pg;

    // Gives the code of the Error that fn throws, or an empty string when it throws nothing, so a
    // statement that unexpectedly succeeds fails the comparison with a named code. Exceptions of
    // other types pass through.
    static QString codeOf(const std::function<void()> &fn)
    {
        try {
            fn();
        } catch (const Error &e) {
            return e.code();
        }
        return {};
    }

private slots:
    void initTestCase() { QVERIFY2(m_pg.start(), qPrintable(m_pg.failure())); }

    void selectOne()
    {
        auto db = PgConnection::open(m_pg.conninfo());
        const auto r = db->exec("select 1");
        QCOMPARE(r.rows(), 1);
        QCOMPARE(r.integer(0, 0), 1);
    }

    void parametersTravelApartFromTheStatement()
    {
        auto db = PgConnection::open(m_pg.conninfo());
        // The quote and the semicolon would end the literal if the value were pasted into the
        // statement, and the emoji takes four bytes in UTF-8.
        const QString tricky = QStringLiteral("'); drop table x; -- ü 🙏");
        // The length is given because the second byte is zero: without it the array would end
        // after "a".
        const QByteArray binary("a\0b\xff\x00z", 6);
        // An invalid QVariant goes out as SQL null, so the fourth column is true. 1 << 40 does not
        // fit in 32 bits, which shows that the whole bigint survives both ways.
        const auto r = db->exec("select $1::text, $2::bytea, $3::bigint, $4::text is null, $5::boolean",
                                {tricky, binary, qint64(1) << 40, QVariant(), true});
        QCOMPARE(r.text(0, 0), tricky);
        QCOMPARE(r.bytes(0, 1), binary);
        QCOMPARE(r.integer(0, 2), qint64(1) << 40);
        // PostgreSQL writes a true boolean as "t" in text form.
        QCOMPARE(r.text(0, 3), QStringLiteral("t"));
        QCOMPARE(r.text(0, 4), QStringLiteral("t"));
        QVERIFY(!r.isNull(0, 0));
    }

    void failuresCarryTheStoreCodes()
    {
        auto db = PgConnection::open(m_pg.conninfo());
        db->exec("create table t (k text primary key)");
        db->exec("insert into t values ($1)", {QStringLiteral("a")});
        QCOMPARE(codeOf([&] { db->exec("insert into t values ($1)", {QStringLiteral("a")}); }),
                 QStringLiteral("already-exists"));
        QCOMPARE(codeOf([&] { db->exec("select * from missing_table"); }), QStringLiteral("internal"));
        // The connection is still usable after a failed statement.
        QCOMPARE(db->exec("select count(*) from t").integer(0, 0), 1);

        // Nothing listens on this socket folder.
        QCOMPARE(codeOf([&] { PgConnection::open(QStringLiteral("host=/nonexistent-corvane dbname=x")); }),
                 QStringLiteral("unavailable"));
    }

    void transactionCommitsOrRollsBack()
    {
        auto db = PgConnection::open(m_pg.conninfo());
        db->exec("create table tx (k text primary key)");
        // The lambda's return value comes out of transaction(). The count is already 1 here
        // because a transaction sees its own insert before the commit.
        const int n = db->transaction([&] {
            db->exec("insert into tx values ('one')");
            return db->exec("select count(*) from tx").integer(0, 0);
        });
        QCOMPARE(n, 1);
        QCOMPARE(codeOf([&] {
                     db->transaction([&] {
                         db->exec("insert into tx values ('two')");
                         db->exec("insert into tx values ('one')"); // conflict: all of it goes
                     });
                 }),
                 QStringLiteral("already-exists"));
        // Read after the failed transaction: 'two' had gone in without an error, so finding only
        // 'one' proves the rollback.
        const auto r = db->exec("select k from tx order by k");
        QCOMPARE(r.rows(), 1);
        QCOMPARE(r.text(0, 0), QStringLiteral("one"));
    }

    void statementsSentTogetherRunInOrderAndStopAtTheFirstFailure()
    {
        auto db = PgConnection::open(m_pg.conninfo());
        db->exec("create table px (k text primary key, n int)");
        // There is one result for each statement, BEGIN and COMMIT included, which puts the select
        // at index 2.
        const auto results = db->execAll({{"BEGIN"},
                                          {"insert into px values ($1, $2)", {QStringLiteral("a"), 1}},
                                          {"select count(*), $1::text from px", {QStringLiteral("ü")}},
                                          {"COMMIT"}});
        QCOMPARE(results.size(), size_t(4));
        QCOMPARE(results[2].integer(0, 0), 1); // saw the insert before it
        QCOMPARE(results[2].text(0, 1), QStringLiteral("ü"));

        // A conflict in the middle: its code, nothing after it runs, and
        // the transaction ends with a rollback.
        QCOMPARE(codeOf([&] {
                     // The batch opened its transaction with a plain BEGIN and never reached
                     // COMMIT, so the caller has to roll back before using the connection again.
                     // Rethrowing lets codeOf see the error.
                     try {
                         db->execAll({{"BEGIN"},
                                      {"insert into px values ('b', 2)"},
                                      {"insert into px values ('a', 3)"},
                                      {"insert into px values ('c', 4)"},
                                      {"COMMIT"}});
                     } catch (...) {
                         db->rollback();
                         throw;
                     }
                 }),
                 QStringLiteral("already-exists"));
        QCOMPARE(codeOf([&] { db->execAll({{"select 1"}, {"select * from missing_table"}, {"select 2"}}); }),
                 QStringLiteral("internal"));

        // The connection is back to one statement at a time, and only the
        // first transaction's row is there.
        const auto r = db->exec("select k, n from px order by k");
        QCOMPARE(r.rows(), 1);
        QCOMPARE(r.text(0, 0), QStringLiteral("a"));
        QCOMPARE(r.integer(0, 1), 1);
        // A further transaction works after both failed batches; the count of 2 is rows 'a' and
        // 'd'.
        db->transaction([&] { db->exec("insert into px values ('d', 5)"); });
        QCOMPARE(db->exec("select count(*) from px").integer(0, 0), 2);
    }

    void notificationsArriveOnTheListeningConnection()
    {
        auto listener = PgConnection::open(m_pg.conninfo());
        auto writer = PgConnection::open(m_pg.conninfo());
        // Listening has to come first, since PostgreSQL delivers a notification only to sessions
        // already listening on the channel.
        listener->exec("listen corvane_test");
        writer->exec("select pg_notify('corvane_test', $1)", {QStringLiteral("42")});
        std::vector<PgConnection::Notification> got;
        // Adds what has arrived since the last call to got, so that repeated calls lose nothing.
        const auto collect = [&] {
            for (auto &n : listener->takeNotifications())
                got.push_back(n);
            return got.size();
        };
        // QTRY_VERIFY evaluates collect() again and again while events are processed, until the
        // notification is there or the time is up.
        QTRY_VERIFY(collect() >= 1);
        QCOMPARE(got.size(), size_t(1));
        QCOMPARE(got[0].channel, QStringLiteral("corvane_test"));
        QCOMPARE(got[0].payload, QStringLiteral("42"));
    }

    void clusterStopsAndRefusesConnections()
    {
        PgCluster other;
        QVERIFY2(other.start(), qPrintable(other.failure()));
        QVERIFY(other.createDatabase(QStringLiteral("second")));
        auto db = PgConnection::open(other.conninfo(QStringLiteral("second")));
        QCOMPARE(db->exec("select current_database()").text(0, 0), QStringLiteral("second"));
        other.stop();
        // The connection was opened while the cluster ran; losing the server under it gives the
        // same code as failing to open one.
        QCOMPARE(codeOf([&] { db->exec("select 1"); }), QStringLiteral("unavailable"));
    }
};

QTEST_GUILESS_MAIN(TestPgConnection)
#include "tst_pg_connection.moc"
