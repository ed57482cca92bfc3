/*
 * Checks the fields of the sign-in form, runs one identity-service action at a time and turns its
 * outcome into a notice or an error line. A button handler validates, raises m_busy, clears the
 * old error and starts a member coroutine. That coroutine watches the screen through a QPointer,
 * since the screen can be destroyed while it waits, and lowers m_busy after success and failure
 * alike. start has to run first, because the handlers return while m_app is null. Signing in is
 * noticed through the auth listen, not by the coroutine that asked for it.
 */
#include "screens/login/login_screen.h"

#include "common/text.h"
#include "corvane_app.h"
#include "services/auth_service.h"
#include "platform/launcher/url_launcher.h"
#include "services/records_place.h"
#include "records/user_records.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace corvane {

namespace {

// The service error behind a failure, or none when it is another kind.
std::optional<Error> serviceError(std::exception_ptr failure)
{
    // Rethrowing is how the content of an exception_ptr is reached. The pointer must not be null;
    // the callers here pass std::current_exception() from inside a catch block. The error is
    // copied into the result, so it outlives the handler. An Error of another kind falls through
    // to the nullopt below, as does an exception that is no Error.
    try {
        std::rethrow_exception(failure);
    } catch (const Error &e) {
        if (e.kind() == Error::Kind::Service)
            return e;
    } catch (...) {
    }
    return std::nullopt;
}

// The mails saved in the outbox, by file name.
QStringList savedMails(const QString &outbox)
{
    // A folder that does not exist yet gives an empty list, so the first mail ever saved there
    // counts as new.
    return QDir(outbox).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
}

// Opens a saved mail in the user's mail program; where none takes it, the
// folder that holds it; where that fails too, its location goes on the
// clipboard and a notice says so.
QCoro::Task<void> openSavedMail(QPointer<CorvaneApp> app, QString path)
{
    // Both parameters are taken by value because the coroutine outlives the call that started it.
    if (!app)
        co_return;
    UrlLauncher *launcher = app->services().launcher;
    // For /data/outbox/a.eml the tries are that file and then /data/outbox.
    const QStringList tries{path, QFileInfo(path).absolutePath()};
    for (const QString &file : tries) {
        bool opened = false;
        try {
            auto can = launcher->canOpenFile(file);
            if (co_await can) {
                auto open = launcher->openFile(file);
                opened = co_await open;
            }
        } catch (...) {
            // A try that throws counts as not opened, so the loop goes on to the folder instead of
            // ending the coroutine.
            opened = false;
        }
        // The app may have gone during either wait. The launcher came from its services, so the
        // loop must not touch it again after that.
        if (opened || !app)
            co_return;
    }
    try {
        auto set = app->services().clipboard->setText(QDir::toNativeSeparators(path));
        co_await set;
        if (app)
            app->notify(QStringLiteral("No program here opens the mail. Its location is on the clipboard: %1")
                            .arg(QDir::toNativeSeparators(path)),
                        CorvaneApp::NoticeWithActionMs);
    } catch (...) {
        // The path was not copied, so this notice gives it without mentioning the clipboard.
        if (app)
            app->notify(QStringLiteral("No program here opens the mail. It is saved at %1")
                            .arg(QDir::toNativeSeparators(path)),
                        CorvaneApp::NoticeWithActionMs);
    }
}

} // namespace

const QString LoginScreenState::ResetSavedText =
    QStringLiteral("No mail server is set up, so the reset mail was saved on this computer.");
const QString LoginScreenState::OpenResetMailText = QStringLiteral("Open the reset mail");
const QString LoginScreenState::TeamResetSentText = QStringLiteral("If an account exists, a mail is on its way.");

LoginScreenState::LoginScreenState(QObject *parent) : QObject(parent) {}
LoginScreenState::~LoginScreenState() = default;

