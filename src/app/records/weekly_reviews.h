#pragma once

#include "platform/registry/platform.h"
#include "platform/store/document_store.h"
#include "records/weekly_review_record.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

namespace corvane {

class ChurchSession;

// The signed-in user's weekly reviews, users/{uid}/weekly_reviews, newest
// week first: one listen while someone is signed in, from the first use() on,
// following sign-in and sign-out. Every write of a review goes through write() and remove().
class WeeklyReviews : public QObject {
    Q_OBJECT
public:
    enum class State { SignedOut, Loading, Error, Ready };
    Q_ENUM(State)

    WeeklyReviews(const PlatformServices &services, ChurchSession *session, QObject *parent = nullptr);

    State state() const { return m_state; }
    // The store's text of the listen's failure, in the Error state.
    QString errorText() const { return m_errorText; }
    // One review per document, in the store's order.
    const QList<reviews::WeeklyReview> &all() const { return m_all; }

    // A reader starts: the listen opens for whoever is signed in now (the
    // first reader opens it), or again when it failed.
    void use();

    // Stores the review at its document (merged), or deletes one. Fail with
    // "Bad state: Not signed in" without a user.
    QCoro::Task<void> write(reviews::WeeklyReview review);
    QCoro::Task<void> remove(QString docId);

signals:
    // The state or the reviews changed.
    void changed();

private:
    void follow();
    void open();
    CollectionRef collectionOrThrow() const;

    bool m_used = false;
    PlatformServices m_services;
    ChurchSession *m_session;
    QString m_uid;
    Subscription m_listen;
    State m_state = State::SignedOut;
    QString m_errorText;
    QList<reviews::WeeklyReview> m_all;
};

} // namespace corvane
