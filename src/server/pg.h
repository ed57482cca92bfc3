#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace corvane::server {

// One libpq connection, used from one thread. Every failure throws
// corvane::Error (kind Service): connection lost or refused -> "unavailable";
// unique violation -> "already-exists"; serialization failure or deadlock ->
// "aborted"; anything else -> "internal".
class PgConnection {
public:
    static std::unique_ptr<PgConnection> open(const QString &conninfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // Rows of one statement's answer, as text (bytea decoded by bytes()).
    class Result {
    public:
        Result() = default;
        int rows() const;
        int columns() const;
        bool isNull(int row, int col) const;
        QString text(int row, int col) const;
        QByteArray bytes(int row, int col) const; // bytea, decoded
        qint64 integer(int row, int col) const;
        // Rows changed by an INSERT/UPDATE/DELETE.
        int affected() const;

    private:
        friend class PgConnection;
        explicit Result(PGresult *r);
        std::shared_ptr<PGresult> m_res;
    };

    // Parameters travel separately from the SQL text: never build SQL from
    // input. QString/int/qint64/double/bool and a null QVariant are sent as
    // text; QByteArray as bytea. With binaryResults, text and bytea columns
    // come back as their raw bytes (no hex for bytea): use it for text and
    // bytea columns only.
    Result exec(const char *sql, const QVariantList &params = {}, bool binaryResults = false);
    // exec() in two halves: send() returns once the statement is on its way,
    // so this thread can work while the database runs it; finish() waits for
    // its result (and throws as exec() does). Nothing else may be sent between.
    void send(const char *sql, const QVariantList &params = {});
    Result finish();

    // Statements sent together and answered together: one round trip to the
    // database for all of them. They run in order; the first that fails
    // throws as exec() would, and the ones after it do not run.
    struct Statement {
        const char *sql;
        QVariantList params = {};
        bool binaryResults = false;
    };
    std::vector<Result> execAll(const std::vector<Statement> &statements);

    // BEGIN and COMMIT by hand, for a transaction that sends them within
    // execAll(): rollback() ends it after a failure.
    void rollback() { rollbackQuietly(); }

    // Runs fn inside BEGIN ... COMMIT; on any exception rolls back and
    // rethrows. Returns what fn returns.
    template<typename F>
    auto transaction(F &&fn)
    {
        exec("BEGIN");
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F &>>) {
                fn();
                exec("COMMIT");
            } else {
                auto result = fn();
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // LISTEN/NOTIFY: the socket to watch, and the notifications received so
    // far (reads what is waiting on the socket first).
    struct Notification {
        QString channel;
        QString payload;
    };
    int socket() const;
    std::vector<Notification> takeNotifications();

    bool isConnected() const;
    // Reads what the server sent meanwhile (without waiting), so a connection
    // the database closed (a restart, an administrator) shows as lost before
    // it is used; then isConnected().
    bool probe();
    PGconn *raw() { return m_conn; }

private:
    explicit PgConnection(PGconn *conn) : m_conn(conn) {}
    void rollbackQuietly();
    [[noreturn]] void fail(PGresult *res, const char *sql);

    PGconn *m_conn = nullptr;
    const char *m_sent = nullptr; // the statement sent and not yet finished
};

} // namespace corvane::server
