#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

namespace corvane {

struct HttpResponse {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The charset the response declared ("" when none).
    QString charset;
    // The body decoded by the declared charset; without one, UTF-8 when it
    // starts with the UTF-8 byte-order mark (which is dropped), else Latin-1.
    QString body;

    QByteArray header(const QByteArray &name) const; // case-insensitive, first match
};

// Plain GET requests. Any status is a response; failures to get one (no
// connection, time-out, unknown charset) are corvane::Error of kind Service:
// "deadline-exceeded" for the time-out, "unavailable" otherwise.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // timeout 0: no time limit of its own.
    virtual QCoro::Task<HttpResponse> get(QUrl url, std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
};

} // namespace corvane
