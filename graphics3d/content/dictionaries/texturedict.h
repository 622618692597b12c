// Texture dictionaries: named textures, read once and shared, in a stack of
// dictionaries whose base lives as long as the library; and the texture read
// settings that decide how texture images are read.
#pragma once

#include <cstdint>

#include "materials/texture.h"

struct QdTextureDictEntry {
    char* name;  // owned copy, or NULL for an unnamed entry
    QdTexture* texture;
};

struct QdTextureDict {
    QdTextureDictEntry* entries;
    std::int32_t capacity;
    std::int32_t count;
};

// Base names of lookups are cut to this many bytes with their terminator.
inline constexpr int kQdTextureNameBytes = 128;

// The process-wide texture read flags (QD_READ_*).
int _qdTextureReadFlags();

// Removes the texture's entry from its dictionary; false when the texture
// claims a dictionary that does not hold it. The texture's dictionary is NULL
// afterwards either way.
bool _qdRemoveTextureFromItsDict(QdTexture* texture);
// Index of the new entry, or -1 (105: the texture already is in one; 3).
int _qdAppendToTextureDict(QdTextureDict* dict, const char* name, QdTexture* texture);
// The removed entry's texture; nothing for an index outside the entries.
QdTexture* _qdRemoveTextureDictEntry(QdTextureDict* dict, int index);
// Only in the top dictionary; NULL name gives NULL without an error.
QdTexture* _qdFindTopDictTexture(const char* name);
// The stored name (not a copy), or NULL (106 when the entry is missing).
const char* _qdGetTextureDictName(const QdTexture* texture);

// A started device gets a dictionary of its own; its stop pops it.
void _qdPushDeviceDictionary();
void _qdPopDeviceDictionary();

bool _qdInitializeTextureModule();
void _qdReleaseTextureModule();
