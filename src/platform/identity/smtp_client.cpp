/*
 * Delivers one mail over SMTP as a coroutine that leaves the event loop free while it waits. A
 * session lives for one exchange and takes it in a fixed order: greeting, EHLO, TLS if asked for,
 * login if a user is set, envelope, message. Each step writes to the socket and then reads the
 * answer, suspending until data, an error or a timeout arrives. What the latest EHLO offered is
 * kept in the session and decides about TLS, login and 8-bit content. A step that fails before the
 * server has accepted the message ends the exchange with an Error.
 */
#include "platform/identity/smtp_client.h"

#include "platform/error.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace corvane::smtp {

namespace {

// Waits, without blocking the thread, until the socket reaches a state or
// fails or the time is up. The coroutine is resumed from the event loop, never
// inside one of the socket's own signals, so the caller may drop the socket.
class SocketWait {
public:
    enum class Target { Connected, Encrypted, ReadyRead };
    enum class Outcome { Reached, Failed, TimedOut };

    SocketWait(QSslSocket *socket, Target target, int timeoutMs)
        : m_socket(socket), m_target(target), m_timeoutMs(timeoutMs), m_state(std::make_shared<State>())
    {
    }

    // An unconnected socket, such as one whose connection was refused at once, may send no further
    // signal. Suspending on it would only run into the timeout.
    bool await_ready() const noexcept
    {
        return reached() || m_socket->state() == QAbstractSocket::UnconnectedState;
    }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The signal handlers share this state instead of pointing at the SocketWait, which is
        // gone once the co_await expression ends.
        auto state = m_state;
        // The guard is the context of all the connections below and the parent of the timer, so
        // deleting it removes them together.
        state->guard = new QObject;
        QPointer<QObject> guard = state->guard;
        auto finish = [state, handle](Outcome outcome) {
            // The first signal wins. An error is often followed by disconnected, and resuming the
            // same handle twice is undefined behaviour.
            if (state->done)
                return;
            state->done = true;
            state->outcome = outcome;
            if (state->guard) {
                state->guard->disconnect();
                // Deleted later, not now, because the timer that may be emitting at this moment is
                // a child of the guard.
                state->guard->deleteLater();
            }
            // Resume from the event loop, outside the signal that got us here.
            QTimer::singleShot(0, [handle] { handle.resume(); });
        };
        switch (m_target) {
        case Target::Connected:
            QObject::connect(m_socket, &QAbstractSocket::connected, guard, [finish] { finish(Outcome::Reached); });
            break;
        case Target::Encrypted:
            QObject::connect(m_socket, &QSslSocket::encrypted, guard, [finish] { finish(Outcome::Reached); });
            break;
        case Target::ReadyRead:
            QObject::connect(m_socket, &QIODevice::readyRead, guard, [finish] { finish(Outcome::Reached); });
            break;
        }
        QObject::connect(m_socket, &QAbstractSocket::errorOccurred, guard, [finish] { finish(Outcome::Failed); });
        QObject::connect(m_socket, &QAbstractSocket::disconnected, guard, [finish] { finish(Outcome::Failed); });
        QObject::connect(m_socket, &QObject::destroyed, guard, [finish] { finish(Outcome::Failed); });
        auto *timer = new QTimer(guard);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, guard, [finish] { finish(Outcome::TimedOut); });
        timer->start(m_timeoutMs);
    }

    Outcome await_resume() const
    {
        // Not done means that await_ready() skipped the suspension, so the socket's present state
        // decides. After a suspension the stored outcome is used and the socket is not touched.
        if (!m_state->done)
            return reached() ? Outcome::Reached : Outcome::Failed;
        return m_state->outcome;
    }

