// Models and clump blocks: opening a block with its own CTM, joint and
// material scope, appending parts, merging the parts into one clump when the
// block ends, and the one-pass finish of the outermost block's hierarchy.
#include <cstring>

#include "base/errorstate.h"
#include "base/globals.h"
#include "geometry/clump.h"
#include "geometry/hints.h"
#include "materials/material.h"
#include "modelling.h"

namespace {

// Opens nested clump blocks, collects their parts and turns each block into one clump when it
// ends. openBlock links a new creation context as the innermost, pushes its material, CTM and
// joint scopes and makes part 0; further clumps are appended behind it. _qdFinishCreationContext
// goes the other way: it merges the geometry, moves the children over, unlinks and frees the
// block, and hangs the result under the enclosing block's part 0. Freeing a block pops the stacks
// to the depths it saved, so those must be recorded before the pushes. QdModelBegin and QdModelEnd
// put a wider scope of the same kind around the blocks.
constexpr int kFirstPartCapacity = 8;
constexpr int kPartVertexHint = 256;
constexpr int kPartPolygonHint = 8;

// Takes over the part: if the array cannot grow, the part is destroyed here and the caller must
// not touch it again.
bool appendPart(QdCreationContext* block, QdClump* part)
{
    const int slot = block->lastPart + 1;
    if (slot >= block->capacity) {
        // Grows by half, so 8 becomes 12, then 18, then 27. The starting capacity must be at least
        // 2, since 1 + 1 / 2 is still 1.
        const int capacity = block->capacity + block->capacity / 2;
        // Held apart from block->parts until it is known to be good, so the block's array and
        // capacity still agree after a failure.
        auto* grown = static_cast<QdClump**>(_qdReallocate(block->parts, sizeof(QdClump*) * capacity));
        if (!grown) {
            QdDestroyClump(part);
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        }
        block->parts = grown;
        block->capacity = capacity;
    }
    block->parts[slot] = part;
    block->lastPart = slot;
    return true;
}

// Saves the depths, then pushes the material (reset to the defaults in a
// fresh block), the CTM and the joint top (both identity inside the block).
bool pushBlockScopes(QdCreationContext* block, bool fresh)
{
    // Each depth is read just before its own push. If a push fails, the depths not yet reached are
    // still -1 and _qdFreeCreationContext leaves those stacks alone.
    block->savedMaterialDepth = _qdCurrentMaterialDepth();
    if (!QdPushCurrentMaterial() || (fresh && !_qdResetCurrentMaterial()))
        return false;
    block->savedCTMDepth = _qdGetCTMDepth();
    // Copied before the push: this is where the finished clump will sit in its surroundings. A
    // fresh block keeps the identity set by openBlock.
    if (!fresh)
        _qdCopyMatrix(_qdGetCTM(), &block->transform);
    QdMatrix* top = _qdPushCTM();
    if (!top)
        return false;
    // Vertices are placed relative to the block alone; the outer placement is applied once,
    // through the merged clump's modelling matrix.
    _qdIdentityMatrix(top);
    QdMatrixStack* joint = _qdJointStack();
    block->savedJointDepth = _qdGetMatrixStackDepth(joint);
    if (!fresh)
        _qdCopyMatrix(_qdGetMatrixStackTop(joint), &block->jointTransform);
    top = _qdPushMatrixStack(joint);
    if (!top)
        return false;
    _qdIdentityMatrix(top);
    return true;
}

bool createPartZero(QdCreationContext* block)
{
    QdClump* part = _qdCreateBuildClump(kPartVertexHint, kPartPolygonHint);
    if (!part)
        return false;
    ++part->busy;
    return appendPart(block, part);
}

// Reads block->outer, so it must run before the block's record is returned.
void unlinkBlock(QdParseContext* context, QdCreationContext* block)
{
    context->clumpContext = block->outer;
    if (context->outerClumpContext == block)
        context->outerClumpContext = nullptr;
}

bool openBlock(QdParseContext* context)
{
    // Fresh means outside any model or block of this context. Other blocks start from a pushed
    // current material instead of the defaults, and record the CTM and joint top.
    const bool fresh = !context->modelOpen && !context->clumpContext;
    QdCreationContext* block = _qdNewCreationContext();
    if (!block)
        return false;
    _qdIdentityMatrix(&block->transform);
    _qdIdentityMatrix(&block->jointTransform);
    // Set before the scopes are pushed, so the failure path below can free a half-opened block:
    // depths of -1 are not popped, and a lastPart of -1 makes the part loops run zero times.
    block->savedCTMDepth = block->savedJointDepth = block->savedMaterialDepth = -1;
    block->lastPart = -1;
    block->parts = static_cast<QdClump**>(_qdAllocate(sizeof(QdClump*) * kFirstPartCapacity));
    if (!block->parts) {
        // Nothing is linked or pushed yet, so returning the record is all the undoing needed.
        _qdReturnCreationContext(block);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    }
    block->capacity = kFirstPartCapacity;
    block->outer = context->clumpContext;
    context->clumpContext = block;
    if (!context->outerClumpContext)
        context->outerClumpContext = block;
    if (pushBlockScopes(block, fresh) && createPartZero(block))
        return true;
    unlinkBlock(context, block);
    _qdFreeCreationContext(block);
    return false;
}

// Parts with 10, 4 and 6 vertices give 20, the size the merged clump is created with.
int sumOverParts(const QdCreationContext* block, int (*count)(const QdClump*))
{
    int sum = 0;
    for (int k = 0; k <= block->lastPart; ++k)
        sum += count(block->parts[k]);
    return sum;
}
int vertexCount(const QdClump* c) { return QdGetClumpNumVertices(c); }
int polygonCount(const QdClump* c) { return c->parentCount; }

// The merged clump takes part 0's attributes and the block's placement.
bool takeBlockAttributes(QdClump* merged, const QdCreationContext* block)
{
    const QdClump* first = block->parts[0];
    _qdCopyMatrix(&block->transform, &merged->modelling);
    _qdCopyMatrix(&block->jointTransform, &merged->joint);
    merged->tag = first->tag;
    merged->userData = first->userData;
    return QdSetClumpHints(merged, static_cast<int>(first->hints)) &&
           QdSetClumpAxisAlignment(merged, first->axisAlignment);
}

// Children of the parts move under the merged clump, keeping their place:
// the part's LTM goes onto each child's modelling matrix.
bool adoptChildren(QdClump* merged, const QdCreationContext* block)
{
    for (int k = 0; k <= block->lastPart; ++k) {
        QdClump* part = block->parts[k];
        QdMatrix ltm;
        QdGetClumpLTM(part, &ltm);
        for (QdClump* child = part->firstChild; child;) {
            // Read first, because adding the child to the merged clump changes its sibling link.
            QdClump* next = child->nextSibling;
            _qdTransformMatrix(&child->modelling, &ltm, QD_COMBINE_POSTCONCAT);
            child->modelling.changed = 1;
            if (!QdAddChildToClump(merged, child))
                return false;
            child = next;
        }
    }
    return true;
}

// Leaves the block linked and its parts in place on failure; only the half-built merged clump is
// destroyed.
QdClump* mergeParts(const QdCreationContext* block)
{
    QdClump* merged = _qdCreateBuildClump(sumOverParts(block, vertexCount), sumOverParts(block, polygonCount));
    if (!merged)
        return nullptr;
    // finishHierarchy takes this count back once the deferred polygons have been attached.
    ++merged->busy;
    for (int k = 0; k <= block->lastPart; ++k)
        if (!_qdMergeClumpGeometry(merged, block->parts[k])) {
            QdDestroyClump(merged);
            return nullptr;
        }
    if (!takeBlockAttributes(merged, block)) {
        QdDestroyClump(merged);
        return nullptr;
    }
    return merged;
}

// Attaches the deferred polygons of the hierarchy's clumps that were built
// (a finished clump made a child in the block has its links) and builds each
// one's polygon order.
bool finishHierarchy(QdClump* c)
{
    bool ok = true;
    if (_qdClumpLinksPending(c)) {
        ok = _qdAttachDeferredPolygons(c);
        if (c->busy > 0)
            --c->busy;
        // The call stands to the left of && so that it runs even after a failed attach. The
        // recursion below does the same, so one bad clump does not keep the others from being
        // finished.
        ok = _qdPrepareClumpPolygonOrder(c) && ok;
    }
    for (QdClump* child = c->firstChild; child; child = child->nextSibling)
        ok = finishHierarchy(child) && ok;
    return ok;
}

}  // namespace

