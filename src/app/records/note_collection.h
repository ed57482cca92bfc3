#pragma once

// The user's notes about people of one kind (follow-ups, log entries), read
// live once for the whole app and written only through here.

#include "common/person_note.h"
#include "platform/registry/platform.h"
#include "platform/store/document_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>

#include <exception>
#include <memory>

namespace corvane {

class ChurchSession;

using RecordPtr = std::shared_ptr<const PersonNote>;

// How the shared code handles one kind of note. Made by of<Rec, &Rec::day>
// from a record type with fromDoc(doc, now), ==, matches(queryLower),
// toStore() and computeKeys().
struct RecordKind {
    CollectionRef (*collectionOf)(const QString &uid) = nullptr;
    // The day the list is ordered by: its stored field, and the order.
    QString dayKey;
    bool newestFirst = false;
    RecordPtr (*read)(const DocumentSnapshot &doc, qint64 now) = nullptr;
    bool (*same)(const PersonNote &a, const PersonNote &b) = nullptr;
    bool (*matches)(const PersonNote &r, const QString &queryLower) = nullptr;
    QVariantMap (*toStore)(const PersonNote &r) = nullptr;
    // A copy of `r`, or a blank record for none.
    std::shared_ptr<PersonNote> (*copy)(const PersonNote *r) = nullptr;
    qint64 &(*day)(PersonNote &r) = nullptr;
    void (*computeKeys)(PersonNote &r) = nullptr;

    qint64 dayOf(const PersonNote &r) const { return day(const_cast<PersonNote &>(r)); }
    // Whether `a` may stand before `b` in the list.
    bool inOrder(const PersonNote &a, const PersonNote &b) const
    {
        return newestFirst ? dayOf(a) >= dayOf(b) : dayOf(a) <= dayOf(b);
    }

    template<typename Rec, qint64 Rec::*Day>
    static RecordKind of(CollectionRef (*collectionOf)(const QString &uid), QString dayKey, bool newestFirst)
    {
        RecordKind k;
        k.collectionOf = collectionOf;
        k.dayKey = std::move(dayKey);
        k.newestFirst = newestFirst;
        k.read = [](const DocumentSnapshot &doc, qint64 now) -> RecordPtr {
            return std::make_shared<const Rec>(Rec::fromDoc(doc, now));
        };
        k.same = [](const PersonNote &a, const PersonNote &b) {
            return static_cast<const Rec &>(a) == static_cast<const Rec &>(b);
        };
        k.matches = [](const PersonNote &r, const QString &q) { return static_cast<const Rec &>(r).matches(q); };
        k.toStore = [](const PersonNote &r) { return static_cast<const Rec &>(r).toStore(); };
        k.copy = [](const PersonNote *r) -> std::shared_ptr<PersonNote> {
            return r ? std::make_shared<Rec>(static_cast<const Rec &>(*r)) : std::make_shared<Rec>();
        };
        k.day = [](PersonNote &r) -> qint64 & { return static_cast<Rec &>(r).*Day; };
        k.computeKeys = [](PersonNote &r) { static_cast<Rec &>(r).computeKeys(); };
        return k;
    }
};

// The signed-in user's notes of one kind, users/{uid}/<kind>, in the list's
// order by day: one listen while someone is signed in, from the first use()
// on, following sign-in and sign-out (a delivery for one user never reaches
// another's list). Records
// that did not change between deliveries keep their objects, so holders
// compare rows by address. Every write of the kind goes through write() and
// remove().
//
// A delivery that lists a few changes to a list in the store's order is
// applied change by change (rowInserted, rowRemoved, rowReplaced, each
// bringing all() one step on); any other is read whole and compared
// (rowsReset). delivered() follows either.
class NoteCollection : public QObject {
    Q_OBJECT
public:
    enum class State { SignedOut, Loading, Error, Ready };
    Q_ENUM(State)

    NoteCollection(RecordKind kind, const PlatformServices &services, ChurchSession *session,
                   QObject *parent = nullptr);

    const RecordKind &kind() const { return m_kind; }
    State state() const { return m_state; }
    // The store's text of the listen's failure, in the Error state.
    QString errorText() const { return m_errorText; }
    // The user whose notes these are ("" when signed out).
    QString uid() const { return m_uid; }
    // Every note of the last delivery, in list order.
    const QList<RecordPtr> &all() const { return m_all; }

    // A reader starts: the listen opens for whoever is signed in now (the
    // first reader opens it), or again when it failed (a screen's reload).
    void use();
    // Ends once the listen has answered: at once when it has (use() first).
    // Fails with a state check when nobody is signed in, and with the
    // listen's failure.
    QCoro::Task<void> loaded();

    // Stores `r` at its document id (merged), or deletes the note stored
    // there. Fail with a state check when nobody is signed in.
    QCoro::Task<void> write(RecordPtr r);
    QCoro::Task<void> remove(QString docId);

    // A delivery of the listen (public for measurements).
    void onDelivery(const QuerySnapshot &snapshot);

signals:
    void stateChanged();
    void rowsReset();
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowReplaced(int row);
    void delivered();

private:
    void follow();
    void open();
    void reset(State state);
    bool applyChanges(const QuerySnapshot &snapshot, qint64 now);
    void readAll(const QuerySnapshot &snapshot, qint64 now);
    void setState(State state, const QString &error = {});
    CollectionRef collectionOrThrow() const;

    RecordKind m_kind;
    // Someone reads the notes: the listen is open while a user is signed in.
    bool m_used = false;
    PlatformServices m_services;
    ChurchSession *m_session;
    QString m_uid;
    Subscription m_listen;
    State m_state = State::SignedOut;
    QString m_errorText;
    std::exception_ptr m_failure;
    QHash<QString, RecordPtr> m_known;
    QList<RecordPtr> m_all;
    // m_all is the store's order (no record had to be moved): deliveries can
    // be applied change by change.
    bool m_storeOrder = false;
};

} // namespace corvane