private:
    bool reached() const
    {
        switch (m_target) {
        case Target::Connected:
            return m_socket->state() == QAbstractSocket::ConnectedState;
        case Target::Encrypted:
            return m_socket->isEncrypted();
        case Target::ReadyRead:
            // Bytes that came in earlier may bring no new readyRead, so they have to count as
            // reached.
            return m_socket->bytesAvailable() > 0;
        }
        return false;
    }

    struct State {
        bool done = false;
        Outcome outcome = Outcome::Failed;
        QPointer<QObject> guard;
    };
    QSslSocket *m_socket;
    Target m_target;
    int m_timeoutMs;
    std::shared_ptr<State> m_state;
};

// abort() drops the connection without waiting for unsent data. deleteLater() leaves the object
// alive until control is back in the event loop, in case one of its signals is still being
// delivered.
struct SocketDeleter {
    void operator()(QSslSocket *s) const
    {
        s->abort();
        s->deleteLater();
    }
};

struct Reply {
    int code = 0;
    // The text of each line without code and separator. In an EHLO answer the first one is the
    // server's greeting, not an extension.
    QList<QByteArray> lines;

    // The reply as one line for a failure text: code and text, control
    // characters removed, kept short.
    QString text() const
    {
        QByteArray joined = QByteArray::number(code);
        for (const QByteArray &l : lines) {
            if (!l.isEmpty())
                joined += ' ' + l;
        }
        QString s = QString::fromUtf8(joined);
        QString clean;
        clean.reserve(s.size());
        for (QChar c : s)
            clean += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar(u' ') : c;
        if (clean.size() > 400)
            clean = clean.left(400) + QStringLiteral("...");
        return clean;
    }
};

// The address is placed between "<" and ">" in a command line. A bracket, a space or a line break
// would end it early or begin another command.
bool isSafeAddress(const QByteArray &address)
{
    if (address.isEmpty())
        return false;
    for (char c : address) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would
        // fall below 0x21. As unsigned values they pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u == 0x7f || c == '<' || c == '>')
            return false;
    }
    return true;
}

class Session {
public:
    // The clock for the whole exchange starts here, before connecting. A totalTimeoutMs of 0 or
    // less leaves only the limit for each step.
    explicit Session(Settings settings)
        : m_settings(std::move(settings)), m_socket(new QSslSocket),
          m_deadline(m_settings.totalTimeoutMs > 0 ? QDeadlineTimer(m_settings.totalTimeoutMs)
                                                   : QDeadlineTimer(QDeadlineTimer::Forever))
    {
    }

