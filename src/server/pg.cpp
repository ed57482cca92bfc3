/*
 * Wraps one libpq connection and turns its failures into Errors whose code the caller can act on.
 * A statement goes out through exec(), through send() and finish(), or with others through
 * execAll(); each packs its parameters with Params, waits for the answer and hands the PGresult to
 * a Result, which frees it with its last copy. Failed statements end in fail(), which frees the
 * result and throws by SQLSTATE. All calls share m_conn, so one answer must be read to its end
 * before the next statement is sent.
 */
#include "server/pg.h"

#include <libpq-fe.h>

#include <QLoggingCategory>

#include <algorithm>
#include <utility>

namespace corvane::server {

namespace {
Q_LOGGING_CATEGORY(lcPg, "corvane.server.pg")

constexpr Oid ByteaOid = 17;

// Returns the Error for the caller to throw. The detail is trimmed because libpq ends its messages
// with a newline.
Error unavailable(const QString &detail)
{
    return Error::service(codes::Unavailable,
                          QStringLiteral("The database is not reachable: %1").arg(detail.trimmed()));
}
} // namespace

std::unique_ptr<PgConnection> PgConnection::open(const QString &conninfo)
{
    const QByteArray info = conninfo.toUtf8();
    PGconn *conn = PQconnectdb(info.constData());
    if (!conn)
        throw unavailable(QStringLiteral("out of memory"));
    if (PQstatus(conn) != CONNECTION_OK) {
        // Copied before PQfinish(), which frees the connection and the message with it.
        const QString why = QString::fromUtf8(PQerrorMessage(conn));
        PQfinish(conn);
        throw unavailable(why);
    }
    // Owned from here on, so the connection is closed should the SET below throw.
    std::unique_ptr<PgConnection> c(new PgConnection(conn));
    // Keeps notices away, such as the one "create table if not exists" raises for a table that is
    // there.
    c->exec("SET client_min_messages TO warning");
    return c;
}

PgConnection::~PgConnection()
{
    if (m_conn)
        PQfinish(m_conn);
}

bool PgConnection::isConnected() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }

bool PgConnection::probe()
{
    if (!m_conn)
        return false;
    // A read that finds the server's goodbye message has not seen the end of
    // the stream yet; the next one does. On a sound idle connection both find
    // nothing and return at once.
    for (int i = 0; i < 2 && isConnected(); ++i)
        PQconsumeInput(m_conn);
    return isConnected();
}

int PgConnection::socket() const { return PQsocket(m_conn); }

namespace {
// A statement's parameters as libpq takes them.
struct Params {
    explicit Params(const QVariantList &params)
        : n(int(params.size())), storage(n), values(n, nullptr), lengths(n, 0), formats(n, 0), types(n, 0)
    {
        for (int i = 0; i < n; ++i) {
            const QVariant &p = params[i];
            // Other null variants keep a null pointer in values, which libpq sends as NULL. A null
            // QString or QByteArray goes on and is sent as an empty value.
            if (p.isNull() && p.typeId() != QMetaType::QByteArray && p.typeId() != QMetaType::QString)
                continue; // SQL NULL
            switch (p.typeId()) {
            case QMetaType::QByteArray:
                storage[i] = p.toByteArray();
                formats[i] = 1;
                types[i] = ByteaOid;
                break;
            case QMetaType::Bool:
                storage[i] = p.toBool() ? "true" : "false";
                break;
            case QMetaType::Double:
                // 17 significant digits bring back the same double: 0.1 goes out as
                // 0.10000000000000001.
                storage[i] = QByteArray::number(p.toDouble(), 'g', 17);
                break;
            default:
                storage[i] = p.toString().toUtf8();
                break;
            }
            values[i] = storage[i].constData();
            // libpq uses the length for binary values only; a text value ends at its first zero
            // byte.
            lengths[i] = int(storage[i].size());
        }
    }
    // Must stay the first member: the vectors are sized from it, and members are initialised in
    // the order they are declared.
    int n;
    // Owns the bytes that values points into, so a Params must live until the libpq call has
    // returned.
    std::vector<QByteArray> storage;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    // Type 0 leaves the choice to the database, which infers it from the SQL; hence casts such as
    // $1::text[] in statements.
    std::vector<Oid> types;
};
} // namespace

