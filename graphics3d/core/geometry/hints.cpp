// Clump hints: the drawing mode they give, the editable hint that polygon
// edits add, the order a hidden-surface clump draws in, and orders that the
// caller gives for the drawing list.
#include "hints.h"

#include <algorithm>
#include <functional>

#include "base/errorstate.h"
#include "base/globals.h"
#include "clump.h"
#include "base/pointerarray.h"
#include "clumplinks.h"
#include "polygonorder.h"

namespace {

// The editable bit is tested first, so hints that also hold QD_HINT_HS still give the z-buffered
// mode. That lets limited() switch a clump over by adding one bit, and the hidden-surface hint it
// keeps takes effect again once the editable bit goes.
int modeOf(std::uint32_t hints)
{
    if (hints & QD_HINT_EDITABLE)
        return QD_DRAWING_MODE_Z_BUFFERED;
    return (hints & QD_HINT_HS) ? QD_DRAWING_MODE_HIDDEN_SURFACE : QD_DRAWING_MODE_LIST_ORDER;
}


int polygonCount(const QdClump* c)
{
    const QdPointerArray* listed = _qdClumpPolygons(c);
    return listed ? listed->count : 0;
}

// Each polygon of the drawing list once and nothing else: a polygon listed
// twice would be destroyed twice with the clump. Sorted copies keep a long
// list from costing a search per entry.
bool holdsTheSameEntries(const QdPointerArray* order, const QdPointerArray* list)
{
    const int n = list->count;
    // With equal counts a repeat must push some other entry out: against a list A, B, C the order
    // A, A, C sorts differently and is refused.
    if (order->count != n)
        return false;
    if (n == 0)
        return true;
    auto* sorted = static_cast<void**>(_qdAllocate(2 * static_cast<size_t>(n) * sizeof(void*)));
    if (!sorted)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    std::copy_n(order->entries, n, sorted);
    std::copy_n(list->entries, n, sorted + n);
    std::sort(sorted, sorted + n, std::less<void*>());
    std::sort(sorted + n, sorted + 2 * n, std::less<void*>());
    const bool same = std::equal(sorted, sorted + n, sorted + n);
    _qdFree(sorted);
    return same;
}

// Above the limit a hidden-surface clump is drawn as editable.
std::uint32_t limited(const QdClump* c, std::uint32_t hints)
{
    if ((hints & QD_HINT_HS) && !(hints & QD_HINT_EDITABLE) && polygonCount(c) > QD_HS_POLYGON_LIMIT)
        hints |= QD_HINT_EDITABLE;
    return hints;
}

QdClump* setHints(QdClump* c, std::uint32_t hints)
{
    // The XOR finds a change of the container bit, so it has to run before _qdApplyClumpHints
    // overwrites c->hints.
    if ((hints ^ c->hints) & QD_HINT_CONTAINER)
        _qdSetClumpSceneNodeContainer(c, (hints & QD_HINT_CONTAINER) != 0);
    return _qdApplyClumpHints(c, hints) ? c : nullptr;
}

}  // namespace

std::uint32_t _qdGetDefaultClumpHints() { return QD_HINT_HS; }

int _qdClumpDrawingMode(const QdClump* clump) { return modeOf(clump->hints); }

bool _qdApplyClumpHints(QdClump* clump, std::uint32_t hints)
{
    if (hints & ~QD_HINT_BITS)
        return _qdSetError(QD_ERR_BAD_HINTS), false;
    hints = limited(clump, hints);
    const int before = _qdClumpDrawingMode(clump), after = modeOf(hints);
    // Stored before the order is built, because _qdRebuildClumpOrder reads the mode back from the
    // clump. If that build fails, false is returned with the new hints already in place.
    clump->hints = hints;
    if (after == before)
        return true;
    _qdFreeClumpOrderData(clump);
    if (after == QD_DRAWING_MODE_HIDDEN_SURFACE && !_qdClumpLinksPending(clump))
        return _qdRebuildClumpOrder(clump);
    return true;
}

// Polygon edits call this before they change a face: leaving hidden-surface mode frees the order,
// which was worked out from the old geometry. A clump that is already editable is left alone.
bool _qdMakeClumpEditable(QdClump* clump)
{
    return (clump->hints & QD_HINT_EDITABLE) || _qdApplyClumpHints(clump, clump->hints | QD_HINT_EDITABLE);
}

