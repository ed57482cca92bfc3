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
// date. Rec::fromDoc(doc, now) reads one document. In the delivery's order.
template<typename Rec>
QList<std::shared_ptr<const Rec>> readDelivery(const QuerySnapshot &snapshot,
                                               QHash<QString, std::shared_ptr<const Rec>> &known, qint64 now)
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
            auto read = std::make_shared<const Rec>(Rec::fromDoc(doc, now));
            // A record whose read values did not change keeps its object, so
            // that views compare rows by address.
            const auto old = known.value(id);
            rec = old && *old == *read ? old : std::move(read);
        }
        next.insert(id, rec);
        out.append(std::move(rec));
    }
    known = std::move(next);
    return out;
}

} // namespace corvane
