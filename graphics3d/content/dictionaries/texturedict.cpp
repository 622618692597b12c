// The dictionary stack: entry 0 is the base dictionary, the last the top.
// Lookups compare base names ASCII case-blind; enumerations walk a snapshot.
#include "texturedict.h"

#include <cstring>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/paths.h"
#include "qdlib.h"
#include "textures/textures.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(QdTextureDict) == 12);
static_assert(sizeof(QdTextureDictEntry) == 8);
#endif

namespace {

constexpr int kFirstEntries = 8;
constexpr int kFirstStackSlots = 4;

QdFreeList* dictList = nullptr;

struct DictStack {
    QdTextureDict** slots = nullptr;
    int capacity = 0;
    int count = 0;
};
DictStack stack;

// Kept across release and re-initialisation within the process.
int searchMode = QD_DICT_SEARCH_ALL;

bool deviceDictionaryPushed = false;

int grown(int capacity) { return capacity + capacity / 2; }

QdTextureDict* top() { return stack.slots[stack.count - 1]; }

// The lowest stack index the search mode looks at.
int lowestSearched() { return searchMode == QD_DICT_SEARCH_TOP && stack.count > 0 ? stack.count - 1 : 0; }

int indexOf(const QdTextureDict* d, const QdTexture* t)
{
    for (int i = 0; i < d->count; ++i)
        if (d->entries[i].texture == t)
            return i;
    return -1;
}

int indexOfName(const QdTextureDict* d, const char* name)
{
    for (int i = 0; i < d->count; ++i)
        if (d->entries[i].name && _qdNamesEqual(d->entries[i].name, name))
            return i;
    return -1;
}

QdTextureDict* createDict()
{
    auto* d = _qdAllocFrom<QdTextureDict>(dictList);
    if (!d)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    d->entries = static_cast<QdTextureDictEntry*>(_qdAllocate(sizeof(QdTextureDictEntry) * kFirstEntries));
    if (!d->entries) {
        _qdReturnToFreeList(dictList, d);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    }
    d->capacity = kFirstEntries;
    d->count = 0;
    return d;
}

// Destroys every texture of the dictionary and the dictionary; false when an
// entry had no texture or a texture did not go cleanly.
bool destroyDict(QdTextureDict* d)
{
    bool clean = true;
    for (int i = 0; i < d->count; ++i) {
        QdTextureDictEntry& e = d->entries[i];
        _qdFree(e.name);
        e.name = nullptr;
        if (!e.texture) {
            _qdSetError(QD_ERR_BAD_ARGUMENT);
            clean = false;
            continue;
        }
        e.texture->dictionary = nullptr;
        if (!QdDestroyTexture(e.texture))
            clean = false;
    }
    _qdFree(d->entries);
    _qdReturnToFreeList(dictList, d);
    return clean;
}

bool push(QdTextureDict* d)
{
    if (stack.count == stack.capacity) {
        const int capacity = grown(stack.capacity);
        auto* slots = static_cast<QdTextureDict**>(_qdReallocate(stack.slots, sizeof(QdTextureDict*) * capacity));
        if (!slots)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        stack.slots = slots;
        stack.capacity = capacity;
    }
    stack.slots[stack.count++] = d;
    return true;
}

// Is the texture still entered in one of the searched dictionaries? A
// texture names the dictionary that holds it, so no entries are searched.
bool stillNamed(const QdTexture* t)
{
    for (int s = stack.count - 1; t->dictionary && s >= lowestSearched(); --s)
        if (stack.slots[s] == t->dictionary)
            return true;
    return false;
}

// An entry named by the whole name comes first: a name given to
// QdAddTextureToDict may hold a path or an extension, and the name
// QdGetTextureName gives finds the texture again.
QdTexture* findByBaseName(const char* name, int lowest)
{
    char base[kQdTextureNameBytes];
    _qdGetBaseName(name, base, sizeof base);
    for (int s = stack.count - 1; s >= lowest; --s) {
        const QdTextureDict* d = stack.slots[s];
        int i = indexOfName(d, name);
        if (i < 0)
            i = indexOfName(d, base);
        if (i >= 0)
            return d->entries[i].texture;
    }
    return nullptr;
}

// The (name, texture) pairs of the searched dictionaries, top first; an
// empty snapshot has no entries.
struct Snapshot {
    QdTextureDictEntry* entries = nullptr;
    int count = 0;
    ~Snapshot() { _qdFree(entries); }
};

bool takeSnapshot(Snapshot& snap)
{
    int count = 0;
    for (int s = stack.count - 1; s >= lowestSearched(); --s)
        count += stack.slots[s]->count;
    if (count == 0)
        return true;
    snap.entries = static_cast<QdTextureDictEntry*>(_qdAllocate(sizeof(QdTextureDictEntry) * count));
    if (!snap.entries)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    for (int s = stack.count - 1; s >= lowestSearched(); --s)
        for (int i = 0; i < stack.slots[s]->count; ++i)
            snap.entries[snap.count++] = stack.slots[s]->entries[i];
    return true;
}

template <typename Call>
int forAllNamed(const void* callback, Call&& call)
{
    if (!_qdCheckArgument(callback))
        return 0;
    Snapshot snap;
    if (!takeSnapshot(snap))
        return 0;
    if (snap.count == 0)
        return 1;
    const int saved = QdGetError();
    for (int i = 0; i < snap.count; ++i) {
        QdTexture* t = snap.entries[i].texture;
        // An earlier call may have destroyed it.
        if (!t || !stillNamed(t))
            continue;
        call(t);
        if (_qdPeekError() != 0)
            return 0;
    }
    _qdRestoreError(saved);
    return 1;
}

}  // namespace

