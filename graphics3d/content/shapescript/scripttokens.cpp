// The tokenizer of shape scripts. It never stores past the buffer it is
// given: characters beyond it are read and dropped, so one long token costs
// time but no memory, and the next read starts after it.
#include "shapescript/scripttokens.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/errorstate.h"

namespace {

constexpr int kEnd = QdScriptSource::kEnd;

// Skipped before a token; a newline is not, it ends the command.
bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\r'; }
// What ends a word token.
bool isWhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps what fits and counts what was read.
class TokenBuffer {
public:
    TokenBuffer(char* buffer, std::size_t size) : buffer_(buffer), room_(size - 1) {}
    void put(int c)
    {
        if (length_ < room_)
            buffer_[length_++] = static_cast<char>(c);
        read_ = true;
    }
    int finish()
    {
        buffer_[length_] = '\0';
        return length_ > 0 ? QD_TOKEN_WORD : QD_TOKEN_EMPTY;
    }
    bool readAny() const { return read_; }

private:
    char* buffer_;
    std::size_t room_;
    std::size_t length_ = 0;
    bool read_ = false;
};

int readQuoted(QdScriptSource& in, TokenBuffer& token)
{
    for (;;) {
        int c = in.get();
        if (c == '"' || c == kEnd)
            break;
        if (c == '\\') {
            c = in.get();
            if (c == kEnd)
                break;
        }
        // A quoted name never runs on to the next line.
        if (c == '\n' || c == '\r') {
            in.unget(c);
            break;
        }
        token.put(c);
    }
    return token.finish();
}

// The length of the prefix "%f" takes: [sign] digits [. digits] [e [sign] digits].
std::size_t realPrefix(const char* s)
{
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    std::size_t digits = 0;
    while (isDigit(s[i]))
        ++i, ++digits;
    if (s[i] == '.') {
        ++i;
        while (isDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (s[i] == 'e' || s[i] == 'E') {
        std::size_t j = i + 1;
        if (s[j] == '+' || s[j] == '-')
            ++j;
        if (isDigit(s[j])) {
            while (isDigit(s[j]))
                ++j;
            i = j;
        }
    }
    return i;
}

// A token of an argument: empty and '#' tokens stand for a missing one.
bool readArgument(QdScriptSource& in, char (&token)[kQdNumberChars + 1])
{
    return _qdReadScriptToken(in, token) == QD_TOKEN_WORD && !_qdIsScriptComment(token);
}

}  // namespace

int _qdReadScriptToken(QdScriptSource& in, char* buffer, std::size_t size, bool* quoted)
{
    TokenBuffer token(buffer, size);
    if (quoted)
        *quoted = false;
    int c = in.get();
    while (isBlank(c))
        c = in.get();
    if (c == kEnd) {
        token.finish();
        return QD_TOKEN_END_OF_FILE;
    }
    if (c == '"') {
        if (quoted)
            *quoted = true;
        return readQuoted(in, token);
    }
    while (c != kEnd && !isWhite(c)) {
        token.put(c);
        c = in.get();
    }
    in.unget(c);
    return token.finish();
}

bool _qdConvertScriptInt(const char* token, std::int32_t* out)
{
    std::size_t i = (token[0] == '+' || token[0] == '-') ? 1 : 0;
    if (!isDigit(token[i]))
        return false;
    const bool negative = token[0] == '-';
    // Saturates at the ends of the 32-bit range.
    std::int64_t value = 0;
    for (; isDigit(token[i]); ++i)
        if (value <= INT32_MAX)
            value = value * 10 + (token[i] - '0');
    if (negative)
        value = -value;
    *out = static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value);
    return true;
}

bool _qdConvertScriptReal(const char* token, float* out)
{
    const std::size_t length = realPrefix(token);
    if (length == 0 || length > kQdNumberChars)
        return false;
    char prefix[kQdNumberChars + 1];
    std::memcpy(prefix, token, length);
    prefix[length] = '\0';
    const float value = std::strtof(prefix, nullptr);
    // A number too large for a float is no number of a script.
    if (std::isinf(value))
        return false;
    *out = value;
    return true;
}

bool _qdReadScriptInt(QdScriptSource& in, std::int32_t* out)
{
    char token[kQdNumberChars + 1];
    return readArgument(in, token) && _qdConvertScriptInt(token, out);
}

bool _qdReadScriptReal(QdScriptSource& in, float* out)
{
    char token[kQdNumberChars + 1];
    return readArgument(in, token) && _qdConvertScriptReal(token, out);
}

int _qdScanScript(QdScriptSource& in, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int done = 0;
    for (const char* f = format; *f; f += 2) {
        const char kind = f[0] == '%' ? f[1] : '\0';
        bool ok = false;
        if (kind == 'd' || kind == 'D') {
            ok = _qdReadScriptInt(in, va_arg(args, std::int32_t*));
        } else if (kind == 'f' || kind == 'F') {
            ok = _qdReadScriptReal(in, va_arg(args, float*));
        } else if (kind == 's' || kind == 'S') {
            ok = _qdReadScriptToken(in, va_arg(args, char*), kQdScanWordChars + 1) != QD_TOKEN_END_OF_FILE;
        } else {
            _qdSetError(QD_ERR_BAD_SCAN_FORMAT);
        }
        if (!ok)
            break;
        ++done;
    }
    va_end(args);
    return done;
}

bool _qdReadScriptWord(QdScriptSource& in, char* buffer)
{
    for (;;) {
        int c = in.get();
        while (c != kEnd && isWhite(c))
            c = in.get();
        if (c == kEnd) {
            buffer[0] = '\0';
            return false;
        }
        TokenBuffer word(buffer, kQdFreeWordChars + 1);
        std::size_t taken = 0;
        while (c != kEnd && !isWhite(c) && taken < kQdFreeWordChars) {
            word.put(c);
            ++taken;
            c = in.get();
        }
        // What is past the width stays for the next read.
        in.unget(c);
        word.finish();
        if (!_qdIsScriptComment(buffer))
            return true;
        _qdSkipScriptLine(in);
    }
}

void _qdSkipScriptLine(QdScriptSource& in)
{
    for (int c = in.get(); c != kEnd && c != '\n'; c = in.get()) {
    }
}

void _qdLowerScriptWord(char* word)
{
    for (; *word; ++word)
        if (*word >= 'A' && *word <= 'Z')
            *word = static_cast<char>(*word - 'A' + 'a');
}
