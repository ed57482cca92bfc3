#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

namespace corvane::test {

// How the test mail server behaves. It may be changed between connections.
struct SmtpServerOptions {
    // Mechanisms listed after AUTH in the EHLO reply; empty: no AUTH at all.
    QList<QByteArray> authMechanisms{"PLAIN", "LOGIN"};
    // With a user, AUTH must match and MAIL FROM needs a login first.
    QByteArray user;
    QByteArray password;
    // STARTTLS is listed, and answered with 454 (this server has no TLS).
    bool offerStartTls = false;
    // A greeting over three lines ("220-...").
    bool multilineGreeting = false;
    // Reply code for every RCPT TO (0: accept).
    int rejectRecipientCode = 0;
    // Reply code after the message data (0: accept). The message is recorded
    // either way.
    int rejectDataCode = 0;
    // The command verb (e.g. "DATA") at which the server hangs up without a
    // reply.
    QByteArray hangUpAt;
    // Accept connections and never say anything.
    bool silent = false;
};

// A small SMTP server on 127.0.0.1 for tests: no TLS, records what it is
// given. It stops when it is destroyed.
class SmtpServer : public QObject {
    Q_OBJECT
public:
    struct Message {
        QByteArray from;
        QList<QByteArray> recipients;
        QByteArray data;    // the message with the dot escaping undone, CRLF line ends
        QByteArray rawData; // the bytes between DATA and the final "."
        QByteArray authMechanism;
        QByteArray authUser;
        QByteArray authPassword;
        bool accepted = true;
    };

    explicit SmtpServer(SmtpServerOptions options = {}, QObject *parent = nullptr);
    ~SmtpServer() override;

    quint16 port() const;
    SmtpServerOptions &options() { return m_options; }
    const QList<Message> &messages() const { return m_messages; }
    // Every command line received, in order, across connections.
    const QList<QByteArray> &commands() const { return m_commands; }
    int connectionCount() const { return m_connectionCount; }

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection *c);
    void handleLine(Connection *c, const QByteArray &line);
    void handleDataLine(Connection *c, const QByteArray &line);
    void handleAuthLine(Connection *c, const QByteArray &line);
    void finishAuth(Connection *c, const QByteArray &mechanism, const QByteArray &user, const QByteArray &password);
    void reply(Connection *c, const QByteArray &text);

    SmtpServerOptions m_options;
    QTcpServer *m_server;
    QList<Connection *> m_connections;
    QList<Message> m_messages;
    QList<QByteArray> m_commands;
    int m_connectionCount = 0;
};

} // namespace corvane::test
