/*
 * Asks for a tab's CSV export and hands back the answer unjudged: a 404 returns like a 200, so
 * looking at the status and isWebPage() is left to the caller.
 */
#include "sheets/sheet_fetch.h"

#include "sheets/sheet_config.h"

namespace corvane::sheets {

QCoro::Task<SheetCsv> fetchSheetCsv(const PlatformServices &services, QString sheetId, qint64 gid,
                                    std::chrono::milliseconds timeout)
{
    SheetCsv out;
    out.url = QUrl(csvExportUrl(*services.config, sheetId, gid));
    auto get = services.http->get(out.url, timeout);
    HttpResponse response = co_await get;
    out.status = response.status;
    out.contentType = response.header("Content-Type");
    out.body = std::move(response.body);
    co_return out;
}

bool SheetCsv::isWebPage() const
{
    if (contentType.trimmed().toLower().startsWith("text/html"))
        return true;
    qsizetype first = 0;
    // The byte-order mark does not count as a space, so it is tested separately; without that, a
    // page opening with one would pass for CSV.
    while (first < body.size() && (body.at(first).isSpace() || body.at(first) == QChar(0xFEFF)))
        ++first;
    const QStringView start = QStringView(body).mid(first, 64);
    return start.startsWith(u"<!doctype html", Qt::CaseInsensitive) || start.startsWith(u"<html", Qt::CaseInsensitive);
}

} // namespace corvane::sheets
