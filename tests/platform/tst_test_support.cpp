// The test helpers themselves: await() returns, rethrows, and gives up with
// a failure after its limit instead of hanging until the runner's.
#include "platform/error.h"
#include "support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QTest>

using namespace corvane;
using namespace corvane::test;

namespace {
QCoro::Task<int> later(std::chrono::milliseconds wait, int value)
{
    co_await QCoro::sleepFor(wait);
    co_return value;
}

QCoro::Task<int> markLater(std::chrono::milliseconds wait, bool &done)
{
    co_await QCoro::sleepFor(wait);
    done = true;
    co_return 1;
}

QCoro::Task<void> failLater()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw Error::state(QStringLiteral("no"));
}
} // namespace

class TestSupportTest : public QObject {
    Q_OBJECT
private slots:
    void awaitReturnsAndRethrows()
    {
        QCOMPARE(await(later(std::chrono::milliseconds(5), 7)), 7);
        QCOMPARE(failureCode(failLater()), QStringLiteral("<app:no>"));
    }

    void awaitGivesUpAfterItsLimit()
    {
        bool gaveUp = false;
        QElapsedTimer t;
        t.start();
        QEXPECT_FAIL("", "the task outlives the limit on purpose", Continue);
        bool finished = false;
        try {
            await(markLater(std::chrono::seconds(2), finished), std::chrono::milliseconds(100));
        } catch (const AwaitTimedOut &e) {
            gaveUp = QByteArray(e.what()).contains("within 100 ms");
        }
        QVERIFY(gaveUp);
        QVERIFY(!finished);
        QVERIFY(t.elapsed() < 1500);
        // The abandoned task still runs to its end, and frees what it holds.
        QVERIFY(spinUntil([&] { return finished; }, 10000));
    }
};

QTEST_MAIN(TestSupportTest)
#include "tst_test_support.moc"
