// Parse contexts: the stack of shape-reading levels, the settings each level
// scopes, unwinding after a failed or finished read, and the builder
// module's free lists and joint stack.
#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "materials/material.h"
#include "modelling.h"

#if defined(_WIN32) && !defined(_WIN64)
// Keeps the parse contexts in a doubly linked list whose last entry is the current one; the first
// is the base context, which _qdPopParseContext refuses to remove. closeModel tears down what a
// context built, and both unwinding and _qdCloseEveryModel go through it. Each scoped setting has
// two saved values, from the context's creation and from the model's start, and each is restored
// when its own scope ends. The free lists and the joint stack are module state, so initialisation
// must come before other use, and release unwinds the contexts before destroying them.
static_assert(sizeof(QdParseContext) == 100);
static_assert(sizeof(QdCreationContext) == 168);
static_assert(sizeof(QdPrototype) == 12);
#endif

namespace {

QdFreeList* creationContextList = nullptr;
QdFreeList* parseContextList = nullptr;
QdFreeList* prototypeList = nullptr;
QdMatrixStack* jointStack = nullptr;
QdParseContext* firstContext = nullptr;
QdParseContext* lastContext = nullptr;

constexpr int kJointStackCapacity = 8;
// Shape reads nest through includes; a script that includes itself stops here.
constexpr int kMaxParseContexts = 64;

// The scoped settings, in their saved order.
struct ScopedSetting {
    int(QDAPI* get)();
    int(QDAPI* set)(int);
};
// Entry i belongs to slot i of a context's settings. The capture and restore loops call all
// kQdSavedSettings entries, so a missing one would be a call through a null pointer.
constexpr ScopedSetting kScopedSettings[kQdSavedSettings] = {
    {QdGetDebugScriptState, QdSetDebugScriptState},
    {QdGetTextureDithering, QdSetTextureDithering},
    {QdGetTextureGammaCorrection, QdSetTextureGammaCorrection},
    {QdGetTextureMipmapState, QdSetTextureMipmapState},
    {QdGetTextureColorMatching, QdSetTextureColorMatching},
    {QdGetTextureOwnPalette, QdSetTextureOwnPalette},
};

// Records are reused, so old contents are wiped here; T must be plain data for memset to be valid.
template <typename T>
T* takeCleared(QdFreeList* list)
{
    auto* record = _qdAllocFrom<T>(list);
    if (!record)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memset(record, 0, sizeof *record);
    return record;
}

QdParseContext* newParseContext()
{
    auto* c = takeCleared<QdParseContext>(parseContextList);
    if (!c)
        return nullptr;
    // 0 is a depth _qdPopStacksTo would really pop to, so a cleared record needs -1 to mean not
    // saved.
    c->savedCTMDepth = c->savedJointDepth = c->savedMaterialDepth = -1;
    c->lineNumber = -1;
    _qdCaptureSettings(c->settings, false);
    return c;
}

void append(QdParseContext* c)
{
    c->previous = lastContext;
    c->next = nullptr;
    if (lastContext)
        lastContext->next = c;
    else
        firstContext = c;
    lastContext = c;
}

// Each conditional picks the neighbour's link, or the list's end when there is no neighbour;
// removing the sole context leaves both ends null. The context's own links are cleared last
// because both updates read them.
void unlink(QdParseContext* c)
{
    (c->previous ? c->previous->next : firstContext) = c->next;
    (c->next ? c->next->previous : lastContext) = c->previous;
    c->previous = c->next = nullptr;
}

// Frees every open block, innermost first: each pops the stacks to its own
// saved depths, so they end at the outermost block's.
int freeOpenBlocks(QdParseContext* c)
{
    int ok = 1;
    while (QdCreationContext* block = c->clumpContext) {
        // Moved on before the block is freed, since its record goes back to the free list.
        c->clumpContext = block->outer;
        ok &= _qdFreeCreationContext(block);
    }
    c->outerClumpContext = nullptr;
    return ok;
}

// Everything a context built and scoped, its settings aside: the blocks, the
// prototypes, the finished clump and the model's stack pushes.
int closeModel(QdParseContext* c)
{
    // Blocks go before the model because their pushes lie above its own. With a model begun at CTM
    // depth 1 and a block at depth 2, the stack stands at 3; freeing the block pops it to 2 and
    // the model then to 1.
    int ok = freeOpenBlocks(c);
    _qdDestroyPrototypes(c);
    if (c->modelOpen)
        _qdPopStacksTo(c->savedCTMDepth, c->savedJointDepth, c->savedMaterialDepth);
    c->savedCTMDepth = c->savedJointDepth = c->savedMaterialDepth = -1;
    if (c->finishedClump)
        ok &= QdDestroyClump(c->finishedClump);
    c->finishedClump = nullptr;
    c->modelOpen = c->protoOpen = 0;
    return ok;
}

}  // namespace

void _qdCaptureSettings(QdSavedSetting* settings, bool atModelBegin)
{
    for (int i = 0; i < kQdSavedSettings; ++i)
        (atModelBegin ? settings[i].atModelBegin : settings[i].atCreation) = kScopedSettings[i].get();
}

void _qdRestoreSettings(QdSavedSetting* settings, bool atModelBegin)
{
    for (int i = 0; i < kQdSavedSettings; ++i) {
        std::int32_t& saved = atModelBegin ? settings[i].atModelBegin : settings[i].atCreation;
        // 0 stands for not saved, so such a setting is left as it is. Clearing the slot afterwards
        // makes a second restore do nothing.
        if (saved != 0)
            kScopedSettings[i].set(saved);
        saved = 0;
    }
}

