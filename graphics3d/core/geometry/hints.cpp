// Clump hints: the drawing mode they give and the editable hint that
// polygon edits add. The ordering of hidden-surface clumps is kept elsewhere.
#include "hints.h"

#include "base/errorstate.h"
#include "base/pointerarray.h"

namespace {

constexpr int kEditableAbovePolygons = 1000;

}  // namespace

std::uint32_t _qdGetDefaultClumpHints() { return QD_HINT_HS; }

int _qdClumpDrawingMode(const QdClump* clump)
{
    if (clump->hints & QD_HINT_EDITABLE)
        return QD_DRAWING_MODE_Z_BUFFERED;
    return (clump->hints & QD_HINT_HS) ? QD_DRAWING_MODE_HIDDEN_SURFACE : QD_DRAWING_MODE_LIST_ORDER;
}

bool _qdApplyClumpHints(QdClump* clump, std::uint32_t hints)
{
    if (hints & ~QD_HINT_BITS)
        return _qdSetError(QD_ERR_BAD_HINTS), false;
    if ((hints & QD_HINT_HS) && !(hints & QD_HINT_EDITABLE) && clump->polygons &&
        clump->polygons->count > kEditableAbovePolygons)
        hints |= QD_HINT_EDITABLE;
    clump->hints = hints;
    if (_qdClumpDrawingMode(clump) != QD_DRAWING_MODE_HIDDEN_SURFACE)
        _qdFreeClumpOrderData(clump);
    return true;
}

bool _qdMakeClumpEditable(QdClump* clump)
{
    return (clump->hints & QD_HINT_EDITABLE) || _qdApplyClumpHints(clump, clump->hints | QD_HINT_EDITABLE);
}

void _qdFreeClumpOrderData(QdClump* clump)
{
    clump->orderData[0] = clump->orderData[1] = clump->orderData[2] = nullptr;
}

bool _qdRebuildClumpOrder(QdClump*) { return true; }
