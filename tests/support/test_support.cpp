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
QCoro::Task<> driveVoid(QCoro::Task<void> *task, std::exception_ptr *error, bool *done, QEventLoop *loop)
{
    try {
        co_await *task;
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
} // namespace detail

void await(QCoro::Task<void> &&task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::driveVoid(&task, &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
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
