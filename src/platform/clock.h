#pragma once

#include <QDateTime>
#include <atomic>

namespace corvane {

// The current time. Dates drive the prayer rotation, the dashboard and the
// sermon calendar, so everything that asks "when is now" asks a Clock, and
// tests hand in a FixedClock.
class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since 1970-01-01 UTC.
    virtual qint64 nowMicros() const = 0;
    // The same instant as a local date-time.
    QDateTime now() const;
};

class SystemClock final : public Clock {
public:
    qint64 nowMicros() const override;
};

// A clock that stands still until it is set or advanced. Safe to read from any
// thread.
class FixedClock final : public Clock {
public:
    explicit FixedClock(qint64 micros = 0) : m_micros(micros) {}
    explicit FixedClock(const QDateTime &at) : m_micros(at.toMSecsSinceEpoch() * 1000) {}
    qint64 nowMicros() const override { return m_micros.load(); }
    void setMicros(qint64 micros) { m_micros.store(micros); }
    void set(const QDateTime &at) { m_micros.store(at.toMSecsSinceEpoch() * 1000); }
    void advanceMillis(qint64 ms) { m_micros.fetch_add(ms * 1000); }

private:
    std::atomic<qint64> m_micros;
};

} // namespace corvane