PgConnection::Result PgConnection::exec(const char *sql, const QVariantList &params, bool binaryResults)
{
    Params p(params);
    PGresult *res = PQexecParams(m_conn, sql, p.n, p.types.data(), p.values.data(), p.lengths.data(),
                                 p.formats.data(), binaryResults ? 1 : 0);
    // No result at all (out of memory, or nothing could be sent) counts as a failure; fail() then
    // takes its message from the connection.
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(res, sql);
    return Result(res);
}

void PgConnection::send(const char *sql, const QVariantList &params)
{
    Params p(params);
    if (!PQsendQueryParams(m_conn, sql, p.n, p.types.data(), p.values.data(), p.lengths.data(), p.formats.data(), 0))
        fail(nullptr, sql);
    // Keeps the pointer, not the text: sql must stay valid until finish(), as a string literal
    // does.
    m_sent = sql;
}

PgConnection::Result PgConnection::finish()
{
    const char *sql = std::exchange(m_sent, nullptr);
    PGresult *res = PQgetResult(m_conn);
    // One statement gives one result; read on to the end all the same.
    while (PGresult *more = PQgetResult(m_conn)) {
        // An error that follows a good result takes its place, and the good one is cleared
        // instead.
        if (res && PQresultStatus(res) != PGRES_FATAL_ERROR && PQresultStatus(more) == PGRES_FATAL_ERROR)
            std::swap(res, more);
        PQclear(more);
    }
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(res, sql ? sql : "(no statement)");
    return Result(res);
}

std::vector<PgConnection::Result> PgConnection::execAll(const std::vector<Statement> &statements)
{
    if (statements.empty())
        return {};
    if (!PQenterPipelineMode(m_conn))
        fail(nullptr, statements.front().sql);
    size_t sent = 0;
    // Stops at the first statement that cannot be queued; those before it are still synced and
    // read below, and the call then throws.
    for (const Statement &st : statements) {
        Params p(st.params);
        if (!PQsendQueryParams(m_conn, st.sql, p.n, p.types.data(), p.values.data(), p.lengths.data(),
                               p.formats.data(), st.binaryResults ? 1 : 0))
            break;
        ++sent;
    }
    const bool synced = PQpipelineSync(m_conn) == 1;

    // Every result is read, up to the sync, before the connection leaves
    // pipeline mode; the first failure is reported once that is done. (No
    // sync on its way: the connection broke, and no result would come.)
    std::vector<Result> out;
    out.reserve(sent);
    PGresult *failed = nullptr;
    const char *failedSql = nullptr;
    for (size_t i = 0; synced && i < sent; ++i) {
        PGresult *res = PQgetResult(m_conn);
        if (!res) { // the connection broke
            failedSql = statements[i].sql;
            break;
        }
        // A statement's results end with a null.
        while (PGresult *more = PQgetResult(m_conn))
            PQclear(more);
        const ExecStatusType status = PQresultStatus(res);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            // Returned only when every statement succeeded, so out[i] answers statements[i];
            // PgStore::commit() picks its results by position.
            out.push_back(Result(res));
        } else if (status == PGRES_PIPELINE_ABORTED || failed || failedSql) {
            // With BEGIN, an insert that fails and COMMIT, the insert is kept as the failure and
            // COMMIT comes back as aborted. The transaction is still open then, so the caller has
            // to call rollback().
            PQclear(res); // (skipped after the failure)
        } else {
            failed = res;
            failedSql = statements[i].sql;
        }
    }
    if (synced && isConnected()) {
        while (PGresult *res = PQgetResult(m_conn)) {
            const bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
            PQclear(res);
            if (sync)
                break;
        }
    }
    // Comes before fail() throws, since the caller's rollback() uses PQexec(), which libpq refuses
    // in pipeline mode.
    PQexitPipelineMode(m_conn);
    // Without a failed result, the first unsent statement is named: index 2 when 2 of 3 went out.
    // If all 3 did but the sync failed, min(3, 2) names the last.
    if (failed || failedSql || sent < statements.size() || !synced)
        fail(failed, failedSql ? failedSql : statements[std::min(sent, statements.size() - 1)].sql);
    return out;
}

