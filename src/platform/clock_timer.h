#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QTimer>

namespace corvane {

// A single-shot timer in a clock's time: timeout() once the clock reads the
// interval past start(). On the system clock (or none) it is a QTimer; on a
// FixedClock it fires when the test moves the clock that far, and never while
// the clock stands still.
//
//   ClockTimer save(services.clock);
//   save.setInterval(600);
//   connect(&save, &ClockTimer::timeout, this, [this] { saveNow(); });
//   save.start();   // again: the wait starts over
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(const Clock *clock, QObject *parent = nullptr);
    ~ClockTimer() override;

    void setInterval(int ms) { m_intervalMs = ms; }
    int interval() const { return m_intervalMs; }
    void start();
    void stop();
    bool isActive() const { return m_active; }

    // The clock has moved: fires when the interval has passed. Runs on the
    // timer's thread (a FixedClock posts it there).
    void clockMoved();

signals:
    void timeout();

private:
    void fire();
    const Clock *m_manual = nullptr; // the clock that wakes this timer, or null: real time
    QTimer m_realTimer;
    int m_intervalMs = 0;
    qint64 m_dueMicros = 0;
    bool m_active = false;
};

} // namespace corvane
