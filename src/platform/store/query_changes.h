#pragma once

#include "platform/store/refs.h"

#include <vector>

namespace corvane::storerules {

// The changes that turn `before` into `after`: two results of one query
// (documents of one collection, each id at most once, in the query's order).
// Engine-neutral: any store that delivers listens computes them this way.
//
// The list: first the removals, in their old order; then the additions and
// the modified documents, in their new order. Documents whose data did not
// change keep their places, and so do as many modified ones as can (their
// oldIndex equals their newIndex); any other modified document is taken out
// and put back where it now belongs. Applied one
// after the other (applyChanges), they turn `before` into `after`. Equal
// results give no changes; an empty `before` gives every document added.
std::vector<DocumentChange> changesBetween(const std::vector<DocumentSnapshot> &before,
                                           const std::vector<DocumentSnapshot> &after);

// Applies `changes` in order to `list`, as a list model does with its rows.
// Returns false (leaving `list` part-way) when a change does not fit it.
bool applyChanges(std::vector<DocumentSnapshot> &list, const std::vector<DocumentChange> &changes);

} // namespace corvane::storerules