    QCoro::Task<void> run(QByteArray from, QList<QByteArray> recipients, QByteArray message)
    {
        // The addresses are checked before the socket is used, so a bad one costs no connection.
        if (!isSafeAddress(from))
            fail(QStringLiteral("the sender address is not usable"));
        if (recipients.isEmpty())
            fail(QStringLiteral("there is no recipient"));
        for (const QByteArray &r : recipients) {
            if (!isSafeAddress(r))
                fail(QStringLiteral("a recipient address is not usable"));
        }

        co_await connect();
        Reply greeting = co_await readReply();
        if (greeting.code != 220)
            fail(QStringLiteral("the server refused the connection: %1").arg(greeting.text()));

        co_await hello();

        // On port 465 the socket is already encrypted at this point, and a second handshake is
        // skipped.
        if (m_settings.startTls && !m_socket->isEncrypted()) {
            // Asked for and not offered (or stripped on the way): nothing of
            // the mail, which carries a reset link, goes out in clear text.
            if (!m_extensions.contains("STARTTLS"))
                fail(QStringLiteral("the server does not offer STARTTLS, so the mail is not sent"));
            if (!QSslSocket::supportsSsl())
                fail(QStringLiteral("TLS is not available on this machine"));
            co_await command("STARTTLS", 220, QStringLiteral("STARTTLS"));
            // Anything the server sent before the handshake must not be trusted.
            m_buffer.clear();
            m_socket->startClientEncryption();
            co_await waitFor(SocketWait::Target::Encrypted, QStringLiteral("the TLS handshake"));
            // The offers made in clear text are forgotten and asked for again, so the login relies
            // on what the server says under encryption.
            co_await hello();
        }

        if (!m_settings.user.isEmpty())
            co_await authenticate();

        const QByteArray payload = dotStuff(message);
        bool eightBit = false;
        for (char c : payload) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                eightBit = true;
                break;
            }
        }
        QByteArray mailFrom = "MAIL FROM:<" + from + ">";
        // The parameter belongs to an extension, so it is sent only to a server that has offered
        // it, and only when some byte is 0x80 or above.
        if (eightBit && m_extensions.contains("8BITMIME"))
            mailFrom += " BODY=8BITMIME";
        co_await command(mailFrom, 250, QStringLiteral("the sender"));
        // One refused recipient throws before DATA, so the message goes out only if the server
        // takes them all. Code 251 means that the server will forward the mail, which counts as
        // accepted.
        for (const QByteArray &r : recipients)
            co_await command("RCPT TO:<" + r + ">", 250,
                             QStringLiteral("the recipient %1").arg(QString::fromUtf8(r)), 251);
        co_await command("DATA", 354, QStringLiteral("DATA"));
        m_socket->write(payload);
        // The payload is empty or ends in CR LF, so this dot stands alone on its line, which is
        // how DATA ends.
        m_socket->write(".\r\n");
        Reply accepted = co_await readReply();
        if (accepted.code != 250)
            fail(QStringLiteral("the server refused the message: %1").arg(accepted.text()));

        // The message is accepted; a QUIT that goes wrong changes nothing.
        try {
            co_await command("QUIT", 221, QStringLiteral("QUIT"));
        } catch (const Error &) {
        }
        m_socket->disconnectFromHost();
    }