QdClump* _qdBuildPart()
{
    const QdCreationContext* block = _qdCurrentParseContext()->clumpContext;
    if (!block)
        return _qdSetError(QD_ERR_NO_CLUMP_BUILT), nullptr;
    // A block that stays linked has a part 0, since openBlock unlinks one whose part could not be
    // made.
    return block->parts[0];
}

bool _qdAppendClumpPart(QdClump* clump)
{
    QdCreationContext* block = _qdCurrentParseContext()->clumpContext;
    if (!block) {
        QdDestroyClump(clump);
        return _qdSetError(QD_ERR_NO_CLUMP_BUILT), false;
    }
    return appendPart(block, clump);
}

// Leaves the parse context's links alone: the caller must first move clumpContext off this block,
// whose record is given back here. A part that fails to go does not stop the rest from being
// destroyed.
int _qdFreeCreationContext(QdCreationContext* block)
{
    int ok = 1;
    for (int k = 0; k <= block->lastPart; ++k)
        ok &= QdDestroyClump(block->parts[k]);
    _qdFree(block->parts);
    _qdPopStacksTo(block->savedCTMDepth, block->savedJointDepth, block->savedMaterialDepth);
    _qdReturnCreationContext(block);
    return ok;
}

QdClump* _qdFinishCreationContext()
{
    QdParseContext* context = _qdCurrentParseContext();
    QdCreationContext* block = context->clumpContext;
    if (!block)
        return _qdSetError(QD_ERR_NOTHING_OPEN), nullptr;
    QdClump* merged = mergeParts(block);
    // The block is still the innermost open one after a failed merge, and unwinding the context
    // will free it.
    if (!merged)
        return nullptr;
    // Children must leave before the parts are destroyed with the block. If adoption stops half
    // way, the block is still closed and the merged clump is then destroyed.
    const bool adopted = adoptChildren(merged, block);
    unlinkBlock(context, block);
    if (!_qdFreeCreationContext(block) || !adopted) {
        QdDestroyClump(merged);
        return nullptr;
    }
    // After unlinkBlock this is the enclosing block. The clump returned from here is already a
    // child of its part 0.
    if (context->clumpContext) {
        if (!QdAddChildToClump(context->clumpContext->parts[0], merged)) {
            QdDestroyClump(merged);
            return nullptr;
        }
        return merged;
    }
    if (context->protoOpen) {
        QdDestroyClump(merged);
        return _qdSetError(QD_ERR_LEFT_OPEN), nullptr;
    }
    return merged;
}

