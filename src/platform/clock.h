#pragma once

#include <QDateTime>

#include <atomic>
#include <mutex>
#include <vector>

namespace corvane {

class ClockTimer;

// The current time. Dates drive the prayer rotation, the dashboard and the
// sermon calendar, so everything that asks "when is now" asks a Clock, and
// tests hand in a FixedClock. Waits that the app measures in its own time (a
// delayed save) run on a ClockTimer of the same clock.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since 1970-01-01 UTC.
    virtual qint64 nowMicros() const = 0;
    // The same instant as a local date-time.
    QDateTime now() const;

    // For ClockTimer: a clock that moves only when told (a test's) keeps the
    // timer, wakes it whenever it has moved, and returns itself (the clock to
    // read and to unwatch later); a clock that moves by itself returns null,
    // and the timer counts real time.
    virtual const Clock *watch(ClockTimer *) const { return nullptr; }
    virtual void unwatch(ClockTimer *) const {}
};

class SystemClock final : public Clock {
public:
    qint64 nowMicros() const override;
};

// A clock that stands still until it is set or advanced. Safe to read from any
// thread. Its timers that come due as it moves fire through their thread's
// event loop, as a QTimer's timeout does.
class FixedClock final : public Clock {
public:
    explicit FixedClock(qint64 micros = 0) : m_micros(micros) {}
    explicit FixedClock(const QDateTime &at) : m_micros(at.toMSecsSinceEpoch() * 1000) {}
    qint64 nowMicros() const override { return m_micros.load(); }
    void setMicros(qint64 micros);
    void set(const QDateTime &at) { setMicros(at.toMSecsSinceEpoch() * 1000); }
    void advanceMillis(qint64 ms);

    const Clock *watch(ClockTimer *timer) const override;
    void unwatch(ClockTimer *timer) const override;

private:
    void wakeTimers() const;
    std::atomic<qint64> m_micros;
    mutable std::mutex m_timersMutex;
    mutable std::vector<ClockTimer *> m_timers;
};

} // namespace corvane