QdParseContext* _qdCurrentParseContext() { return lastContext; }

int _qdCountParseContexts()
{
    int n = 0;
    for (const QdParseContext* c = firstContext; c; c = c->next)
        ++n;
    return n;
}

QdParseContext* _qdPushParseContext()
{
    // The base context is counted, so at most 63 reads can be nested above it.
    if (_qdCountParseContexts() >= kMaxParseContexts)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    QdParseContext* c = newParseContext();
    if (!c)
        return nullptr;
    c->lineNumber = 0;
    append(c);
    return c;
}

int _qdPopParseContext()
{
    QdParseContext* c = lastContext;
    if (!c || c == firstContext)
        return _qdSetError(QD_ERR_BAD_STATE), 0;
    // Unlinking makes the previous context current again before the unwind; the record itself
    // stays valid until it is returned below.
    unlink(c);
    const int ok = _qdUnwindParseContext(c);
    _qdReturnToFreeList(parseContextList, c);
    return ok;
}

int _qdCloseEveryModel()
{
    int ok = 1;
    // Innermost first, because the contexts share the stacks and later ones pushed on top of
    // earlier ones.
    for (QdParseContext* c = lastContext; c; c = c->previous) {
        ok &= closeModel(c);
        // Only the model's values go back; those captured at creation stay saved, as the contexts
        // live on.
        _qdRestoreSettings(c->settings, true);
    }
    _qdSettleClumpBuildingFlag();
    return ok;
}

bool _qdAnyClumpBlockOpen()
{
    for (const QdParseContext* c = firstContext; c; c = c->next)
        if (c->clumpContext)
            return true;
    return false;
}

void _qdSettleClumpBuildingFlag()
{
    // The flag is shared by all contexts: ending a block in a nested read leaves it set while an
    // outer script still has one open.
    if (!_qdAnyClumpBlockOpen())
        _qdGlobals.buildingClump = 0;
}

int _qdUnwindParseContext(QdParseContext* c)
{
    const int ok = closeModel(c);
    c->lineNumber = -1;
    // These values were captured before any model in the context began, so the model-begin ones
    // are simply dropped by the loop below.
    _qdRestoreSettings(c->settings, false);
    for (QdSavedSetting& s : c->settings)
        s = {};
    _qdSettleClumpBuildingFlag();
    return ok;
}

// Only ever pops: a stack already at or below its saved depth is left alone.
void _qdPopStacksTo(int ctmDepth, int jointDepth, int materialDepth)
{
    if (ctmDepth >= 0)
        while (_qdGetCTMDepth() > ctmDepth)
            _qdPopCTM();
    if (jointDepth >= 0)
        while (_qdGetMatrixStackDepth(jointStack) > jointDepth)
            _qdPopMatrixStack(jointStack);
    if (materialDepth >= 0)
        while (_qdCurrentMaterialDepth() > materialDepth)
            QdPopCurrentMaterial();
}

QdCreationContext* _qdNewCreationContext() { return takeCleared<QdCreationContext>(creationContextList); }
void _qdReturnCreationContext(QdCreationContext* c) { _qdReturnToFreeList(creationContextList, c); }
QdPrototype* _qdNewPrototype() { return takeCleared<QdPrototype>(prototypeList); }
void _qdReturnPrototype(QdPrototype* p) { _qdReturnToFreeList(prototypeList, p); }

QdMatrixStack* _qdJointStack() { return jointStack; }

bool _qdInitializeBuilderModule()
{
    firstContext = lastContext = nullptr;
    _qdGlobals.buildingClump = 0;
    jointStack = _qdCreateMatrixStack(kJointStackCapacity);
    creationContextList = _qdCreateFreeListOf<QdCreationContext>("creationcontextlist");
    parseContextList = _qdCreateFreeListOf<QdParseContext>("parsecontextlist");
    prototypeList = _qdCreateFreeListOf<QdPrototype>("prototypenodelist");
    // The base context comes from parseContextList, so it is made only once the stack and all
    // three lists exist. Any failure ends in the release below.
    QdParseContext* base = jointStack && creationContextList && parseContextList && prototypeList
                               ? newParseContext()
                               : nullptr;
    if (!base) {
        _qdReleaseBuilderModule();
        return false;
    }
    append(base);
    return true;
}

void _qdReleaseBuilderModule()
{
    // Settings go back innermost first, as the models and reads that scoped
    // them would leave them. What the base context captured at start-up is
    // not scoped by it: the read settings keep their values across a release.
    for (QdParseContext* c = lastContext; c; c = c->previous) {
        _qdRestoreSettings(c->settings, true);
        if (c != firstContext)
            _qdRestoreSettings(c->settings, false);
        // Cleared so that the unwinding below finds nothing to restore, which is what keeps the
        // base context's start-up values from being applied.
        for (QdSavedSetting& s : c->settings)
            s = {};
    }
    while (QdParseContext* c = firstContext) {
        // A failed unwind ends the loop; the list's ends are reset below either way.
        if (!_qdUnwindParseContext(c))
            break;
        unlink(c);
        _qdReturnToFreeList(parseContextList, c);
    }
    firstContext = lastContext = nullptr;
    _qdGlobals.buildingClump = 0;
    // Unwinding returned blocks and prototypes to these lists and popped the joint stack, so they
    // are destroyed only after it.
    _qdDestroyFreeList(creationContextList);
    _qdDestroyFreeList(parseContextList);
    _qdDestroyFreeList(prototypeList);
    creationContextList = parseContextList = nullptr;
    prototypeList = nullptr;
    if (jointStack)
        _qdDestroyMatrixStack(jointStack);
    jointStack = nullptr;
}
