// What the client-side tests share: the library's path, registration,
// programs run with a bounded wait, the settings key, formats and a small
// counted pointer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ambio.h"

namespace ambiotest {

// An export of a loaded library as the function type it has.
template <typename F>
F Proc(HMODULE library, const char* name)
{
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

std::string BinDir();  // with a trailing backslash
std::string AmbioPath();

#ifdef AMBIO_MEDIA_DIR
// A file of the test media folder, as the library under Wine opens it.
inline std::string MediaPath(const std::string& file)
{
    std::string path = std::string("Z:") + AMBIO_MEDIA_DIR + "/" + file;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}
#endif

// Exit code, or -1 when it did not start or end within the time.
int RunProgram(const std::string& commandLine, DWORD timeoutMs = 30000);

// Registers ambio.dll through its export for the life of the object, with
// COM initialised on this thread. A library that cannot be loaded throws:
// the test stops there with the reason instead of calling through null.
class Client {
public:
    Client();
    ~Client();
    HMODULE library() const { return library_; }

private:
    HMODULE library_ = nullptr;
};

void SetSetting(const char* name, std::uint32_t value);
void SetSetting(const char* name, const char* text);
void DeleteSetting(const char* name);
bool ReadSetting(const char* name, std::uint32_t* value);
bool ReadSettingText(const char* name, std::string* text);
bool KeyExists(HKEY root, const std::string& path);
std::string ReadDefault(HKEY root, const std::string& path, const char* value = nullptr);

WAVEFORMATEX Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);
inline const tWAVEFORMATEX* AsFormat(const WAVEFORMATEX& f) { return reinterpret_cast<const tWAVEFORMATEX*>(&f); }

template <typename T>
class Ptr {
public:
    Ptr() = default;
    ~Ptr() { reset(); }
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    T** out()
    {
        reset();
        return &p_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // The reference leaves the pointer, unreleased.
    T* detach()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void reset()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// A main object made through COM.
void MakeMain(Ptr<IAmbio20>& main);
// A streaming listener of the format; returns its block bytes.
DWORD MakeListener(IAmbio20* main, const WAVEFORMATEX& format, DWORD requestedBytes, Ptr<IAmbioStreamingListener>& out);
// A 16-bit mono streaming emitter playing `samples` over and over.
void MakeLoopingEmitter(IAmbio20* main, std::uint32_t rate, std::vector<std::int16_t>& samples,
                        AmbioBufferHeader& header, Ptr<IAmbioStreamingEmitter>& out, std::uint32_t flags = 0);
std::vector<std::int16_t> Sine(int frames, int period, double amplitude);

}  // namespace ambiotest
