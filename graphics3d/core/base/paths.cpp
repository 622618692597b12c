// Path helpers over zero-terminated names; every write is bounded by the
// buffer size the caller gives.
#include "paths.h"

#include <cstdio>
#include <cstring>

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// An empty name fails the letter test, so name[1] is not read beyond its zero.
bool hasDrive(const char* name) { return isAsciiLetter(name[0]) && name[1] == ':'; }

// The first character after the last separator, or after a leading drive.
const char* lastComponent(const char* path)
{
    // A drive without a separator still ends a prefix: "c:model" gives "model".
    const char* start = hasDrive(path) ? path + 2 : path;
    for (const char* p = path; *p; ++p)
        if (_qdIsPathSeparator(*p))
            start = p + 1;
    return start;
}

}  // namespace

bool _qdIsPathSeparator(char c)
{
#if defined(_WIN32)
    return c == '\\';
#else
    return c == '\\' || c == '/';
#endif
}

char _qdPathSeparator()
{
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

bool _qdFileReadable(const char* name)
{
    // Read mode creates nothing when the file is absent.
    std::FILE* f = std::fopen(name, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

bool _qdIsAbsoluteName(const char* name) { return _qdIsPathSeparator(name[0]) || hasDrive(name); }

char* _qdJoinPath(char* buffer, std::size_t size, const char* directory, const char* name)
{
    const int n = std::snprintf(buffer, size, "%s%c%s", directory, _qdPathSeparator(), name);
    // snprintf returns the length it wanted, without the zero, so n equal to size already means
    // the text was cut. With size 8, a result of 7 characters fits and one of 8 gives NULL,
    // leaving the cut text in the buffer.
    return n >= 0 && static_cast<std::size_t>(n) < size ? buffer : nullptr;
}

char* _qdAppendExtension(const char* name, const char* extension, char* buffer, std::size_t size)
{
    // Only the last component is searched, so a dot in a directory name does not count as an
    // extension.
    if (std::strchr(lastComponent(name), extension[0]))
        return nullptr;
    const int n = std::snprintf(buffer, size, "%s%s", name, extension);
    return n >= 0 && static_cast<std::size_t>(n) < size ? buffer : nullptr;
}

char* _qdGetBaseName(const char* path, char* buffer, std::size_t size)
{
    const char* start = lastComponent(path);
    const char* dot = std::strrchr(start, '.');
    std::size_t length = dot ? static_cast<std::size_t>(dot - start) : std::strlen(start);
    // Needs size to be at least 1, as the zero takes one character. "model.tar.gz" gives
    // "model.tar", and with size 4 "mod", returning buffer + 3.
    if (length > size - 1)
        length = size - 1;
    std::memcpy(buffer, start, length);
    buffer[length] = '\0';
    return buffer + length;
}

bool _qdNamesEqual(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (lowerAscii(*a) != lowerAscii(*b))
            return false;
    // At least one text has ended here; they are equal only if both have, so "ab" and "abc"
    // differ.
    return *a == *b;
}
