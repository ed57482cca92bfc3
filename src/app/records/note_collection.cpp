/*
 * Keeps one ordered, live list of a user's notes and tells views how it changes. A sign-in change
 * or a new reader leads through follow to open, which starts the listen; its deliveries go to
 * applyChanges, and to readAll when stepwise work is not possible. Writes go straight to the store
 * and do not touch the list, which changes only when the listen delivers. The list, the records
 * known by id and the store-order flag must be kept in agreement, since the next delivery builds
 * on them.
 */
#include "records/note_collection.h"

#include "common/listen_records.h"
#include "platform/error.h"
#include "records/church_session.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {
// A delivery listing more changes than this is read whole: one comparison
// of the lists costs less than so many single steps.
constexpr size_t MaxChangesApplied = 64;
} // namespace

NoteCollection::NoteCollection(RecordKind kind, const PlatformServices &services, ChurchSession *session,
                               QObject *parent)
    : QObject(parent), m_kind(std::move(kind)), m_services(services), m_session(session)
{
    connect(session, &ChurchSession::signedInChanged, this, &NoteCollection::follow);
    follow();
}

void NoteCollection::follow()
{
    // The identity's user as of now: the sign-in listen tells of a change
    // later, and a reader that starts meanwhile must not see the last user's
    // notes.
    const std::optional<User> user = m_services.identity->currentUser();
    const QString uid = user ? user->uid : QString();
    // Nothing to do for the same user when the listen is running, nobody is signed in, or no
    // reader has come yet. A failed listen is inactive, so this lets it be opened again.
    if (uid == m_uid && (m_listen.isActive() || uid.isEmpty() || !m_used))
        return;
    m_uid = uid;
    // Signing out is handled even without readers, so the state becomes SignedOut. A signed-in
    // user without readers gets Loading and no listen until use() is called.
    if (m_used || m_uid.isEmpty())
        open();
    else
        reset(State::Loading);
}

void NoteCollection::use()
{
    m_used = true;
    follow();
    if (m_state == State::Error)
        open();
}

void NoteCollection::reset(State state)
{
    // The old listen is cancelled before the list is emptied, so it cannot refill it with the
    // previous user's notes.
    m_listen.cancel();
    m_known.clear();
    m_all.clear();
    // Sends the first delivery after a reset through readAll, as there is no list yet for its
    // indexes to refer to.
    m_storeOrder = false;
    setState(state);
    emit rowsReset();
}

void NoteCollection::open()
{
    if (m_uid.isEmpty()) {
        reset(State::SignedOut);
        return;
    }
    reset(State::Loading);
    const Query q = Query(m_kind.collectionOf(m_uid)).orderBy(m_kind.dayKey, m_kind.newestFirst);
    m_listen = m_services.store->listen(
        q, this, [this](const QuerySnapshot &snap) { onDelivery(snap); },
        [this](const Error &error) {
            // Kept so that loaded() can rethrow the original error; delivered() below wakes those
            // waiting there.
            m_failure = std::make_exception_ptr(error);
            m_listen.cancel();
            m_known.clear();
            m_all.clear();
            setState(State::Error, error.displayText());
            emit rowsReset();
            emit delivered();
        });
}

QCoro::Task<void> NoteCollection::loaded()
{
    QPointer<NoteCollection> self(this);
    use();
    while (m_state == State::Loading) {
        co_await qCoro(this, &NoteCollection::delivered);
        // The collection may be destroyed during the wait, so this check must come before any
        // member is read again.
        if (!self)
            throw Error::state(QStringLiteral("Not signed in."));
    }
    if (m_state == State::SignedOut)
        throw Error::state(QStringLiteral("Not signed in."));
    if (m_state == State::Error)
        std::rethrow_exception(m_failure);
}

void NoteCollection::setState(State state, const QString &error)
{
    if (state == m_state && error == m_errorText)
        return;
    m_state = state;
    m_errorText = error;
    emit stateChanged();
}

void NoteCollection::onDelivery(const QuerySnapshot &snapshot)
{
    const qint64 now = m_services.clock->nowMicros();
    if (!applyChanges(snapshot, now))
        readAll(snapshot, now);
    emit delivered();
}

