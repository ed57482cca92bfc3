#include "screens/people/people_sync.h"

#include "records/church_session.h"
#include "records/people_rules.h"
#include "platform/error.h"
#include "records/store_paths.h"
#include "sheets/csv_file.h"
#include "sheets/sheet_fetch.h"

#include <QCoro/QCoroFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace corvane::people {

namespace {

const QString &NoChurchText = ChurchSession::NoChurchText;
const QString NotConfiguredText =
    QStringLiteral("People sheet is not configured for this church. Ask an admin to set it in Settings → Church.");

void report(const QPointer<QObject> &owner, PeopleSyncObserver *observer, PeopleSyncProgress::Phase phase, int done,
            int total)
{
    if (owner && observer)
        observer->syncProgress({phase, done, total});
}

// A file's text, or why it could not be read (a worker thread's result).
struct ReadFile {
    QString text;
    std::exception_ptr failure;
};

ReadFile readFile(const QString &path, qint64 cap)
{
    ReadFile out;
    try {
        out.text = sheets::readCsvFile(path, cap);
    } catch (...) {
        out.failure = std::current_exception();
    }
    return out;
}

} // namespace

PreparedImport preparePeopleImport(const QString &body)
{
    PreparedImport out;
    try {
        const CsvTable table = parseCsv(body);
        if (table.rowCount() < 2)
            throw Error::exception(QStringLiteral("No data rows found in sheet export."));
        QStringList headers = table.row(0);
        for (QString &h : headers)
            h = trimText(h);
        const ColumnMap columns = mapColumns(headers);
        if (!columns.missing.isEmpty())
            throw Error::state(missingHeadersMessage(columns.missing));

        QSet<QString> ids;
        out.records.reserve(table.rowCount() - 1);
        for (int r = 1; r < table.rowCount(); ++r) {
            std::optional<PersonRecord> record = buildPersonRecord(table, r, columns);
            if (!record)
                continue;
            ids.insert(record->docId);
            out.records.push_back(std::move(*record));
        }
        // Rows that share a document id write one record: that is one person.
        out.peopleCount = int(ids.size());
    } catch (...) {
        out.records.clear();
        out.failure = std::current_exception();
    }
    return out;
}

QCoro::Task<int> syncPeopleSheet(PeopleSyncJob job, QPointer<QObject> owner, PeopleSyncObserver *observer)
{
    using Phase = PeopleSyncProgress::Phase;
    DocumentStore *store = job.services.store;

    // The checks, in order.
    if (!job.user)
        throw Error::state(QStringLiteral("Not signed in."));
    const QString churchId = trimText(job.churchId);
    if (churchId.isEmpty())
        throw Error::state(NoChurchText);
    const bool fromFile = !job.filePath.isEmpty();
    if (!fromFile && (!job.sheetId || job.sheetId->isEmpty() || !job.gid))
        throw Error::state(NotConfiguredText);
    const QString uid = job.user->uid;

    // Only an admin may rewrite the church's people: the screen offers the
    // control to admins only, and the run itself makes sure.
    auto memberRead = store->get(StorePaths::member(churchId, uid));
    const DocumentSnapshot member = co_await memberRead;
    if (!ChurchRole::fromRecord(member.exists, member.data).canSyncPeople())
        throw Error::state(fromFile ? QStringLiteral("Only admins can import people.")
                                    : QStringLiteral("Only admins can sync people from the Google Sheet."));

    // Fetch, or read the file (away from the UI thread: it may be large).
    report(owner, observer, Phase::Fetching, 0, 0);
    QString body;
    if (fromFile) {
        const qint64 cap = job.services.config ? job.services.config->httpMaxBodyBytes : 64 * 1024 * 1024;
        QFuture<ReadFile> reading = QtConcurrent::run(&readFile, job.filePath, cap);
        ReadFile read = co_await reading;
        if (read.failure)
            std::rethrow_exception(read.failure);
        body = std::move(read.text);
    } else {
        auto fetch = sheets::fetchSheetCsv(job.services, *job.sheetId, *job.gid, job.timeout);
        sheets::SheetCsv response = co_await fetch;
        if (response.status != 200)
            throw Error::exception(QStringLiteral("Google Sheets export failed (HTTP %1)").arg(response.status));
        body = std::move(response.body);
    }

    // Parse and build the records away from the UI thread: a sheet of
    // thousands of rows takes long enough to hold up the window's frames.
    QFuture<PreparedImport> preparing = QtConcurrent::run(&preparePeopleImport, body);
    PreparedImport prepared = co_await preparing;
    if (prepared.failure)
        std::rethrow_exception(prepared.failure);
    // A sheet that names nobody would leave the church with no people at all:
    // most likely the wrong tab or a broken export, so nothing is touched.
    if (prepared.records.empty())
        throw Error::exception(QStringLiteral(
            "No row of the sheet has a first or last name, so nobody would be synced. Nothing was changed."));

    // Write every named row under this run's id.
    const QString runId = QString::number(job.services.clock->nowMicros() / 1000);
    const CollectionRef people = StorePaths::people(AppScope{uid, churchId});
    const int total = int(prepared.records.size());
    report(owner, observer, Phase::Writing, 0, total);

    WriteBatch batch;
    int operations = 0;
    int written = 0;
    for (PersonRecord &record : prepared.records) {
        record.data.insert(QStringLiteral("syncRunId"), runId);
        if (fromFile)
            record.data.insert(QStringLiteral("source"), QStringLiteral("csv_file"));
        record.data.insert(QStringLiteral("syncedAt"), serverTimestamp());
        batch.set(people.doc(record.docId), record.data);
        ++written;
        if (++operations == SyncBatchSize) {
            auto commit = store->commit(std::move(batch));
            co_await commit;
            batch = WriteBatch();
            operations = 0;
            report(owner, observer, Phase::Writing, written, total);
        }
    }
    if (operations > 0) {
        auto commit = store->commit(std::move(batch));
        co_await commit;
        batch = WriteBatch();
        operations = 0;
    }
    report(owner, observer, Phase::Writing, written, total);

    // Remove the records this run did not write.
    report(owner, observer, Phase::Removing, 0, 0);
    auto readAll = store->query(Query(people));
    const QuerySnapshot existing = co_await readAll;
    QList<DocumentRef> stale;
    for (const DocumentSnapshot &doc : existing.docs) {
        const QVariant run = doc.data.value(QStringLiteral("syncRunId"));
        const QString runText = value::kindOf(run) == value::Kind::String ? trimText(run.toString()) : QString();
        if (runText != runId)
            stale.append(doc.ref);
    }
    int removed = 0;
    report(owner, observer, Phase::Removing, 0, int(stale.size()));
    for (const DocumentRef &ref : stale) {
        batch.remove(ref);
        ++removed;
        if (++operations == SyncBatchSize) {
            auto commit = store->commit(std::move(batch));
            co_await commit;
            batch = WriteBatch();
            operations = 0;
            report(owner, observer, Phase::Removing, removed, int(stale.size()));
        }
    }
    if (operations > 0) {
        auto commit = store->commit(std::move(batch));
        co_await commit;
    }
    report(owner, observer, Phase::Removing, removed, int(stale.size()));

    // Stamp the configuration.
    const QString email = job.user->email.value_or(QString());
    auto stamp = store->setMerge(StorePaths::peopleConfig(churchId),
                                 {{QStringLiteral("lastSyncedAt"), serverTimestamp()},
                                  {QStringLiteral("lastSyncedBy"), email.isEmpty() ? uid : email}});
    co_await stamp;
    co_return prepared.peopleCount;
}

} // namespace corvane::people
