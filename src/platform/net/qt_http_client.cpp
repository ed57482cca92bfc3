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
// Set on a reply that was aborted because its body passed the size limit.
constexpr auto TooLargeProperty = "corvane_tooLarge";

// How much of a body may wait in the reply before this thread takes it: the
// network thread stops reading from the socket while the buffer is full.
constexpr qint64 ReadBufferSize = 1024 * 1024;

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

QtHttpClient::QtHttpClient(QNetworkAccessManager *manager, qint64 maxBodyBytes)
    : m_owned(manager ? nullptr : new QNetworkAccessManager),
      m_manager(manager ? manager : m_owned.get()),
      m_maxBodyBytes(maxBodyBytes > 0 ? maxBodyBytes : DefaultMaxBodyBytes)
{
}

QString QtHttpClient::tooLargeText(qint64 maxBodyBytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    const QString size = maxBodyBytes % MiB == 0 ? QStringLiteral("%1 MiB").arg(maxBodyBytes / MiB)
                                                 : QStringLiteral("%1 bytes").arg(maxBodyBytes);
    return QStringLiteral("The response is too large: it is over %1.").arg(size);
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
    reply->setReadBufferSize(ReadBufferSize);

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

    // The body is taken in as it arrives, and the request ends the moment it
    // passes the limit: neither a huge nor an endless body is held whole.
    const qint64 limit = m_maxBodyBytes;
    auto body = std::make_shared<QByteArray>();
    const auto refuse = [reply] {
        reply->setProperty(TooLargeProperty, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, refuse] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit && !reply->isFinished())
            refuse();
    });
    const auto take = [reply, body, limit, refuse] {
        if (reply->property(TooLargeProperty).toBool())
            return;
        if (body->size() + reply->bytesAvailable() > limit) {
            refuse();
            return;
        }
        body->append(reply->readAll());
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);

    co_await reply;

    if (reply->property(TooLargeProperty).toBool())
        throw Error::service(QLatin1String(codes::ResourceExhausted), tooLargeText(limit));
    if (reply->property(TimedOutProperty).toBool())
        throw Error::service(QLatin1String(codes::DeadlineExceeded), timeoutText(timeout));

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 200 are failures of the connection itself; the ones above
    // mirror an HTTP status, and such a response is an answer like any other.
    const bool transportFailure = error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (transportFailure || !statusAttribute.isValid())
        throw Error::service(QLatin1String(codes::Unavailable), reply->errorString());

    // What arrived after the last readyRead was handled.
    take();
    if (reply->property(TooLargeProperty).toBool())
        throw Error::service(QLatin1String(codes::ResourceExhausted), tooLargeText(limit));

    HttpResponse response;
    response.status = statusAttribute.toInt();
    response.headers = reply->rawHeaderPairs();
    const QByteArray charset = charsetOf(reply->rawHeader("Content-Type")).toLatin1();
    response.charset = QString::fromLatin1(charset);

    if (!charset.isEmpty() && !QStringDecoder(charset.constData()).isValid())
        throw Error::service(QLatin1String(codes::Unavailable),
                             QStringLiteral("Unsupported charset \"%1\" in the response").arg(response.charset));

    QByteArray bytes = std::move(*body);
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