private:
    // Each failure in the session carries the same error code, so only the text tells a caller
    // which step went wrong.
    [[noreturn]] void fail(const QString &what) const
    {
        throw Error::service(QString::fromLatin1(codes::Unavailable),
                             QStringLiteral("Could not send mail through %1:%2: %3.")
                                 .arg(m_settings.host)
                                 .arg(m_settings.port)
                                 .arg(what));
    }

    // The time one more step may take: its own limit, or what is left of the
    // whole exchange's.
    int stepTimeout() const
    {
        if (m_deadline.isForever())
            return m_settings.timeoutMs;
        // With timeoutMs at 30000 and 12000 ms left overall, the step gets 12000. Past the
        // deadline it gets 0 and times out on the next turn of the event loop.
        return int(std::clamp<qint64>(m_deadline.remainingTime(), 0, m_settings.timeoutMs));
    }

    [[noreturn]] void failTimedOut(const QString &what) const
    {
        // A step cut short by the overall deadline never used up its own limit, so the text names
        // the limit that really ended it.
        if (m_deadline.hasExpired())
            fail(QStringLiteral("the server took longer than %1 ms in all").arg(m_settings.totalTimeoutMs));
        fail(what);
    }

    QCoro::Task<void> waitFor(SocketWait::Target target, QString step)
    {
        auto outcome = co_await SocketWait(m_socket.get(), target, stepTimeout());
        if (outcome == SocketWait::Outcome::Reached)
            co_return;
        if (outcome == SocketWait::Outcome::TimedOut)
            failTimedOut(QStringLiteral("%1 took longer than %2 ms").arg(step).arg(m_settings.timeoutMs));
        fail(QStringLiteral("%1 failed (%2)").arg(step, m_socket->errorString()));
    }

    QCoro::Task<void> connect()
    {
        // On this port TLS begins with the first byte, so waiting for encryption covers the name
        // lookup, the connection and the handshake within one step limit. Other ports start in
        // clear text, and run() may switch to TLS later.
        const bool implicitTls = m_settings.port == 465;
        if (implicitTls) {
            if (!QSslSocket::supportsSsl())
                fail(QStringLiteral("TLS is not available on this machine"));
            m_socket->connectToHostEncrypted(m_settings.host, m_settings.port);
            co_await waitFor(SocketWait::Target::Encrypted, QStringLiteral("connecting"));
        } else {
            m_socket->connectToHost(m_settings.host, m_settings.port);
            co_await waitFor(SocketWait::Target::Connected, QStringLiteral("connecting"));
        }
    }

    // Collects one reply, which may span lines: "250-a", "250-b", "250 c" gives code 250 and three
    // texts, as a "-" after the code announces another line. Bytes behind the last line stay in
    // m_buffer for the next call.
    QCoro::Task<Reply> readReply()
    {
        Reply reply;
        for (;;) {
            qsizetype eol;
            while ((eol = m_buffer.indexOf('\n')) >= 0) {
                QByteArray line = m_buffer.left(eol);
                m_buffer.remove(0, eol + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                bool numeric = line.size() >= 3;
                for (int i = 0; numeric && i < 3; ++i)
                    numeric = line[i] >= '0' && line[i] <= '9';
                if (!numeric || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
                    // The offending line is put into the reply only so that text() can strip its
                    // control characters for the failure text.
                    reply.code = 0;
                    reply.lines = {line.left(200)};
                    fail(QStringLiteral("the server sent something that is not a reply: %1").arg(reply.text()));
                }
                const int code = line.left(3).toInt();
                if (!reply.lines.isEmpty() && code != reply.code)
                    fail(QStringLiteral("the server mixed reply codes"));
                reply.code = code;
                reply.lines.append(line.mid(4));
                // A bare "250" is a valid last line as well; its text is empty.
                if (line.size() == 3 || line[3] == ' ')
                    co_return reply;
            }
            // The complete lines have been taken out by now, so the buffer holds an unfinished
            // one. This stops a server that never ends its line.
            if (m_buffer.size() > 64 * 1024)
                fail(QStringLiteral("the server's reply is too long"));
            auto outcome = co_await SocketWait(m_socket.get(), SocketWait::Target::ReadyRead, stepTimeout());
            // Checked even when data has arrived: a server that sends a few bytes at a time would
            // satisfy each single wait and could stretch the exchange without end.
            if (m_deadline.hasExpired())
                failTimedOut({});
            // Data comes before the outcome, because a server may send its last reply and close at
            // once. The wait can then report a failure while that reply is still unread.
            if (m_socket->bytesAvailable() > 0) {
                m_buffer += m_socket->readAll();
                continue;
            }
            if (outcome == SocketWait::Outcome::TimedOut)
                failTimedOut(QStringLiteral("the server did not answer within %1 ms").arg(m_settings.timeoutMs));
            fail(QStringLiteral("the connection closed unexpectedly (%1)").arg(m_socket->errorString()));
        }
    }

    // Sends one command line and checks the reply code. `step` names the
    // command in a failure text; the line itself is never shown, so it may
    // hold a secret.
    QCoro::Task<Reply> command(QByteArray line, int accepted, QString step, int alsoAccepted = -1)
    {
        m_socket->write(line + "\r\n");
        Reply reply = co_await readReply();
        // Parsed codes lie between 0 and 999, so the default of -1 for alsoAccepted matches none
        // of them.
        if (reply.code == accepted || reply.code == alsoAccepted)
            co_return reply;
        fail(QStringLiteral("the server refused %1: %2").arg(step, reply.text()));
    }

    QCoro::Task<void> hello()
    {
        const QByteArray name = m_settings.heloName.toUtf8();
        m_socket->write("EHLO " + name + "\r\n");
        Reply reply = co_await readReply();
        // Cleared whatever the reply code is, so a refused EHLO leaves no extensions. STARTTLS or
        // a login that is still required then fails instead of using old offers.
        m_extensions.clear();
        m_authMechanisms.clear();
        if (reply.code == 250) {
            for (qsizetype i = 1; i < reply.lines.size(); ++i) {
                // Upper case makes the comparison independent of how the server writes it. "auth
                // plain login" gives the keyword AUTH and the mechanisms PLAIN and LOGIN.
                const QList<QByteArray> words = reply.lines[i].trimmed().toUpper().split(' ');
                if (words.isEmpty())
                    continue;
                QByteArray keyword = words.first();
                if (keyword.startsWith("AUTH=")) { // an older form some servers still send
                    // "AUTH=LOGIN PLAIN" has its first mechanism joined to the keyword, so LOGIN
                    // is taken here and PLAIN by the loop below.
                    m_authMechanisms.insert(keyword.mid(5));
                    keyword = "AUTH";
                }
                m_extensions.insert(keyword);
                if (keyword == "AUTH") {
                    for (qsizetype w = 1; w < words.size(); ++w)
                        m_authMechanisms.insert(words[w]);
                }
            }
            co_return;
        }
        // A server without ESMTP: plain HELO, no extensions.
        co_await command("HELO " + name, 250, QStringLiteral("HELO"));
    }

    QCoro::Task<void> authenticate()
    {
        const QByteArray user = m_settings.user.toUtf8();
        const QByteArray password = m_settings.password.toUtf8();
        if (m_authMechanisms.contains("PLAIN")) {
            // PLAIN wants three fields parted by NUL, the first left empty here. The NULs are
            // built by length, since a "\0" literal would convert to an empty array.
            const QByteArray credentials = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
            co_await command("AUTH PLAIN " + credentials.toBase64(), 235, QStringLiteral("the login"));
        } else if (m_authMechanisms.contains("LOGIN")) {
            // LOGIN is a dialogue: each 334 asks for the next value, so the name has to go before
            // the password.
            co_await command("AUTH LOGIN", 334, QStringLiteral("AUTH LOGIN"));
            co_await command(user.toBase64(), 334, QStringLiteral("the user name"));
            co_await command(password.toBase64(), 235, QStringLiteral("the login"));
        } else {
            fail(QStringLiteral("the server offers neither AUTH PLAIN nor AUTH LOGIN"));
        }
    }

    // Declared before m_deadline, whose initialiser reads it; members are initialised in the order
    // of declaration.
    Settings m_settings;
    std::unique_ptr<QSslSocket, SocketDeleter> m_socket;
    QDeadlineTimer m_deadline;
    QByteArray m_buffer;
    QSet<QByteArray> m_extensions;
    QSet<QByteArray> m_authMechanisms;
};

} // namespace

