// The first build of a scene's slab tree: a full rebuild of many clumps
// cut into groups before any insertion.
//
// Inserting largest first one clump at a time can make the tree a chain as
// long as the scene (a row of clumps growing along it) and costs a walk down
// the tree per clump, through records scattered over memory. A full rebuild
// therefore first cuts the clumps into two groups along a world axis, each
// at least a quarter of the group it came from, which keeps the tree's depth
// to a few dozen splits: by a gap between them where there is one, else at
// the middle of their centres, the clumps such a cut crosses being inserted
// into the split's subtree afterwards, largest first, as any other would be.
// Before a group is cut, each container in it takes in the clumps no plane
// separates from it, as insertion puts them in its contents. Groups of a few
// clumps, and groups no cut divides, are built by insertion, largest first.
// The clumps' extents along each axis are sorted by their centres once;
// every cut keeps those orders, so a level of cuts costs one sweep of each.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>

#include "base/globals.h"
#include "base/workstack.h"
#include "scene.h"
#include "scenetree.h"

int _qdSceneGroupByInsertion = 16;

namespace {

bool finiteBox(const float b[6])
{
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(b[i]))
            return false;
    return true;
}

struct Placed {
    QdSceneNode* node;
    float box[6]; // world space
};

// An item's extent along one axis.
struct Span {
    float lo, hi;
    int item;
    float centre() const { return lo + hi; } // twice the centre
};

enum : std::uint8_t { kBelow, kAbove, kCrossing, kLeftOut };

// The working lists of a first build, in library memory. An item's index is
// its place in the sorted pending list: smaller sort keys first.
struct FirstBuild {
    Placed* items = nullptr;
    Span* byCentre[3] = {};       // the items' extents along each axis, by centre
    Span* spare = nullptr;        // a list's worth of room for reordering
    float* highest = nullptr;
    std::uint8_t* part = nullptr; // of each item, in the cut being made
    int* owner = nullptr;         // of each item: the rank of the container taking it in, or -1
    int* ranked = nullptr;        // a group's containers, largest first
    int* counts = nullptr;        // per container rank: the items it takes in, then where they go
    int* places = nullptr;        // the same, as each axis's order is rewritten

    ~FirstBuild()
    {
        for (void* p : {static_cast<void*>(items), static_cast<void*>(byCentre[0]), static_cast<void*>(byCentre[1]),
                        static_cast<void*>(byCentre[2]), static_cast<void*>(spare), static_cast<void*>(highest),
                        static_cast<void*>(part), static_cast<void*>(owner), static_cast<void*>(ranked),
                        static_cast<void*>(counts), static_cast<void*>(places)})
            if (p)
                _qdFree(p);
    }
    bool make(size_t n)
    {
        items = static_cast<Placed*>(_qdAllocate(n * sizeof(Placed)));
        for (Span*& list : byCentre)
            list = static_cast<Span*>(_qdAllocate(n * sizeof(Span)));
        spare = static_cast<Span*>(_qdAllocate(n * sizeof(Span)));
        highest = static_cast<float*>(_qdAllocate(n * sizeof(float)));
        part = static_cast<std::uint8_t*>(_qdAllocate(n));
        owner = static_cast<int*>(_qdAllocate(n * sizeof(int)));
        ranked = static_cast<int*>(_qdAllocate(n * sizeof(int)));
        counts = static_cast<int*>(_qdAllocate((n + 1) * sizeof(int)));
        places = static_cast<int*>(_qdAllocate((n + 1) * sizeof(int)));
        return items && byCentre[0] && byCentre[1] && byCentre[2] && spare && highest && part && owner && ranked &&
               counts && places;
    }
};

// A cut of a group along one axis: `at` items below it, then up to `end`
// above it, the rest crossing it (inserted afterwards).
struct Cut {
    int axis = -1;
    int at = 0, end = 0;
    float lo = 0, hi = 0; // the upper part's lowest face, the lower part's highest
};