int _qdAppendToTextureDict(QdTextureDict* d, const char* name, QdTexture* t)
{
    if (t->dictionary)
        return _qdSetError(QD_ERR_NAME_IN_USE), -1;
    char* copy = _qdCopyString(name);
    if (name && !copy)
        return -1;
    if (d->count == d->capacity) {
        const int capacity = grown(d->capacity);
        auto* entries =
            static_cast<QdTextureDictEntry*>(_qdReallocate(d->entries, sizeof(QdTextureDictEntry) * capacity));
        if (!entries) {
            _qdFree(copy);
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), -1;
        }
        d->entries = entries;
        d->capacity = capacity;
    }
    d->entries[d->count] = {copy, t};
    t->dictionary = d;
    return d->count++;
}

QdTexture* _qdRemoveTextureDictEntry(QdTextureDict* d, int index)
{
    if (index < 0 || index >= d->count)
        return nullptr;
    QdTextureDictEntry removed = d->entries[index];
    _qdFree(removed.name);
    if (removed.texture)
        removed.texture->dictionary = nullptr;
    std::memmove(d->entries + index, d->entries + index + 1, sizeof(QdTextureDictEntry) * (d->count - index - 1));
    --d->count;
    return removed.texture;
}

bool _qdRemoveTextureFromItsDict(QdTexture* t)
{
    QdTextureDict* d = t->dictionary;
    const int i = d ? indexOf(d, t) : -1;
    t->dictionary = nullptr;
    if (i < 0)
        return false;
    _qdRemoveTextureDictEntry(d, i);
    return true;
}

QdTexture* _qdFindTopDictTexture(const char* name)
{
    return name && stack.count ? findByBaseName(name, stack.count - 1) : nullptr;
}

const char* _qdGetTextureDictName(const QdTexture* t)
{
    if (!t || !t->dictionary)
        return nullptr;
    const int i = indexOf(t->dictionary, t);
    if (i < 0)
        return _qdSetError(QD_ERR_NOT_IN_DICTIONARY), nullptr;
    return t->dictionary->entries[i].name;
}

void _qdPushDeviceDictionary()
{
    if (!deviceDictionaryPushed)
        deviceDictionaryPushed = QdTextureDictBegin() != 0;
}

void _qdPopDeviceDictionary()
{
    if (deviceDictionaryPushed)
        QdTextureDictEnd();
    deviceDictionaryPushed = false;
}

bool _qdInitializeTextureModule()
{
    deviceDictionaryPushed = false;
    dictList = _qdCreateFreeListOf<QdTextureDict>("texturedictlist");
    if (!dictList)
        return false;
    if (!_qdInitTextureRecords()) {
        _qdDestroyFreeList(dictList);
        dictList = nullptr;
        return false;
    }
    stack.slots = static_cast<QdTextureDict**>(_qdAllocate(sizeof(QdTextureDict*) * kFirstStackSlots));
    QdTextureDict* base = stack.slots ? createDict() : nullptr;
    if (!base) {
        _qdFree(stack.slots);
        stack = DictStack{};
        _qdReleaseTextureRecords();
        _qdDestroyFreeList(dictList);
        dictList = nullptr;
        return false;
    }
    stack.capacity = kFirstStackSlots;
    stack.slots[0] = base;
    stack.count = 1;
    return true;
}

void _qdReleaseTextureModule()
{
    for (int s = 0; s < stack.count; ++s)
        destroyDict(stack.slots[s]);
    _qdFree(stack.slots);
    stack = DictStack{};
    deviceDictionaryPushed = false;
    _qdReleaseTextureRecords();
    _qdDestroyFreeList(dictList);
    dictList = nullptr;
}

