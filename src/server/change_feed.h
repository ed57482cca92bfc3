#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace corvane::server {

// Follows the change log of every server on the database: one connection of
// its own that LISTENs (never through a pooler), woken by each commit's
// NOTIFY, reading the log from the last sequence number it saw. After losing
// the database it reconnects with growing pauses and catches up from there.
// `onChanges` runs on the feed's thread with the paths of changed documents,
// in commit order; `onResync` when changes may have been missed (the log was
// pruned past the last number seen), so every listen must be re-run.
class ChangeFeed {
public:
    using OnChanges = std::function<void(qint64 seq, std::vector<QString> paths)>;
    using OnResync = std::function<void()>;

    ChangeFeed(QString conninfo, OnChanges onChanges, OnResync onResync);
    ~ChangeFeed();

    // Also follows the accounts' sessions channel: `ended` runs on the feed's
    // thread with the uid whose sessions some statement ended. Before start().
    using OnSessionsEnded = std::function<void(QString uid)>;
    void setOnSessionsEnded(OnSessionsEnded ended) { m_onSessionsEnded = std::move(ended); }

    // Starts at the log's current end; returns once the feed listens, so a
    // commit made after start() is never missed. Throws when the database
    // cannot be reached.
    void start();

private:
    void run();

    QString m_conninfo;
    OnChanges m_onChanges;
    OnResync m_onResync;
    OnSessionsEnded m_onSessionsEnded;
    std::atomic<bool> m_stopping{false};
    int m_wakePipe[2] = {-1, -1};
    qint64 m_last = 0;
    std::thread m_thread;
    struct Listening;
    Listening *m_first = nullptr;
};

} // namespace corvane::server
