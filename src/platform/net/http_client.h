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
    // The body decoded by the declared charset; when none is declared, UTF-8
    // if it starts with the UTF-8 byte-order mark, else Latin-1.
    QString body;

    QByteArray header(const QByteArray &name) const; // case-insensitive, first match
};

// Plain GET requests. Any status is a response; failures to get one (no
// connection, time-out, a body past the size limit, unknown charset) are
// corvane::Error of kind Service: "deadline-exceeded" for the time-out,
// "resource-exhausted" for a body that is too large, "unavailable" otherwise.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // timeout 0: no time limit of its own. The time-out bounds the whole
    // request, the body's download included.
    virtual QCoro::Task<HttpResponse> get(QUrl url, std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) = 0;
};

} // namespace corvane
