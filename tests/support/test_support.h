#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QCoro/QCoroTask>

#include <functional>

namespace corvane::test {

// Runs the event loop until pred() holds or the time is up; returns pred().
bool spinUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the event loop for a while (lets queued deliveries arrive).
void spin(int ms = 50);

// Awaits a task from a test body; the failure, if any, is rethrown.
template<typename T>
T await(QCoro::Task<T> &&task)
{
    return QCoro::waitFor(std::move(task));
}
inline void await(QCoro::Task<void> &&task) { QCoro::waitFor(std::move(task)); }

// Runs the task and returns the code of the corvane::Error it failed with, or
// "" when it succeeded. Any other exception fails the test.
QString failureCode(QCoro::Task<void> &&task);

} // namespace corvane::test
