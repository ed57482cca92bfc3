#include "platform/clock.h"

#include "platform/clock_timer.h"

#include <algorithm>
#include <chrono>

namespace corvane {

QDateTime Clock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(nowMicros() / 1000);
}

qint64 SystemClock::nowMicros() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void FixedClock::setMicros(qint64 micros)
{
    m_micros.store(micros);
    wakeTimers();
}

void FixedClock::advanceMillis(qint64 ms)
{
    m_micros.fetch_add(ms * 1000);
    wakeTimers();
}

const Clock *FixedClock::watch(ClockTimer *timer) const
{
    std::lock_guard lock(m_timersMutex);
    m_timers.push_back(timer);
    return this;
}

void FixedClock::unwatch(ClockTimer *timer) const
{
    std::lock_guard lock(m_timersMutex);
    m_timers.erase(std::remove(m_timers.begin(), m_timers.end(), timer), m_timers.end());
}

void FixedClock::wakeTimers() const
{
    // Under the lock: a timer being destroyed waits in unwatch() until the
    // call is posted, and a posted call dies with its timer.
    std::lock_guard lock(m_timersMutex);
    for (ClockTimer *timer : m_timers)
        QMetaObject::invokeMethod(timer, &ClockTimer::clockMoved, Qt::QueuedConnection);
}

} // namespace corvane
