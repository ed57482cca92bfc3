#pragma once

#include "platform/identity/smtp_client.h"

#include <QHostAddress>
#include <QString>

namespace corvane::server {

// What an operator sets in the server's config file (INI):
//
//   [server]
//   listen = 127.0.0.1:8787        ; address:port; plain ws only on loopback
//   tls_certificate = /etc/corvane/cert.pem
//   tls_key = /etc/corvane/key.pem
//   workers = 4                    ; threads running database work
//   account_workers = 1            ; threads hashing passwords (sign-up, sign-in)
//   [database]
//   conninfo = host=/var/run/postgresql dbname=corvane
//   [smtp]
//   host = mail.example.org
//   port = 587
//   user = corvane
//   password = ...
//   from = Corvane <no-reply@example.org>
//   reset_link = https://example.org/reset?token=
//   timeout_secs = 60              ; one mail's whole hand-over, at most
//   [limits]
//   frame_bytes = 16777216         ; once signed in (before: 64 KiB at most)
//   document_bytes = 1048576
//   listens_per_connection = 1000
//   listens_per_account = 2000     ; over all of an account's connections
//   connections = 2000
//   connections_per_address = 64   ; from one client address (behind a proxy: as connections)
//   sign_in_secs = 30              ; a connection not signed in is closed after this (to 1.5 times it)
//   pending_bytes = 67108864       ; one connection's requests read and not yet answered
//   pending_bytes_total = 268435456 ; the same, all connections together
//   unsent_bytes = 67108864        ; a connection that leaves more unread is closed
//   cache_bytes = 134217728        ; collections kept in memory between reads; 0 = none
//   [sessions]
//   lifetime_secs = 2592000        ; a signed-in session lasts 30 days
//   check_secs = 60                ; open connections' sessions rechecked this often
//   [changes]
//   retention_secs = 3600          ; change-log rows kept this long
//   prune_every_secs = 300
//   [accounts]
//   sign_ins_per_client = 30       ; per 10 minutes, from one client address
//   sign_ups_per_client = 10       ; per hour, from one client address
//   resets_per_client = 10         ; password reset mails asked, per hour
//   resets_per_connection = 3      ; per hour, on one connection
//   resets_per_address = 3         ; per hour, for one e-mail address
struct ServerConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8787;
    QString tlsCertificate;
    QString tlsKey;
    int workers = 4;
    // Argon2id takes a core and 64 MiB for a moment: one thread keeps a flood
    // of sign-ups to one core.
    int accountWorkers = 1;
    QString conninfo;

    // A mail server that stalls is given up on after a minute at most.
    smtp::Settings smtp = [] {
        smtp::Settings s;
        s.totalTimeoutMs = 60 * 1000;
        return s;
    }();
    QString mailFrom;
    QString resetLink;

    qint64 maxFrameBytes = 16 * 1024 * 1024;
    qint64 maxDocumentBytes = 1024 * 1024;
    int maxListensPerConnection = 1000;
    int maxListensPerAccount = 2000;
    int maxConnections = 2000;
    int maxConnectionsPerAddress = 64;
    int signInSecs = 30;
    // Requests are measured before they are read: one whose values would
    // take more than maxPendingBytes once read is refused, and so is one
    // that would bring a connection's (or all connections') requests waiting
    // to be answered over these.
    qint64 maxPendingBytes = 64 * 1024 * 1024;
    qint64 maxPendingBytesTotal = 256 * 1024 * 1024;
    qint64 maxUnsentBytes = 64 * 1024 * 1024;
    qint64 cacheBytes = 128 * 1024 * 1024;

    // A session revoked on any server ends on every open connection at once
    // (NOTIFY); this sweep also catches expiry and anything missed.
    qint64 sessionLifetimeSecs = 30 * 24 * 3600;
    int sessionCheckSecs = 60;
    // A server that was cut off from the database for longer than this
    // re-runs all its listens instead of catching up change by change.
    int changeRetentionSecs = 3600;
    int pruneEverySecs = 300;

    // Account requests. A client address is the one the connection comes
    // from (behind a proxy: the proxy's). An attempt past its limit is
    // answered "too-many-requests" at once, before any work.
    int signInsPerClient = 30;    // per SignInWindowMs
    int signUpsPerClient = 10;    // per hour
    int resetsPerClient = 10;     // per hour
    int resetsPerConnection = 3;  // per hour
    int resetsPerAddress = 3;     // per hour, for one e-mail address, known or not
    static constexpr qint64 SignInWindowMs = 10 * 60 * 1000;

    bool useTls() const { return !tlsCertificate.isEmpty() || !tlsKey.isEmpty(); }

    // Reads and checks a config file; throws corvane::Error ("invalid-argument")
    // naming the first problem: a missing file, a bad address, plain ws on an
    // address other than loopback, half of the TLS pair, no database.
    static ServerConfig load(const QString &path);
};

} // namespace corvane::server
