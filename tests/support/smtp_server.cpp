/*
 * Plays the server side of an SMTP session and records what the client sends. It runs on the
 * thread it lives in, so that thread's event loop must turn while a client talks to it.
 * onReadyRead cuts the input into lines, and the connection's mode decides whether a line is a
 * command, a login answer or message text. The handlers switch the mode and build up the
 * connection's message, which joins the list of messages when the closing dot arrives.
 */
#include "support/smtp_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace corvane::test {

// State of one client. It is kept until the server is destroyed, even when the client has left
// earlier.
struct SmtpServer::Connection {
    enum class Mode { Command, Data, AuthPlain, AuthLoginUser, AuthLoginPassword };
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    Mode mode = Mode::Command;
    bool authenticated = false;
    // Holds the LOGIN user name until the password line arrives.
    QByteArray authUser;
    // Filled by AUTH, MAIL, RCPT and DATA. The credentials stay in it for later mails on the same
    // connection, until RSET.
    Message message;
};

SmtpServer::SmtpServer(SmtpServerOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &SmtpServer::onNewConnection);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("SmtpServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

SmtpServer::~SmtpServer()
{
    m_server->close();
    for (Connection *c : std::as_const(m_connections)) {
        // Cut off first, so that no readyRead handler can run with a Connection that is being
        // deleted.
        c->socket->disconnect(this);
        c->socket->abort();
        delete c;
    }
}

quint16 SmtpServer::port() const
{
    return m_server->serverPort();
}

void SmtpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Pending sockets are children of the QTcpServer; from here on they belong to this object.
        socket->setParent(this);
        auto *c = new Connection;
        c->socket = socket;
        m_connections.append(c);
        ++m_connectionCount;
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        if (m_options.silent)
            continue;
        // In SMTP a hyphen after the code announces another line and a space marks the last.
        // reply() adds the final CRLF.
        if (m_options.multilineGreeting)
            reply(c, "220-127.0.0.1 test mail server\r\n220-for tests only\r\n220 ready");
        else
            reply(c, "220 127.0.0.1 ESMTP test mail server");
    }
}

void SmtpServer::reply(Connection *c, const QByteArray &text)
{
    c->socket->write(text + "\r\n");
}

void SmtpServer::onReadyRead(Connection *c)
{
    c->buffer += c->socket->readAll();
    if (m_options.silent)
        return;
    qsizetype eol;
    // An incomplete line waits in the buffer for the next read. The state is checked each round,
    // so lines that follow a QUIT or a hang-up are not handled.
    while (c->socket->state() == QAbstractSocket::ConnectedState && (eol = c->buffer.indexOf("\r\n")) >= 0) {
        const QByteArray line = c->buffer.left(eol);
        c->buffer.remove(0, eol + 2);
        // The mode is looked up anew for each line, as "DATA" and the text after it may come in
        // one read.
        switch (c->mode) {
        case Connection::Mode::Data:
            handleDataLine(c, line);
            break;
        case Connection::Mode::AuthPlain:
        case Connection::Mode::AuthLoginUser:
        case Connection::Mode::AuthLoginPassword:
            handleAuthLine(c, line);
            break;
        case Connection::Mode::Command:
            handleLine(c, line);
            break;
        }
    }
}

static QByteArray angleAddress(const QByteArray &arg)
{
    const qsizetype open = arg.indexOf('<');
    const qsizetype close = arg.indexOf('>', open + 1);
    if (open < 0 || close < 0)
        return {};
    return arg.mid(open + 1, close - open - 1);
}

