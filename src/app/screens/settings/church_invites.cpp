/*
 * Keeps a live list of a church's invitations for an admin on a team server, and sends, renews and
 * removes them. follow() subscribes to the church's invitation records; each snapshot is turned
 * into rows by rowOf(), sorted and handed to the model. Sending and removing never edit the rows
 * themselves, so a change shows when the subscription delivers it. Both share the busy flag, which
 * turns away a second call while one is running, and both check a QPointer after waiting, because
 * the panel may be gone by then.
 */
#include "screens/settings/church_invites.h"

#include "common/dates.h"
#include "corvane_app.h"
#include "platform/error.h"
#include "platform/identity/password_hash.h"
#include "screens/settings/settings_screen.h"
#include "records/store_paths.h"
#include "services/records_place.h"

#include "platform/store/value.h"

#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {

QString dayOf(const Timestamp &t) { return dates::formatShortDate(t.toDateTime().date()); }

} // namespace

// ----- InviteListModel -----------------------------------------------------

QHash<int, QByteArray> InviteListModel::roleNames() const
{
    return {{KeyRole, "key"}, {EmailRole, "email"}, {StatusRole, "status"}, {ExpiredRole, "expired"}};
}

QVariant InviteListModel::data(const QModelIndex &index, int role) const
{
    // A valid index may still carry a row past the end, for example one kept from before the list
    // shrank, so the row is checked before at() reads it.
    if (!index.isValid() || index.row() >= count())
        return {};
    const InviteRow &row = m_rows.at(index.row());
    switch (role) {
    case KeyRole: return row.key;
    case EmailRole: return row.email;
    case StatusRole: return row.status;
    case ExpiredRole: return row.expired;
    default: return {};
    }
}

void InviteListModel::apply(QList<InviteRow> rows)
{
    // The key tells which old and new rows are the same invitation. KeyRole is left out of the
    // changing roles because rows matched by key have equal keys.
    applyRows(
        m_rows, std::move(rows), [](const InviteRow &r) -> const QString & { return r.key; },
        [](const InviteRow &a, const InviteRow &b) { return a == b; }, {EmailRole, StatusRole, ExpiredRole});
}

// ----- ChurchInvites -------------------------------------------------------

ChurchInvites::ChurchInvites(SettingsScreenState *state) : QObject(state), m_state(state) {}

QString ChurchInvites::helpText() const
{
    return QStringLiteral("Only invited addresses can join this church. Each invitation has a one-time code that "
                          "works for its address only; the person joins with the Church ID and that code.");
}

QStringList ChurchInvites::emails() const
{
    // The order is the one follow() sorted the rows into before the model took them.
    QStringList out;
    for (const InviteRow &r : m_invites.rows())
        out.append(r.email);
    return out;
}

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

void ChurchInvites::setIssued(const QString &code, const QString &text)
{
    // One signal serves both properties, so a change in either emits it. Both are stored before it
    // goes out, so no handler sees a new code beside an old text.
    if (m_issuedCode == code && m_issuedText == text)
        return;
    m_issuedCode = code;
    m_issuedText = text;
    emit issuedChanged();
}

void ChurchInvites::toggle()
{
    // follow() reads m_expanded, so the flip has to come first; closing the panel makes it cancel
    // the subscription.
    m_expanded = !m_expanded;
    emit expandedChanged();
    follow();
}

InviteRow ChurchInvites::rowOf(const DocumentSnapshot &d) const
{
    InviteRow row;
    row.key = d.id();
    const QVariant email = d.data.value(QStringLiteral("email"));
    // A record without a text `email` field falls back to its id, so the row still names the
    // invitation.
    row.email = value::kindOf(email) == value::Kind::String ? email.toString() : d.id();
    const std::optional<Timestamp> expires = value::timestamp(d.data.value(QStringLiteral("expiresAt")));
    const bool hasCode = value::kindOf(d.data.value(QStringLiteral("codeHash"))) == value::Kind::String;
    // Either one missing is enough: a hash without an expiry, or an expiry without a hash, counts
    // as no code. The row is flagged expired too, though no date has passed, since a code has to
    // be sent in both cases.
    if (!hasCode || !expires) {
        row.status = QStringLiteral("No code yet: send one");
        row.expired = true;
    } else if (expires->micros <= m_state->services().clock->nowMicros()) {
        // The comparison includes equality, so a code that expires at exactly the current
        // microsecond is already expired.
        row.status = QStringLiteral("Code expired %1: send a new one").arg(dayOf(*expires));
        row.expired = true;
    } else {
        row.status = QStringLiteral("Not joined yet · code expires %1").arg(dayOf(*expires));
    }
    return row;
}

