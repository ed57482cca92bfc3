#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QCoro/QCoroTask>

#include <QEventLoop>
#include <QTimer>
#include <QPointer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {
class DocumentStore;
}

namespace corvane::test {

using namespace std::chrono_literals;

// How long await() waits unless told otherwise.
inline constexpr std::chrono::milliseconds DefaultAwaitLimit = 10s;

// Runs the event loop until pred() holds or the time is up; returns pred().
// Prefer QTRY_VERIFY / QTRY_COMPARE in test bodies.
bool spinUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// Runs the event loop for a while. Only for showing that nothing more
// happens (no second delivery, no write): anything that does happen is
// waited for by its condition.
void spin(int ms = 50);

// Thrown by await() when the task has not finished within its limit; the
// test has already been failed with a message by then.
struct AwaitTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace detail {
// What a driven task leaves behind. Shared with the driver, which may finish
// after await() has given up on it.
template<typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

// QCoro::waitFor never returns when the task throws; this one rethrows.
template<typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    if (out->loop)
        out->loop->quit();
}

[[noreturn]] void timedOut(std::chrono::milliseconds limit);

template<typename T>
std::shared_ptr<Outcome<T>> run(QCoro::Task<T> &&task, std::chrono::milliseconds limit)
{
    auto out = std::make_shared<Outcome<T>>();
    QEventLoop loop;
    out->loop = &loop;
    drive<T>(std::move(task), out);
    if (!out->done) {
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!out->done)
        timedOut(limit);
    if (out->error)
        std::rethrow_exception(out->error);
    return out;
}
} // namespace detail

// Awaits a task from a test body; the failure, if any, is rethrown. A task
// that has not finished within `limit` fails the test with a message.
template<typename T>
T await(QCoro::Task<T> &&task, std::chrono::milliseconds limit = DefaultAwaitLimit)
{
    return std::move(*detail::run<T>(std::move(task), limit)->value);
}
void await(QCoro::Task<void> &&task, std::chrono::milliseconds limit = DefaultAwaitLimit);

// Runs the task and returns the code of the corvane::Error it failed with, or
// "" when it succeeded. Any other exception fails the test.
QString failureCode(QCoro::Task<void> &&task);

// Runs SQL straight on the embedded store's file, beside the store's own
// connection (to plant triggers that refuse writes, or to damage a table).
// Returns "" on success, else what went wrong.
QString execStoreSql(DocumentStore *store, const QByteArray &sql);

// Makes every read of the embedded store fail (its one table renamed away),
// or mends it. Collections that the store still holds in memory are read
// first out of its small set of recently read ones, so the reads reach the
// file. Returns "" on success, else what went wrong.
QString breakStoreReads(DocumentStore *store, bool broken);

} // namespace corvane::test
