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

namespace detail {
void timedOut(std::chrono::milliseconds limit)
{
    const QByteArray message = "await: the task did not finish within " + QByteArray::number(qint64(limit.count())) + " ms";
    QTest::qFail(message.constData(), __FILE__, __LINE__);
    throw AwaitTimedOut(message.toStdString());
}
} // namespace detail

void await(QCoro::Task<void> &&task, std::chrono::milliseconds limit)
{
    detail::run<void>(std::move(task), limit);
}

QString failureCode(QCoro::Task<void> &&task)
{
    try {
        await(std::move(task));
    } catch (const corvane::Error &e) {
        return e.code().isEmpty() ? QStringLiteral("<app:%1>").arg(e.message()) : e.code();
    }
    return {};
}

} // namespace corvane::test
