// Small path helpers of the file readers: readable and absolute names,
// joining, extensions, base names and case-blind name comparison.
#pragma once

#include <cstddef>

// Separators of directory names: '\' (and, off Windows, '/' too).
bool _qdIsPathSeparator(char c);
// The separator joins put between a directory and a name.
char _qdPathSeparator();

// The file exists and opens for binary reading (closed again at once).
bool _qdFileReadable(const char* name);
// Begins with '\' or with a letter and ':'.
bool _qdIsAbsoluteName(const char* name);
// buffer := directory, separator, name; NULL when it would not fit in `size`.
char* _qdJoinPath(char* buffer, std::size_t size, const char* directory, const char* name);
// buffer := name followed by the extension; NULL when the name already has an
// extension (a '.' after its last separator) or the result would not fit.
char* _qdAppendExtension(const char* name, const char* extension, char* buffer, std::size_t size);
// The part of the path after its last separator (or its drive), up to its
// last '.', cut to size - 1 characters; returns the address of the zero written.
char* _qdGetBaseName(const char* path, char* buffer, std::size_t size);
// Equal but for the case of ASCII letters.
bool _qdNamesEqual(const char* a, const char* b);
