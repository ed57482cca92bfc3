#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QCoro/QCoroTask>

namespace corvane::smtp {

// Where and how to hand a mail over.
struct Settings {
    QString host;
    quint16 port = 587;
    // With a user the client logs in (AUTH PLAIN, else AUTH LOGIN).
    QString user;
    QString password;
    // Upgrade the connection with STARTTLS; a server that does not offer it is
    // refused before anything is sent, with or without a login. Port 465 is
    // always spoken over TLS from the first byte.
    bool startTls = true;
    // The name this machine gives in EHLO.
    QString heloName = QStringLiteral("corvane.local");
    // How long any one step (connect, handshake, one reply) may take.
    int timeoutMs = 30000;
    // How long the whole exchange may take, however the server paces its
    // replies; 0: only the steps' limit.
    int totalTimeoutMs = 0;
};

// Sends one message: EHLO, optional STARTTLS and AUTH, MAIL FROM, RCPT TO for
// each recipient, DATA, QUIT. `message` is the complete RFC 5322 text (headers,
// blank line, body); line ends are normalised to CRLF and lines starting with a
// dot are escaped here.
//
// Fails with Error::service("unavailable", ...) whose text names the server
// and carries its reply (or the connection problem). The password never
// appears in a failure text.
QCoro::Task<void> send(Settings settings, QByteArray from, QList<QByteArray> recipients,
                       QByteArray message);

// The DATA payload for a message: CRLF line ends, a leading "." doubled on
// every line, ending in CRLF (the terminating "." line is not included).
QByteArray dotStuff(const QByteArray &message);

// The address inside "Name <addr>", or the whole text trimmed when there are
// no angle brackets.
QByteArray addressOf(const QString &mailbox);

} // namespace corvane::smtp