extern "C" {

int QDAPI QdTextureDictBegin()
{
    if (!stack.slots)
        return _qdSetError(QD_ERR_NOT_INITIALISED), 0;
    QdTextureDict* d = createDict();
    if (!d)
        return 0;
    if (!push(d)) {
        destroyDict(d);
        return 0;
    }
    return 1;
}

int QDAPI QdTextureDictEnd()
{
    if (stack.count < 2)
        return _qdSetError(QD_ERR_BASE_DICTIONARY), 0;
    QdTextureDict* d = stack.slots[--stack.count];
    return destroyDict(d) ? 1 : 0;
}

QdTexture* QDAPI QdAddTextureToDict(const char* name, QdTexture* t)
{
    if (!_qdCheckArgument(t))
        return nullptr;
    if (!stack.count)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    if (!t->dictionary) {
        if (name && indexOfName(top(), name) >= 0)
            return _qdSetError(QD_ERR_NAME_IN_USE), nullptr;
        return _qdAppendToTextureDict(top(), name, t) >= 0 ? t : nullptr;
    }
    const int i = indexOf(t->dictionary, t);
    if (i < 0)
        return _qdSetError(QD_ERR_NOT_IN_DICTIONARY), nullptr;
    QdTextureDictEntry& e = t->dictionary->entries[i];
    if (!e.name)
        return _qdSetError(QD_ERR_NAME_IN_USE), nullptr;
    if (!_qdCheckArgument(name))
        return nullptr;
    char* copy = _qdCopyString(name);
    if (!copy)
        return nullptr;
    _qdFree(e.name);
    e.name = copy;
    return t;
}

QdTexture* QDAPI QdFindNamedTexture(const char* name)
{
    if (!_qdCheckArgument(name))
        return nullptr;
    return findByBaseName(name, lowestSearched());
}

QdTexture* QDAPI QdGetNamedTexture(const char* name)
{
    if (!_qdCheckArgument(name))
        return nullptr;
    if (QdTexture* found = QdFindNamedTexture(name))
        return found;
    return QdReadNamedTexture(name);
}

QdTexture* QDAPI QdReadNamedTexture(const char* name)
{
    if (!stack.count)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    QdTexture* t = QdReadTexture(name);
    if (!t)
        return nullptr;
    char base[kQdTextureNameBytes];
    _qdGetBaseName(name, base, sizeof base);
    QdTextureDict* d = top();
    const int i = indexOfName(d, base);
    if (i < 0) {
        if (_qdAppendToTextureDict(d, base, t) < 0) {
            QdDestroyTexture(t);
            return nullptr;
        }
        return t;
    }
    // The entry keeps its name and takes the new texture, whatever becomes
    // of the old one: an entry is never left without a texture.
    QdTexture* old = d->entries[i].texture;
    d->entries[i].texture = t;
    t->dictionary = d;
    if (old) {
        old->dictionary = nullptr;
        QdDestroyTexture(old);
    }
    return t;
}

char* QDAPI QdGetTextureName(const QdTexture* t, char* buffer, int size)
{
    if (!_qdCheckArgument(t) || !_qdCheckArgument(buffer))
        return nullptr;
    if (size <= 0)
        return _qdSetError(QD_ERR_BUFFER_TOO_SMALL), nullptr;
    if (!t->dictionary)
        return nullptr;
    const int i = indexOf(t->dictionary, t);
    if (i < 0)
        return _qdSetError(QD_ERR_NOT_IN_DICTIONARY), nullptr;
    const char* name = t->dictionary->entries[i].name;
    const std::size_t length = name ? std::strlen(name) : 0;
    const std::size_t kept = length < static_cast<std::size_t>(size - 1) ? length : static_cast<std::size_t>(size - 1);
    if (kept)
        std::memcpy(buffer, name, kept);
    buffer[kept] = '\0';
    return buffer;
}

int QDAPI QdGetNumNamedTextures()
{
    int n = 0;
    for (int s = stack.count - 1; s >= 0 && s >= lowestSearched(); --s)
        n += stack.slots[s]->count;
    return n;
}

int QDAPI QdForAllNamedTextures(QdTextureCallBack callback)
{
    return forAllNamed(reinterpret_cast<const void*>(callback), [&](QdTexture* t) { callback(t); });
}
int QDAPI QdForAllNamedTexturesInt(QdTextureCallBackInt callback, int value)
{
    return forAllNamed(reinterpret_cast<const void*>(callback), [&](QdTexture* t) { callback(t, value); });
}
int QDAPI QdForAllNamedTexturesLong(QdTextureCallBackLong callback, long value)
{
    return forAllNamed(reinterpret_cast<const void*>(callback), [&](QdTexture* t) { callback(t, value); });
}
int QDAPI QdForAllNamedTexturesReal(QdTextureCallBackReal callback, float value)
{
    return forAllNamed(reinterpret_cast<const void*>(callback), [&](QdTexture* t) { callback(t, value); });
}
int QDAPI QdForAllNamedTexturesPointer(QdTextureCallBackPointer callback, void* value)
{
    return forAllNamed(reinterpret_cast<const void*>(callback), [&](QdTexture* t) { callback(t, value); });
}

int QDAPI QdSetTextureDictSearchMode(int mode)
{
    if (mode != QD_DICT_SEARCH_TOP && mode != QD_DICT_SEARCH_ALL)
        return _qdSetError(QD_ERR_BAD_SEARCH_MODE), 0;
    searchMode = mode;
    return 1;
}

int QDAPI QdGetTextureDictSearchMode() { return searchMode; }

}  // extern "C"
