#pragma once

#include "server/pg.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane::server {

// Threads that run database work, each with a connection of its own (opened
// on first use, reopened after it is lost). Nothing here runs on the thread
// that serves the sockets.
class WorkerPool {
public:
    // What a job gets: the thread's connection (null when the database cannot
    // be reached just now) and a slot for per-connection state such as the
    // accounts service, emptied whenever the connection is replaced.
    struct Context {
        PgConnection *db = nullptr;
        std::shared_ptr<void> state;
        QString failure; // why db is null
    };
    using Job = std::function<void(Context &)>;

    WorkerPool(QString conninfo, int threads);
    ~WorkerPool();

    void submit(Job job);

private:
    void run();

    QString m_conninfo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace corvane::server
