/*
 * Supplies the checks, secrets and texts that account handling is built from. Input checks throw
 * one of the errors built here, while the libsodium helpers signal trouble through their return
 * value. A token starts as random text; the same text goes into the reset link and, hashed, into
 * the form meant for storage. The only state is the pair of cost limits in a PasswordHasher, and
 * initCrypto() has to succeed before anything that uses libsodium.
 */
#include "platform/identity/password_hash.h"

#include "platform/identity/smtp_client.h"

#include <sodium.h>

#include <algorithm>

namespace corvane::accounts {

namespace {
constexpr int TokenBytes = 32;
constexpr int HashBytes = crypto_generichash_BYTES; // 32
constexpr int UidLength = 20;
} // namespace

Error invalidEmail() { return Error::service(QStringLiteral("invalid-email"), QStringLiteral("The email address is badly formatted.")); }
Error weakPassword() { return Error::service(QStringLiteral("weak-password"), QStringLiteral("Password should be at least 6 characters.")); }
Error emailInUse() { return Error::service(QStringLiteral("email-already-in-use"), QStringLiteral("The email address is already in use by another account.")); }
Error userNotFound() { return Error::service(QStringLiteral("user-not-found"), QStringLiteral("There is no account for this email address.")); }
Error wrongPassword() { return Error::service(QStringLiteral("wrong-password"), QStringLiteral("The password is incorrect.")); }
Error noCurrentUser() { return Error::service(QStringLiteral("no-current-user"), QStringLiteral("No user is signed in.")); }
Error invalidActionCode()
{
    return Error::service(QStringLiteral("invalid-action-code"),
                          QStringLiteral("The password reset link is invalid, has expired or has already been used."));
}
Error tooManyRequests(qint64 remainingMicros)
{
    return tooManyRequests(QStringLiteral("Too many failed sign-in attempts for this email address."),
                           remainingMicros);
}
Error tooManyRequests(const QString &what, qint64 remainingMicros)
{
    // Rounds up to whole minutes and never below 1, so nobody is told to come back too early: 61 s
    // left gives 2 minutes, and a lock with nothing left still gives 1.
    const qint64 minutes = std::max<qint64>(1, (remainingMicros + 60 * MicrosPerSec - 1) / (60 * MicrosPerSec));
    return Error::service(QStringLiteral("too-many-requests"),
                          QStringLiteral("%1 Try again in %2 minute%3.")
                              .arg(what)
                              .arg(minutes)
                              .arg(minutes == 1 ? QString() : QStringLiteral("s")));
}
Error invalidCredential()
{
    return Error::service(QStringLiteral("invalid-credential"),
                          QStringLiteral("The email address or password is incorrect."));
}
Error internal(const QString &text) { return Error::service(QString::fromLatin1(codes::Internal), text); }

// An address: exactly one "@", something before it, a domain with a dot and
// no empty labels after it, and no spaces, control characters or characters
// that would need quoting in a mail header.
CheckedEmail checkEmail(const QString &email)
{
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 254 || trimmed.count(u'@') != 1)
        throw invalidEmail();
    // Trimming took away outer white space only, so an inner line break is caught here.
    // resetMail() writes the recipient into a header as it stands, where a line break would begin
    // a new header.
    for (QChar c : trimmed) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format || QStringView(u"<>()[],;:\"\\").contains(c))
            throw invalidEmail();
    }
    const qsizetype at = trimmed.indexOf(u'@');
    const QString local = trimmed.left(at);
    const QString domain = trimmed.mid(at + 1);
    if (local.isEmpty() || !domain.contains(u'.'))
        throw invalidEmail();
    const QStringList labels = domain.split(u'.');
    for (const QString &label : labels) {
        if (label.isEmpty())
            throw invalidEmail();
    }
    return {trimmed, trimmed.toLower()};
}

void checkPasswordStrength(const QString &password)
{
    // Characters, not UTF-16 units or bytes.
    if (password.toUcs4().size() < 6)
        throw weakPassword();
}

// sodium_init() returns 1 when the library is already running, so calling this again still reports
// success.
bool initCrypto() { return sodium_init() >= 0; }

QString randomUid()
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString uid;
    uid.reserve(UidLength);
    // sizeof counts the terminating NUL, hence the - 1: indexes run from 0 to 61.
    // randombytes_uniform() picks them evenly, which a plain remainder of a random number would
    // not.
    for (int i = 0; i < UidLength; ++i)
        uid += QLatin1Char(alphabet[randombytes_uniform(sizeof(alphabet) - 1)]);
    return uid;
}

