#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

namespace corvane::test {

// What the server answers on one route.
struct SheetReply {
    int status = 200;
    // Sent as the Content-Type header; empty: no Content-Type header at all.
    QByteArray contentType = "text/csv; charset=utf-8";
    QByteArray body;
    // More headers, e.g. {"Location", "/elsewhere"}.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Read the request but never answer; the connection stays open until the
    // client gives up or the server goes.
    bool stall = false;
    // A body without end: after the head, this piece is sent again and again
    // as chunks (every streamIntervalMs; 0: as fast as the client reads)
    // until the client hangs up.
    QByteArray streamPiece;
    int streamIntervalMs = 0;
    // Answer only this long after the request came (a slow sheet).
    int delayMs = 0;

    // The usual answers.
    static SheetReply csv(QByteArray body, QByteArray contentType = "text/csv; charset=utf-8");
    static SheetReply plain(int status, QByteArray body = {}); // text/plain
    static SheetReply redirect(QByteArray location, int code = 302);
    static SheetReply stalled();
    static SheetReply endless(QByteArray piece, int intervalMs = 0);
};

// One request as the server received it.
struct SheetRequest {
    QByteArray method;
    // Path and query exactly as sent ("/spreadsheets/d/x/export?format=csv&gid=0").
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray &name) const; // case-insensitive, first match
};

// A plain HTTP/1.1 server on 127.0.0.1 and a free port, for tests that fetch
// sheets. It runs on a thread of its own, so it answers whatever the test's
// thread is doing, and stops when destroyed. Routes are matched on path and
// query (percent-encoding aside); a request for any other target gets a 404.
// Every answer closes its connection.
//
//   SheetServer server;
//   server.setRoute("/sheet?gid=0", SheetReply::csv("a,b\n1,2\n"));
//   client.get(server.url("/sheet?gid=0"));
class SheetServer {
public:
    SheetServer();
    ~SheetServer();

    SheetServer(const SheetServer &) = delete;
    SheetServer &operator=(const SheetServer &) = delete;

    // http://127.0.0.1:<port>
    QUrl baseUrl() const;
    // baseUrl() with the given path and query.
    QUrl url(const QString &pathAndQuery) const;

    // Sets (or replaces) the answer for a path and query.
    void setRoute(const QString &pathAndQuery, SheetReply reply);

    // The requests received so far, oldest first.
    QList<SheetRequest> requests() const;
    void clearRequests();
    // Connections that have ended, by either side.
    int closedConnections() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvane::test
