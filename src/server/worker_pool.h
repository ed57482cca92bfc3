#pragma once

#include "server/pg.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvane::server {

// Threads that run the server's work off the socket thread, each with a
// database connection of its own (opened on first use, reopened after it is
// lost) unless the pool is made without one. Nothing here runs on the thread
// that serves the sockets.
//
// Jobs are queued by owner (a connection, or 0 for the server's own work) and
// taken in turn, one job of each owner with work waiting before a second of
// any: one owner with a thousand jobs waiting delays another's next job by
// one job, not a thousand.
class WorkerPool {
public:
    // What a job gets: the thread's connection (null when the database cannot
    // be reached just now, or the pool has none) and a slot for per-connection
    // state such as the accounts service, emptied whenever the connection is
    // replaced.
    struct Context {
        PgConnection *db = nullptr;
        std::shared_ptr<void> state;
        QString failure; // why db is null
    };
    using Job = std::function<void(Context &)>;

    // An empty conninfo: threads without a database connection. A positive
    // `niceness` runs the threads below the rest of the server (Linux), for
    // work that may take whole cores on a client's say-so.
    WorkerPool(QString conninfo, int threads, int niceness = 0);
    ~WorkerPool();

    void submit(Job job, quint64 owner = 0);

private:
    void run();

    QString m_conninfo;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::unordered_map<quint64, std::deque<Job>> m_jobs; // by owner
    std::deque<quint64> m_turns;                          // owners with jobs, next first
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace corvane::server
