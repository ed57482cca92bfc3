#pragma once

#include "records/people_rules.h"
#include "sheets/sheet_fetch.h"
#include "platform/identity/identity.h"
#include "platform/registry/platform.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QString>

#include <chrono>
#include <exception>
#include <vector>
#include <optional>

namespace corvane::people {

// What one import of the people sheet needs, taken when it starts: the import
// goes on to its end even when the screen that started it closes.
struct PeopleSyncJob {
    PlatformServices services;
    std::optional<User> user;
    QString churchId; // the app scope's, as it was
    std::optional<QString> sheetId;
    std::optional<qint64> gid;
    std::chrono::milliseconds timeout = sheets::SheetFetchTimeout;
    // A CSV file on this computer to read in place of the people sheet
    // (then no sheet need be configured); empty: the configured sheet.
    QString filePath;
};

// Where an import stands, for a progress bar.
struct PeopleSyncProgress {
    enum class Phase { Fetching, Writing, Removing };
    Phase phase = Phase::Fetching;
    int done = 0;  // records written, or removals committed
    int total = 0; // records to write, or records to remove
};

// Told of the import's progress.
class PeopleSyncObserver {
public:
    virtual ~PeopleSyncObserver() = default;
    virtual void syncProgress(const PeopleSyncProgress &progress) = 0;
};

// The records of a fetched people sheet, in sheet order (rows without a name
// left out), and how many people they are: rows that share a document id make
// one record. `failure` holds the error the import shows (no data rows,
// missing headers) instead. Pure; safe to run on any thread.
struct PreparedImport {
    std::vector<PersonRecord> records;
    int peopleCount = 0;
    std::exception_ptr failure;
};
PreparedImport preparePeopleImport(const QString &body);

// Operations per write batch; the store takes up to 500.
inline constexpr int SyncBatchSize = 450;

// Copies the people sheet into churches/{churchId}/people: checks the user,
// the church, the configuration and the user's role, fetches the sheet's CSV
// export (or reads the job's file: sheets::readCsvFile, at most the HTTP
// client's download cap), writes one record per named row in batches of 450 under a new run
// id, removes every record this run did not write, and stamps lastSyncedAt and
// lastSyncedBy. The sheet is parsed and the records built on a worker
// thread. A sheet that names nobody fails and changes nothing. Returns the
// number of records written (rows sharing a document id count once). Fails with a
// corvane::Error whose display text is the message the screen shows; a
// failure before the first write leaves the store as it was.
//
// `observer` is told of the progress while `owner` lives (both may be null).
QCoro::Task<int> syncPeopleSheet(PeopleSyncJob job, QPointer<QObject> owner, PeopleSyncObserver *observer);

} // namespace corvane::people
