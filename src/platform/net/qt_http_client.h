#pragma once

#include "platform/net/http_client.h"

#include <QString>

#include <memory>

class QNetworkAccessManager;

namespace corvane {

// HttpClient on QNetworkAccessManager. Redirects are followed unless they
// would go from https to http. Requests run on the calling thread's event
// loop and never block it; the client must outlive the requests it started.
class QtHttpClient final : public HttpClient {
public:
    static constexpr qint64 DefaultMaxBodyBytes = 64 * 1024 * 1024;

    // With no manager given, the client makes and owns its own. A response
    // body longer than maxBodyBytes fails as "too large" the moment it passes
    // the limit (at once when its declared length does).
    explicit QtHttpClient(QNetworkAccessManager *manager = nullptr, qint64 maxBodyBytes = DefaultMaxBodyBytes);
    ~QtHttpClient() override;

    QCoro::Task<HttpResponse> get(QUrl url, std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) override;

    // "TimeoutException after 0:00:20.000000: Future not completed" for 20 s.
    static QString timeoutText(std::chrono::milliseconds timeout);
    // The charset parameter of a Content-Type value, unquoted; "" when none.
    static QString charsetOf(const QByteArray &contentType);
    // "The response is too large: it is over 64 MiB." for 64 MiB.
    static QString tooLargeText(qint64 maxBodyBytes);

private:
    std::unique_ptr<QNetworkAccessManager> m_owned;
    QNetworkAccessManager *m_manager;
    qint64 m_maxBodyBytes;
};

} // namespace corvane
