// One library-wide path buffer; prepending and appending join with one ';'.
// Searching walks its entries in order and leaves the name it found in one
// library-wide buffer.
#include "shapepath.h"

#include <cstring>

#include "errorstate.h"
#include "globals.h"
#include "paths.h"

namespace {

// The path is kept as one terminated string that QdSetShapePath edits in place and
// _qdFindShapeFile splits at each ';' as it searches. Lengths are checked before the path is
// written, so a refused change leaves the old path standing. The allocation entry points at the
// end forward to the library's own allocator.
char shapePath[kQdShapePathBytes] = "";
char foundName[kQdFoundNameBytes] = "";

}  // namespace

const char* _qdFindShapeFile(const char* name)
{
    if (!name)
        return nullptr;
    // An absolute name bypasses the path, and the caller's own pointer comes back rather than the
    // shared buffer.
    if (_qdIsAbsoluteName(name))
        return _qdFileReadable(name) ? name : nullptr;
    char directory[kQdFoundNameBytes];
    for (const char* entry = shapePath; *entry && *entry != ';';) {
        const char* end = std::strchr(entry, ';');
        const std::size_t length = end ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        // An entry that cannot fit the buffers with the name is skipped.
        if (length < sizeof directory) {
            std::memcpy(directory, entry, length);
            directory[length] = '\0';
            char joined[kQdFoundNameBytes];
            // The candidate is built in a local buffer, so foundName keeps its earlier result
            // until a readable file turns up.
            if (_qdJoinPath(joined, sizeof joined, directory, name) && _qdFileReadable(joined)) {
                std::memcpy(foundName, joined, std::strlen(joined) + 1);
                return foundName;
            }
        }
        if (!end)
            break;
        entry = end + 1;
    }
    return nullptr;
}

void _qdClearShapePath() { shapePath[0] = '\0'; }

extern "C" {

int QDAPI QdSetShapePath(const char* path, int mode)
{
    if (!path)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), 0;
    if (mode != QD_SHAPEPATH_REPLACE && mode != QD_SHAPEPATH_PREPEND && mode != QD_SHAPEPATH_APPEND)
        return _qdSetError(QD_ERR_BAD_MODE), 0;
    const size_t length = std::strlen(path);
    const size_t current = std::strlen(shapePath);
    // With nothing stored yet, prepending and appending act like replacing, which avoids a stray
    // ';'.
    if (mode == QD_SHAPEPATH_REPLACE || current == 0) {
        if (length > kQdShapePathBytes - 2)
            return _qdSetError(QD_ERR_PATH_TOO_LONG), 0;
        std::memcpy(shapePath, path, length + 1);
        return 1;
    }
    // The sum may reach 8190: with the ';' and the terminator that fills the 8192 bytes exactly.
    if (current + length >= kQdShapePathBytes - 1)
        return _qdSetError(QD_ERR_PATH_TOO_LONG), 0;
    if (mode == QD_SHAPEPATH_APPEND) {
        shapePath[current] = ';';
        std::memcpy(shapePath + current + 1, path, length + 1);
        return 1;
    }
    // The new text is written over the start of the old, so the old is set aside first: "b" with
    // "a" prepended becomes "a;b". If the copy cannot be allocated, the path is unchanged.
    auto* old = static_cast<char*>(_qdAllocate(current + 1));
    if (!old)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY, current + 1), 0;
    std::memcpy(old, shapePath, current + 1);
    std::memcpy(shapePath, path, length);
    shapePath[length] = ';';
    // The extra byte carries the old terminator along.
    std::memcpy(shapePath + length + 1, old, current + 1);
    _qdFree(old);
    return 1;
}

char* QDAPI QdGetShapePath(char* buffer)
{
    if (!buffer)
        return _qdSetError(QD_ERR_BAD_ARGUMENT), nullptr;
    // No size is passed in, so the caller's buffer should hold kQdShapePathBytes.
    std::memcpy(buffer, shapePath, std::strlen(shapePath) + 1);
    return buffer;
}

void* QDAPI QdMalloc(size_t size) { return _qdAllocate(size); }
void* QDAPI QdCalloc(size_t a, size_t b) { return _qdAllocateCleared(a, b); }
void* QDAPI QdRealloc(void* block, size_t size) { return _qdReallocate(block, size); }
void QDAPI QdFree(void* block) { _qdFree(block); }

}  // extern "C"