void SmtpServer::handleLine(Connection *c, const QByteArray &line)
{
    // Logged before the hang-up check, so the command that triggers it is still listed. Login
    // answers on their own line and message text are not.
    m_commands.append(line);
    const qsizetype space = line.indexOf(' ');
    const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
    const QByteArray arg = space < 0 ? QByteArray() : line.mid(space + 1);

    // A prefix match on the verb alone: "MAIL" works, while "MAIL FROM" cannot match, since the
    // verb ends at the first space.
    if (!m_options.hangUpAt.isEmpty() && verb.startsWith(m_options.hangUpAt.toUpper())) {
        c->socket->disconnectFromHost();
        return;
    }

    if (verb == "EHLO") {
        QByteArray text = "250-127.0.0.1 hello " + arg + "\r\n250-8BITMIME\r\n";
        if (m_options.offerStartTls)
            text += "250-STARTTLS\r\n";
        if (!m_options.authMechanisms.isEmpty())
            text += "250-AUTH " + m_options.authMechanisms.join(' ') + "\r\n";
        // This line is always sent, so the optional lines before it can all carry the hyphen.
        text += "250 SIZE 10485760";
        reply(c, text);
    } else if (verb == "HELO") {
        reply(c, "250 127.0.0.1");
    } else if (verb == "STARTTLS") {
        reply(c, "454 4.7.0 TLS not available");
    } else if (verb == "AUTH") {
        const QList<QByteArray> parts = arg.split(' ');
        const QByteArray mechanism = parts.value(0).toUpper();
        if (!m_options.authMechanisms.contains(mechanism)) {
            reply(c, "504 5.5.4 Unrecognized authentication type");
        } else if (mechanism == "PLAIN") {
            if (parts.size() > 1) {
                // Must come before the call, which acts by mode and would do nothing in Command
                // mode.
                c->mode = Connection::Mode::AuthPlain;
                handleAuthLine(c, parts[1]);
            } else {
                c->mode = Connection::Mode::AuthPlain;
                reply(c, "334 ");
            }
        } else {
            // Each listed mechanism other than PLAIN is run as LOGIN.
            c->mode = Connection::Mode::AuthLoginUser;
            reply(c, "334 VXNlcm5hbWU6");
        }
    } else if (verb == "MAIL") {
        if (!m_options.user.isEmpty() && !c->authenticated) {
            reply(c, "530 5.7.0 Authentication required");
            return;
        }
        c->message.from = angleAddress(arg);
        // A new MAIL starts a new envelope but keeps the credentials.
        c->message.recipients.clear();
        reply(c, "250 2.1.0 Ok");
    } else if (verb == "RCPT") {
        // A refused recipient is not stored, so a DATA after it finds none and gets 503.
        if (m_options.rejectRecipientCode) {
            reply(c, QByteArray::number(m_options.rejectRecipientCode) + " 5.1.1 No such user here");
            return;
        }
        c->message.recipients.append(angleAddress(arg));
        reply(c, "250 2.1.5 Ok");
    } else if (verb == "DATA") {
        if (c->message.recipients.isEmpty()) {
            reply(c, "503 5.5.1 No valid recipients");
            return;
        }
        c->mode = Connection::Mode::Data;
        c->message.data.clear();
        c->message.rawData.clear();
        reply(c, "354 End data with <CR><LF>.<CR><LF>");
    } else if (verb == "RSET") {
        // Clears the recorded credentials too, but the connection stays authenticated.
        c->message = Message{};
        reply(c, "250 2.0.0 Ok");
    } else if (verb == "NOOP") {
        reply(c, "250 2.0.0 Ok");
    } else if (verb == "QUIT") {
        reply(c, "221 2.0.0 Bye");
        c->socket->disconnectFromHost();
    } else {
        reply(c, "502 5.5.2 Command not recognized");
    }
}

void SmtpServer::handleDataLine(Connection *c, const QByteArray &line)
{
    if (line == ".") {
        c->mode = Connection::Mode::Command;
        Message m = c->message;
        m.accepted = m_options.rejectDataCode == 0;
        m_messages.append(m);
        // Another DATA now needs new recipients first.
        c->message.recipients.clear();
        if (m.accepted)
            reply(c, "250 2.0.0 Ok: queued");
        else
            reply(c, QByteArray::number(m_options.rejectDataCode) + " 5.7.1 Message rejected");
        return;
    }
    c->message.rawData += line + "\r\n";
    // Senders double a leading dot, so a raw "..x" becomes ".x" here. The CRLF cut off by
    // onReadyRead is put back.
    c->message.data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
}

void SmtpServer::handleAuthLine(Connection *c, const QByteArray &line)
{
    const QByteArray decoded = QByteArray::fromBase64(line);
    switch (c->mode) {
    case Connection::Mode::AuthPlain: {
        // authorization id \0 user \0 password
        const QList<QByteArray> parts = decoded.split('\0');
        // "\0ann\0pw" splits into "", "ann" and "pw"; value() gives an empty array for a part that
        // is absent.
        finishAuth(c, "PLAIN", parts.value(1), parts.value(2));
        break;
    }
    case Connection::Mode::AuthLoginUser:
        c->authUser = decoded;
        c->mode = Connection::Mode::AuthLoginPassword;
        reply(c, "334 UGFzc3dvcmQ6");
        break;
    case Connection::Mode::AuthLoginPassword:
        finishAuth(c, "LOGIN", c->authUser, decoded);
        break;
    default:
        break;
    }
}

void SmtpServer::finishAuth(Connection *c, const QByteArray &mechanism, const QByteArray &user,
                            const QByteArray &password)
{
    // Back to commands whatever the outcome, so the client can try again.
    c->mode = Connection::Mode::Command;
    c->message.authMechanism = mechanism;
    c->message.authUser = user;
    c->message.authPassword = password;
    // Without a configured user every login succeeds. Credentials are recorded even when they are
    // refused.
    const bool ok = m_options.user.isEmpty() || (user == m_options.user && password == m_options.password);
    c->authenticated = ok;
    reply(c, ok ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication credentials invalid");
}

} // namespace corvane::test
