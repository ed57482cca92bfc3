/*
 * Makes invitation codes, turns typed ones into a single form, hashes them for storage and writes
 * the mail that carries them. A new code and a typed code meet in codeHash(), which normalizes its
 * input first, so the shown form with dashes and a loosely typed one give the same hash. An empty
 * string stands for "not a code" all the way from normalized() to codeMatches(), which then
 * answers false. The functions keep no state.
 */
#include "server/invitations.h"

#include "platform/identity/smtp_client.h"

#include <sodium.h>

#include <cstring>

namespace corvane::server::invitations {

namespace {

constexpr char Alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"; // Crockford's base32
constexpr int CodeLength = 12;

// One line of mail text: no line breaks or control characters from names
// that people typed.
QString oneLine(const QString &s)
{
    // Each control character becomes a space, then simplified() trims the ends and joins runs of
    // blanks, so a name made only of blanks comes out empty.
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        out.append(c.unicode() < 0x20 || c.unicode() == 0x7f ? QChar(u' ') : c);
    return out.simplified();
}

} // namespace

QString newCode()
{
    QString code;
    for (int i = 0; i < CodeLength; ++i) {
        if (i > 0 && i % 4 == 0)
            code.append(u'-');
        // The size less one leaves out the string's closing zero; randombytes_uniform() picks each
        // character with equal chance.
        code.append(QLatin1Char(Alphabet[randombytes_uniform(sizeof(Alphabet) - 1)]));
    }
    return code;
}

// "k7qm 2xpd-9rwt" gives "K7QM2XPD9RWT". A single character outside the alphabet, such as U,
// rejects the whole input, as does any length but 12.
QString normalized(const QString &typed)
{
    QString out;
    for (QChar c : typed) {
        if (c.isSpace() || c == u'-')
            continue;
        char k = c.unicode() < 0x80 ? char(c.toUpper().unicode()) : '\0';
        if (k == 'O')
            k = '0';
        else if (k == 'I' || k == 'L')
            k = '1';
        // Zero, which stands for a non-ASCII character, is tested first because strchr() would
        // find it at the end of the alphabet.
        if (k == '\0' || !std::strchr(Alphabet, k))
            return {};
        out.append(QLatin1Char(k));
    }
    return out.size() == CodeLength ? out : QString();
}

QString codeHash(const QString &churchId, const QString &emailKey, const QString &typedCode)
{
    const QString code = normalized(typedCode);
    if (code.isEmpty())
        return {};
    // The line breaks keep the parts apart, so that moving a character from one part to the next
    // changes the message. Changing this layout would make the hashes already stored useless.
    const QByteArray message = "corvane invitation\n" + churchId.toUtf8() + '\n' + emailKey.toUtf8() + '\n'
                               + code.toLatin1();
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char *>(message.constData()),
                       (unsigned long long)message.size(), nullptr, 0);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(hash), sizeof hash).toHex());
}

bool codeMatches(const QString &storedHash, const QString &churchId, const QString &emailKey,
                 const QString &typedCode)
{
    const QByteArray typed = codeHash(churchId, emailKey, typedCode).toLatin1();
    const QByteArray stored = storedHash.toLatin1();
    // An empty hash must fail here, or an impossible code would match an empty stored value. The
    // sizes are compared first because sodium_memcmp() reads the same length from both.
    return !typed.isEmpty() && typed.size() == stored.size()
           && sodium_memcmp(typed.constData(), stored.constData(), size_t(typed.size())) == 0;
}

QByteArray invitationMail(const InvitationMail &m)
{
    // A name that is empty after cleaning leaves the ID to stand alone.
    const QString church = oneLine(m.churchName).isEmpty()
                               ? m.churchId
                               : QStringLiteral("%1 (Church ID: %2)").arg(oneLine(m.churchName), m.churchId);
    const QByteArray messageId = QByteArray::number(randombytes_random(), 16) + QByteArray::number(randombytes_random(), 16)
                                 + '@' + smtp::addressOf(m.mailFrom).split('@').last();
    QByteArray mail;
    mail += "Date: " + m.date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    mail += "From: " + m.mailFrom.toUtf8() + "\r\n";
    mail += "To: " + m.to.toUtf8() + "\r\n";
    mail += "Subject: Your invitation to join a church in Corvane\r\n";
    mail += "Message-ID: <" + messageId + ">\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=utf-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    // The empty line ends the headers; what follows is the body.
    mail += "\r\n";
    mail += "Hello,\r\n\r\n";
    mail += oneLine(m.invitedBy).toUtf8() + " invited " + m.to.toUtf8() + " to join\r\n" + church.toUtf8()
            + "\r\nin Corvane, on the church's team server.\r\n\r\n";
    mail += "To join, sign in to Corvane with this address (or create an account\r\n"
            "with it), open Settings, and under \"Join an existing church\" enter:\r\n\r\n";
    mail += "  Church ID:        " + m.churchId.toUtf8() + "\r\n";
    mail += "  Invitation code:  " + m.code.toLatin1() + "\r\n\r\n";
    mail += "The code works once, only for " + m.to.toUtf8() + ", and expires in "
            + QByteArray::number(LifetimeDays) + " days.\r\n"
            "If it has expired, ask an admin of the church for a new code.\r\n"
            "If you did not expect this mail, you can ignore it.\r\n\r\n";
    // The space after the two dashes belongs to the usual signature marker, by which mail programs
    // recognize what follows.
    mail += "-- \r\nCorvane\r\n";
    return mail;
}

} // namespace corvane::server::invitations
