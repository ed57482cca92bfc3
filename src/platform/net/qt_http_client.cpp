#include "platform/net/qt_http_client.h"

#include "platform/error.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace corvane {

namespace {

// Set on a reply that was aborted because its time was up.
constexpr auto TimedOutProperty = "corvane_timedOut";

// Bodies larger than this are decoded off the calling thread.
constexpr qsizetype OffThreadDecodeSize = 1024 * 1024;

QString decode(const QByteArray &bytes, const QByteArray &charset)
{
    if (charset.isEmpty()) {
        // A body that opens with the UTF-8 byte-order mark says what it is,
        // even when the server declares nothing (spreadsheet exports do this).
        if (bytes.startsWith("\xEF\xBB\xBF"))
            return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
        return QString::fromLatin1(bytes);
    }
    QStringDecoder decoder(charset.constData());
    return decoder.decode(bytes);
}

// Deletes the reply once the request is over, however it ends.
struct ReplyReleaser {
    QPointer<QNetworkReply> reply;
    ~ReplyReleaser()
    {
        if (reply)
            reply->deleteLater();
    }
};

} // namespace

QtHttpClient::QtHttpClient(QNetworkAccessManager *manager)
    : m_owned(manager ? nullptr : new QNetworkAccessManager), m_manager(manager ? manager : m_owned.get())
{
}

QtHttpClient::~QtHttpClient() = default;

QString QtHttpClient::timeoutText(std::chrono::milliseconds timeout)
{
    const qint64 ms = timeout.count();
    const qint64 hours = ms / 3'600'000;
    const qint64 minutes = (ms / 60'000) % 60;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 micros = (ms % 1000) * 1000;
    return QStringLiteral("TimeoutException after %1:%2:%3.%4: Future not completed")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'));
}

QString QtHttpClient::charsetOf(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.first(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.sliced(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.sliced(1, value.size() - 2).trimmed();
        return QString::fromLatin1(value);
    }
    return {};
}

QCoro::Task<HttpResponse> QtHttpClient::get(QUrl url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    ReplyReleaser releaser{m_manager->get(request)};
    QNetworkReply *reply = releaser.reply;

    if (timeout.count() > 0) {
        // The reply is the timer's context: once it is gone the timer is too.
        // Nothing of this frame is captured, as the frame may end first.
        QTimer::singleShot(timeout, Qt::PreciseTimer, reply, [reply] {
            if (reply->isFinished())
                return;
            reply->setProperty(TimedOutProperty, true);
            reply->abort();
        });
    }

    co_await reply;

    if (reply->property(TimedOutProperty).toBool())
        throw Error::service(QLatin1String(codes::DeadlineExceeded), timeoutText(timeout));

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 200 are failures of the connection itself; the ones above
    // mirror an HTTP status, and such a response is an answer like any other.
    const bool transportFailure = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (transportFailure || !statusAttribute.isValid())
        throw Error::service(QLatin1String(codes::Unavailable), reply->errorString());

    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.headers = reply->rawHeaderPairs();
    const QByteArray charset = charsetOf(reply->rawHeader("Content-Type")).toLatin1();
    response.charset = QString::fromLatin1(charset);

    if (!charset.isEmpty() && !QStringDecoder(charset.constData()).isValid())
        throw Error::service(QLatin1String(codes::Unavailable),
                             QStringLiteral("Unsupported charset \"%1\" in the response").arg(response.charset));

    QByteArray bytes = reply->readAll();
    reply->deleteLater();
    releaser.reply.clear();

    if (bytes.size() < OffThreadDecodeSize) {
        response.body = decode(bytes, charset);
    } else {
        // (Kept in a named local: GCC 12 mishandles temporaries inside co_await.)
        QFuture<QString> decoded = QtConcurrent::run(QThreadPool::globalInstance(),
                                                     [bytes = std::move(bytes), charset] { return decode(bytes, charset); });
        response.body = co_await decoded;
    }
    co_return std::move(response);
}

} // namespace corvane