// The gap along one axis nearest the middle of the group, or none.
Cut gapAlong(FirstBuild& b, int begin, int n, int axis)
{
    const Span* order = b.byCentre[axis] + begin;
    float* highest = b.highest + begin;
    highest[0] = order[0].hi;
    for (int i = 1; i < n; ++i)
        highest[i] = std::max(highest[i - 1], order[i].hi);
    Cut best;
    float lowest = FLT_MAX;
    for (int k = n - 1; k >= n / 4 && k > 0; --k) {
        lowest = std::min(lowest, order[k].lo);
        if (k <= n - n / 4 && lowest - highest[k - 1] > kQdSeparationSlack &&
            (best.axis < 0 || std::abs(k - n / 2) < std::abs(best.at - n / 2)))
            best = {axis, k, n, lowest, highest[k - 1]};
    }
    if (best.axis >= 0)
        for (int i = 0; i < n; ++i)
            b.part[order[i].item] = i < best.at ? kBelow : kAbove;
    return best;
}

// A plane between the two middle centres along the axis where it crosses
// the fewest items, each side keeping at least a quarter of the group; an
// axis where it crosses no container is preferred (one inserted afterwards
// could only be forced in as an overlap). None when no axis keeps the quarters.
Cut middleCut(FirstBuild& b, int begin, int n)
{
    Cut best;
    int fewest = n;
    bool bestCrossesContainer = true;
    float bestAt = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const Span* order = b.byCentre[axis] + begin;
        const float at = (order[n / 2 - 1].centre() + order[n / 2].centre()) * 0.25f;
        int below = 0, above = 0;
        bool crossesContainer = false;
        for (int i = 0; i < n; ++i) {
            const bool under = order[i].hi <= at;
            const bool over = !under && order[i].lo >= at;
            below += under;
            above += over;
            crossesContainer |= !under && !over && _qdIsContainerNode(b.items[order[i].item].node);
        }
        const int crossing = n - below - above;
        const bool better = best.axis < 0 || (bestCrossesContainer && !crossesContainer) ||
                            (bestCrossesContainer == crossesContainer && crossing < fewest);
        if (below >= n / 4 && above >= n / 4 && better) {
            fewest = crossing;
            bestCrossesContainer = crossesContainer;
            best = {axis, below, below + above, FLT_MAX, -FLT_MAX};
            bestAt = at;
        }
    }
    if (best.axis < 0)
        return best;
    const Span* order = b.byCentre[best.axis] + begin;
    for (int i = 0; i < n; ++i) {
        const Span& s = order[i];
        const std::uint8_t part = s.hi <= bestAt ? kBelow : s.lo >= bestAt ? kAbove : kCrossing;
        b.part[s.item] = part;
        if (part == kBelow)
            best.hi = std::max(best.hi, s.hi);
        else if (part == kAbove)
            best.lo = std::min(best.lo, s.lo);
    }
    return best;
}

// Each axis's order of the group split into its parts, each part keeping
// its order: below, above, crossing.
void keepOrders(FirstBuild& b, int begin, int n, const Cut& cut)
{
    for (Span* list : b.byCentre) {
        Span* order = list + begin;
        int next[3] = {0, cut.at, cut.end};
        for (int i = 0; i < n; ++i)
            b.spare[next[b.part[order[i].item]]++] = order[i];
        std::memcpy(order, b.spare, static_cast<size_t>(n) * sizeof(Span));
    }
}

// Inserts the group's items largest first into the subtree in `slot`.
bool insertGroup(QdScene* scene, FirstBuild& b, QdSceneNode** slot, QdSceneNode* parent, int begin, int n)
{
    int* order = reinterpret_cast<int*>(b.spare);
    for (int i = 0; i < n; ++i)
        order[i] = b.byCentre[0][begin + i].item;
    std::sort(order, order + n);
    for (int i = n - 1; i >= 0; --i) {
        const Placed& x = b.items[order[i]];
        if (!_qdInsertSceneNode(scene, slot, parent, x.node, x.box))
            return false;
    }
    return true;
}

// A split of the group by the cut, its box the whole group's.
QdSceneNode* cutSplit(QdScene* scene, const FirstBuild& b, const Cut& cut, int begin, int n)
{
    QdSceneNode* split = _qdNewSceneNode(scene, kQdNodeSplit);
    if (!split)
        return nullptr;
    split->normal = {cut.axis == 0 ? 1.0f : 0.0f, cut.axis == 1 ? 1.0f : 0.0f, cut.axis == 2 ? 1.0f : 0.0f};
    split->a = -cut.lo;
    split->b = -cut.hi;
    _qdEmptyBox(split->box);
    for (int axis = 0; axis < 3; ++axis)
        for (const Span* s = b.byCentre[axis] + begin; s != b.byCentre[axis] + begin + n; ++s) {
            split->box[2 * axis] = std::min(split->box[2 * axis], s->lo);
            split->box[2 * axis + 1] = std::max(split->box[2 * axis + 1], s->hi);
        }
    _qdSetNodeSize(split);
    split->flags |= kQdNodePlaced;
    return split;
}