// Makes a message fit for DATA: each line ends in CR LF, and a leading dot is doubled, since a
// line with a single dot would end the message early. The receiver removes the extra dot. "a\n.b"
// becomes "a\r\n..b\r\n".
QByteArray dotStuff(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 40 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r') {
            // CR LF, or a lone CR: both end the line.
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise count as a second, empty line.
            if (i + 1 < message.size() && message[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (c == '\n') {
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    // Closes a last line that has no end of its own. An empty message stays empty.
    if (!lineStart)
        out += "\r\n";
    return out;
}

QByteArray addressOf(const QString &mailbox)
{
    const qsizetype open = mailbox.lastIndexOf(u'<');
    const qsizetype close = mailbox.lastIndexOf(u'>');
    if (open >= 0 && close > open)
        return mailbox.mid(open + 1, close - open - 1).trimmed().toUtf8();
    return mailbox.trimmed().toUtf8();
}

// The arguments are taken by value because the coroutine may still be suspended after the caller's
// own copies are gone. The session lives in the coroutine's frame, so its socket is dropped on
// success and on failure alike.
QCoro::Task<void> send(Settings settings, QByteArray from, QList<QByteArray> recipients, QByteArray message)
{
    Session session(std::move(settings));
    co_await session.run(std::move(from), std::move(recipients), std::move(message));
}

} // namespace corvane::smtp
