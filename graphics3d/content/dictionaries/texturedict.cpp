// The dictionary stack: entry 0 is the base dictionary, the last the top.
// Lookups compare base names ASCII case-blind; enumerations walk a snapshot.
#include "texturedict.h"

#include <cstring>
#include <new>

#include "base/errorstate.h"
#include "base/freelist.h"
#include "base/globals.h"
#include "base/hashtable.h"
#include "base/iteration.h"
#include "base/paths.h"
#include "base/positionindex.h"
#include "qdlib.h"
#include "textures/textures.h"

#if defined(_WIN32) && !defined(_WIN64)
// Keeps a stack of dictionaries that own their textures and names, and finds, adds, replaces,
// removes and enumerates those textures. Each dictionary on the stack is paired with a side index,
// a name hash table and a texture position index, which must change in step with the entries;
// where the index cannot answer, the entries are searched. An entered texture points back to its
// dictionary, and removal, renaming and name queries start from that link.
// _qdInitializeTextureModule has to run first, as it creates the base dictionary; release destroys
// the whole stack.
static_assert(sizeof(QdTextureDict) == 12);
static_assert(sizeof(QdTextureDictEntry) == 8);
#endif

namespace {

constexpr int kFirstEntries = 8;
constexpr int kFirstStackSlots = 4;

QdFreeList* dictList = nullptr;

// Entries of names folded as _qdNamesEqual compares them, several per name
// allowed; the table is rebuilt when the dictionary packs its entries. A
// table that could not grow is incomplete and lookups search the entries.
class NameTable {
public:
    // The folding must agree with _qdNamesEqual, or equal names would land under different hashes
    // and be missed: 'W' (87) hashes as 'w' (119), while bytes outside A to Z stay as they are.
    static std::uint32_t hashOf(const char* name)
    {
        std::uint32_t h = 2166136261u;
        for (; *name; ++name) {
            const unsigned char c = static_cast<unsigned char>(*name);
            h = (h ^ (c >= 'A' && c <= 'Z' ? c + 32u : c)) * 16777619u;
        }
        // Names that differ in their last characters differ in the low bits too.
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        return h;
    }
    bool complete() const { return complete_; }
    void insert(std::uint32_t hash, std::int32_t at)
    {
        // Entries are told apart by position, not by name, so duplicates coexist. After one failed
        // put, later inserts are skipped until clear() starts the table afresh.
        if (complete_ && !table_.put(hash, {hash, at + 1}, [at](const NameSlot& s) { return s.entry == at + 1; }))
            complete_ = false;
    }
    void erase(std::uint32_t hash, std::int32_t at)
    {
        table_.erase(hash, [at](const NameSlot& s) { return s.entry == at + 1; });
    }
    // The first live entry holding the name, or -1.
    int find(const QdTextureDictEntry* entries, const char* name) const
    {
        const std::uint32_t hash = hashOf(name);
        int first = -1;
        // Returning false for every slot keeps the walk going, since the slots are in no entry
        // order: with slots for entries 5 and 2, the lower 2 wins, the same answer a scan of the
        // entries gives.
        table_.find(hash, [&](const NameSlot& slot) {
            const int at = slot.entry - 1;
            if (slot.nameHash == hash && (first < 0 || at < first) && entries[at].texture &&
                _qdNamesEqual(entries[at].name, name))
                first = at;
            return false;
        });
        return first;
    }
    // Enters every named entry again (a failed rebuild leaves the table incomplete).
    void rebuild(const QdTextureDictEntry* entries, int count)
    {
        clear();
        for (int i = 0; i < count; ++i)
            if (entries[i].name)
                insert(hashOf(entries[i].name), i);
    }
    void clear()
    {
        table_.clear();
        complete_ = true;
    }

private:
    struct NameSlot {
        std::uint32_t nameHash;
        std::int32_t entry;  // the entry's index + 1; 0: empty
        bool live() const { return entry != 0; }
        std::uint64_t hash() const { return nameHash; }
    };
    QdHashTable<NameSlot> table_;
    bool complete_ = true;
};

// A dictionary's side index. A removed entry leaves a hole (no texture, no
// name) so that the positions the index holds stay right; the entries are
// packed, in order, once holes are most of them.
struct DictIndex {
    NameTable names;
    QdPositionIndex textures;
    int holes = 0;
};

struct DictSlot {
    QdTextureDict* dict;
    DictIndex* index;
};

struct DictStack {
    DictSlot* slots = nullptr;
    int capacity = 0;
    int count = 0;
};
DictStack stack;

// Kept across release and re-initialisation within the process.
int searchMode = QD_DICT_SEARCH_ALL;

bool deviceDictionaryPushed = false;

// Grows by half: 8, 12, 18. A capacity of 0 or 1 would not grow at all, so arrays must start with
// at least 2.
int grown(int capacity) { return capacity + capacity / 2; }

QdTextureDict* top() { return stack.slots[stack.count - 1].dict; }

// The stack is a few deep. NULL for a dictionary not on it.
DictIndex* sideOf(const QdTextureDict* d)
{
    for (int s = stack.count - 1; s >= 0; --s)
        if (stack.slots[s].dict == d)
            return stack.slots[s].index;
    return nullptr;
}

// For dictionaries on the stack.
DictIndex& indexOf(const QdTextureDict* d) { return *sideOf(d); }

int liveCount(const DictSlot& slot) { return slot.dict->count - slot.index->holes; }

// The lowest stack index the search mode looks at.
int lowestSearched() { return searchMode == QD_DICT_SEARCH_TOP && stack.count > 0 ? stack.count - 1 : 0; }

int indexOf(const QdTextureDict* d, const QdTexture* t)
{
    // The position index is only a hint: its answer counts when the entry really holds the
    // texture, otherwise a scan decides. The scan also serves a dictionary that is not on the
    // stack.
    const DictIndex* side = sideOf(d);
    const int at = side ? side->textures.find(t) : -1;
    if (at >= 0 && at < d->count && d->entries[at].texture == t)
        return at;
    for (int i = 0; i < d->count; ++i)
        if (d->entries[i].texture == t)
            return i;
    return -1;
}

int indexOfName(const QdTextureDict* d, const char* name)
{
    const DictIndex* side = sideOf(d);
    // A complete table's -1 is final. An incomplete one may lack an entry, so the scan takes over,
    // passing over holes and unnamed entries by their null name.
    if (side && side->names.complete())
        return side->names.find(d->entries, name);
    for (int i = 0; i < d->count; ++i)
        if (d->entries[i].name && _qdNamesEqual(d->entries[i].name, name))
            return i;
    return -1;
}

void indexEntry(QdTextureDict* d, int at)
{
    DictIndex& index = indexOf(d);
    const QdTextureDictEntry& e = d->entries[at];
    if (e.name)
        index.names.insert(NameTable::hashOf(e.name), at);
    index.textures.set(e.texture, at);
}

void clearIndex(DictIndex& index)
{
    index.names.clear();
    index.textures.clear();
}

// Drops the holes, keeping the order, and indexes the entries afresh.
void pack(QdTextureDict* d)
{
    // Positions change here, so an entry index taken earlier is void: A, hole, B, hole, C becomes
    // A, B, C, and C moves from 4 to 2. The rebuild also gives an incomplete name table a new
    // chance.
    int kept = 0;
    for (int i = 0; i < d->count; ++i)
        if (d->entries[i].texture)
            d->entries[kept++] = d->entries[i];
    d->count = kept;
    DictIndex& index = indexOf(d);
    clearIndex(index);
    index.holes = 0;
    index.names.rebuild(d->entries, d->count);
    for (int i = 0; i < d->count; ++i)
        index.textures.set(d->entries[i].texture, i);
}

bool createDict(DictSlot& slot)
{
    auto* d = _qdAllocFrom<QdTextureDict>(dictList);
    if (!d)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    d->entries = static_cast<QdTextureDictEntry*>(_qdAllocate(sizeof(QdTextureDictEntry) * kFirstEntries));
    void* index = d->entries ? _qdAllocate(sizeof(DictIndex)) : nullptr;
    if (!index) {
        _qdFree(d->entries);
        _qdReturnToFreeList(dictList, d);
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
    }
    d->capacity = kFirstEntries;
    d->count = 0;
    // _qdAllocate gives raw memory, so the index is constructed in place and destroyDict has to
    // run its destructor by hand.
    slot = {d, new (index) DictIndex};
    return true;
}

// Destroys every texture of the dictionary and the dictionary; false when a
// texture did not go cleanly. Holes are skipped.
bool destroyDict(DictSlot slot)
{
    QdTextureDict* d = slot.dict;
    bool clean = true;
    for (int i = 0; i < d->count; ++i) {
        QdTextureDictEntry& e = d->entries[i];
        _qdFree(e.name);
        e.name = nullptr;
        if (!e.texture)
            continue;
        // The link goes first: with it null, _qdRemoveTextureFromItsDict finds no dictionary and
        // leaves the array being walked alone. Under QdTextureDictEnd the dictionary is already
        // off the stack, so there would be no side index to update.
        e.texture->dictionary = nullptr;
        if (!QdDestroyTexture(e.texture))
            clean = false;
    }
    clearIndex(*slot.index);
    slot.index->~DictIndex();
    _qdFree(slot.index);
    _qdFree(d->entries);
    _qdReturnToFreeList(dictList, d);
    return clean;
}

bool push(DictSlot slot)
{
    if (stack.count == stack.capacity) {
        const int capacity = grown(stack.capacity);
        auto* slots = static_cast<DictSlot*>(_qdReallocate(stack.slots, sizeof(DictSlot) * capacity));
        if (!slots)
            return _qdSetError(QD_ERR_OUT_OF_MEMORY), false;
        stack.slots = slots;
        stack.capacity = capacity;
    }
    stack.slots[stack.count++] = slot;
    return true;
}

// Is the texture still entered in one of the searched dictionaries? A
// texture names the dictionary that holds it, so no entries are searched.
bool stillNamed(const QdTexture* t)
{
    for (int s = stack.count - 1; t->dictionary && s >= lowestSearched(); --s)
        if (stack.slots[s].dict == t->dictionary)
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
    // Both names are tried in one dictionary before going down, so a base name match near the top
    // beats a whole name match further below.
    for (int s = stack.count - 1; s >= lowest; --s) {
        const QdTextureDict* d = stack.slots[s].dict;
        int i = indexOfName(d, name);
        if (i < 0)
            i = indexOfName(d, base);
        if (i >= 0)
            return d->entries[i].texture;
    }
    return nullptr;
}

// The textures of the searched dictionaries, top first, each in entry order;
// NULL when there are none or (error 3) when the array cannot be had.
QdPointerArray* snapshotNamed(int count)
{
    // count must cover the live entries of the same dictionaries the loops visit, because entries
    // are stored without a bound check. Holes are left out of both: 5 entries with 2 holes give 3.
    QdPointerArray* snapshot = _qdCreatePointerArray(count);
    if (!snapshot)
        return _qdSetError(QD_ERR_OUT_OF_MEMORY), nullptr;
    for (int s = stack.count - 1; s >= lowestSearched(); --s)
        for (int i = 0; i < stack.slots[s].dict->count; ++i)
            if (QdTexture* t = stack.slots[s].dict->entries[i].texture)
                snapshot->entries[snapshot->count++] = t;
    return snapshot;
}

template <typename Call>
int forAllNamed(const void* callback, Call&& call)
{
    if (!_qdCheckArgument(callback))
        return 0;
    // An empty search range is success, not failure. As the walk uses a snapshot, new textures a
    // callback adds are not visited in this round.
    const int count = QdGetNumNamedTextures();
    if (count == 0)
        return 1;
    QdPointerArray* snapshot = snapshotNamed(count);
    if (!snapshot)
        return 0;
    const QdWalkResult r = _qdWalkClientSnapshot(QdWalked::texture, snapshot, [&](void* item) {
        auto* t = static_cast<QdTexture*>(item);
        // An earlier call may have taken it out of the searched dictionaries.
        if (stillNamed(t))
            call(t);
        return false;
    });
    return r.completed ? 1 : 0;
}

}  // namespace

