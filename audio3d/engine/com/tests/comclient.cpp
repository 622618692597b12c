/*
 * Gives the COM tests what they need to drive the audio library from outside: loading and
 * registering the DLL, editing the machine-wide registry settings, running child programs and
 * building audio objects and signals. A Client has to exist first, because it initialises COM and
 * writes the registration that creating the main object relies on. That object then makes
 * listeners and emitters. The registry helpers share one key and open and close it on each call,
 * so no handle outlives a call.
 */
#include "comclient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstring>
#include <stdexcept>

namespace ambiotest {

namespace {

constexpr const char* kKey = "SOFTWARE\\Aldex\\Ambiophony\\2.0";

// Creates the key if it is missing, so even deleting a setting leaves the key behind. The caller
// closes the handle.
HKEY OpenSettings()
{
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return key;
}

}  // namespace

std::string BinDir()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path);
    // Keeps the trailing backslash, so a file name can be appended directly: C:\t\a.exe gives
    // C:\t\.
    return dir.substr(0, dir.find_last_of('\\') + 1);
}

// The test build of the library, with its processor pinned (pinnedcpu.h).
std::string AmbioPath() { return BinDir() + "ambiopin.dll"; }

int RunProgram(const std::string& commandLine, DWORD timeoutMs)
{
    std::vector<char> line(commandLine.begin(), commandLine.end());
    // Copying the string's characters leaves out its terminator, which CreateProcessA needs.
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    // This starting value survives a timeout, so a killed child returns -1, the same as one that
    // never started, and not the 1 passed to TerminateProcess.
    DWORD code = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

Client::Client()
{
    library_ = LoadLibraryA(AmbioPath().c_str());
    if (!library_)
        throw std::runtime_error("cannot load " + AmbioPath() + ": error " + std::to_string(GetLastError()));
    auto reg = Proc<HRESULT(WINAPI*)()>(library_, "DllRegisterServer");
    if (!reg) {
        // The destructor does not run when a constructor throws, so the library is released here
        // by hand.
        FreeLibrary(library_);
        throw std::runtime_error(AmbioPath() + " exports no DllRegisterServer");
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A failed registration marks the test as failed but still completes construction.
    EXPECT_EQ(reg(), S_OK);
}

Client::~Client()
{
    // COM objects have to be released before the Client goes away, since their code lives in the
    // library unloaded below.
    CoUninitialize();
    if (library_)
        FreeLibrary(library_);
}

void SetSetting(const char* name, std::uint32_t value)
{
    HKEY key = OpenSettings();
    const DWORD v = value;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
}

void SetSetting(const char* name, const char* text)
{
    HKEY key = OpenSettings();
    // The stored size includes the terminator, as REG_SZ data should.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(key);
}

void DeleteSetting(const char* name)
{
    HKEY key = OpenSettings();
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// If the key cannot be opened, the output is left untouched; if only the value is missing, it
// becomes 0. Both return false.
bool ReadSetting(const char* name, std::uint32_t* value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD v = 0, bytes = sizeof v;
    const bool ok = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    *value = v;
    return ok;
}

bool ReadSettingText(const char* name, std::string* text)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[300] = {};
    // Holding back one byte keeps the zeroed buffer terminated even when the stored text has no
    // terminator.
    DWORD bytes = sizeof buffer - 1;
    const bool ok = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) == ERROR_SUCCESS;
    RegCloseKey(key);
    *text = buffer;
    return ok;
}

// Any failure to open counts as absent, including denied access.
bool KeyExists(HKEY root, const std::string& path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A null value name reads the key's unnamed default value. Failures come back as marker text, so a
// test comparing strings shows which step failed.
std::string ReadDefault(HKEY root, const std::string& path, const char* value)
{
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<no key>";
    char buffer[300] = {};
    DWORD bytes = sizeof buffer - 1;
    if (RegQueryValueExA(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        std::strcpy(buffer, "<no value>");
    RegCloseKey(key);
    return buffer;
}

WAVEFORMATEX Pcm(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    // For 44100 Hz, 2 channels and 16 bits this gives 4 bytes per frame, and 176400 bytes per
    // second below.
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Returns void because ASSERT_EQ needs it. A failure leaves only this helper, so the caller
// carries on.
void MakeMain(Ptr<IAmbio20>& main)
{
    ASSERT_EQ(CoCreateInstance(CLSID_Ambio20, nullptr, CLSCTX_INPROC_SERVER, IID_IAmbio20, main.outVoid()), S_OK);
}

DWORD MakeListener(IAmbio20* main, const WAVEFORMATEX& format, DWORD requestedBytes, Ptr<IAmbioStreamingListener>& out)
{
    AmbioStreamingListenerDesc desc{};
    desc.cbSize = sizeof desc;
    desc.format = AsFormat(format);
    desc.requestedBytes = requestedBytes;
    EXPECT_EQ(main->CreateStreamingListener(&desc, out.out(), nullptr), S_OK);
    // Reads the size back from the descriptor after the call, as it may differ from the requested
    // one.
    return desc.actualBytes;
}

void MakeLoopingEmitter(IAmbio20* main, std::uint32_t rate, std::vector<std::int16_t>& samples,
                        AmbioBufferHeader& header, Ptr<IAmbioStreamingEmitter>& out, std::uint32_t flags)
{
    const WAVEFORMATEX format = Pcm(rate, 1, 16);
    AmbioStreamingEmitterDesc desc{};
    desc.cbSize = sizeof desc;
    desc.flags = flags;
    desc.bufferMode = AMBIO_BUFFERMODE_REPEAT;
    desc.format = AsFormat(format);
    ASSERT_EQ(main->CreateStreamingEmitter(&desc, out.out(), nullptr), S_OK);
    header = AmbioBufferHeader{};
    header.cbSize = sizeof header;
    header.bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The header points straight into the caller's vector, which must stay alive and unresized
    // while the buffer is in use.
    header.data = samples.data();
    ASSERT_EQ(out->SubmitBuffer(&header), S_OK);
}

// With period 4 and amplitude 1000 the samples run 0, 1000, 0, -1000. For a seamless loop, frames
// should be a multiple of period; amplitude must not exceed 32767 to fit 16 bits.
std::vector<std::int16_t> Sine(int frames, int period, double amplitude)
{
    std::vector<std::int16_t> s(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        s[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / period)));
    return s;
}

}  // namespace ambiotest
