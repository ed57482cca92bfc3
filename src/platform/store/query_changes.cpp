#include "platform/store/query_changes.h"

#include <QHash>

#include <algorithm>

namespace corvane::storerules {
namespace {

// Counts occupied slots before a given one (a Fenwick tree).
class Occupancy {
public:
    explicit Occupancy(int size) : m_tree(size + 1, 0) {}
    void add(int slot, int delta)
    {
        for (int i = slot + 1; i < int(m_tree.size()); i += i & -i)
            m_tree[i] += delta;
    }
    // Occupied slots in [0, slot).
    int before(int slot) const
    {
        int n = 0;
        for (int i = slot; i > 0; i -= i & -i)
            n += m_tree[i];
        return n;
    }

private:
    std::vector<int> m_tree;
};

// The positions (indexes into `seq`) of one longest strictly increasing
// subsequence of `seq`.
std::vector<bool> longestIncreasing(const std::vector<int> &seq)
{
    std::vector<bool> keep(seq.size(), false);
    if (std::is_sorted(seq.begin(), seq.end())) {
        std::fill(keep.begin(), keep.end(), true);
        return keep;
    }
    std::vector<int> tails;    // index into seq of the smallest tail of each length
    std::vector<int> previous(seq.size(), -1);
    for (int i = 0; i < int(seq.size()); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), seq[i], [&](int t, int v) { return seq[t] < v; });
        if (at != tails.begin())
            previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[i])
        keep[i] = true;
    return keep;
}

} // namespace

std::vector<DocumentChange> changesBetween(const std::vector<DocumentSnapshot> &before,
                                           const std::vector<DocumentSnapshot> &after)
{
    const int n = int(before.size());
    const int m = int(after.size());
    QHash<QString, int> oldPlace;
    oldPlace.reserve(n);
    for (int i = 0; i < n; ++i)
        oldPlace.insert(before[i].id(), i);

    // Where each new document was before (-1: added).
    std::vector<int> from(m, -1);
    std::vector<bool> kept(n, false), same(m, false);
    for (int j = 0; j < m; ++j) {
        const auto it = oldPlace.constFind(after[j].id());
        if (it == oldPlace.cend())
            continue;
        from[j] = *it;
        kept[*it] = true;
        same[j] = before[*it] == after[j];
    }
    // Which documents keep their places: every unchanged one (should their
    // order disagree, which it cannot for one query's order, the most of
    // them), and between each two of those, the most modified ones whose old
    // places still fit there.
    std::vector<bool> stays(m, false);
    {
        std::vector<int> places, at;
        for (int j = 0; j < m; ++j) {
            if (from[j] >= 0 && same[j]) {
                places.push_back(from[j]);
                at.push_back(j);
            }
        }
        const std::vector<bool> keep = longestIncreasing(places);
        for (size_t k = 0; k < keep.size(); ++k)
            if (keep[k])
                stays[at[k]] = true;
        int lower = -1; // old place of the last staying unchanged document
        for (int j = 0; j < m;) {
            if (stays[j]) {
                lower = from[j++];
                continue;
            }
            int end = j;
            while (end < m && !stays[end])
                ++end;
            const int upper = end < m ? from[end] : n;
            places.clear();
            at.clear();
            for (int k = j; k < end; ++k) {
                if (from[k] > lower && from[k] < upper && !same[k]) {
                    places.push_back(from[k]);
                    at.push_back(k);
                }
            }
            const std::vector<bool> fit = longestIncreasing(places);
            for (size_t k = 0; k < fit.size(); ++k)
                if (fit[k])
                    stays[at[k]] = true;
            j = end;
        }
    }

    // Every place a document occupies at some step, in list order: the old
    // places, and after each staying document (or at the front) the new
    // places of the documents that follow it in the new order.
    //   [moved in before old 0] old 0 [moved in after old 0] old 1 ...
    std::vector<int> anchor(m, -1);   // for moving documents: the old place they follow
    std::vector<int> rank(m, 0);      // and their rank among those following it
    std::vector<int> following(n + 1, 0);   // per anchor + 1: how many follow it
    {
        int last = -1;
        for (int j = 0; j < m; ++j) {
            if (stays[j]) {
                last = from[j];
                continue;
            }
            anchor[j] = last;
            rank[j] = following[last + 1]++;
        }
    }
    std::vector<int> firstSlotAfter(n + 1, 0); // per anchor + 1: the slot of its first follower
    std::vector<int> oldSlot(n, 0);
    {
        int slot = 0;
        for (int a = -1; a < n; ++a) {
            if (a >= 0)
                oldSlot[a] = slot++;
            firstSlotAfter[a + 1] = slot;
            slot += following[a + 1];
        }
    }
    int slotCount = n;
    for (int f : following)
        slotCount += f;

    Occupancy occupied(slotCount);
    for (int i = 0; i < n; ++i)
        occupied.add(oldSlot[i], 1);

    std::vector<DocumentChange> changes;
    for (int i = 0; i < n; ++i) {
        if (kept[i])
            continue;
        DocumentChange c;
        c.type = DocumentChange::Type::Removed;
        c.doc = before[i];
        c.oldIndex = occupied.before(oldSlot[i]);
        occupied.add(oldSlot[i], -1);
        changes.push_back(std::move(c));
    }
    for (int j = 0; j < m; ++j) {
        if (stays[j]) {
            if (!same[j]) {
                DocumentChange c;
                c.type = DocumentChange::Type::Modified;
                c.doc = after[j];
                c.oldIndex = c.newIndex = occupied.before(oldSlot[from[j]]);
                changes.push_back(std::move(c));
            }
            continue;
        }
        DocumentChange c;
        c.doc = after[j];
        if (from[j] >= 0) {
            c.type = DocumentChange::Type::Modified;
            c.oldIndex = occupied.before(oldSlot[from[j]]);
            occupied.add(oldSlot[from[j]], -1);
        } else {
            c.type = DocumentChange::Type::Added;
        }
        const int slot = firstSlotAfter[anchor[j] + 1] + rank[j];
        occupied.add(slot, 1);
        c.newIndex = occupied.before(slot);
        changes.push_back(std::move(c));
    }
    return changes;
}

bool applyChanges(std::vector<DocumentSnapshot> &list, const std::vector<DocumentChange> &changes)
{
    for (const DocumentChange &c : changes) {
        if (c.oldIndex >= 0) {
            if (c.oldIndex >= int(list.size()) || list[c.oldIndex].id() != c.doc.id())
                return false;
            list.erase(list.begin() + c.oldIndex);
        }
        if (c.newIndex >= 0) {
            if (c.newIndex > int(list.size()))
                return false;
            list.insert(list.begin() + c.newIndex, c.doc);
        }
        if ((c.oldIndex < 0) != (c.type == DocumentChange::Type::Added)
            || (c.newIndex < 0) != (c.type == DocumentChange::Type::Removed))
            return false;
    }
    return true;
}

} // namespace corvane::storerules