// Takes over res and always throws. Message and SQLSTATE are copied before PQclear() frees them,
// and a lost connection is reported as unavailable whatever the SQLSTATE says.
void PgConnection::fail(PGresult *res, const char *sql)
{
    const QString message = QString::fromUtf8(res ? PQresultErrorMessage(res) : PQerrorMessage(m_conn)).trimmed();
    const QByteArray state = res ? QByteArray(PQresultErrorField(res, PG_DIAG_SQLSTATE)) : QByteArray();
    if (res)
        PQclear(res);
    if (PQstatus(m_conn) != CONNECTION_OK || state.startsWith("08") || state == "57P01" || state == "57P02"
        || state == "57P03")
        throw unavailable(message);
    if (state == "23505")
        throw Error::service(codes::AlreadyExists, QStringLiteral("The document already exists."));
    if (state == "40001" || state == "40P01")
        throw Error::service(QStringLiteral("aborted"), QStringLiteral("The write met a concurrent one; try again."));
    // The database's own message goes to the log only; the Error carries just the SQLSTATE.
    qCWarning(lcPg) << "statement failed:" << state << message << "in" << sql;
    throw Error::service(codes::Internal, QStringLiteral("The database refused a statement (%1).")
                                             .arg(QString::fromLatin1(state)));
}

// Uses PQexec() and not exec(), which could throw and replace the exception being handled. On a
// lost connection there is nothing to send: the database drops the open transaction itself.
void PgConnection::rollbackQuietly()
{
    if (!isConnected())
        return;
    PGresult *res = PQexec(m_conn, "ROLLBACK");
    if (res)
        PQclear(res);
}

std::vector<PgConnection::Notification> PgConnection::takeNotifications()
{
    std::vector<Notification> out;
    // PQnotifies() only hands out what has already been read from the socket, so the reading comes
    // first.
    if (!PQconsumeInput(m_conn))
        throw unavailable(QString::fromUtf8(PQerrorMessage(m_conn)));
    while (PGnotify *n = PQnotifies(m_conn)) {
        out.push_back({QString::fromUtf8(n->relname), QString::fromUtf8(n->extra)});
        PQfreemem(n);
    }
    return out;
}

PgConnection::Result::Result(PGresult *r) : m_res(r, PQclear) {}

int PgConnection::Result::rows() const { return m_res ? PQntuples(m_res.get()) : 0; }
int PgConnection::Result::columns() const { return m_res ? PQnfields(m_res.get()) : 0; }

bool PgConnection::Result::isNull(int row, int col) const
{
    return PQgetisnull(m_res.get(), row, col);
}

// SQL NULL reads as an empty string; isNull() tells the two apart, as PgStore::load() does.
QString PgConnection::Result::text(int row, int col) const
{
    return QString::fromUtf8(PQgetvalue(m_res.get(), row, col), PQgetlength(m_res.get(), row, col));
}

QByteArray PgConnection::Result::bytes(int row, int col) const
{
    const char *v = PQgetvalue(m_res.get(), row, col);
    // Only bytea in text form needs decoding: the six characters \x4142 become the two bytes AB.
    // Anything else is copied as it came.
    if (PQftype(m_res.get(), col) != ByteaOid || PQfformat(m_res.get(), col) == 1)
        return QByteArray(v, PQgetlength(m_res.get(), row, col));
    size_t len = 0;
    unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(v), &len);
    if (!raw)
        throw Error::service(codes::Internal, QStringLiteral("Out of memory reading a value."));
    QByteArray out(reinterpret_cast<const char *>(raw), qsizetype(len));
    PQfreemem(raw);
    return out;
}

// Parses digits, so the column must have come back as text, not binary. NULL gives 0.
qint64 PgConnection::Result::integer(int row, int col) const
{
    return QByteArray(PQgetvalue(m_res.get(), row, col)).toLongLong();
}

int PgConnection::Result::affected() const
{
    // libpq gives the count as a string, empty for a command that has none, which becomes 0.
    return m_res ? QByteArray(PQcmdTuples(m_res.get())).toInt() : 0;
}

} // namespace corvane::server
