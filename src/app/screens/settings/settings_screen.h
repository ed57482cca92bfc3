#pragma once

#include "services/app_state.h"
#include "screens/settings/church_invites.h"
#include "screens/settings/church_membership.h"
#include "screens/settings/church_roles.h"
#include "platform/identity/identity.h"
#include "platform/registry/platform.h"
#include "screens/settings/sheet_links.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace corvane {

class CorvaneApp;

// The settings screen: the account row, the Profile card, the Home and Display
// choices, and the church's administration (membership, team roles, sheet
// links), each part in an object of its own that this state owns. The screen
// is "still shown" while this object lives: every flow checks that after each
// wait.
class SettingsScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    // Layout: with or without an active church.
    Q_PROPERTY(bool hasChurch READ hasChurch NOTIFY scopeChanged)
    Q_PROPERTY(QString churchId READ churchId NOTIFY scopeChanged)

    // The account row.
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY accountChanged)
    Q_PROPERTY(QString accountSubtitle READ accountSubtitle NOTIFY accountChanged)
    Q_PROPERTY(QString accountIcon READ accountIcon NOTIFY accountChanged)
    Q_PROPERTY(QString accountButton READ accountButton NOTIFY accountChanged)

    // The Profile card.
    Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY firstNameChanged)
    Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY lastNameChanged)
    Q_PROPERTY(bool savingProfile READ savingProfile NOTIFY savingProfileChanged)
    Q_PROPERTY(QString profileMsg READ profileMsg NOTIFY profileMsgChanged)

    // Home and Display: [{title, shown}], ["System", "Light", "Dark"], [{name, color, selected}].
    Q_PROPERTY(corvane::CardVisibilityListModel *homeCards READ homeCards CONSTANT)
    Q_PROPERTY(QStringList themeChoices READ themeChoices CONSTANT)
    Q_PROPERTY(int themeIndex READ themeIndex NOTIFY appearanceChanged)
    Q_PROPERTY(QVariantList accentChips READ accentChips NOTIFY appearanceChanged)

    // The church's administration.
    Q_PROPERTY(corvane::ChurchMembership *church READ church CONSTANT)
    Q_PROPERTY(corvane::ChurchRoles *roles READ roles CONSTANT)
    // "Invitations": admins on a team server.
    Q_PROPERTY(corvane::ChurchInvites *invites READ invites CONSTANT)
    Q_PROPERTY(corvane::SheetLinkPanel *peopleSheet READ peopleSheet CONSTANT)
    Q_PROPERTY(corvane::SheetLinkPanel *sermonSheet READ sermonSheet CONSTANT)
    // True from start() until the screen's four opening loads have finished.
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

    // The confirmation dialog a flow is waiting on.
    Q_PROPERTY(bool confirmOpen READ confirmOpen NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmAction READ confirmAction NOTIFY confirmChanged)
    Q_PROPERTY(QString confirmCancel READ confirmCancel NOTIFY confirmChanged)
    Q_PROPERTY(bool confirmDestructive READ confirmDestructive NOTIFY confirmChanged)

public:
    // An accent colour offered as a chip.
    struct Accent {
        const char *name;
        quint32 argb;
    };
    static const std::vector<Accent> &accents();

    explicit SettingsScreenState(QObject *parent = nullptr);
    ~SettingsScreenState() override;

    // Starts on this shell: fills the name fields from the signed-in user and,
    // after the first frame, starts the four loads (both sheet configurations,
    // the user's role, the member list). componentComplete() calls it.
    void start(CorvaneApp *app);
    void classBegin() override {}
    void componentComplete() override;

    CorvaneApp *app() const { return m_app; }
    const PlatformServices &services() const;
    std::optional<User> currentUser() const;
    // The active church, trimmed; empty without one.
    QString activeChurchId() const;

    bool hasChurch() const;
    QString churchId() const;

    bool signedIn() const { return currentUser().has_value(); }
    QString accountTitle() const;
    QString accountSubtitle() const;
    QString accountIcon() const;
    QString accountButton() const;

    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &text);
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &text);
    bool savingProfile() const { return m_savingProfile; }
    QString profileMsg() const { return m_profileMsg; }

    CardVisibilityListModel *homeCards() const;
    QStringList themeChoices() const;
    int themeIndex() const;
    QVariantList accentChips() const;

    ChurchMembership *church() const { return m_church; }
    ChurchRoles *roles() const { return m_roles; }
    ChurchInvites *invites() const { return m_invites; }
    SheetLinkPanel *peopleSheet() const { return m_peopleSheet; }
    SheetLinkPanel *sermonSheet() const { return m_sermonSheet; }

    bool confirmOpen() const { return m_confirm.has_value(); }
    QString confirmTitle() const { return m_confirm ? m_confirm->title : QString(); }
    QString confirmText() const { return m_confirm ? m_confirm->text : QString(); }
    QString confirmAction() const { return m_confirm ? m_confirm->action : QString(); }
    QString confirmCancel() const { return m_confirm ? m_confirm->cancel : QStringLiteral("Cancel"); }
    bool confirmDestructive() const { return m_confirm && m_confirm->destructive; }
    // Opens the confirmation dialog; onYes runs when the person picks the
    // action. Cancel (named `cancel`), or closing the dialog any other way,
    // runs nothing. A destructive action is drawn in the error colour.
    void confirm(const QString &title, const QString &text, const QString &action, std::function<void()> onYes,
                 const QString &cancel = QStringLiteral("Cancel"), bool destructive = false);
    Q_INVOKABLE void answerConfirm(bool yes);

    // "Save profile".
    QCoro::Task<void> saveProfile();
    Q_INVOKABLE void submitProfile();

    // The account row's button: "Sign in" opens the sign-in screen on top,
    // "Log out" signs out. With changes not yet on the team server, it first
    // gives them up to SignOutUploadMs to go up (while connected); any still
    // waiting then are named in a question before anything is removed.
    Q_INVOKABLE void accountAction();
    QCoro::Task<void> logOut();
    static constexpr int SignOutUploadMs = 5000;

    Q_INVOKABLE void setCardVisible(const QString &title, bool shown);
    Q_INVOKABLE void chooseTheme(int index);
    Q_INVOKABLE void chooseAccent(int index);

    void notify(const QString &text);
    bool opening() const { return m_opening; }

signals:
    void openingChanged();
    void scopeChanged();
    void accountChanged();
    void firstNameChanged();
    void lastNameChanged();
    void savingProfileChanged();
    void profileMsgChanged();
    void appearanceChanged();
    void confirmChanged();

private:
    struct PendingConfirm {
        QString title;
        QString text;
        QString action;
        std::function<void()> onYes;
        QString cancel;
        bool destructive = false;
    };

    QCoro::Task<void> signOutNow();

    QCoro::Task<void> startLoads();
    void setSavingProfile(bool on);
    void setProfileMsg(const QString &text);

    CorvaneApp *m_app = nullptr;
    ChurchMembership *m_church;
    ChurchRoles *m_roles;
    ChurchInvites *m_invites;
    SheetLinkPanel *m_peopleSheet;
    SheetLinkPanel *m_sermonSheet;
    Subscription m_authListen;

    QString m_firstName;
    QString m_lastName;
    bool m_savingProfile = false;
    bool m_opening = false;
    bool m_signingOut = false; // uploading what waits before a sign-out
    QString m_profileMsg;
    std::optional<PendingConfirm> m_confirm;
};

} // namespace corvane