void ChurchInvites::follow()
{
    CorvaneApp *app = m_state->app();
    const QString churchId = m_state->churchId();
    // The order matters: `app` is tested before app->place() goes through it. If any condition
    // fails, the code below stops following.
    const bool show = app && m_expanded && !churchId.isEmpty() && app->place()->isTeamServer()
                      && m_state->church()->isChurchAdmin();
    // A repeated call for the same church keeps the running subscription, and with it any issued
    // code still on show. Another church, or a subscription that has ended, falls through and
    // starts again.
    if (show && m_following == churchId && m_listen.isActive())
        return;
    m_listen.cancel();
    m_following.clear();
    // An issued code belongs to the church followed until now, so it must not stay on show beside
    // another one.
    setIssued({}, {});
    if (!show) {
        setLoading(false);
        return;
    }
    // Set before listen(), so that if a callback ran at once, what it changes would not be
    // overwritten here.
    m_following = churchId;
    setLoading(true);
    m_listen = app->services().store->listen(
        Query(StorePaths::invites(churchId)), this,
        [this](const QuerySnapshot &snap) {
            QList<InviteRow> rows;
            for (const DocumentSnapshot &d : snap.docs)
                rows.append(rowOf(d));
            // Ignoring case puts "anna" before "Ben"; a plain comparison would put the capital
            // first.
            std::sort(rows.begin(), rows.end(), [](const InviteRow &a, const InviteRow &b) {
                return a.email.compare(b.email, Qt::CaseInsensitive) < 0;
            });
            setLoading(false);
            m_invites.apply(std::move(rows));
        },
        [this](const Error &e) {
            setLoading(false);
            // Forgetting the church lets the next follow() for it subscribe afresh instead of
            // returning early.
            m_following.clear();
            setError(e.displayText());
        });
}

QCoro::Task<void> ChurchInvites::addInvite() { return sendInvite(m_newEmail, true); }

QCoro::Task<void> ChurchInvites::sendInvite(QString email, bool typed)
{
    // `email` is taken by value so the coroutine has its own copy while it waits. `typed` says
    // whether the address came from the input field or from a row being renewed.
    const QString churchId = m_state->churchId();
    CorvaneApp *app = m_state->app();
    if (!app || churchId.isEmpty() || !app->services().invitations || m_busy)
        co_return;
    QPointer<ChurchInvites> self(this);
    FlowNotice done(app);
    setError({});
    setIssued({}, {});
    setBusy(true);
    try {
        // Inside the try, so anything thrown over the address ends up in the error line like a
        // failed request.
        const accounts::CheckedEmail checked = accounts::checkEmail(email);
        auto invite = app->services().invitations->invite(churchId, checked.trimmed);
        const Invitations::Sent sent = co_await invite;
        // Set before the check on `self`, so the notice does not depend on the panel still being
        // there.
        if (sent.mailed)
            done.set(QStringLiteral("Invitation mailed to %1. Its code works until %2.")
                         .arg(sent.email, dayOf(sent.expiresAt)));
        if (!self)
            co_return;
        // Reached only when the request succeeded, so a refused address stays in the field to be
        // corrected. A renewal leaves alone whatever is being typed there.
        if (typed)
            setNewEmail({});
        // Without a mail the code has to be passed on by hand. An empty mailFailure gives the
        // instructions alone; otherwise they follow a sentence saying that the mail failed.
        if (!sent.mailed) {
            const QString how = QStringLiteral("Give this code to %1 in person or by phone. With the Church ID "
                                               "“%2” it lets that address join once, until %3.")
                                    .arg(sent.email, churchId, dayOf(sent.expiresAt));
            setIssued(sent.code, sent.mailFailure.isEmpty()
                                     ? how
                                     : QStringLiteral("The invitation mail could not be sent. ") + how);
        }
    } catch (...) {
        if (self)
            self->setError(displayText(std::current_exception()));
    }
    // Runs after success and failure alike; without it the busy check would turn away every later
    // call.
    if (self)
        self->setBusy(false);
}

QCoro::Task<void> ChurchInvites::copyIssuedCode()
{
    CorvaneApp *app = m_state->app();
    if (!app || m_issuedCode.isEmpty())
        co_return;
    QPointer<ChurchInvites> self(this);
    try {
        auto set = app->services().clipboard->setText(m_issuedCode);
        co_await set;
        // m_state is reached through this object, so it may be used only while `self` still holds.
        if (self)
            m_state->notify(QStringLiteral("Copied to clipboard"));
    } catch (...) {
        // The clipboard has nothing to report.
    }
}

// Clears only what the panel shows; the invitation record is not touched.
void ChurchInvites::dismissCode() { setIssued({}, {}); }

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
        // Records are kept under the address in lower case, so the one passed in is brought to
        // that form before the path is built. The notice below keeps the address as it was given.
        auto write = app->services().store->remove(StorePaths::invite(churchId, email.trimmed().toLower()));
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
