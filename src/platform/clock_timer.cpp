/*
 * Runs one wait either on a QTimer or, when watch() returned a clock, against a due time checked
 * whenever that clock moves.
 */
#include "platform/clock_timer.h"

namespace corvane {

ClockTimer::ClockTimer(const Clock *clock, QObject *parent) : QObject(parent)
{
    m_realTimer.setSingleShot(true);
    connect(&m_realTimer, &QTimer::timeout, this, &ClockTimer::fire);
    if (clock)
        m_manual = clock->watch(this);
}

ClockTimer::~ClockTimer()
{
    if (m_manual)
        m_manual->unwatch(this);
}

void ClockTimer::start()
{
    m_active = true;
    if (m_manual) {
        m_dueMicros = m_manual->nowMicros() + qint64(m_intervalMs) * 1000;
        return;
    }
    m_realTimer.start(m_intervalMs);
}

void ClockTimer::stop()
{
    m_active = false;
    m_realTimer.stop();
}

void ClockTimer::clockMoved()
{
    // The wake-up is queued and may arrive after stop(), hence the m_active check.
    if (m_active && m_manual && m_manual->nowMicros() >= m_dueMicros)
        fire();
}

void ClockTimer::fire()
{
    // Cleared first, so a slot may call start() again.
    m_active = false;
    emit timeout();
}

} // namespace corvane
