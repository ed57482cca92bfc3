// Timers in the app's time: on a test's clock they fire when the clock is
// moved far enough, never while it stands still; on the system clock they
// count real time.
#include "platform/clock_timer.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;

class ClockTimerTest : public QObject {
    Q_OBJECT
private slots:
    void onAFixedClockItFiresOnlyWhenTheClockHasMovedFarEnough()
    {
        FixedClock clock(1'000'000);
        ClockTimer timer(&clock);
        timer.setInterval(600);
        QSignalSpy fired(&timer, &ClockTimer::timeout);
        const auto move = [&](qint64 ms) {
            clock.advanceMillis(ms);
            QCoreApplication::sendPostedEvents();
        };

        timer.start();
        move(599);
        QCOMPARE(fired.count(), 0);
        QVERIFY(timer.isActive());
        move(1);
        QCOMPARE(fired.count(), 1);
        QVERIFY(!timer.isActive());
        move(10'000); // single shot
        QCOMPARE(fired.count(), 1);

        // start() again begins the wait anew; a clock set forward counts too.
        timer.start();
        move(400);
        timer.start();
        move(400);
        QCOMPARE(fired.count(), 1);
        clock.set(clock.now().addMSecs(200));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(fired.count(), 2);

        // Stopped, it stays quiet.
        timer.start();
        timer.stop();
        move(600);
        QCOMPARE(fired.count(), 2);
        QVERIFY(!timer.isActive());
    }

    void onTheSystemClockItCountsRealTime()
    {
        const SystemClock clock;
        ClockTimer timer(&clock);
        timer.setInterval(20);
        QSignalSpy fired(&timer, &ClockTimer::timeout);
        timer.start();
        QVERIFY(timer.isActive());
        QVERIFY(fired.wait(5000));
        QVERIFY(!timer.isActive());
    }
};

QTEST_GUILESS_MAIN(ClockTimerTest)
#include "tst_clock_timer.moc"
