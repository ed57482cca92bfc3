#include "support/test_support.h"

#include "platform/error.h"

namespace corvane::test {

bool spinUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    }
    return true;
}

void spin(int ms)
{
    QTest::qWait(ms);
}

QString failureCode(QCoro::Task<void> &&task)
{
    try {
        QCoro::waitFor(std::move(task));
    } catch (const corvane::Error &e) {
        return e.code().isEmpty() ? QStringLiteral("<app:%1>").arg(e.message()) : e.code();
    }
    return {};
}

} // namespace corvane::test