void NoteCollection::readAll(const QuerySnapshot &snapshot, qint64 now)
{
    QList<RecordPtr> all = readDelivery<PersonNote>(snapshot, m_known, now, m_kind.read, m_kind.same);
    // In the list's order by day (a day stored as text sorts by its instant
    // too, which the store may not).
    const auto before = [this](const RecordPtr &a, const RecordPtr &b) {
        return m_kind.newestFirst ? m_kind.dayOf(*a) > m_kind.dayOf(*b) : m_kind.dayOf(*a) < m_kind.dayOf(*b);
    };
    // Change indexes count positions in the store's order. If the store sends days 3, 1, 2 for a
    // newest-first list, sorting gives 3, 2, 1 and index 1 then means another record, so stepwise
    // changes must stay off. Equal days count as sorted.
    m_storeOrder = std::is_sorted(all.cbegin(), all.cend(), before);
    if (!m_storeOrder)
        std::stable_sort(all.begin(), all.end(), before);
    m_all = std::move(all);
    setState(State::Ready);
    emit rowsReset();
}

bool NoteCollection::applyChanges(const QuerySnapshot &snapshot, qint64 now)
{
    const auto &changes = snapshot.changes;
    if (!m_storeOrder || m_all.isEmpty() || changes.empty() || changes.size() > MaxChangesApplied
        || m_state != State::Ready)
        return false;
    // Checks both neighbours before an insertion. In a newest-first list of days 9, 7, 4, day 8
    // fits at row 1, but day 5 does not because 7 would follow it.
    const auto fits = [this](qsizetype at, const PersonNote &r) {
        return (at == 0 || m_kind.inOrder(*m_all.at(at - 1), r))
               && (at == m_all.size() || m_kind.inOrder(r, *m_all.at(at)));
    };
    // A change that does not fit the list leaves the rest to readAll, which
    // compares whatever was applied with the whole delivery.
    for (const DocumentChange &c : changes) {
        const QString id = c.doc.id();
        RecordPtr old;
        if (c.oldIndex >= 0) {
            // Indexes refer to the list as the earlier changes of this delivery left it. A
            // different id at that row means the two have drifted apart, so the step is refused.
            if (c.oldIndex >= m_all.size() || m_all.at(c.oldIndex)->docId != id)
                return false;
            old = m_known.take(id);
        }
        if (c.newIndex < 0) {
            if (c.oldIndex < 0)
                return false;
            m_all.removeAt(c.oldIndex);
            emit rowRemoved(int(c.oldIndex));
            continue;
        }
        RecordPtr rec = m_kind.read(c.doc, now);
        // Keeping the old object for equal content lets the address comparison below skip
        // rowReplaced.
        if (old && m_kind.same(*old, *rec))
            rec = old;
        m_known.insert(id, rec);
        if (c.oldIndex == c.newIndex) {
            const qsizetype at = c.newIndex;
            // The row still holds the old version, so the new one is compared with the rows on
            // either side, not with that row.
            if ((at > 0 && !m_kind.inOrder(*m_all.at(at - 1), *rec))
                || (at + 1 < m_all.size() && !m_kind.inOrder(*rec, *m_all.at(at + 1))))
                return false;
            m_all[at] = rec;
            if (rec != old)
                emit rowReplaced(int(at));
            continue;
        }
        if (c.oldIndex >= 0) {
            // A move removes first, because the new index counts the list without the record:
            // moving A from 0 to 2 in A, B, C leaves B, C and then gives B, C, A.
            m_all.removeAt(c.oldIndex);
            emit rowRemoved(int(c.oldIndex));
        }
        if (c.newIndex > m_all.size() || !fits(c.newIndex, *rec))
            return false;
        m_all.insert(c.newIndex, rec);
        emit rowInserted(int(c.newIndex));
    }
    return true;
}

CollectionRef NoteCollection::collectionOrThrow() const
{
    // Asks the identity service, not m_uid, which may still name the previous user until the
    // sign-in signal arrives.
    const std::optional<User> user = m_services.identity->currentUser();
    if (!user)
        throw Error::state(QStringLiteral("Not signed in."));
    return m_kind.collectionOf(user->uid);
}

QCoro::Task<void> NoteCollection::write(RecordPtr r)
{
    // Resolved before the wait, so a sign-in change while the write is under way does not redirect
    // it.
    const CollectionRef into = collectionOrThrow();
    auto w = m_services.store->setMerge(into.doc(r->docId), m_kind.toStore(*r));
    co_await w;
}

QCoro::Task<void> NoteCollection::remove(QString docId)
{
    const CollectionRef from = collectionOrThrow();
    auto del = m_services.store->remove(from.doc(docId));
    co_await del;
}

} // namespace corvane