QByteArray randomToken()
{
    QByteArray bytes(TokenBytes, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    QByteArray token = bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The raw bytes are as secret as the token, so they are wiped before their buffer is freed.
    // Unlike a plain memset, this call is not optimised away.
    sodium_memzero(bytes.data(), size_t(bytes.size()));
    return token;
}

QByteArray tokenHash(const QByteArray &token)
{
    // Without a key or salt the same token gives the same hash each time, so a stored hash can be
    // found by comparison. A fast hash is enough because a token is 32 random bytes, not a
    // guessable password. The base64 text is hashed, not the bytes it encodes.
    QByteArray out(HashBytes, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), size_t(out.size()),
                       reinterpret_cast<const unsigned char *>(token.constData()),
                       (unsigned long long)token.size(), nullptr, 0);
    return out;
}

// libsodium refuses limits outside its range, which would make each hash() call fail. verify()
// compares stored hashes with the clamped values as well.
PasswordHasher::PasswordHasher(unsigned long long opsLimit, size_t memLimit)
    : m_ops(std::clamp<unsigned long long>(opsLimit, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_OPSLIMIT_MAX)),
      m_mem(std::clamp<size_t>(memLimit, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_MEMLIMIT_MAX))
{
}

QByteArray PasswordHasher::hash(const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    // The result is text that holds the salt and the limits along with the hash, so verify() needs
    // nothing else. The salt is new on each call: hashing one password twice gives two different
    // strings.
    if (crypto_pwhash_str(out, utf8.constData(), (unsigned long long)utf8.size(), m_ops, m_mem) != 0)
        return QByteArray();
    return QByteArray(out);
}

VerifyResult PasswordHasher::verify(const QByteArray &storedHash, const QString &password) const
{
    const QByteArray utf8 = password.toUtf8();
    // crypto_pwhash_str_verify reads a NUL-terminated string.
    const QByteArray stored(storedHash.constData(), storedHash.size());
    VerifyResult result;
    // The limits are read from the stored string, not from m_ops and m_mem, so hashes made under
    // older settings still verify. A malformed string also counts as no match.
    result.matches = crypto_pwhash_str_verify(stored.constData(), utf8.constData(), (unsigned long long)utf8.size()) == 0;
    // Only a successful sign-in has the right password at hand to hash again. If hash() fails,
    // newHash stays empty, which reads the same as no new hash being needed.
    if (result.matches && crypto_pwhash_str_needs_rehash(stored.constData(), m_ops, m_mem) != 0)
        result.newHash = hash(password);
    return result;
}

QByteArray resetMail(const QString &mailFrom, const QString &to, const QByteArray &token, const QDateTime &date,
                     int lifetimeSecs, const QString &linkBase)
{
    const int secs = std::max(1, lifetimeSecs);
    const int minutes = (secs + 59) / 60;
    const auto plural = [](int n, const char *unit) {
        return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(unit), n == 1 ? QString() : QStringLiteral("s"));
    };
    // Whole hours are shown as hours: 3600 s is 60 minutes, so "1 hour", while 5400 s stays "90
    // minutes". The lower bound of 1 on secs keeps minutes above 0, which would otherwise come out
    // as "0 hours".
    const QString lifetime = minutes % 60 == 0 ? plural(minutes / 60, "hour") : plural(minutes, "minute");
    // Drawn from a fresh random token, so the Message-ID gives away nothing of the reset token.
    const QByteArray messageId = randomToken().left(24) + '@' + smtp::addressOf(mailFrom).split('@').last();
    const QByteArray link = (linkBase.isEmpty() ? QByteArray(DefaultResetLink) : linkBase.toUtf8()) + token;

    QByteArray mail;
    mail += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    mail += "From: " + mailFrom.toUtf8() + "\r\n";
    mail += "To: " + to.toUtf8() + "\r\n";
    mail += "Subject: Reset your Corvane password\r\n";
    mail += "Message-ID: <" + messageId + ">\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=utf-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    mail += "Hello,\r\n\r\n";
    mail += "Someone asked to reset the password of the Corvane account for\r\n" + to.toUtf8() + ".\r\n\r\n";
    mail += "To choose a new password, open this link on the computer where Corvane\r\nis installed:\r\n\r\n";
    mail += link + "\r\n\r\n";
    mail += "Or enter this reset code in Corvane:\r\n\r\n";
    mail += token + "\r\n\r\n";
    mail += "The link works once and expires in " + lifetime.toLatin1() + ". If you did not ask for a\r\n"
            "new password, ignore this mail; your password stays as it is.\r\n\r\n";
    mail += "-- \r\nCorvane\r\n";
    return mail;
}

} // namespace corvane::accounts
