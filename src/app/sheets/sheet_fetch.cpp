#include "sheets/sheet_fetch.h"

#include "services/sheet_config.h"

namespace corvane::sheets {

QCoro::Task<SheetCsv> fetchSheetCsv(const PlatformServices &services, QString sheetId, qint64 gid,
                                    std::chrono::milliseconds timeout)
{
    SheetCsv out;
    out.url = QUrl(csvExportUrl(*services.config, sheetId, gid));
    auto get = services.http->get(out.url, timeout);
    HttpResponse response = co_await get;
    out.status = response.status;
    out.body = std::move(response.body);
    co_return out;
}

} // namespace corvane::sheets
