/*
 * Drives a member's prayer card and its add sheet. The card copies from the screen's requests
 * those that belong to its person, are still open and may be seen by the user, and rebuilds that
 * list when the screen or the person changes. Writes go to the store and never touch the rows
 * directly; the card follows the screen's change signals instead. Both ways of adding meet in
 * storeRequest(). The coroutines hold QPointers and test them again after each wait, because a
 * card, sheet or screen may be destroyed while the store answers.
 */
#include "screens/prayer/prayer_member_card.h"

#include "common/text.h"
#include "corvane_app.h"
#include "screens/prayer/prayer_screen.h"

namespace corvane {

using namespace prayer;

namespace {
const QString UnavailableText = QStringLiteral("Prayer requests are unavailable right now.");
const QString EnterRequestText = QStringLiteral("Please enter a request.");

// A new request for `member` by the signed-in user; `text` is trimmed.
PersonPrayerRequest newRequest(const Member &member, const PrayerScreenState &screen, const QString &text,
                               bool isPrivate)
{
    PersonPrayerRequest r;
    // The ids and the name are copied into the request, so a later change to `member` does not
    // reach a request already being stored.
    r.personId = member.personId;
    r.householdId = member.householdId;
    r.personName = member.name;
    r.text = text;
    r.visibility = isPrivate ? Visibility::Private : Visibility::Team;
    r.createdByUid = screen.uid();
    r.createdByName = trimText(screen.userName());
    return r;
}

// Stores a new request in the screen's church and says how it went; true
// once stored.
QCoro::Task<bool> storeRequest(QPointer<PrayerScreenState> screen, PersonPrayerRequest request)
{
    // Callers may have checked this already, but the screen can lose its collection between
    // opening the sheet and saving, so it is tested again here.
    if (!screen || !screen->requestsRef()) {
        if (screen)
            screen->notify(UnavailableText);
        co_return false;
    }
    // Without a uid the request would have no owner, and canSeeRequest() and canManageRequest()
    // never match an empty uid.
    if (screen->uid().isEmpty()) {
        screen->notify(QStringLiteral("You must be signed in to add a request."));
        co_return false;
    }
    const QString name = request.personName;
    try {
        // Everything taken from `screen` is read before the coroutine first suspends, while the
        // checks above still hold. After the wait the pointer may be null.
        auto write = screen->app()->services().store->add(*screen->requestsRef(), request.toNewDoc());
        co_await write;
        if (screen)
            screen->notify(QStringLiteral("Saved prayer request for ") + name + u'.');
        // The result tells whether the write succeeded, even when the screen is gone and no notice
        // could be shown.
        co_return true;
    } catch (...) {
        if (screen)
            screen->notify(QStringLiteral("Could not save prayer request right now."));
    }
    co_return false;
}
} // namespace

PrayerMemberCardState::PrayerMemberCardState(QObject *parent) : QObject(parent) {}

void PrayerMemberCardState::setScreen(PrayerScreenState *screen)
{
    if (screen == m_screen)
        return;
    // Without this the old screen would go on rebuilding the card, and setting it again later
    // would connect it twice.
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (m_screen) {
        // Both signals are needed: the first follows the requests, the second the viewer and
        // church, which decide what is visible and manageable.
        connect(m_screen, &PrayerScreenState::requestsChanged, this, &PrayerMemberCardState::rebuild);
        connect(m_screen, &PrayerScreenState::contextChanged, this, &PrayerMemberCardState::rebuild);
    }
    emit memberChanged();
    rebuild();
}

void PrayerMemberCardState::setPersonId(const QString &v)
{
    if (v == m_member.personId)
        return;
    m_member.personId = v;
    emit memberChanged();
    // The person id is part of the row filter, so the list must be made again.
    rebuild();
}

// The name takes no part in the filter, so the rows stay as they are; the same holds for the
// household id and the child flag.
void PrayerMemberCardState::setName(const QString &v)
{
    if (v == m_member.name)
        return;
    m_member.name = v;
    emit memberChanged();
}

void PrayerMemberCardState::setHouseholdId(const QString &v)
{
    if (v == m_member.householdId)
        return;
    m_member.householdId = v;
    emit memberChanged();
}

void PrayerMemberCardState::setIsChild(bool v)
{
    if (v == m_member.isChild)
        return;
    m_member.isChild = v;
    emit memberChanged();
}

// Works out the rows and the body state from scratch, so it may be called after any change. Unless
// the requests are Ready the row list stays empty, which clears what was shown before.
void PrayerMemberCardState::rebuild()
{
    BodyState state = BodyState::Unavailable;
    QList<PersonRequestRow> rows;
    if (m_screen && m_screen->requestsRef()) {
        switch (m_screen->requestsState()) {
        case PrayerScreenState::RequestsState::Error:
            state = BodyState::Error;
            break;
        case PrayerScreenState::RequestsState::Ready: {
            const Viewer who = m_screen->viewer();
            QList<PersonPrayerRequest> visible;
            const auto &all = m_screen->personRequests();
            // A request must pass all three tests. For example, a private request by "u1" is left
            // out for "u2" even if "u2" may view team requests.
            for (auto it = all.cbegin(); it != all.cend(); ++it)
                if (it->personId == m_member.personId && !it->answered && canSeeRequest(*it, who))
                    visible.append(*it);
            sortNewestCreated(visible);
            // The "added by" line and the manage right depend on the viewer, whom the model does
            // not know, so they are worked out here and stored in the row.
            for (const PersonPrayerRequest &r : std::as_const(visible))
                rows.append({r, addedByLine(r, who.uid), canManageRequest(r, who)});
            state = rows.isEmpty() ? BodyState::Empty : BodyState::List;
            break;
        }
        default:
            state = BodyState::Loading;
        }
    }
    // The rows go in before bodyChanged(), so a view that switches to List finds them already
    // there.
    m_requests.apply(std::move(rows));
    if (state != m_bodyState) {
        m_bodyState = state;
        emit bodyChanged();
    } else if (state == BodyState::Empty) {
        emit bodyChanged(); // the empty text follows the role
    }
}

QString PrayerMemberCardState::bodyText() const
{
    switch (m_bodyState) {
    case BodyState::Unavailable:
        return QStringLiteral("Prayer requests are unavailable until the church context is loaded.");
    case BodyState::Loading:
        return QStringLiteral("Loading requests…");
    case BodyState::Error:
        return QStringLiteral("Could not load prayer requests right now.");
    case BodyState::Empty:
        // Someone without team access may have requests filtered out, so that text speaks only of
        // visible ones.
        return m_screen && m_screen->canViewTeam() ? QStringLiteral("No saved requests yet.")
                                                   : QStringLiteral("No visible requests yet.");
    default:
        return {};
    }
}

// Makes the same checks as storeRequest(), but before the user starts typing.
bool PrayerMemberCardState::canStartAdd()
{
    if (!m_screen || !m_screen->requestsRef()) {
        if (m_screen)
            m_screen->notify(UnavailableText);
        return false;
    }
    if (m_screen->uid().isEmpty()) {
        m_screen->notify(QStringLiteral("You must be signed in to add a request."));
        return false;
    }
    return true;
}

// True means the text was accepted, not that it was stored; the outcome of the write comes later
// as a notice from storeRequest().
bool PrayerMemberCardState::addRequest(const QString &text, bool isPrivate)
{
    if (!m_screen)
        return false;
    const QString trimmed = trimText(text);
    if (trimmed.isEmpty()) {
        m_screen->notify(EnterRequestText);
        return false;
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    add(newRequest(m_member, *m_screen, trimmed, isPrivate));
    return true;
}

QCoro::Task<void> PrayerMemberCardState::add(PersonPrayerRequest request)
{
    // storeRequest() gets its own pointer and request and uses nothing of the card, so the write
    // finishes even if the card is destroyed.
    co_await storeRequest(m_screen, std::move(request));
}

bool PrayerMemberCardState::manageable(const QString &requestId) const
{
    // The store keeps no rules of its own here: the card acts only on what
    // the user may manage (a member never answers a pastor's request).
    if (!m_screen)
        return false;
    const auto &all = m_screen->personRequests();
    const auto it = all.constFind(requestId);
    // The id must belong to this card's person. The id of someone else's request is refused, even
    // one the user could manage on that person's card.
    return it != all.cend() && it->personId == m_member.personId && canManageRequest(*it, m_screen->viewer());
}

void PrayerMemberCardState::markAnswered(const QString &requestId) { answer(requestId); }

// `requestId` is taken by value because the coroutine outlives the call; a reference could dangle
// after the wait.
QCoro::Task<void> PrayerMemberCardState::answer(QString requestId)
{
    QPointer<PrayerMemberCardState> self(this);
    // A local pointer keeps the notice on the screen where the action began, even if setScreen()
    // changes m_screen meanwhile.
    QPointer<PrayerScreenState> screen = m_screen;
    if (!screen || !screen->requestsRef()) {
        if (screen)
            screen->notify(UnavailableText);
        co_return;
    }
    if (!manageable(requestId))
        co_return;
    try {
        // The row leaves the card when the screen reports the change and rebuild() filters out
        // answered requests.
        auto write = screen->app()->services().store->update(
            screen->requestsRef()->doc(requestId),
            {{QStringLiteral("answered"), true}, {QStringLiteral("answeredAt"), serverTimestamp()}});
        co_await write;
        // Unlike storeRequest(), this stays quiet when the card itself is gone, not just the
        // screen.
        if (self && screen)
            screen->notify(QStringLiteral("Prayer request marked as answered."));
    } catch (...) {
        if (self && screen)
            screen->notify(QStringLiteral("Could not mark prayer request as answered right now."));
    }
}

QString PrayerMemberCardState::deletePrompt() const
{
    if (!m_screen || !m_screen->requestsRef()) {
        if (m_screen)
            m_screen->notify(UnavailableText);
        return {};
    }
    return QStringLiteral("Delete this request for ") + m_member.name + u'?';
}

void PrayerMemberCardState::deleteRequest(const QString &requestId) { remove(requestId); }

// Follows the same steps as answer(): check the collection, check the right to manage, write, then
// report.
QCoro::Task<void> PrayerMemberCardState::remove(QString requestId)
{
    QPointer<PrayerMemberCardState> self(this);
    QPointer<PrayerScreenState> screen = m_screen;
    if (!screen || !screen->requestsRef()) {
        if (screen)
            screen->notify(UnavailableText);
        co_return;
    }
    if (!manageable(requestId))
        co_return;
    try {
        auto write = screen->app()->services().store->remove(screen->requestsRef()->doc(requestId));
        co_await write;
        if (self && screen)
            screen->notify(QStringLiteral("Prayer request deleted."));
    } catch (...) {
        if (self && screen)
            screen->notify(QStringLiteral("Could not delete prayer request right now."));
    }
}

// ---- PersonRequestSheetState ----------------------------------------------------

PersonRequestSheetState::PersonRequestSheetState(QObject *parent) : QObject(parent) {}

void PersonRequestSheetState::setScreen(PrayerScreenState *screen)
{
    if (screen == m_screen)
        return;
    // No signals are connected: the sheet needs the screen just for saving and shows nothing from
    // its requests.
    m_screen = screen;
    emit screenChanged();
}

void PersonRequestSheetState::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // A changed text withdraws the message about the previous one.
    setError(QString());
    emit textChanged();
    emit dirtyChanged();
}

void PersonRequestSheetState::setPrivate(bool isPrivate)
{
    if (isPrivate == m_private)
        return;
    m_private = isPrivate;
    emit privateChanged();
    emit dirtyChanged();
}

QString PersonRequestSheetState::visibilityHelp() const
{
    return m_private ? QStringLiteral("Visible only to you.") : QStringLiteral("Visible to pastors and approved leaders.");
}

QString PersonRequestSheetState::saveText() const
{
    return m_saving ? QStringLiteral("Saving…") : QStringLiteral("Save");
}

void PersonRequestSheetState::openFor(PrayerMemberCardState *card)
{
    if (card)
        openFor(card->member());
}

void PersonRequestSheetState::openFor(const Member &member)
{
    // A sheet that saved stays "Saving…" while it slides away; a new one
    // starts afresh.
    setSaving(false);
    // The member is copied, so the sheet does not depend on the card after opening.
    m_member = member;
    emit memberChanged();
    setText(QString());
    setPrivate(false);
    // setText() returns early when the text was already empty, so a leftover error has to be
    // cleared here as well.
    setError(QString());
}

void PersonRequestSheetState::save() { submit(); }

QCoro::Task<bool> PersonRequestSheetState::submit()
{
    // A second tap while the first save is running must not store the request twice.
    if (m_saving || !m_screen)
        co_return false;
    const QString trimmed = trimText(m_text);
    if (trimmed.isEmpty()) {
        setError(EnterRequestText);
        // Emitted on each refusal, while errorChanged() stays silent when the same message is
        // already shown.
        emit invalid();
        co_return false;
    }
    QPointer<PersonRequestSheetState> self(this);
    setSaving(true);
    const bool stored = co_await storeRequest(m_screen, newRequest(m_member, *m_screen, trimmed, m_private));
    // The sheet was destroyed during the wait, so no member may be touched from here on.
    if (!self)
        co_return stored;
    // After success m_saving stays true, which blocks another save until openFor() resets it.
    // After a failure it is cleared so the user can try again with the same text.
    if (stored)
        emit saved();
    else
        setSaving(false);
    co_return stored;
}

void PersonRequestSheetState::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

void PersonRequestSheetState::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

} // namespace corvane