// What is left to do of a group: build it into `slot`, or finish the split
// made for it (its container flag, then the items its cut crossed).
struct GroupWork {
    QdSceneNode** slot;
    QdSceneNode* parent;
    int begin, n;
    QdSceneNode* split; // set: the finish
};

using GroupStack = QdWorkStack<GroupWork>;

bool boxesMeet(const float p[6], const float q[6])
{
    for (int axis = 0; axis < 3; ++axis)
        if (p[2 * axis] > q[2 * axis + 1] || q[2 * axis] > p[2 * axis + 1])
            return false;
    return true;
}

// Each container of the group, largest first, takes in the items of the
// group no plane separates from it, as insertion puts them in its
// contents; those items leave the group (each axis's order kept, the
// items left first, then each container's) and are queued as groups of
// their own, built into the contents. A container inside a larger one is
// left to that one's group. Returns the items left in the group.
int takeIntoContainers(FirstBuild& b, GroupStack& stack, int begin, int n, bool& ok)
{
    const Span* xs = b.byCentre[0] + begin;
    int containers = 0;
    float widest = 0;
    for (int i = 0; i < n; ++i) {
        const int item = xs[i].item;
        b.owner[item] = -1;
        widest = std::max(widest, xs[i].hi - xs[i].lo);
        if (_qdIsContainerNode(b.items[item].node))
            b.ranked[containers++] = item;
    }
    if (containers == 0)
        return n;
    std::sort(b.ranked, b.ranked + containers, [](int p, int q) { return p > q; });
    std::fill(b.counts, b.counts + containers + 1, 0);
    int taken = 0;
    for (int k = 0; k < containers; ++k) {
        const int c = b.ranked[k];
        if (b.owner[c] >= 0)
            continue;
        const Placed& container = b.items[c];
        // Only items whose extents along x meet the container's can touch
        // it: their centres (doubled) lie within the widest item of it.
        const float from = 2 * container.box[0] - widest, to = 2 * container.box[1] + widest;
        const Span* s = std::lower_bound(xs, xs + n, from, [](const Span& p, float v) { return p.centre() < v; });
        for (; s != xs + n && s->centre() <= to; ++s) {
            const Placed& x = b.items[s->item];
            // A larger container had its turn: insertion would put this one in it, not the reverse.
            const bool larger = s->item > c && _qdIsContainerNode(x.node);
            if (s->item == c || larger || b.owner[s->item] >= 0 || !boxesMeet(x.box, container.box) ||
                _qdChooseSplitPlane(container.node, x.node).result != 2)
                continue;
            b.owner[s->item] = k;
            ++b.counts[k + 1];
            ++taken;
        }
    }
    if (taken == 0)
        return n;
    // counts[0] is where the items left begin, counts[k + 1] where container k's do.
    b.counts[0] = 0;
    for (int k = 0, at = n - taken; k < containers; ++k) {
        const int count = b.counts[k + 1];
        b.counts[k + 1] = at;
        at += count;
    }
    for (Span* list : b.byCentre) {
        Span* order = list + begin;
        std::memcpy(b.places, b.counts, static_cast<size_t>(containers + 1) * sizeof(int));
        for (int i = 0; i < n; ++i)
            b.spare[b.places[b.owner[order[i].item] + 1]++] = order[i];
        std::memcpy(order, b.spare, static_cast<size_t>(n) * sizeof(Span));
    }
    for (int k = 0; k < containers; ++k) {
        const int first = b.counts[k + 1];
        const int end = k + 1 < containers ? b.counts[k + 2] : n;
        QdSceneNode* c = b.items[b.ranked[k]].node;
        if (end > first && !stack.push({&c->contents, c, begin + first, end - first, nullptr})) {
            ok = false;
            return n;
        }
    }
    return n - taken;
}

