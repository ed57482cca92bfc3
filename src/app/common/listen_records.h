#pragma once

#include "platform/store/refs.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <memory>

namespace corvane {

// Reads a query listen's delivery into records, reading again only the
// documents the delivery names as added or changed (every one when it names
// none); the others keep their record from `known`, which is brought up to
// date. read(doc, now) reads one document into a new record, same(a, b)
// tells two records' values apart. In the delivery's order.
template<typename Rec, typename Read, typename Same>
QList<std::shared_ptr<const Rec>> readDelivery(const QuerySnapshot &snapshot,
                                               QHash<QString, std::shared_ptr<const Rec>> &known, qint64 now,
                                               Read read, Same same)
{
    const bool listsChanges = !snapshot.changes.empty() || snapshot.docs.empty();
    QSet<QString> touched;
    for (const DocumentChange &c : snapshot.changes)
        if (c.type != DocumentChange::Type::Removed)
            touched.insert(c.doc.id());

    QHash<QString, std::shared_ptr<const Rec>> next;
    next.reserve(qsizetype(snapshot.docs.size()));
    QList<std::shared_ptr<const Rec>> out;
    out.reserve(qsizetype(snapshot.docs.size()));
    for (const DocumentSnapshot &doc : snapshot.docs) {
        const QString id = doc.id();
        std::shared_ptr<const Rec> rec;
        if (listsChanges && !touched.contains(id))
            rec = known.value(id);
        if (!rec) {
            std::shared_ptr<const Rec> fresh = read(doc, now);
            // A record whose read values did not change keeps its object, so
            // that views compare rows by address.
            const auto old = known.value(id);
            rec = old && same(*old, *fresh) ? old : std::move(fresh);
        }
        next.insert(id, rec);
        out.append(std::move(rec));
    }
    known = std::move(next);
    return out;
}

// The same for a record type that reads itself (Rec::fromDoc(doc, now)) and
// compares with ==.
template<typename Rec>
QList<std::shared_ptr<const Rec>> readDelivery(const QuerySnapshot &snapshot,
                                               QHash<QString, std::shared_ptr<const Rec>> &known, qint64 now)
{
    return readDelivery<Rec>(
        snapshot, known, now,
        [](const DocumentSnapshot &doc, qint64 at) { return std::make_shared<const Rec>(Rec::fromDoc(doc, at)); },
        [](const Rec &a, const Rec &b) { return a == b; });
}

} // namespace corvane
