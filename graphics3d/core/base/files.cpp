// Files through the run-time library's buffered streams, so that a client
// and the library's readers share streams opened the same way.
#include <cstdio>

#include "qdlib.h"

extern "C" {

FILE* QDAPI QdFopen(const char* name, const char* mode) { return std::fopen(name, mode); }
int QDAPI QdFclose(FILE* stream) { return std::fclose(stream) == 0 ? 0 : -1; }
size_t QDAPI QdFread(void* buffer, size_t size, size_t count, FILE* stream)
{
    return std::fread(buffer, size, count, stream);
}
size_t QDAPI QdFwrite(const void* buffer, size_t size, size_t count, FILE* stream)
{
    return std::fwrite(buffer, size, count, stream);
}

}  // extern "C"
