// The one reader of shape-script text: the tokenizer takes characters from a
// ScriptSource, a file stream in the library and a memory block in the
// fuzzer, one at a time with one character of push-back, and counts the
// lines it has passed so that a failure can name its line.
#pragma once

#include <cstddef>
#include <cstdio>

class QdScriptSource {
public:
    static constexpr int kEnd = -1;

    virtual ~QdScriptSource() = default;

    // The next character (0 .. 255), or kEnd.
    int get()
    {
        int c = pushed_;
        if (c != kNone)
            pushed_ = kNone;
        else
            c = fetch();
        if (c == '\n')
            ++newlines_;
        return c;
    }
    // Puts the character just read back (kEnd puts nothing back).
    void unget(int c)
    {
        if (c == kEnd)
            return;
        if (c == '\n')
            --newlines_;
        pushed_ = c;
    }
    // The line the next character is on, from 1.
    int line() const { return newlines_ + 1; }

protected:
    virtual int fetch() = 0;

private:
    static constexpr int kNone = -2;
    int pushed_ = kNone;
    int newlines_ = 0;
};

class QdFileScriptSource final : public QdScriptSource {
public:
    explicit QdFileScriptSource(std::FILE* file) : file_(file) {}

protected:
    int fetch() override
    {
        const int c = std::fgetc(file_);
        return c == EOF ? kEnd : c;
    }

private:
    std::FILE* file_;
};

class QdMemoryScriptSource final : public QdScriptSource {
public:
    QdMemoryScriptSource(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size)
    {
    }

protected:
    int fetch() override { return at_ < size_ ? data_[at_++] : kEnd; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};
