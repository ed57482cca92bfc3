/*
 * Holds the state behind the settings screen and passes the user's actions on to the app's
 * services. start() must come first: it stores the app, connects the signals and queues the first
 * loads, and before it the getters fall back to defaults. The church, roles, invitation and sheet
 * parts are separate objects that reach the app through this one and share its confirmation and
 * notices. Saving the profile and signing out are coroutines that can outlive the screen, so they
 * check a QPointer after awaiting.
 */
#include "screens/settings/settings_screen.h"

#include "services/records_place.h"

#include "records/church_session.h"
#include "common/text.h"
#include "services/app_state.h"
#include "screens/settings/church_membership.h"
#include "screens/settings/church_roles.h"
#include "corvane_app.h"
#include "services/auth_service.h"
#include "records/store_paths.h"
#include "records/member_records.h"
#include "records/user_records.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/sheet_links.h"

#include "platform/registry/store_location.h"

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QTimer>

namespace corvane {


// The position in this list is the index chooseAccent() takes, and accentChips() hands the entries
// out in the same order. The list is built once, so the returned reference stays valid.
const std::vector<SettingsScreenState::Accent> &SettingsScreenState::accents()
{
    static const std::vector<Accent> list{
        {"Indigo", 0xFF3F51B5}, {"Blue", 0xFF2196F3},        {"Deep Purple", 0xFF673AB7}, {"Purple", 0xFF9C27B0},
        {"Red", 0xFFF44336},    {"Deep Orange", 0xFFFF5722}, {"Amber", 0xFFFFC107},       {"Green", 0xFF4CAF50},
        {"Teal", 0xFF009688},   {"Cyan", 0xFF00BCD4},
    };
    return list;
}

SettingsScreenState::SettingsScreenState(QObject *parent)
    : QObject(parent),
      m_church(new ChurchMembership(this)),
      m_roles(new ChurchRoles(this)),
      m_invites(new ChurchInvites(this)),
      m_peopleSheet(new SheetLinkPanel(SheetLinkPanel::Kind::People, this)),
      m_sermonSheet(new SheetLinkPanel(SheetLinkPanel::Kind::Sermon, this))
{
}

SettingsScreenState::~SettingsScreenState() = default;

// Without an app to be found nothing starts, and the screen keeps showing its defaults.
void SettingsScreenState::componentComplete()
{
    if (CorvaneApp *app = CorvaneApp::from(this))
        start(app);
}

void SettingsScreenState::start(CorvaneApp *app)
{
    // Has to come first: currentUser(), services() and the rest of this method depend on it.
    m_app = app;

    // The identity holds a single display name, so the two fields are filled by splitting it.
    // "Mary Ann Smith" puts "Ann Smith" into the last name.
    if (const std::optional<User> user = currentUser()) {
        const settings::NameParts parts = settings::splitDisplayName(user->displayName.value_or(QString()));
        m_firstName = parts.firstName.value_or(QString());
        m_lastName = parts.lastName.value_or(QString());
    }

    connect(app->session(), &ChurchSession::changed, this, &SettingsScreenState::scopeChanged);
    // The invitations follow the church, the user's role in it and the place.
    connect(app->session(), &ChurchSession::changed, m_invites, &ChurchInvites::follow);
    connect(app->session(), &ChurchSession::roleChanged, m_church, [this] {
        if (!m_church->checkingRole())
            m_church->followSessionRole();
    });
    connect(m_church, &ChurchMembership::roleChanged, m_invites, &ChurchInvites::follow);
    connect(app->place(), &RecordsPlace::changed, m_invites, &ChurchInvites::follow);
    connect(app->appState(), &AppState::changed, this, &SettingsScreenState::appearanceChanged);
    // The account row follows signing in and out, wherever it happens.
    AuthService auth(services().identity);
    m_authListen = auth.authStateChanges(this, [this](const std::optional<User> &) { emit accountChanged(); });

    // Sent without comparing, because bindings evaluated before m_app was set have read the
    // defaults and must read again.
    emit firstNameChanged();
    emit lastNameChanged();
    emit scopeChanged();
    emit accountChanged();
    emit appearanceChanged();

    // After the first frame: the four loads, none waiting for another.
    m_opening = true;
    emit openingChanged();
    // A zero timer runs once control is back in the event loop. With `this` as its context the
    // call is dropped if the screen is destroyed before then.
    QTimer::singleShot(0, this, [this] { startLoads(); });
}

QCoro::Task<void> SettingsScreenState::startLoads()
{
    // Taken before the first await, since the members may not be touched afterwards unless it
    // still holds. The opening state ends only when all four loads are done.
    QPointer<SettingsScreenState> self(this);
    // Each starts at once; awaiting them in turn only waits for the last.
    auto people = m_peopleSheet->loadSheetConfigIfAny();
    auto sermons = m_sermonSheet->loadSheetConfigIfAny();
    auto role = m_church->loadChurchRoleIfAny();
    auto members = m_roles->loadChurchMembersForRoles();
    co_await people;
    co_await sermons;
    co_await role;
    co_await members;
    if (!self)
        co_return;
    m_opening = false;
    emit openingChanged();
}

// Unlike the getters around it, this has no fallback, so callers must make sure that start() has
// run.
const PlatformServices &SettingsScreenState::services() const
{
    Q_ASSERT_X(m_app, "SettingsScreenState", "start() has not run");
    return m_app->services();
}

std::optional<User> SettingsScreenState::currentUser() const
{
    if (!m_app)
        return std::nullopt;
    return services().identity->currentUser();
}

// Trimmed, so an ID of nothing but spaces counts as no church and store paths are built from the
// bare ID. churchId() returns the session's text as it is.
QString SettingsScreenState::activeChurchId() const
{
    return m_app ? trimText(m_app->session()->churchId()) : QString();
}

bool SettingsScreenState::hasChurch() const { return m_app && m_app->session()->hasChurch(); }

QString SettingsScreenState::churchId() const { return m_app ? m_app->session()->churchId() : QString(); }

// ----- the account row ---------------------------------------------------

QString SettingsScreenState::accountTitle() const
{
    const std::optional<User> user = currentUser();
    if (!user)
        return QStringLiteral("Not signed in");
    // A display name made only of spaces is passed over in favour of the e-mail.
    if (user->displayName && !trimText(*user->displayName).isEmpty())
        return *user->displayName;
    if (user->email)
        return *user->email;
    return QStringLiteral("Signed in");
}

QString SettingsScreenState::accountSubtitle() const
{
    const std::optional<User> user = currentUser();
    if (!user)
        return QStringLiteral("Sign in to sync across devices");
    if (user->displayName)
        return *user->displayName + u'\n' + user->email.value_or(QString());
    if (user->email)
        return *user->email;
    return QStringLiteral("Signed in");
}

QString SettingsScreenState::accountIcon() const
{
    return signedIn() ? QStringLiteral("verified_user") : QStringLiteral("lock_outline");
}

QString SettingsScreenState::accountButton() const
{
    // Comes before the signed-in test, because the user is still signed in while the last changes
    // are uploaded.
    if (m_signingOut)
        return QStringLiteral("Signing out…");
    return signedIn() ? QStringLiteral("Log out") : QStringLiteral("Sign in");
}

void SettingsScreenState::accountAction()
{
    // A second press during the upload wait is ignored, so only one sign-out flow waits at a time.
    if (!m_app || m_signingOut)
        return;
    if (!signedIn()) {
        m_app->push(QStringLiteral("screens/login/LoginScreen.qml"));
        return;
    }
    logOut();
}

namespace {

// Until nothing waits to go up, the connection drops, or `limit` has passed.
QCoro::Task<void> untilUploaded(QPointer<StoreLocation> location, std::chrono::milliseconds limit)
{
    QElapsedTimer waited;
    waited.start();
    // The pointer and the connection are tested again in each round, because the location can go
    // away or drop offline while this is suspended.
    while (location && location->isOnline() && location->waitingChanges() > 0) {
        // The time left is worked out anew in each round, so frequent signals cannot stretch the
        // wait. With a limit of 5000 ms and 3200 ms gone, the next wait lasts at most 1800 ms.
        const std::chrono::milliseconds left = limit - std::chrono::milliseconds(waited.elapsed());
        if (left.count() <= 0)
            break;
        // Resumes on the signal or when the time is up; which of the two it was does not matter,
        // as the loop tests everything again.
        co_await qCoro(location.data(), &StoreLocation::syncChanged, left);
    }
}

// One change reads "1 change you made on this computer is … it will be lost", three read "3
// changes you made on this computer are … they will be lost".
QString unsavedChangesText(int count, const QString &server)
{
    const QString what = count == 1 ? QStringLiteral("1 change you made on this computer is")
                                    : QStringLiteral("%1 changes you made on this computer are").arg(count);
    // All three texts go into one arg() call, which fills the markers in a single pass, so a
    // percent sign within the server name is not taken for a marker.
    return QStringLiteral("%1 not yet on the team server at %2. If you sign out now, %3 lost.")
        .arg(what, server, count == 1 ? QStringLiteral("it will be") : QStringLiteral("they will be"));
}

} // namespace

// Gives waiting changes a limited time to upload, then signs out at once or asks first if some
// remain. In the second case this coroutine ends with the question, and the sign-out is started by
// the user's answer.
QCoro::Task<void> SettingsScreenState::logOut()
{
    QPointer<SettingsScreenState> self(this);
    QPointer<StoreLocation> location = services().location;
    // Offline there is nothing to wait for, so the flow goes straight to the count below.
    if (location && location->isOnline() && location->waitingChanges() > 0) {
        m_signingOut = true;
        emit accountChanged();
        co_await untilUploaded(location, std::chrono::milliseconds(SignOutUploadMs));
        if (!self)
            co_return;
        m_signingOut = false;
        emit accountChanged();
    }
    // Counted again after the wait, and also reached when offline, so changes that could not be
    // uploaded lead to the question in both cases.
    const int waiting = location ? location->waitingChanges() : 0;
    if (waiting > 0) {
        confirm(QStringLiteral("Sign out with unsaved changes?"),
                unsavedChangesText(waiting, StoreLocation::displayName(location->serverUrl())),
                QStringLiteral("Sign out anyway"), [this] { signOutNow(); }, QStringLiteral("Stay signed in"), true);
        co_return;
    }
    co_await signOutNow();
}

// Reached directly from logOut() or from the confirmed question. A failure ends here without a
// signal, and callers get no error.
QCoro::Task<void> SettingsScreenState::signOutNow()
{
    QPointer<SettingsScreenState> self(this);
    try {
        AuthService auth(services().identity);
        auto signOut = auth.signOut();
        co_await signOut;
    } catch (...) {
        // Not shown: the screen stays as it was.
        co_return;
    }
    if (self)
        emit self->accountChanged();
}

// ----- the Profile card --------------------------------------------------

void SettingsScreenState::setFirstName(const QString &text)
{
    // Equal text stops here, so a text field that writes back the value it was just given causes
    // no further signal.
    if (text == m_firstName)
        return;
    m_firstName = text;
    emit firstNameChanged();
}

void SettingsScreenState::setLastName(const QString &text)
{
    if (text == m_lastName)
        return;
    m_lastName = text;
    emit lastNameChanged();
}

void SettingsScreenState::setSavingProfile(bool on)
{
    if (on == m_savingProfile)
        return;
    m_savingProfile = on;
    emit savingProfileChanged();
}

void SettingsScreenState::setProfileMsg(const QString &text)
{
    if (text == m_profileMsg)
        return;
    m_profileMsg = text;
    emit profileMsgChanged();
}

// Starts the save without waiting for it; the outcome reaches the view through the profile message
// and the saving flag.
void SettingsScreenState::submitProfile() { saveProfile(); }

// Works from the identity outwards: display name first, then the user record, then the membership
// record, and last the member list that shows the names. A failure stops the later steps but does
// not undo earlier ones; its text becomes the profile message.
QCoro::Task<void> SettingsScreenState::saveProfile()
{
    if (!currentUser()) {
        setProfileMsg(QStringLiteral("Please sign in first."));
        co_return;
    }
    const QString first = trimText(m_firstName);
    const QString last = trimText(m_lastName);
    const QString full = settings::fullName(first, last);
    // Read before the first await, so the membership write goes to the church that was active when
    // the save began, even if the user switches meanwhile.
    const QString churchId = activeChurchId();

    setSavingProfile(true);
    setProfileMsg(QString());

    QPointer<SettingsScreenState> self(this);
    Identity *identity = services().identity;
    DocumentStore *store = services().store;
    try {
        // Two blank names clear the display name by passing none instead of an empty text.
        auto rename = identity->updateDisplayName(full.isEmpty() ? std::nullopt : std::optional<QString>(full));
        co_await rename;
        auto reload = identity->reload();
        co_await reload;

        // Asked for again after the reload, so uid and e-mail are current. If nobody is signed in
        // any more, no record is written.
        if (const std::optional<User> user = identity->currentUser()) {
            records::UserProfile profile;
            profile.uid = user->uid;
            profile.email = user->email ? QVariant(*user->email) : QVariant();
            profile.displayName = full;
            // `name` gets a usable value even with both fields blank: the e-mail if it has one
            // that is not blank, otherwise the uid. `displayName` stays empty in that case.
            profile.name = !full.isEmpty()                                      ? full
                           : user->email && !trimText(*user->email).isEmpty() ? *user->email
                                                                                : user->uid;
            profile.firstName = first;
            profile.lastName = last;
            auto write = records::writeUserProfile(store, profile);
            co_await write;
            if (!churchId.isEmpty()) {
                // The membership record shows the same names.
                auto member = records::writeMemberProfile(store, churchId, profile);
                co_await member;
            }
        }
        if (!self)
            co_return;

        // The loader handles its own errors, so a failed reload does not turn a finished save into
        // an error message.
        auto members = m_roles->loadChurchMembersForRoles();
        co_await members;
        if (!self)
            co_return;
        setProfileMsg(QStringLiteral("Profile updated."));
        emit accountChanged();
    } catch (...) {
        if (self)
            self->setProfileMsg(displayText(std::current_exception()));
    }
    // Stands after the catch so that success and failure both end the saving state.
    if (self)
        self->setSavingProfile(false);
}

// ----- Home and Display --------------------------------------------------

CardVisibilityListModel *SettingsScreenState::homeCards() const { return m_app ? m_app->appState()->cards() : nullptr; }

void SettingsScreenState::setCardVisible(const QString &title, bool shown)
{
    if (m_app)
        m_app->appState()->setCardVisible(title, shown);
}

QStringList SettingsScreenState::themeChoices() const
{
    return {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
}

// The numbers are positions in themeChoices() and must match the order of the modes in
// chooseTheme(); a change to one of the three needs the others changed too.
int SettingsScreenState::themeIndex() const
{
    if (!m_app)
        return 0;
    switch (m_app->appState()->themeMode()) {
    case AppState::ThemeMode::Light: return 1;
    case AppState::ThemeMode::Dark: return 2;
    case AppState::ThemeMode::System: break;
    }
    return 0;
}

void SettingsScreenState::chooseTheme(int index)
{
    static const AppState::ThemeMode modes[] = {AppState::ThemeMode::System, AppState::ThemeMode::Light,
                                                AppState::ThemeMode::Dark};
    // Only 0 to 2 are valid. Anything else, such as the -1 a Qt combo box reports for no
    // selection, leaves the theme alone.
    if (m_app && index >= 0 && index < 3)
        m_app->appState()->setThemeMode(modes[index]);
}

// The selected chip is found by comparing colours, not by a stored index, so a seed colour outside
// the list marks no chip. Without an app the default seed is used.
QVariantList SettingsScreenState::accentChips() const
{
    const quint32 seed = m_app ? m_app->appState()->seedArgb() : AppState::DefaultSeed;
    QVariantList out;
    for (const Accent &a : accents())
        out.append(QVariantMap{{"name", QString::fromLatin1(a.name)},
                               {"color", QColor::fromRgba(a.argb)},
                               {"selected", a.argb == seed}});
    return out;
}

void SettingsScreenState::chooseAccent(int index)
{
    if (m_app && index >= 0 && index < int(accents().size()))
        m_app->appState()->setSeedArgb(accents()[size_t(index)].argb);
}

// ----- confirmation and notices ------------------------------------------

void SettingsScreenState::confirm(const QString &title, const QString &text, const QString &action,
                                  std::function<void()> onYes, const QString &cancel, bool destructive)
{
    // There is room for one question. Asking another before the first is answered replaces it, and
    // the earlier action is never run.
    m_confirm = PendingConfirm{title, text, action, std::move(onYes), cancel, destructive};
    emit confirmChanged();
}

void SettingsScreenState::answerConfirm(bool yes)
{
    // An answer with no question open, such as a second press, does nothing.
    if (!m_confirm)
        return;
    // The action is moved out and the question closed before the action runs. An action that asks
    // a question of its own would otherwise have it wiped by the reset.
    std::function<void()> onYes = std::move(m_confirm->onYes);
    m_confirm.reset();
    emit confirmChanged();
    if (yes && onYes)
        onYes();
}

void SettingsScreenState::notify(const QString &text)
{
    if (m_app)
        m_app->notify(text);
}

} // namespace corvane