QdClump* _qdEndClumpBlock()
{
    QdClump* clump = _qdFinishCreationContext();
    if (!clump)
        return nullptr;
    // A shape file read from inside a script is finished with the outermost clump.
    if (_qdCountParseContexts() > 2 || _qdCurrentParseContext()->clumpContext)
        return clump;
    // The base context is counted in the test above: base plus one read makes 2 and is finished
    // here, while a read nested in that one makes 3 and returns its clump with polygons still
    // deferred.
    _qdSettleClumpBuildingFlag();
    const bool ok = finishHierarchy(clump);
    if (!ok) {
        QdDestroyClump(clump);
        return nullptr;
    }
    return clump;
}

bool _qdResetCurrentMaterial()
{
    // Materials are shared, so the current one is made unique before it is overwritten; polygons
    // holding the earlier material keep their look.
    QdMaterial* current = _qdMakeCurrentMaterialUnique();
    if (!current)
        return false;
    QdMaterial* defaults = QdCreateMaterial();
    if (!defaults)
        return false;
    const intptr_t data = current->userData;
    QdCopyMaterial(defaults, current);
    current->userData = data;
    QdDestroyMaterial(defaults);
    return true;
}

extern "C" {

int QDAPI QdModelBegin()
{
    QdParseContext* context = _qdCurrentParseContext();
    if (context->modelOpen || context->clumpContext)
        return _qdSetError(QD_ERR_MODEL_OPEN), 0;
    QdMatrixStack* joint = _qdJointStack();
    context->savedCTMDepth = _qdGetCTMDepth();
    context->savedJointDepth = _qdGetMatrixStackDepth(joint);
    context->savedMaterialDepth = _qdCurrentMaterialDepth();
    QdMatrix* ctm = _qdPushCTM();
    // Skipped when the CTM push failed, so the one test of jointTop covers both stacks.
    QdMatrix* jointTop = ctm ? _qdPushMatrixStack(joint) : nullptr;
    if (!jointTop || !QdPushCurrentMaterial() || !_qdResetCurrentMaterial()) {
        // Popping to the saved depths undoes however many of the pushes succeeded.
        _qdPopStacksTo(context->savedCTMDepth, context->savedJointDepth, context->savedMaterialDepth);
        context->savedCTMDepth = context->savedJointDepth = context->savedMaterialDepth = -1;
        return 0;
    }
    _qdIdentityMatrix(ctm);
    _qdIdentityMatrix(jointTop);
    _qdCaptureSettings(context->settings, true);
    // Marked open last: closeModel pops the model's depths only when this is set.
    context->modelOpen = 1;
    return 1;
}

int QDAPI QdModelEnd()
{
    QdParseContext* context = _qdCurrentParseContext();
    if (!context->modelOpen)
        return _qdSetError(QD_ERR_NOTHING_OPEN), 0;
    if (context->clumpContext || context->protoOpen) {
        // Unwound while still marked open, so the model's pushes go too.
        _qdUnwindParseContext(context);
        return _qdSetError(QD_ERR_LEFT_OPEN), 0;
    }
    context->modelOpen = 0;
    _qdPopStacksTo(context->savedCTMDepth, context->savedJointDepth, context->savedMaterialDepth);
    context->savedCTMDepth = context->savedJointDepth = context->savedMaterialDepth = -1;
    _qdRestoreSettings(context->settings, true);
    _qdDestroyPrototypes(context);
    _qdSettleClumpBuildingFlag();
    return 1;
}

int QDAPI QdClumpBegin()
{
    // Raised before any clump of the block is created. If opening fails, the flag is cleared only
    // when no other block is open.
    _qdGlobals.buildingClump = 1;
    if (openBlock(_qdCurrentParseContext()))
        return 1;
    _qdSettleClumpBuildingFlag();
    return 0;
}

QdClump* QDAPI QdClumpEnd(QdClump** out)
{
    QdClump* clump = _qdEndClumpBlock();
    if (out)
        *out = clump;
    return clump;
}

}  // extern "C"
