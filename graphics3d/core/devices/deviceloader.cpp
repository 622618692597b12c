// The loader in use: the platform's unless a test put its own in place.
#include "deviceloader.h"

namespace {
QdLibraryLoader* current = nullptr;
}

QdLibraryLoader& _qdLibraryLoader() { return current ? *current : _qdPlatformLibraryLoader(); }

void _qdSetLibraryLoader(QdLibraryLoader* loader) { current = loader; }
