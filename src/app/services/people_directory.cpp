/*
 * Keeps a live listen on the current church's people and turns each delivery into a new snapshot.
 * follow() opens or drops the listen as the scope changes, onPeople() builds the rows, and apply()
 * is the one place that swaps the snapshot, works out what differs and sends the signals.
 * Unchanged rows pass from one snapshot to the next as the same object. apply() tells an update by
 * that address alone, so a fresh copy of an equal row would be reported as changed.
 */
#include "services/people_directory.h"

#include "records/church_session.h"

#include <QSet>

namespace corvane {

using namespace people;

PeopleDirectory::PeopleDirectory(const PlatformServices &services, ChurchSession *scope, QObject *parent)
    : QObject(parent), m_services(services), m_scope(scope), m_snapshot(std::make_shared<Snapshot>())
{
    connect(m_scope, &ChurchSession::changed, this, &PeopleDirectory::follow);
    follow();
}

// The row is owned by the snapshot, and the pointer may dangle after the next delivery; a caller
// that keeps it longer must hold snapshot() as well.
const PersonRow *PeopleDirectory::person(const QString &docId) const
{
    const auto it = m_snapshot->byDocId.constFind(docId);
    return it == m_snapshot->byDocId.cend() ? nullptr : m_snapshot->rows.at(*it).get();
}

void PeopleDirectory::reload()
{
    m_listen.cancel();
    m_churchId.clear();
    follow();
}

void PeopleDirectory::retry()
{
    if (m_state == State::Error)
        reload();
}

// A scope change that leaves the trimmed id the same is ignored while the listen is active, so
// reload() has to cancel the listen and clear the id before calling this.
void PeopleDirectory::follow()
{
    const QString churchId = trimText(m_scope->churchId());
    if (churchId == m_churchId && (m_listen.isActive() || churchId.isEmpty()))
        return;
    m_listen.cancel();
    m_churchId = churchId;
    if (m_churchId.isEmpty()) {
        apply(std::make_shared<Snapshot>(), State::NoChurch);
        return;
    }
    // Emptying the snapshot first reports the previous people as removed, even on a reload of the
    // same church; the first delivery then reports its people as added.
    apply(std::make_shared<Snapshot>(), State::Loading);
    const Query q = Query(collection({QStringLiteral("churches"), m_churchId, QStringLiteral("people")}))
                        .orderBy(QStringLiteral("name"));
    m_listen = m_services.store->listen(
        q, this, [this](const QuerySnapshot &snap) { onPeople(snap); },
        [this](const Error &error) { apply(std::make_shared<Snapshot>(), State::Error, error.displayText()); });
}

void PeopleDirectory::onPeople(const QuerySnapshot &snapshot)
{
    // A delivery names the documents that came or changed since the last
    // one: only those are read again. (Without that list every one is.)
    const bool listsChanges = !snapshot.changes.empty() || snapshot.docs.empty();
    QSet<QString> touched;
    for (const DocumentChange &c : snapshot.changes)
        if (c.type != DocumentChange::Type::Removed)
            touched.insert(c.doc.id());

    auto next = std::make_shared<Snapshot>();
    next->rows.reserve(qsizetype(snapshot.size()));
    for (const DocumentSnapshot &doc : snapshot.docs) {
        const QString id = doc.id();
        const auto old = m_snapshot->byDocId.constFind(id);
        const bool known = old != m_snapshot->byDocId.cend();
        if (listsChanges && !touched.contains(id)) {
            // Unchanged: the row as it was, or still no row (no name).
            if (known)
                next->rows.append(m_snapshot->rows.at(*old));
            continue;
        }
        PersonRow row = PersonRow::fromData(doc.data);
        // A person whose name has become empty gets no row, so apply() reports that id as removed.
        if (row.name.isEmpty())
            continue;
        row.docId = id;
        // A record whose read values did not change keeps its row object.
        if (known && *m_snapshot->rows.at(*old) == row)
            next->rows.append(m_snapshot->rows.at(*old));
        else
            next->rows.append(std::make_shared<const PersonRow>(std::move(row)));
    }
    apply(std::move(next), State::Ready);
}

void PeopleDirectory::apply(std::shared_ptr<Snapshot> next, State state, const QString &error)
{
    next->byDocId.reserve(next->rows.size());
    next->all.reserve(next->rows.size());
    for (qsizetype i = 0; i < next->rows.size(); ++i) {
        next->byDocId.insert(next->rows.at(i)->docId, i);
        next->all.append(next->rows.at(i).get());
    }
    next->deduped = dedupePeopleByPersonId(next->all);

    // With old rows A, B, C and new rows A, B (a new object), D, this gives added D, updated B and
    // removed C. It must run before m_snapshot is replaced below.
    QStringList added, updated, removed;
    for (const auto &row : std::as_const(next->rows)) {
        const auto it = m_snapshot->byDocId.constFind(row->docId);
        if (it == m_snapshot->byDocId.cend())
            added.append(row->docId);
        else if (m_snapshot->rows.at(*it) != row)
            updated.append(row->docId);
    }
    for (const auto &row : std::as_const(m_snapshot->rows))
        if (!next->byDocId.contains(row->docId))
            removed.append(row->docId);

    m_snapshot = std::move(next);
    const bool stateMoved = state != m_state || error != m_errorText;
    m_state = state;
    m_errorText = error;
    // Both signals go out once everything above is in place.
    if (stateMoved)
        emit stateChanged();
    if (!added.isEmpty() || !updated.isEmpty() || !removed.isEmpty())
        emit changed(added, updated, removed);
}

} // namespace corvane
