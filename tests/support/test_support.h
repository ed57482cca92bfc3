#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QCoro/QCoroTask>

#include <QEventLoop>
#include <exception>
#include <functional>
#include <optional>

namespace corvane::test {

// Runs the event loop until pred() holds or the time is up; returns pred().
bool spinUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the event loop for a while (lets queued deliveries arrive).
void spin(int ms = 50);

namespace detail {
// QCoro::waitFor never returns when the task throws; this one rethrows.
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> *task, std::optional<T> *out, std::exception_ptr *error, bool *done,
                    QEventLoop *loop)
{
    try {
        out->emplace(co_await *task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
QCoro::Task<> driveVoid(QCoro::Task<void> *task, std::exception_ptr *error, bool *done, QEventLoop *loop);
} // namespace detail

// Awaits a task from a test body; the failure, if any, is rethrown.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(&task, &out, &error, &done, &loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}
void await(QCoro::Task<void> &&task);

// Runs the task and returns the code of the corvane::Error it failed with, or
// "" when it succeeded. Any other exception fails the test.
QString failureCode(QCoro::Task<void> &&task);

} // namespace corvane::test
