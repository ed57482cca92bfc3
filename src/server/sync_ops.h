#pragma once

#include "platform/store/document_store.h"
#include "server/worker_scope.h"

#include <QCborMap>

#include <vector>

// The operations a client's replica is kept with (wire::ops::Sync*). Each
// runs on a worker for the signed-in caller; what they return is the
// answer's result.
namespace corvane::server::sync {

// A change as the answers list it: [path segments, data], or
// [path segments, null] when the caller no longer has the document (deleted,
// or no longer his to read).
//
// sync.pull {since: seq}
//   -> {upTo: seq, changes: [change...], more: bool}: every document the
//      caller may read that changed after `since` up to `upTo`, as it is now,
//      in the order of its last change; removals for documents in his scope
//      (his own tree, his churches) he may no longer read. Pull again from
//      `upTo` while `more`.
//   -> {snapshot: true}: the log no longer reaches back to `since` (or
//      `since` is 0), or his own membership changed: take a snapshot.
inline constexpr int PullRows = 1000;
QCborMap pull(WorkerScope &s, qint64 since, int maxRows = PullRows);

// sync.snapshot {after: path segments | null, limit}
//   -> {seq, docs: [[segments, data]...], next: segments | null}
// One page of everything the caller may read: his own users/{uid} tree and
// the churches he belongs to, in path order after `after`. `seq` is the
// log's end when the page was read: a client pulls from the first page's.
QCborMap snapshotPage(WorkerScope &s, const QStringList &after, int limit);
inline constexpr int SnapshotPageDocs = 2000;

// sync.push {batch: text, writes: [...]}
//   -> {seq}: the commit's number.
// Applied at most once per (caller, batch id): a batch sent again answers
// as it did the first time, its commit's number or its refusal, without
// being applied again. Failures that say nothing of the batch (the database
// out of reach) are not kept: the batch may be sent again.
QCborMap push(WorkerScope &s, const QString &batch, std::vector<WriteOp> ops);
inline constexpr int MaxBatchIdLength = 64;

// Forgets batch ids older than this.
void pruneBatches(PgConnection &db, int olderThanSecs);
inline constexpr int BatchIdRetentionSecs = 30 * 24 * 3600;

} // namespace corvane::server::sync