void LoginScreenState::componentComplete()
{
    // Without a shell to be found the screen stays unstarted: m_app remains null and the buttons
    // do nothing.
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void LoginScreenState::start(CorvaneApp *app)
{
    m_app = app;
    AuthService auth(app->services().identity);
    // The first delivery (the current user, after the first frame) and every
    // later sign-in close the screens above the root.
    m_authListen = auth.authStateChanges(this, [this](const std::optional<User> &user) { onUser(user); });
    // A reset link opened from the mail (now, or while this screen shows).
    connect(app, &CorvaneApp::resetCodeReceived, this, &LoginScreenState::takePendingResetCode);
    // A link that came in before this screen existed sent its signal with no one here to hear it,
    // so the app is asked once directly.
    takePendingResetCode();
}

void LoginScreenState::takePendingResetCode()
{
    // While someone is signed in the code is not taken and stays pending with the app.
    if (!m_app || !m_app->hasPendingResetCode() || m_app->services().identity->currentUser())
        return;
    openResetStep(m_app->takePendingResetCode());
}

void LoginScreenState::onUser(const std::optional<User> &user)
{
    // A sign-out arrives here as an empty user and leaves the stacked screens alone.
    if (user && m_app)
        m_app->popToRoot();
}

// Defines a text setter that signals only on a real change. With a two-way binding, a field that
// writes back the value it was just given ends there instead of looping.
#define CORVANE_SETTER(name, member, signal)                                                                           \
    void LoginScreenState::name(const QString &v)                                                                      \
    {                                                                                                                  \
        if (member == v)                                                                                               \
            return;                                                                                                    \
        member = v;                                                                                                    \
        emit signal();                                                                                                 \
    }
CORVANE_SETTER(setEmail, m_email, emailChanged)
CORVANE_SETTER(setPassword, m_password, passwordChanged)
CORVANE_SETTER(setConfirmation, m_confirmation, confirmationChanged)
CORVANE_SETTER(setFirstName, m_firstName, firstNameChanged)
CORVANE_SETTER(setLastName, m_lastName, lastNameChanged)
CORVANE_SETTER(setResetCode, m_resetCode, resetCodeChanged)
#undef CORVANE_SETTER

QString LoginScreenState::mainButtonText() const
{
    // Reset mode is asked first, here and in modeSwitchText. The two modes are never on together:
    // openResetStep turns create mode off, and toggleMode leaves the reset step without flipping
    // it.
    if (m_resetMode)
        return QStringLiteral("Set new password");
    return m_createMode ? QStringLiteral("Create account") : QStringLiteral("Sign In");
}

QString LoginScreenState::modeSwitchText() const
{
    if (m_resetMode)
        return QStringLiteral("Back to sign in");
    return m_createMode ? QStringLiteral("Already have an account? Sign in")
                        : QStringLiteral("Need an account? Create one");
}

QString LoginScreenState::toggleIcon(bool hidden)
{
    // A crossed-out eye while the text is hidden, an open one while shown.
    return hidden ? QStringLiteral("visibility_off") : QStringLiteral("visibility");
}

QString LoginScreenState::toggleTip(bool hidden)
{
    // Names what a tap will do, not the present state, so hidden text gives "Show password".
    return hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password");
}

void LoginScreenState::setError(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

void LoginScreenState::setBusy(bool busy)
{
    // m_busy keeps a second action from starting while one waits. The handlers test it before they
    // validate, so a path that left it raised would make the buttons dead for good.
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void LoginScreenState::toggleMode()
{
    // In the reset step this is the "Back to sign in" button. Create mode is off there, so closing
    // the step lands on signing in.
    if (m_resetMode)
        return closeResetStep();
    m_createMode = !m_createMode;
    emit createModeChanged();
    clearError();
    // Going through the setters, not the members, sends the signals that make the bound fields in
    // the view go empty too.
    setPassword(QString());
    setConfirmation(QString());
    setFirstName(QString());
    setLastName(QString());
}

void LoginScreenState::togglePasswordHidden()
{
    m_passwordHidden = !m_passwordHidden;
    emit passwordHiddenChanged();
}

void LoginScreenState::toggleConfirmationHidden()
{
    m_confirmationHidden = !m_confirmationHidden;
    emit confirmationHiddenChanged();
}

void LoginScreenState::openResetStep(const QString &code)
{
    m_createMode = false;
    m_resetMode = true;
    // resetMode has no signal of its own. Its property and both button texts are notified by this
    // one, so it is sent even when create mode was off already.
    emit createModeChanged();
    clearError();
    // Called without a code, this also drops one left in the field from before.
    setResetCode(trimText(code));
    setPassword(QString());
    setConfirmation(QString());
    setFirstName(QString());
    setLastName(QString());
}

void LoginScreenState::closeResetStep()
{
    // Outside the reset step this must do nothing, or it would wipe a password being typed for
    // signing in.
    if (!m_resetMode)
        return;
    m_resetMode = false;
    emit createModeChanged();
    clearError();
    setResetCode(QString());
    setPassword(QString());
    setConfirmation(QString());
}

void LoginScreenState::handleResetWithCode()
{
    if (m_busy || !m_app || !m_resetMode)
        return;
    QString code = trimText(m_resetCode);
    // The whole link pasted from the mail works as well as the code.
    if (const QString fromLink = CorvaneApp::resetCodeFromUrl(code); !fromLink.isEmpty())
        code = fromLink;
    // Trimmed just as in handleEmailPassword, so the password set here is the one that signing in
    // will send for the same typing.
    const QString password = trimText(m_password);
    const QString confirmation = trimText(m_confirmation);
    if (code.isEmpty())
        return setError(QStringLiteral("Enter the reset code from the mail."));
    if (password.isEmpty())
        return setError(QStringLiteral("Please enter a password."));
    if (confirmation.isEmpty())
        return setError(QStringLiteral("Please confirm your password."));
    if (password != confirmation)
        return setError(QStringLiteral("Passwords do not match."));
    // size() counts UTF-16 units: "abcde" gives 5 and is refused, "abcdef" gives 6 and passes.
    // Create mode applies the same limit.
    if (password.size() < 6)
        return setError(QStringLiteral("Password must be at least 6 characters."));
    setBusy(true);
    clearError();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. The texts are passed by value, so later edits of the fields do not reach it.
    confirmReset(code, password);
}

QCoro::Task<void> LoginScreenState::confirmReset(QString code, QString password)
{
    QPointer<LoginScreenState> self(this);
    Identity *identity = m_app->services().identity;
    CorvaneApp *app = m_app;
    try {
        auto task = identity->confirmPasswordReset(code, password);
        co_await task;
        // Closing the step empties the code and both password fields. After a failure they stay
        // filled, so the user can correct them and try again.
        if (self) {
            closeResetStep();
            app->notify(QStringLiteral("Password changed. Sign in with your new password."));
        }
    } catch (...) {
        // The identity service's own words ("The reset code is invalid, used
        // or expired." and the like).
        const QString text = signInErrorText(std::current_exception());
        if (self)
            setError(text);
    }
    if (self)
        setBusy(false);
}

void LoginScreenState::handleEmailPassword()
{
    // Handed over before the checks below, which would demand an e-mail that the reset step does
    // not use.
    if (m_resetMode)
        return handleResetWithCode();
    if (m_busy || !m_app)
        return;
    const QString email = trimText(m_email);
    const QString password = trimText(m_password);
    const QString confirmation = trimText(m_confirmation);

    if (email.isEmpty())
        return setError(QStringLiteral("Please enter an email."));
    if (password.isEmpty())
        return setError(QStringLiteral("Please enter a password."));
    // Signing in skips these checks, so an existing password shorter than six characters still
    // reaches the service.
    if (m_createMode) {
        if (confirmation.isEmpty())
            return setError(QStringLiteral("Please confirm your password."));
        if (password != confirmation)
            return setError(QStringLiteral("Passwords do not match."));
        if (password.size() < 6)
            return setError(QStringLiteral("Password must be at least 6 characters."));
    }

    setBusy(true);
    clearError();
    if (m_createMode)
        createAccount(email, password, trimText(m_firstName), trimText(m_lastName));
    else
        signIn(email, password);
}

QCoro::Task<void> LoginScreenState::signIn(QString email, QString password)
{
    QPointer<LoginScreenState> self(this);
    AuthService auth(m_app->services().identity);
    try {
        auto task = auth.signInWithEmailPassword(email, password);
        // Success needs no further step here: the new user arrives in onUser, which closes the
        // stacked screens.
        co_await task;
    } catch (...) {
        const QString text = signInErrorText(std::current_exception());
        if (self)
            setError(text);
    }
    if (self)
        setBusy(false);
}

QCoro::Task<void> LoginScreenState::createAccount(QString email, QString password, QString firstName,
                                                  QString lastName)
{
    QPointer<LoginScreenState> self(this);
    // The writes go on when the screen closes meanwhile (the gate replaces it
    // as soon as the new user is signed in), so they use no member.
    Identity *identity = m_app->services().identity;
    DocumentStore *store = m_app->services().store;
    // "Ann" and "Lee" give "Ann Lee", "Ann" alone gives "Ann" without a trailing space, and two
    // empty names give an empty text.
    QStringList parts;
    if (!firstName.isEmpty())
        parts << firstName;
    if (!lastName.isEmpty())
        parts << lastName;
    const QString fullName = parts.join(u' ');
    try {
        auto create = identity->createAccount(email, password);
        const User user = co_await create;
        if (!fullName.isEmpty()) {
            auto rename = identity->updateDisplayName(fullName);
            co_await rename;
        }
        // Written last because it needs the uid that the new account was given. Without a name,
        // displayName stays empty while name falls back to the e-mail, so name is filled either
        // way.
        records::UserProfile profile;
        profile.uid = user.uid;
        profile.email = email;
        profile.displayName = fullName;
        profile.name = fullName.isEmpty() ? email : fullName;
        profile.firstName = firstName;
        profile.lastName = lastName;
        auto write = records::writeUserProfile(store, profile);
        co_await write;
    } catch (...) {
        const QString text = signInErrorText(std::current_exception());
        if (self)
            setError(text);
    }
    if (self)
        setBusy(false);
}

void LoginScreenState::handlePasswordReset()
{
    if (m_busy || !m_app)
        return;
    const QString email = trimText(m_email);
    if (email.isEmpty())
        return setError(QStringLiteral("Enter your email first, then tap Forgot password."));
    setBusy(true);
    clearError();
    sendReset(email);
}

QCoro::Task<void> LoginScreenState::sendReset(QString email)
{
    QPointer<LoginScreenState> self(this);
    // The notice's button may be pressed long after this coroutine has ended, so its action holds
    // the app through this QPointer and does not use the screen at all.
    QPointer<CorvaneApp> app = m_app;
    Identity *identity = m_app->services().identity;
    // Without a mail server the mail is saved in the outbox on this computer:
    // the file that appears there is this one.
    const QString outbox = QDir(m_app->services().config->resolvedDataDir()).filePath(QStringLiteral("outbox"));
    // Has to be listed before the send, as the new mail is recognised only by its absence from
    // this list.
    const QStringList before = savedMails(outbox);
    try {
        auto task = identity->sendPasswordResetEmail(email);
        co_await task;
        QString saved;
        // With a.eml before and a.eml, b.eml after, saved becomes the path of b.eml. If several
        // files are new, the last by name is taken; if none is, saved stays empty and the mail
        // counts as sent.
        for (const QString &name : savedMails(outbox))
            if (!before.contains(name))
                saved = QDir(outbox).filePath(name);
        if (self && app) {
            // A team server answers the same whether or not the address has
            // an account there, so that nobody learns which addresses do.
            if (app->place()->isTeamServer())
                app->notify(TeamResetSentText, 4000);
            else if (saved.isEmpty())
                app->notify(QStringLiteral("Password reset email sent."), 4000);
            else
                app->notifyWithAction(ResetSavedText, OpenResetMailText, [app, saved] { openSavedMail(app, saved); });
        }
    } catch (...) {
        const QString text = resetErrorText(std::current_exception());
        if (self)
            setError(text);
    }
    if (self)
        setBusy(false);
}

QString LoginScreenState::signInErrorText(std::exception_ptr failure)
{
    // Known codes get fixed wording. Other service errors show their own message, or their display
    // text when that is empty. Failures that are not service errors go to displayText as a whole.
    if (const std::optional<Error> e = serviceError(failure)) {
        const QString &code = e->code();
        if (code == QLatin1String("user-not-found"))
            return QStringLiteral("No account found for that email.");
        if (code == QLatin1String("wrong-password"))
            return QStringLiteral("Incorrect password.");
        // A team server does not say which of the two was wrong.
        if (code == QLatin1String("invalid-credential"))
            return QStringLiteral("Incorrect email or password.");
        if (code == QLatin1String("email-already-in-use"))
            return QStringLiteral("An account already exists for that email. Try signing in.");
        if (code == QLatin1String("invalid-email"))
            return QStringLiteral("That email address looks invalid.");
        if (code == QLatin1String("weak-password"))
            return QStringLiteral("That password is too weak.");
        return e->message().isEmpty() ? e->displayText() : e->message();
    }
    return displayText(failure);
}

QString LoginScreenState::resetErrorText(std::exception_ptr failure)
{
    // Only the two codes that concern the address are worded here; another code, such as
    // weak-password, shows the service's own message.
    if (const std::optional<Error> e = serviceError(failure)) {
        const QString &code = e->code();
        if (code == QLatin1String("user-not-found"))
            return QStringLiteral("No account found for that email.");
        if (code == QLatin1String("invalid-email"))
            return QStringLiteral("That email address looks invalid.");
        return e->message().isEmpty() ? e->displayText() : e->message();
    }
    return displayText(failure);
}

} // namespace corvane