void _qdFreeClumpOrderData(QdClump* clump) { _qdFreePolygonOrder(clump); }

// True means that nothing failed, not that an order exists. Past the limit the call into
// _qdApplyClumpHints cannot lead back here, since the added bit makes the mode z-buffered.
bool _qdRebuildClumpOrder(QdClump* clump)
{
    if (_qdClumpLinksPending(clump) || _qdClumpDrawingMode(clump) != QD_DRAWING_MODE_HIDDEN_SURFACE)
        return true;
    // The limit holds whenever the order is made, not only when hints change.
    if (polygonCount(clump) > QD_HS_POLYGON_LIMIT)
        return _qdApplyClumpHints(clump, clump->hints | QD_HINT_EDITABLE);
    return _qdBuildPolygonOrder(clump);
}

bool _qdPrepareClumpPolygonOrder(QdClump* clump)
{
    if (_qdClumpDrawingMode(clump) != QD_DRAWING_MODE_HIDDEN_SURFACE || _qdClumpPolygonOrder(clump))
        return true;
    return _qdRebuildClumpOrder(clump);
}

extern "C" {

QdClump* QDAPI QdSetClumpHints(QdClump* c, int hints)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    // Tested here as well as in _qdApplyClumpHints, because setHints may already have switched the
    // container when that later test runs.
    if (static_cast<std::uint32_t>(hints) & ~QD_HINT_BITS)
        return _qdSetError(QD_ERR_BAD_HINTS), nullptr;
    return setHints(c, static_cast<std::uint32_t>(hints));
}

QdClump* QDAPI QdAddHintToClump(QdClump* c, int hints)
{
    if (!_qdCheckArgument(c))
        return nullptr;
    if (static_cast<std::uint32_t>(hints) & ~QD_HINT_BITS)
        return _qdSetError(QD_ERR_BAD_HINTS), nullptr;
    return setHints(c, c->hints | static_cast<std::uint32_t>(hints));
}

// Taking the editable hint off a hidden-surface clump brings its mode back and can build an order.
// Above QD_HS_POLYGON_LIMIT, limited() puts the bit straight back and the call still succeeds.
QdClump* QDAPI QdRemoveHintFromClump(QdClump* c, int hints)
{
    if (static_cast<std::uint32_t>(hints) & ~QD_HINT_BITS)
        return _qdSetError(QD_ERR_BAD_HINTS), nullptr;
    if (!_qdCheckArgument(c))
        return nullptr;
    return setHints(c, c->hints & ~static_cast<std::uint32_t>(hints));
}

int QDAPI QdGetClumpHints(const QdClump* c) { return _qdCheckArgument(c) ? static_cast<int>(c->hints) : 0; }

// Entry i of the order is the polygon at indices[i]: for polygons A, B, C the indices 2, 0, 1 give
// C, A, B. Repeated indices pass here and are refused by QdSetClumpOrder.
QdClumpOrder* QDAPI QdCreateClumpOrder(QdClump* c, const int* indices)
{
    if (!_qdCheckArgument(c) || !_qdCheckArgument(indices))
        return nullptr;
    const int n = polygonCount(c);
    QdPointerArray* order = _qdCreatePointerArray(n > 0 ? n : 1);
    if (!order)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        // Indices outside the drawing list make no order.
        if (indices[i] < 0 || indices[i] >= n) {
            _qdDestroyPointerArray(order);
            return nullptr;
        }
        order->entries[order->count++] = _qdClumpPolygons(c)->entries[indices[i]];
    }
    return order;
}

QdClumpOrder* QDAPI QdSetClumpOrder(QdClump* c, QdClumpOrder* order)
{
    if (!c || !order || !_qdClumpPolygons(c) || !holdsTheSameEntries(order, c->polygons))
        return nullptr;
    // The clump takes over the caller's array itself, not a copy, and its former array goes to the
    // caller. When the test above returns NULL, the order still belongs to the caller.
    QdPointerArray* previous = c->polygons;
    _qdClumpPolygonsReplaced(c);
    c->polygons = order;
    if (_qdClumpPolygonOrder(c))
        _qdBuildPolygonOrder(c);
    return previous;
}

void QDAPI QdDestroyClumpOrder(QdClumpOrder* order)
{
    if (order)
        _qdDestroyPointerArray(order);
}

}  // extern "C"
