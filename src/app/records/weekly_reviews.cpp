/*
 * Keeps a live list of the signed-in user's reviews and writes changes to them. Sign-in changes
 * and use() both lead to follow(), which compares the current user with m_uid and has open()
 * replace the listen when needed. Only the listen's snapshots fill m_all; write() and remove() go
 * straight to the store and leave the list to the next snapshot.
 */
#include "records/weekly_reviews.h"

#include "platform/error.h"
#include "records/church_session.h"

namespace corvane {

namespace {
// users/{uid}/weekly_reviews: the reviews of one user.
CollectionRef reviewsOf(const QString &uid)
{
    return collection({QStringLiteral("users"), uid, QStringLiteral("weekly_reviews")});
}
} // namespace

WeeklyReviews::WeeklyReviews(const PlatformServices &services, ChurchSession *session, QObject *parent)
    : QObject(parent), m_services(services), m_session(session)
{
    connect(session, &ChurchSession::signedInChanged, this, &WeeklyReviews::follow);
    follow();
}

void WeeklyReviews::follow()
{
    // The identity's user as of now: the sign-in listen tells of a change
    // later, and a reader that starts meanwhile must not see the last user's
    // reviews.
    const std::optional<User> user = m_services.identity->currentUser();
    const QString uid = user ? user->uid : QString();
    // For an unchanged user there is work only when a reader has called use() and no listen runs,
    // as on the first use() or after a failure.
    if (uid == m_uid && (m_listen.isActive() || uid.isEmpty() || !m_used))
        return;
    m_uid = uid;
    if (m_used || m_uid.isEmpty()) {
        open();
    } else {
        // Signed in but without a reader yet: the state waits at Loading with no listen.
        m_listen.cancel();
        m_all.clear();
        m_errorText.clear();
        m_state = State::Loading;
        emit changed();
    }
}

void WeeklyReviews::use()
{
    m_used = true;
    follow();
    if (m_state == State::Error)
        open();
}

void WeeklyReviews::open()
{
    // The old listen and rows go first, so no signal goes out with the previous user's reviews
    // still in the list.
    m_listen.cancel();
    m_all.clear();
    m_errorText.clear();
    if (m_uid.isEmpty()) {
        m_state = State::SignedOut;
        emit changed();
        return;
    }
    m_state = State::Loading;
    emit changed();
    m_listen = m_services.store->listen(
        Query(reviewsOf(m_uid)).orderBy(QStringLiteral("weekOf"), true), this,
        [this](const QuerySnapshot &snap) {
            const qint64 now = m_services.clock->nowMicros();
            // One row per document, whatever id fields they carry.
            QList<reviews::WeeklyReview> next;
            next.reserve(qsizetype(snap.docs.size()));
            for (const DocumentSnapshot &doc : snap.docs)
                next.append(reviews::WeeklyReview::fromDoc(doc.id(), doc.data, now));
            m_all = std::move(next);
            m_state = State::Ready;
            emit changed();
        },
        [this](const Error &e) {
            m_listen.cancel();
            m_all.clear();
            m_state = State::Error;
            m_errorText = e.displayText();
            emit changed();
        });
}

CollectionRef WeeklyReviews::collectionOrThrow() const
{
    // Asks the identity afresh rather than relying on m_uid, which changes only when follow()
    // runs.
    const std::optional<User> user = m_services.identity->currentUser();
    if (!user)
        throw Error::state(QStringLiteral("Not signed in"));
    return reviewsOf(user->uid);
}

QCoro::Task<void> WeeklyReviews::write(reviews::WeeklyReview review)
{
    const CollectionRef into = collectionOrThrow();
    // The path takes docId, not id, so a document whose id field differs is updated in place.
    auto w = m_services.store->setMerge(into.doc(review.docId), review.toStore());
    co_await w;
}

QCoro::Task<void> WeeklyReviews::remove(QString docId)
{
    const CollectionRef from = collectionOrThrow();
    auto w = m_services.store->remove(from.doc(docId));
    co_await w;
}

} // namespace corvane
