#include "screens/settings/church_invites.h"

#include "corvane_app.h"
#include "platform/error.h"
#include "platform/identity/password_hash.h"
#include "screens/settings/settings_screen.h"
#include "services/records_place.h"

#include "platform/store/value.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {

CollectionRef invitesOf(const QString &churchId) { return collection({"churches", churchId, "invites"}); }

} // namespace

ChurchInvites::ChurchInvites(SettingsScreenState *state) : QObject(state), m_state(state) {}

void ChurchInvites::setNewEmail(const QString &text)
{
    if (m_newEmail == text)
        return;
    m_newEmail = text;
    emit newEmailChanged();
}

void ChurchInvites::setLoading(bool on)
{
    if (m_loading == on)
        return;
    m_loading = on;
    emit loadingChanged();
}

void ChurchInvites::setBusy(bool on)
{
    if (m_busy == on)
        return;
    m_busy = on;
    emit busyChanged();
}

void ChurchInvites::setError(const QString &text)
{
    if (m_error == text)
        return;
    m_error = text;
    emit errorChanged();
}

void ChurchInvites::toggle()
{
    m_expanded = !m_expanded;
    emit expandedChanged();
    follow();
}

void ChurchInvites::follow()
{
    CorvaneApp *app = m_state->app();
    const QString churchId = m_state->churchId();
    const bool show = app && m_expanded && !churchId.isEmpty() && app->place()->isTeamServer()
                      && m_state->church()->isChurchAdmin();
    if (show && m_following == churchId && m_listen.isActive())
        return;
    m_listen.cancel();
    m_following.clear();
    if (!show) {
        setLoading(false);
        return;
    }
    m_following = churchId;
    setLoading(true);
    m_listen = app->services().store->listen(
        Query(invitesOf(churchId)), this,
        [this](const QuerySnapshot &snap) {
            QStringList emails;
            for (const DocumentSnapshot &d : snap.docs) {
                const QVariant email = d.data.value(QStringLiteral("email"));
                emails.append(value::kindOf(email) == value::Kind::String ? email.toString() : d.id());
            }
            std::sort(emails.begin(), emails.end(),
                      [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
            setLoading(false);
            if (emails != m_emails) {
                m_emails = emails;
                emit emailsChanged();
            }
        },
        [this](const Error &e) {
            setLoading(false);
            m_following.clear();
            setError(e.displayText());
        });
}

QCoro::Task<void> ChurchInvites::addInvite()
{
    const QString churchId = m_state->churchId();
    CorvaneApp *app = m_state->app();
    const std::optional<User> user = m_state->currentUser();
    if (!app || churchId.isEmpty() || !user || m_busy)
        co_return;
    QPointer<ChurchInvites> self(this);
    FlowNotice done(app);
    setError({});
    setBusy(true);
    try {
        const accounts::CheckedEmail email = accounts::checkEmail(m_newEmail);
        const QString key = email.trimmed.toLower();
        auto write = app->services().store->set(
            invitesOf(churchId).doc(key),
            {{"email", email.trimmed}, {"invitedBy", user->uid}, {"invitedAt", serverTimestamp()}});
        co_await write;
        done.set(QStringLiteral("Invited %1.").arg(email.trimmed));
        if (!self)
            co_return;
        setNewEmail({});
    } catch (...) {
        if (self)
            self->setError(displayText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

QCoro::Task<void> ChurchInvites::removeInvite(QString email)
{
    const QString churchId = m_state->churchId();
    CorvaneApp *app = m_state->app();
    if (!app || churchId.isEmpty() || m_busy)
        co_return;
    QPointer<ChurchInvites> self(this);
    FlowNotice done(app);
    setError({});
    setBusy(true);
    try {
        auto write = app->services().store->remove(invitesOf(churchId).doc(email.trimmed().toLower()));
        co_await write;
        done.set(QStringLiteral("Invitation for %1 removed.").arg(email));
    } catch (...) {
        if (self)
            self->setError(displayText(std::current_exception()));
    }
    if (self)
        self->setBusy(false);
}

} // namespace corvane
