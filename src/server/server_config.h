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
//   [database]
//   conninfo = host=/var/run/postgresql dbname=corvane
//   [smtp]
//   host = mail.example.org
//   port = 587
//   user = corvane
//   password = ...
//   from = Corvane <no-reply@example.org>
//   reset_link = https://example.org/reset?token=
//   [limits]
//   frame_bytes = 16777216
//   document_bytes = 1048576
//   listens_per_connection = 1000
//   connections = 2000
struct ServerConfig {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8787;
    QString tlsCertificate;
    QString tlsKey;
    int workers = 4;
    QString conninfo;

    smtp::Settings smtp;
    QString mailFrom;
    QString resetLink;

    qint64 maxFrameBytes = 16 * 1024 * 1024;
    qint64 maxDocumentBytes = 1024 * 1024;
    int maxListensPerConnection = 1000;
    int maxConnections = 2000;

    bool useTls() const { return !tlsCertificate.isEmpty() || !tlsKey.isEmpty(); }

    // Reads and checks a config file; throws corvane::Error ("invalid-argument")
    // naming the first problem: a missing file, a bad address, plain ws on an
    // address other than loopback, half of the TLS pair, no database.
    static ServerConfig load(const QString &path);
};

} // namespace corvane::server
