#pragma once

#include "platform/config.h"
#include "platform/identity/identity.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <exception>

namespace corvane {

class CorvaneApp;

// The sign-in screen's state: e-mail and password sign-in, account creation
// and the password-reset mail. The view binds the five texts, the flags and
// the error line, and forwards its buttons to the invokables.
//
// The screen leads nowhere itself: once a user is signed in the gate switches
// the root screen, and this screen closes every screen stacked above the root.
class LoginScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY firstNameChanged)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY lastNameChanged)
    Q_PROPERTY(bool createMode READ createMode NOTIFY createModeChanged)
    // The "Have a reset code?" step: reset code, new password, confirmation.
    Q_PROPERTY(bool resetMode READ resetMode NOTIFY createModeChanged)
    Q_PROPERTY(QString resetCode READ resetCode WRITE setResetCode NOTIFY resetCodeChanged)
    Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
    Q_PROPERTY(bool confirmationHidden READ confirmationHidden NOTIFY confirmationHiddenChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The error line; empty when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    // Texts and icons that follow the flags.
    Q_PROPERTY(QString mainButtonText READ mainButtonText NOTIFY createModeChanged)
    Q_PROPERTY(QString modeSwitchText READ modeSwitchText NOTIFY createModeChanged)
    Q_PROPERTY(QString passwordToggleIcon READ passwordToggleIcon NOTIFY passwordHiddenChanged)
    Q_PROPERTY(QString passwordToggleTip READ passwordToggleTip NOTIFY passwordHiddenChanged)
    Q_PROPERTY(QString confirmationToggleIcon READ confirmationToggleIcon NOTIFY confirmationHiddenChanged)
    Q_PROPERTY(QString confirmationToggleTip READ confirmationToggleTip NOTIFY confirmationHiddenChanged)
public:
    explicit LoginScreenState(QObject *parent = nullptr);
    ~LoginScreenState() override;

    // For hosts without QML (tests): start on this shell.
    void start(CorvaneApp *app);

    void classBegin() override {}
    void componentComplete() override;

    QString email() const { return m_email; }
    QString password() const { return m_password; }
    QString confirmation() const { return m_confirmation; }
    QString firstName() const { return m_firstName; }
    QString lastName() const { return m_lastName; }
    void setEmail(const QString &v);
    void setPassword(const QString &v);
    void setConfirmation(const QString &v);
    void setFirstName(const QString &v);
    void setLastName(const QString &v);

    bool createMode() const { return m_createMode; }
    bool resetMode() const { return m_resetMode; }
    QString resetCode() const { return m_resetCode; }
    void setResetCode(const QString &v);
    bool passwordHidden() const { return m_passwordHidden; }
    bool confirmationHidden() const { return m_confirmationHidden; }
    bool busy() const { return m_busy; }
    QString errorText() const { return m_errorText; }

    QString mainButtonText() const;
    QString modeSwitchText() const;
    QString passwordToggleIcon() const { return toggleIcon(m_passwordHidden); }
    QString passwordToggleTip() const { return toggleTip(m_passwordHidden); }
    QString confirmationToggleIcon() const { return toggleIcon(m_confirmationHidden); }
    QString confirmationToggleTip() const { return toggleTip(m_confirmationHidden); }

    // The main button (and Enter in the password field): signs in, or creates
    // the account in create mode.
    Q_INVOKABLE void handleEmailPassword();
    // "Forgot password?": sends the reset mail to the e-mail field's address.
    Q_INVOKABLE void handlePasswordReset();
    // Shows the text on the error line.
    Q_INVOKABLE void setError(const QString &text);
    // The mode switch: flips create mode, clears the error and every field but
    // the e-mail.
    Q_INVOKABLE void toggleMode();
    Q_INVOKABLE void togglePasswordHidden();
    Q_INVOKABLE void toggleConfirmationHidden();

    // "Have a reset code?": opens the reset step, with the code filled in
    // when one is given (a reset link opened from the mail). The password
    // fields are emptied; the e-mail stays.
    Q_INVOKABLE void openResetStep(const QString &code = QString());
    // Back to signing in.
    Q_INVOKABLE void closeResetStep();
    // The reset step's main button: sets the new password with the code.
    Q_INVOKABLE void handleResetWithCode();

    // What the error line shows for a failure of the main action or of the
    // reset mail.
    static QString signInErrorText(std::exception_ptr failure);
    static QString resetErrorText(std::exception_ptr failure);
    // The notice after "Forgot password?" when no mail server is set up and
    // the mail was saved on this computer; its button opens the mail.
    static const QString ResetSavedText;
    static const QString OpenResetMailText;
    // The notice after "Forgot password?" on a team server, which answers
    // alike for every address.
    static const QString TeamResetSentText;

signals:
    void emailChanged();
    void passwordChanged();
    void confirmationChanged();
    void firstNameChanged();
    void lastNameChanged();
    void resetCodeChanged();
    void createModeChanged();
    void passwordHiddenChanged();
    void confirmationHiddenChanged();
    void busyChanged();
    void errorTextChanged();

private:
    static QString toggleIcon(bool hidden);
    static QString toggleTip(bool hidden);
    void setBusy(bool busy);
    void clearError() { setError(QString()); }
    void onUser(const std::optional<User> &user);
    QCoro::Task<void> signIn(QString email, QString password);
    QCoro::Task<void> createAccount(QString email, QString password, QString firstName, QString lastName);
    QCoro::Task<void> sendReset(QString email);
    QCoro::Task<void> confirmReset(QString code, QString password);
    void takePendingResetCode();

    CorvaneApp *m_app = nullptr;
    Subscription m_authListen;
    QString m_email;
    QString m_password;
    QString m_confirmation;
    QString m_firstName;
    QString m_lastName;
    bool m_createMode = false;
    bool m_resetMode = false;
    QString m_resetCode;
    bool m_passwordHidden = true;
    bool m_confirmationHidden = true;
    bool m_busy = false;
    QString m_errorText;
};

} // namespace corvane
