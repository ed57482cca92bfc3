#pragma once

// Fetching a spreadsheet tab's CSV export over HTTP.

#include "platform/net/http_client.h"
#include "platform/registry/platform.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

namespace corvane::sheets {

// How long a sheet's export may take, the download included.
inline constexpr std::chrono::milliseconds SheetFetchTimeout{20000};

// One answer of the spreadsheet service: whatever its status.
struct SheetCsv {
    QUrl url;        // the export address asked
    int status = 0;  // the HTTP status
    QString body;    // decoded by the declared charset; Latin-1 when none (UTF-8 with a byte-order mark)
    QByteArray contentType; // the Content-Type header as sent ("" when none)

    // The answer is a web page, not the tab: what a sheet that is not shared
    // gives (its sign-in page). Told by its Content-Type or by a body that
    // opens with <!DOCTYPE html or <html.
    bool isWebPage() const;
};

// GETs the CSV export of tab `gid` of spreadsheet `sheetId` (percent-encoded
// into the address) from the deployment's spreadsheet service. The request
// is bounded by `timeout` and its body by the deployment's download cap
// (the HTTP client's). Any status is an answer; failing to get one (no
// connection, time-out, a body past the cap, an unknown charset) is the
// client's corvane::Error.
QCoro::Task<SheetCsv> fetchSheetCsv(const PlatformServices &services, QString sheetId, qint64 gid,
                                    std::chrono::milliseconds timeout = SheetFetchTimeout);

} // namespace corvane::sheets
