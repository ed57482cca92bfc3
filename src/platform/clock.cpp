#include "platform/clock.h"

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

} // namespace corvane
