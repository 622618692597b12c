// Tokens and numbers of shape scripts: one command per line, words or quoted
// names separated by blanks, numbers converted from the longest valid prefix
// of a word. Every token lands in a caller's buffer of a given size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shapescript/scriptsource.h"

// Characters kept of each kind of token (buffers hold one more).
inline constexpr std::size_t kQdKeywordChars = 24;
inline constexpr std::size_t kQdSettingWordChars = 24; // samplings, alignments, on/off
inline constexpr std::size_t kQdOptionWordChars = 23;  // uv, normal, tag, mask, hints, modes
inline constexpr std::size_t kQdNumberChars = 255;
inline constexpr std::size_t kQdPrototypeNameChars = 31;
inline constexpr std::size_t kQdIncludeNameChars = 511;
inline constexpr std::size_t kQdTextureNameChars = 1022;
inline constexpr std::size_t kQdScanWordChars = 99;   // %s of _qdScanScript
inline constexpr std::size_t kQdFreeWordChars = 255;  // _qdReadScriptWord

enum QdTokenResult { QD_TOKEN_END_OF_FILE = -1, QD_TOKEN_EMPTY = 0, QD_TOKEN_WORD = 1 };

// One token into buffer[size] (size >= 1), zero-terminated: 1 for a
// non-empty one, 0 for an empty one (the newline that ends a command is left
// unread), -1 at the end of the input with nothing read. `quoted`, when
// given, tells whether the token was written in quotes.
int _qdReadScriptToken(QdScriptSource& in, char* buffer, std::size_t size, bool* quoted = nullptr);
template <std::size_t N>
int _qdReadScriptToken(QdScriptSource& in, char (&buffer)[N])
{
    return _qdReadScriptToken(in, buffer, N);
}

// Conversions of a run of %d/%D (int32), %f/%F (float) and %s/%S (a token
// of up to 99 characters into a 100-byte buffer); the number done. Another
// character in the format is error 107.
int _qdScanScript(QdScriptSource& in, const char* format, ...);
bool _qdReadScriptInt(QdScriptSource& in, std::int32_t* out);
bool _qdReadScriptReal(QdScriptSource& in, float* out);
// A word as a formatted word conversion reads it: white space, newlines too,
// is skipped first; a word beginning with '#' drops the rest of its line and
// the next is read. buffer holds kQdFreeWordChars + 1; false at the end.
bool _qdReadScriptWord(QdScriptSource& in, char* buffer);
// Drops the rest of the line, its newline included.
void _qdSkipScriptLine(QdScriptSource& in);

// The whole token is a number, or begins with one (what "%ld" and "%f" take).
bool _qdConvertScriptInt(const char* token, std::int32_t* out);
bool _qdConvertScriptReal(const char* token, float* out);

// A token that ends an option list or stands for a missing argument.
inline bool _qdIsScriptComment(const char* token) { return token[0] == '#'; }
// A-Z to a-z in place.
void _qdLowerScriptWord(char* word);
