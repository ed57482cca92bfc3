/*
 * Follows the database's change log on a thread of its own and hands each logged change to a
 * callback, in sequence order. start() opens the connection on the caller's thread and notes where
 * the log ends, then run() takes the connection over and alternates between sleeping and reading.
 * A change notification is just a wake-up: what is delivered comes from the log rows after m_last,
 * so several notifications may be served by one read. Session notifications carry their own
 * payload and are passed on directly. An exception drops the connection, and the next turn of the
 * loop opens another.
 */
#include "server/change_feed.h"

#include "server/pg.h"
#include "server/pg_store.h"

#include <QLoggingCategory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace corvane::server {

namespace {
Q_LOGGING_CATEGORY(lcFeed, "corvane.server.changes")

const char *const SessionsChannel = "corvane_sessions"; // ServerAccounts::SessionsChannel

std::unique_ptr<PgConnection> listenOn(const QString &conninfo)
{
    auto db = PgConnection::open(conninfo);
    db->exec((QByteArray("listen ") + PgStore::ChangeChannel).constData());
    db->exec((QByteArray("listen ") + SessionsChannel).constData());
    return db;
}
} // namespace

// Carries the connection from start() to run(), and is defined here so that the header needs no
// PgConnection.
struct ChangeFeed::Listening {
    std::unique_ptr<PgConnection> db;
};

ChangeFeed::ChangeFeed(QString conninfo, OnChanges onChanges, OnResync onResync)
    : m_conninfo(std::move(conninfo)), m_onChanges(std::move(onChanges)), m_onResync(std::move(onResync))
{
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wakePipe[0] = m_wakePipe[1] = -1;
}

ChangeFeed::~ChangeFeed()
{
    // Set before the byte is written, because run() tests the flag as soon as poll() returns.
    m_stopping = true;
    if (m_wakePipe[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] auto n = write(m_wakePipe[1], &c, 1);
    }
    // The thread uses both m_first and the pipe, so it must have ended before they are freed and
    // closed.
    if (m_thread.joinable())
        m_thread.join();
    delete m_first;
    for (int fd : m_wakePipe)
        if (fd >= 0)
            close(fd);
}

void ChangeFeed::start()
{
    // Listen first, read the log's end second: a commit between the two is either counted in that
    // number or has left a notification.
    m_first = new Listening{listenOn(m_conninfo)};
    PgStore store(*m_first->db);
    m_last = store.lastSeq();
    m_thread = std::thread([this] { run(); });
}

void ChangeFeed::run()
{
    std::unique_ptr<PgConnection> db = std::move(m_first->db);
    int pauseMs = 100;
    bool catchUp = true; // a notification may have come before the thread ran
    while (!m_stopping) {
        try {
            if (!db) {
                db = listenOn(m_conninfo);
                pauseMs = 100;
                catchUp = true;
                qCInfo(lcFeed) << "listening for changes again from" << m_last;
            }
            if (!catchUp) {
                // A notification that came in with the answer to the last
                // read is off the socket already, in the connection's queue:
                // waiting on the socket would sleep through it.
                auto notifications = db->takeNotifications();
                if (notifications.empty()) {
                    pollfd fds[2] = {{db->socket(), POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
                    if (poll(fds, 2, -1) < 0 && errno != EINTR)
                        throw Error::service(codes::Unavailable, QStringLiteral("poll failed"));
                    // The byte in the pipe is never read, so once stopping begins each later
                    // poll() on it returns at once.
                    if (m_stopping)
                        return;
                    notifications = db->takeNotifications();
                }
                for (const auto &n : notifications) {
                    if (n.channel == QLatin1String(SessionsChannel)) {
                        if (m_onSessionsEnded)
                            m_onSessionsEnded(n.payload);
                    } else {
                        catchUp = true;
                    }
                }
                // Checked after the loop above, so session notices that arrived before the
                // connection broke are still delivered.
                if (!db->isConnected())
                    throw Error::service(codes::Unavailable, QStringLiteral("the connection was lost"));
                if (!catchUp)
                    continue;
            }
            // Any change notification means: read the log past the last number seen.
            for (const auto &n : db->takeNotifications())
                if (n.channel == QLatin1String(SessionsChannel) && m_onSessionsEnded)
                    m_onSessionsEnded(n.payload);
            PgStore store(*db);
            for (;;) {
                auto rows = store.changesAfter(m_last, 500);
                if (rows.empty())
                    break;
                // With m_last 40 and a first row 43, an oldest row of 41 or less means the numbers
                // between were just not used; an oldest row of 43 means rows may have been pruned
                // unseen, hence the resync.
                if (rows.front().seq != m_last + 1 && m_last != 0) {
                    // Numbers are never skipped by a commit, but a pruned log
                    // or a rolled-back number leaves a hole: be safe.
                    const auto oldest = db->exec("select coalesce(min(seq), 0) from corvane_changes").integer(0, 0);
                    if (oldest > m_last + 1)
                        m_onResync();
                }
                for (auto &row : rows) {
                    // Moved on before the callback: if that throws, this row is not delivered
                    // again, and the handler below asks for a resync instead.
                    m_last = row.seq;
                    m_onChanges(row.seq, std::move(row.paths));
                }
            }
            catchUp = false;
        } catch (const std::exception &e) {
            qCWarning(lcFeed) << "change feed:" << e.what();
            db.reset();
            if (m_stopping)
                return;
            // Wait before trying again, unless told to stop.
            pollfd wake{m_wakePipe[0], POLLIN, 0};
            poll(&wake, 1, pauseMs);
            // The pauses run 100, 200, 400 and so on up to 3200, then stay at 5000 until a
            // connection succeeds.
            pauseMs = std::min(pauseMs * 2, 5000);
            m_onResync();
        }
    }
}

} // namespace corvane::server
