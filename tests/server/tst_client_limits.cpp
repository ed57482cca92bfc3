// How often one client address may sign in, sign up or ask for reset mails:
// a bucket per address that refills evenly, IPv6 counted by its /64, and a
// table that stays within its size however many addresses come.
#include "server/client_limits.h"

#include <QTest>

using namespace corvane::server;

class TestClientLimits : public QObject {
    Q_OBJECT

private slots:
    // Three in a minute: the fourth waits until one has refilled (20 s
    // later), another address is not held up.
    void refillsEvenly()
    {
        ClientLimit limit(3, 60'000);
        const QHostAddress a(QStringLiteral("203.0.113.7")), b(QStringLiteral("203.0.113.8"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(limit.take(a, 1000), std::nullopt);
        const std::optional<qint64> wait = limit.take(a, 1000);
        QVERIFY(wait);
        QVERIFY2(*wait > 19'000 && *wait <= 20'001, qPrintable(QString::number(*wait)));
        QCOMPARE(limit.take(b, 1000), std::nullopt);
        QVERIFY(limit.take(a, 1000 + 19'000));
        QCOMPARE(limit.take(a, 1000 + 20'001), std::nullopt);
        QVERIFY(limit.take(a, 1000 + 20'002));
    }

    void addressesCountedTogether_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("together");
        QTest::newRow("one IPv6 /64") << "2001:db8:1:2::1" << "2001:db8:1:2:ffff::9" << true;
        QTest::newRow("two IPv6 /64s") << "2001:db8:1:2::1" << "2001:db8:1:3::1" << false;
        QTest::newRow("IPv4 and the same mapped") << "198.51.100.4" << "::ffff:198.51.100.4" << true;
        QTest::newRow("two IPv4 addresses") << "198.51.100.4" << "198.51.100.5" << false;
    }

    void addressesCountedTogether()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, together);
        ClientLimit limit(1, 60'000);
        QCOMPARE(limit.take(QHostAddress(first), 0), std::nullopt);
        QCOMPARE(limit.take(QHostAddress(second), 0).has_value(), together);
    }

    // A flood of addresses keeps the table within its size; an address that
    // is held back and still busy is not the one forgotten first.
    void tableStaysBounded()
    {
        ClientLimit limit(2, 60'000, 1000);
        const QHostAddress busy(QStringLiteral("192.0.2.1"));
        qint64 now = 0;
        for (quint32 i = 0; i < 50'000; ++i) {
            QVERIFY(limit.take(QHostAddress(0x0A000000u + i), now) == std::nullopt);
            if (i % 100 == 0)
                limit.take(busy, now);
            QVERIFY(limit.size() <= 1000);
            now += 1;
        }
        QVERIFY(limit.take(busy, now));
    }
};

QTEST_GUILESS_MAIN(TestClientLimits)
#include "tst_client_limits.moc"
