#pragma once

#include <QString>

namespace corvane {

// Where things live and which outside addresses the app uses. Compiled-in
// defaults; the host may replace any of them, and tests do.
struct DeploymentConfig {
    // Folder of the embedded store, the local accounts, the session token and
    // the mail outbox. Empty: the user's data folder.
    QString dataDir;
    // Folder of the preference file. Empty: the user's config folder.
    QString prefsDir;

    // The spreadsheet service: CSV exports, edit links and template copies are
    // built from this base address.
    QString sheetsBaseUrl = QStringLiteral("https://docs.google.com");
    // The map search service (scheme and host); the app appends the search path.
    QString mapSearchBaseUrl = QStringLiteral("https://www.google.com");
    // Template spreadsheets offered to admins to copy.
    QString peopleTemplateSheetId = QStringLiteral("1cLq4n3dZb8dXvUQ0b2w7m1x3zJYgP5cR9aT6sWkE2hY");
    QString sermonTemplateSheetId = QStringLiteral("1yH7pQ2vX9kT4mB6nR3sL8dF5gJ0cW1zA7eU2iO9tKqM");

    // The largest HTTP response body the app takes in, in bytes; a longer
    // one fails as "too large" as soon as it passes this. Far above any
    // church's sheet, far below what would strain the machine.
    qint64 httpMaxBodyBytes = 64 * 1024 * 1024;

    // Password-reset mail. With an SMTP host the mail is sent; without one it is
    // written as an .eml file to <dataDir>/outbox.
    QString smtpHost;
    quint16 smtpPort = 587;
    QString smtpUser;
    QString smtpPassword;
    // With STARTTLS on, a server that does not offer it gets no mail at all.
    bool smtpStartTls = true;
    QString mailFrom = QStringLiteral("Corvane <no-reply@corvane.local>");
    // How long a password-reset token stays valid, in seconds.
    int resetTokenLifetimeSecs = 3600;

    // Argon2id cost. The defaults are libsodium's "interactive" limits; tests
    // may lower them so a suite is not dominated by hashing.
    unsigned long long pwhashOpsLimit = 2;
    size_t pwhashMemLimit = 64u * 1024u * 1024u;

    // The data folder actually used (dataDir or the user's data folder).
    QString resolvedDataDir() const;
    QString resolvedPrefsDir() const;
};

} // namespace corvane
