#pragma once

#include "platform/store/document_store.h"
#include "server/access_rules.h"
#include "server/pg_store.h"
#include "server/worker_scope.h"

#include <vector>

namespace corvane::server {

// The caller of a worker's request, as the access rules see them.
Caller callerOf(const WorkerScope &s);

// Commits the writes as the caller, the access rules deciding (refused:
// "permission-denied", or the invitation's own codes). inviteCode: the
// invitation code presented with them (joining a church). alsoInTransaction:
// statements run in the same transaction after the commit's sequence number
// is taken (currval('corvane_changes_seq') is that number).
PgStore::Committed commitWrites(WorkerScope &s, std::vector<WriteOp> ops, const QString &inviteCode = {},
                                std::vector<PgConnection::Statement> alsoInTransaction = {});

} // namespace corvane::server