int _qdAppendToTextureDict(QdTextureDict* d, const char* name, QdTexture* t)
{
    if (t->dictionary)
        return _qdSetError(QD_ERR_NAME_IN_USE), -1;
    // A null name makes an unnamed entry; only a failed copy of a real name is an error. Duplicate
    // names are not looked for here; QdAddTextureToDict and QdReadNamedTexture do that beforehand.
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
    // The old count is the new position, so it is raised only afterwards: a full dictionary of 8
    // grows to 12, the entry goes to 8 and count becomes 9.
    indexEntry(d, d->count);
    return d->count++;
}

QdTexture* _qdRemoveTextureDictEntry(QdTextureDict* d, int index)
{
    if (index < 0 || index >= d->count || !d->entries[index].texture)
        return nullptr;
    QdTextureDictEntry removed = d->entries[index];
    DictIndex& side = indexOf(d);
    // The name must leave the table before it is freed below, since its hash is computed from the
    // text.
    if (removed.name)
        side.names.erase(NameTable::hashOf(removed.name), index);
    side.textures.erase(removed.texture);
    _qdFree(removed.name);
    removed.texture->dictionary = nullptr;
    d->entries[index] = {nullptr, nullptr};
    ++side.holes;
    // Trailing holes are cut off at once: with A, hole, B, removing B raises holes to 2, then both
    // go, leaving count 1 and holes 0.
    while (d->count > 0 && !d->entries[d->count - 1].texture) {
        --d->count;
        --side.holes;
    }
    // Packs above 8 holes when they also outnumber the textures: 11 holes in 20 entries pack (22 >
    // 20), 10 do not.
    if (side.holes > kFirstEntries && side.holes * 2 > d->count)
        pack(d);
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

// NULL without an error means no texture, no dictionary or an unnamed entry. The pointer dies when
// the entry is renamed or removed.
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
    // The flag records success only, so a repeated call pushes nothing, a failed push can be tried
    // again, and the pop ends nothing after a failure.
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
    // Built in the order free list, texture records, stack, base dictionary; a failure undoes what
    // exists. The base goes into slot 0 directly, since push could not grow from capacity 0.
    stack.slots = static_cast<DictSlot*>(_qdAllocate(sizeof(DictSlot) * kFirstStackSlots));
    DictSlot base{};
    if (!stack.slots || !createDict(base)) {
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
    // Dictionaries go first, because destroying them destroys their textures and returns memory to
    // dictList, so the texture records and that list must still exist.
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
    DictSlot d{};
    if (!createDict(d))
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
    // count drops first, so lookups no longer see the dictionary while its textures are destroyed.
    // A 0 reports a texture that did not go cleanly; the dictionary is gone all the same.
    return destroyDict(stack.slots[--stack.count]) ? 1 : 0;
}

QdTexture* QDAPI QdAddTextureToDict(const char* name, QdTexture* t)
{
    if (!_qdCheckArgument(t))
        return nullptr;
    if (!stack.count)
        return _qdSetError(QD_ERR_NOT_INITIALISED), nullptr;
    // A texture in no dictionary is added to the top one; otherwise the call renames it where it
    // is. Only the top dictionary is checked for the name, so the same name lower down is hidden,
    // not refused.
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
    // Copied before the old name is freed: a failure then leaves the old name in place, and name
    // may be the very string that _qdGetTextureDictName returned.
    char* copy = _qdCopyString(name);
    if (!copy)
        return nullptr;
    DictIndex& side = indexOf(t->dictionary);
    side.names.erase(NameTable::hashOf(e.name), i);
    _qdFree(e.name);
    e.name = copy;
    side.names.insert(NameTable::hashOf(copy), i);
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
    // The lookup follows the search mode, so in top-only mode a texture held lower down is read
    // again into the top dictionary.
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
    // The name table maps names to positions and neither changes, so only the position index needs
    // an update.
    d->entries[i].texture = t;
    t->dictionary = d;
    indexOf(d).textures.erase(old);
    indexOf(d).textures.set(t, i);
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
    // Keeps size - 1 from going negative, which would turn into a huge std::size_t below.
    if (size <= 0)
        return _qdSetError(QD_ERR_BUFFER_TOO_SMALL), nullptr;
    if (!t->dictionary)
        return nullptr;
    const int i = indexOf(t->dictionary, t);
    if (i < 0)
        return _qdSetError(QD_ERR_NOT_IN_DICTIONARY), nullptr;
    const char* name = t->dictionary->entries[i].name;
    const std::size_t length = name ? std::strlen(name) : 0;
    // Cuts to fit with the terminator: "marble" into 5 bytes gives "marb". An unnamed entry gives
    // an empty string, whereas a texture in no dictionary returned NULL above with the buffer
    // untouched.
    const std::size_t kept = length < static_cast<std::size_t>(size - 1) ? length : static_cast<std::size_t>(size - 1);
    if (kept)
        std::memcpy(buffer, name, kept);
    buffer[kept] = '\0';
    return buffer;
}

// Counts unnamed entries as well, since only holes are subtracted. With an empty stack the loop
// does not run and the answer is 0.
int QDAPI QdGetNumNamedTextures()
{
    int n = 0;
    for (int s = stack.count - 1; s >= 0 && s >= lowestSearched(); --s)
        n += liveCount(stack.slots[s]);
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
    // Affects finding, counting and enumerating; additions go to the top dictionary in either
    // mode.
    searchMode = mode;
    return 1;
}

int QDAPI QdGetTextureDictSearchMode() { return searchMode; }

}  // extern "C"