// One group's step: a split with its parts queued, or the group inserted.
bool buildGroupStep(QdScene* scene, FirstBuild& b, GroupStack& stack, const GroupWork& w)
{
    if (w.split) {
        QdSceneNode* split = w.split;
        if (split->side3 && split->side1 && _qdIsContainerNode(split->side3) && _qdIsContainerNode(split->side1))
            split->flags |= kQdNodeContainer;
        return insertGroup(scene, b, w.slot, w.parent, w.begin, w.n);
    }
    bool ok = true;
    const int n = takeIntoContainers(b, stack, w.begin, w.n, ok);
    if (!ok)
        return false;
    if (n <= _qdSceneGroupByInsertion)
        return insertGroup(scene, b, w.slot, w.parent, w.begin, n);
    Cut cut;
    for (int axis = 0; axis < 3 && cut.axis < 0; ++axis)
        cut = gapAlong(b, w.begin, n, axis);
    if (cut.axis < 0)
        cut = middleCut(b, w.begin, n);
    if (cut.axis < 0)
        return insertGroup(scene, b, w.slot, w.parent, w.begin, n);
    QdSceneNode* split = cutSplit(scene, b, cut, w.begin, n);
    if (!split)
        return false;
    keepOrders(b, w.begin, n, cut);
    *w.slot = split;
    split->parent = w.parent;
    return stack.push({w.slot, w.parent, w.begin + cut.end, n - cut.end, split}) &&
           stack.push({&split->side3, split, w.begin + cut.at, cut.end - cut.at, nullptr}) &&
           stack.push({&split->side1, split, w.begin, cut.at, nullptr});
}

// Builds the n items not left out into the empty tree, cut by cut, without
// recursion.
bool buildGroups(QdScene* scene, FirstBuild& b, int count, int n)
{
    for (int axis = 0; axis < 3; ++axis) {
        Span* order = b.byCentre[axis];
        int k = 0;
        for (int i = 0; i < count; ++i)
            if (b.part[i] != kLeftOut)
                order[k++] = {b.items[i].box[2 * axis], b.items[i].box[2 * axis + 1], i};
        std::sort(order, order + n, [](const Span& p, const Span& q) { return p.centre() < q.centre(); });
    }
    GroupStack stack;
    if (!stack.push({&scene->root, nullptr, 0, n, nullptr}))
        return false;
    while (!stack.empty())
        if (!buildGroupStep(scene, b, stack, stack.pop()))
            return false;
    return true;
}

}  // namespace

bool _qdBuildSceneByCuts(QdScene* scene)
{
    QdNodeList& pending = scene->nodes;
    if (scene->root || pending.count <= _qdSceneGroupByInsertion)
        return true;
    FirstBuild b;
    const int count = pending.count;
    if (!b.make(static_cast<size_t>(count)))
        return true;
    // The nodes in the order of their records in memory, not of their sort
    // keys: a scene too large for the caches is read through in one sweep.
    int* byAddress = reinterpret_cast<int*>(b.spare);
    for (int i = 0; i < count; ++i)
        byAddress[i] = i;
    std::sort(byAddress, byAddress + count, [&pending](int p, int q) {
        return std::less<const QdSceneNode*>()(pending.items[p], pending.items[q]);
    });
    int n = 0;
    for (int j = 0; j < count; ++j) {
        const int i = byAddress[j];
        QdSceneNode* x = pending.items[i];
        b.items[i].node = x;
        _qdNodeWorldBox(x, b.items[i].box);
        b.part[i] = kLeftOut;
        if (!(x->flags & kQdNodeNoBox) && !finiteBox(b.items[i].box))
            continue;
        if (_qdReadyToPlace(scene, x))
            b.part[i] = kBelow, ++n;
    }
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        QdSceneNode* x = pending.items[i];
        x->listIndex = -1;
        if (b.part[i] == kLeftOut && !(x->flags & kQdNodeNoBox))
            pending.items[kept++] = x;
    }
    pending.count = kept;
    _qdRenumberNodeList(pending);
    const bool ok = buildGroups(scene, b, count, n);
    if (!ok) {
        // Short of memory: what was not placed, then the tree, back to pending.
        for (int i = 0; i < count; ++i) {
            QdSceneNode* x = b.items[i].node;
            if (!(x->flags & (kQdNodePlaced | kQdNodeNoBox)) && finiteBox(b.items[i].box))
                _qdPendSceneNode(x);
        }
        if (QdSceneNode* root = scene->root) {
            scene->root = nullptr;
            _qdFlattenSubtree(root);
        }
    }
    return ok;
}

