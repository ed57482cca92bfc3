#pragma once

#include "server/pg.h"
#include "server/server_config.h"

#include <QString>

#include <memory>

namespace corvane::server {

class DocumentCache;

// Who a request runs for, and what a worker job may use.
struct WorkerScope {
    PgConnection &db;
    std::shared_ptr<void> &state;
    QString uid;
    QString email;
    QString token;
    const ServerConfig &config;
    DocumentCache *cache = nullptr; // this server's copies of collections
};

} // namespace corvane::server
