/*
 * Runs queued jobs on a fixed set of threads until the pool is destroyed. A submitted job waits in
 * its owner's queue while m_turns says whose job is next; a thread takes one under m_mutex, then
 * runs it outside the lock with its own connection and context. Both containers and m_stopping are
 * shared and change only under that mutex.
 */
#include "server/worker_pool.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace corvane::server {

WorkerPool::WorkerPool(QString conninfo, int threads, int niceness) : m_conninfo(std::move(conninfo))
{
    // A count of zero or less still gives one thread, so submitted jobs get run.
    for (int i = 0; i < std::max(1, threads); ++i)
        m_threads.emplace_back([this, niceness] {
#ifdef Q_OS_LINUX
            // (On Linux a thread's niceness is its own.)
            if (niceness > 0)
                setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), niceness);
#endif
            run();
        });
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Jobs not yet started are dropped; a running one is finished before join returns.
        m_jobs.clear();
        m_turns.clear();
    }
    m_wake.notify_all();
    for (auto &t : m_threads)
        t.join();
}

void WorkerPool::submit(Job job, quint64 owner)
{
    {
        std::lock_guard lock(m_mutex);
        std::deque<Job> &queue = m_jobs[owner];
        // An owner stands in m_turns once, and only while it has a queue. Adding it again for a
        // second job would give it extra turns.
        if (queue.empty())
            m_turns.push_back(owner);
        queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void WorkerPool::run()
{
    std::unique_ptr<PgConnection> db;
    Context context;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_turns.empty(); });
            if (m_stopping)
                return;
            const quint64 owner = m_turns.front();
            m_turns.pop_front();
            auto it = m_jobs.find(owner);
            // Moved out so that the lock is free while the job runs.
            job = std::move(it->second.front());
            it->second.pop_front();
            if (it->second.empty())
                m_jobs.erase(it);
            else
                m_turns.push_back(owner); // its next job after everyone else's
        }
        if (!m_conninfo.isEmpty()) {
            if (db && !db->probe()) {
                db.reset();
                context.state.reset();
            }
            if (!db) {
                try {
                    db = PgConnection::open(m_conninfo);
                    context.failure.clear();
                } catch (const Error &e) {
                    // The job still runs, with db null, and the next one tries to open again.
                    context.failure = e.message();
                }
            }
            context.db = db.get();
        }
        job(context);
    }
}

} // namespace corvane::server
