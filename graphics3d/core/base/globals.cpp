// QdGlobals: the record handed to display devices, with the debug settings
// that live in it. Its i686 layout is part of the device interface.
#include "globals.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "errorstate.h"
#include "qdlib.h"

#if defined(_WIN32) && !defined(_WIN64)
// These offsets hold only where pointers are four bytes wide, so other targets skip the checks.
// Adding or resizing a field on i686 stops the build here instead of shifting what a device reads.
// For example, device starts at 20 and takes 692 bytes, which puts buildingClump at 712.
static_assert(sizeof(QdDevice) == 692);
static_assert(offsetof(QdGlobals, cameras) == 12);
static_assert(offsetof(QdGlobals, currentCamera) == 16);
static_assert(offsetof(QdGlobals, device) == 20);
static_assert(offsetof(QdGlobals, buildingClump) == 712);
static_assert(offsetof(QdGlobals, debugAssertion) == 716);
static_assert(offsetof(QdGlobals, debugTraceDepth) == 732);
static_assert(offsetof(QdGlobals, bestPickDepth) == 740);
static_assert(offsetof(QdGlobals, debugSeverity) == 744);
static_assert(offsetof(QdGlobals, lightingWord) == 748);
static_assert(offsetof(QdGlobals, outcode) == 752);
static_assert(offsetof(QdGlobals, clipFunction) == 756);
static_assert(offsetof(QdGlobals, reserved760) == 760);
static_assert(offsetof(QdGlobals, reserved800) == 800);
static_assert(offsetof(QdGlobals, reserved816) == 816);
static_assert(offsetof(QdGlobals, clumpsStarted) == 818);
static_assert(offsetof(QdGlobals, drawClump) == 828);
static_assert(offsetof(QdGlobals, drawMatrix) == 832);
static_assert(offsetof(QdGlobals, drawRect) == 836);
static_assert(offsetof(QdGlobals, immediateZ) == 840);
static_assert(offsetof(QdGlobals, allocate) == 844);
static_assert(offsetof(QdGlobals, free) == 856);
// The four memory functions end the record: four-byte pointers from 844 on, with free at 856, give
// 860.
static_assert(sizeof(QdGlobals) == 860);
#endif

namespace {

void* defaultAllocate(size_t size) { return std::malloc(size); }
// The element size comes first here but second in calloc, hence the swap. Replacements must return
// zeroed memory too, since QdHashTable takes zero bytes for empty slots.
void* defaultAllocateCleared(size_t size, size_t count) { return std::calloc(count, size); }
void* defaultReallocate(void* block, size_t size) { return std::realloc(block, size); }
void defaultFree(void* block) { std::free(block); }

// The debug words and the lighting word start at 1; QdInitialize leaves them.
constexpr QdGlobals initialGlobals()
{
    QdGlobals g{};
    g.debugAssertion = g.debugMessage = g.debugScript = g.debugTrace = 1;
    g.debugSeverity = 1;
    g.lightingWord = 1;
    // Set from the start, so _qdAllocate and its companions never call through a null pointer
    // before another set is installed.
    g.allocate = defaultAllocate;
    g.allocateCleared = defaultAllocateCleared;
    g.reallocate = defaultReallocate;
    g.free = defaultFree;
    return g;
}

}  // namespace

// The initialiser is a constexpr call, so the record is filled before dynamic initialisers run,
// and those may already allocate.
QdGlobals _qdGlobals = initialGlobals();

namespace {

bool initialised = false;

}  // namespace

bool _qdIsInitialised() { return initialised; }
void _qdSetInitialised(bool value) { initialised = value; }

// All four are replaced together, because a block has to be freed or resized by the set that
// allocated it. The debug settings stay as they are.
void _qdInstallDefaultMemoryFunctions()
{
    _qdGlobals.allocate = defaultAllocate;
    _qdGlobals.allocateCleared = defaultAllocateCleared;
    _qdGlobals.reallocate = defaultReallocate;
    _qdGlobals.free = defaultFree;
}

extern "C" {

// Like the setters below, this returns the value just stored, not the previous one. To restore a
// setting later, read it with the getter first.
int QDAPI QdSetDebugAssertionState(int state) { return _qdGlobals.debugAssertion = state; }
int QDAPI QdGetDebugAssertionState() { return _qdGlobals.debugAssertion; }
int QDAPI QdSetDebugMessageState(int state) { return _qdGlobals.debugMessage = state; }
int QDAPI QdGetDebugMessageState() { return _qdGlobals.debugMessage; }
int QDAPI QdSetDebugScriptState(int state) { return _qdGlobals.debugScript = state; }
int QDAPI QdGetDebugScriptState() { return _qdGlobals.debugScript; }
int QDAPI QdSetDebugTraceState(int state) { return _qdGlobals.debugTrace = state; }
int QDAPI QdGetDebugTraceState() { return _qdGlobals.debugTrace; }
int QDAPI QdSetDebugSeverity(int severity) { return _qdGlobals.debugSeverity = severity; }
int QDAPI QdGetDebugSeverity() { return _qdGlobals.debugSeverity; }
int QDAPI _qdSetDebugTraceDepth(int depth) { return _qdGlobals.debugTraceDepth = depth; }
int QDAPI _qdGetDebugTraceDepth() { return _qdGlobals.debugTraceDepth; }

// Switches the four kinds of output together; severity and trace depth keep their values.
void QDAPI QdSetDebugOutputState(int state)
{
    _qdGlobals.debugAssertion = _qdGlobals.debugMessage = state;
    _qdGlobals.debugScript = _qdGlobals.debugTrace = state;
}

// No debug output is ever produced; the stream calls only succeed.
int QDAPI QdOpenDebugStream(const char*) { return 1; }
int QDAPI QdSetDebugStream(void*) { return 1; }
void QDAPI QdCloseDebugStream() {}

}  // extern "C"

// The caller owns the copy and releases it with _qdFree, as it comes from the installed allocator.
char* _qdCopyString(const char* text)
{
    if (!text)
        return nullptr;
    // The terminating zero is counted, so "abc" takes 4 bytes and an empty text still gets a block
    // of 1.
    const std::size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(_qdAllocate(bytes));
    if (!copy)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    std::memcpy(copy, text, bytes);
    return copy;
}
