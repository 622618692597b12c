// What the tests of both MCI drivers as installed drivers share: the folder
// of the test program, the registration an installer makes, the files the
// tests write for the driver to open, the fixture of one device, and the
// gliding tones and captures they (and the player's tests) play and read,
// a client window that sends to the device from its handler, and the
// process's memory as the host counts it.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audiocapture.h"
#include "dialogwatcher.h"
#include "messagepump.h"

namespace mcidrivertest {

inline std::string ExeFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s = path;
    return s.substr(0, s.find_last_of('\\'));
}

inline void SetMachineText(const char* key, const char* name, const std::string& value)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
}

// As an installer would: `dll` (beside the test) under its device type, and
// the extension mapped to that type, read by the MCI at each open.
inline void InstallDriver(const char* dll, const char* deviceType, const char* extension)
{
    SetMachineText("Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI", deviceType, ExeFolder() + "\\" + dll);
    SetMachineText("Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions", extension, deviceType);
}

// A file name of this process in the temporary folder: PREFIX-PID-N EXTENSION.
inline std::string TempFilePath(const char* prefix, unsigned long n, const char* extension)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    char name[96];
    std::snprintf(name, sizeof name, "%s-%lu-%lu%s", prefix, GetCurrentProcessId(), n, extension);
    return std::string(folder) + name;
}

// Opens `path` as `deviceType`: `device` is the new device, or 0.
inline MCIERROR OpenElement(const char* deviceType, const std::string& path, MCIDEVICEID& device)
{
    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = deviceType;
    open.lpstrElementName = path.c_str();
    const MCIERROR r =
        mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open));
    device = r == 0 ? open.wDeviceID : 0;
    return r;
}

// A status item, which the device must answer.
inline DWORD StatusItem(MCIDEVICEID device, DWORD item)
{
    MCI_STATUS_PARMS s{};
    s.dwItem = item;
    EXPECT_EQ(mciSendCommandA(device, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&s)), 0u) << item;
    return static_cast<DWORD>(s.dwReturn);
}

// Memory (KiB) of a plain client in a process of its own (mci_rounds_client)
// over `rounds` of open, `commands` (to the alias "rounds") and close of
// `path`, after a few first rounds; zeros when the client failed. Such a
// client loads the driver and what it imports at every open and unloads
// them at every close. With the device type "--library" the rounds load and
// free the library `path`. The figures are printed; a client that has not
// ended within the bound is ended.
// MCI_MEASURE_ROUNDS=n asks for figures over n rounds (see MeasureRounds).
inline int MeasureRounds()
{
    char measure[16] = "";
    return GetEnvironmentVariableA("MCI_MEASURE_ROUNDS", measure, sizeof measure) > 0 ? std::atoi(measure) : 0;
}
struct RoundsMemory {
    unsigned long long addressBeforeKb = 0, residentBeforeKb = 0, committedBeforeKb = 0;
    unsigned long long addressAfterKb = 0, residentAfterKb = 0, committedAfterKb = 0;
    std::int64_t addressGrowthKb() const { return static_cast<std::int64_t>(addressAfterKb - addressBeforeKb); }
    std::int64_t committedGrowthKb() const
    {
        return static_cast<std::int64_t>(committedAfterKb - committedBeforeKb);
    }
};
inline RoundsMemory MeasureRoundsInOwnProcess(const char* deviceType, const std::string& path, int rounds,
                                              const std::vector<std::string>& commands = {})
{
    RoundsMemory m;
    const std::string output = TempFilePath("mci-rounds", rounds, ".txt");
    std::string command = "\"" + ExeFolder() + "\\mci_rounds_client.exe\" " + deviceType + " \"" + path + "\" " +
                          std::to_string(rounds) + " \"" + output + "\"";
    for (const std::string& c : commands)
        command += " \"" + c + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return m;
    if (!mmtest::PumpUntil([&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; }, 600000)) {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    FILE* in = std::fopen(output.c_str(), "r");
    const bool read = in && std::fscanf(in, "%llu %llu %llu %llu %llu %llu", &m.addressBeforeKb,
                                        &m.residentBeforeKb, &m.committedBeforeKb, &m.addressAfterKb,
                                        &m.residentAfterKb, &m.committedAfterKb) == 6;
    if (in)
        std::fclose(in);
    DeleteFileA(output.c_str());
    if (code != 0 || !read)
        return {};
    std::printf("MEASURE %s, %d rounds of open%s close in a client of its own: address space %llu -> %llu KiB "
                "(%+.1f a round), working set %llu -> %llu KiB (%+.1f a round), committed %llu -> %llu KiB "
                "(%+.1f a round)\n",
                deviceType, rounds, commands.empty() ? "," : ", commands,", m.addressBeforeKb, m.addressAfterKb,
                double(m.addressGrowthKb()) / rounds, m.residentBeforeKb, m.residentAfterKb,
                (double(m.residentAfterKb) - double(m.residentBeforeKb)) / rounds, m.committedBeforeKb,
                m.committedAfterKb, double(m.committedGrowthKb()) / rounds);
    return m;
}

// A hidden window of this thread, of a class registered here for it, that
// hands its messages to `proc` with `self` kept as its user data.
inline HWND CreateClientWindow(const char* className, WNDPROC proc, void* self)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (window)
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    return window;
}

// A client window of this thread whose handler sends a command to a device
// when a message arrives: posted before a call of the driver, the client
// stops or closes the device while that call waits and dispatches it.
class ReentryClient {
public:
    ReentryClient() : window_(CreateClientWindow("ReentryClientWindow", Proc, this)) {}
    ~ReentryClient()
    {
        if (window_)
            DestroyWindow(window_);
    }
    ReentryClient(const ReentryClient&) = delete;
    ReentryClient& operator=(const ReentryClient&) = delete;

    HWND Window() const { return window_; }

    // The handler of `message` sends `command` to `device` (and no more
    // once that closed it); `then` runs in the handler after the command.
    void Arm(UINT message, MCIDEVICEID device, UINT command, std::function<void()> then = {})
    {
        message_ = message;
        device_ = device;
        command_ = command;
        then_ = std::move(then);
        handled_ = 0;
    }
    // Arms `message` and queues it.
    void Post(UINT message, MCIDEVICEID device, UINT command)
    {
        Arm(message, device, command);
        PostMessageA(window_, message, 0, 0);
    }
    // No message sends anything any more.
    void Disarm() { device_ = 0; }

    bool Handled() const { return handled_ > 0; }
    MCIERROR Result() const { return result_; }
    // The device the handler still sends to: 0 once it closed it.
    MCIDEVICEID Device() const { return device_; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = reinterpret_cast<ReentryClient*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (!self || message != self->message_ || !self->device_)
            return DefWindowProcA(window, message, wParam, lParam);
        ++self->handled_;
        const MCIDEVICEID device = self->device_;
        if (self->command_ == MCI_CLOSE)
            self->device_ = 0;
        self->result_ = mciSendCommandA(device, self->command_, 0, 0);
        if (self->then_)
            self->then_();
        return DefWindowProcA(window, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    UINT message_ = 0;
    MCIDEVICEID device_ = 0;
    UINT command_ = 0;
    int handled_ = 0;
    MCIERROR result_ = 0;
    std::function<void()> then_;
};

// One device of the driver: each case starts without captures or closed
// dialogs and ends with its device closed.
class DeviceTest : public ::testing::Test {
protected:
    explicit DeviceTest(const char* deviceType) : deviceType_(deviceType) {}

    void SetUp() override
    {
        mmtest::clearCaptures();
        mmtest::dialogWatcher().takeClosed();
    }
    void TearDown() override
    {
        if (device_)
            mciSendCommandA(device_, MCI_CLOSE, 0, 0);
        device_ = 0;
    }

    MCIERROR Open(const std::string& path) { return OpenElement(deviceType_, path, device_); }
    DWORD Status(DWORD item, MCIDEVICEID device = 0) { return StatusItem(device ? device : device_, item); }
    bool WaitForMode(DWORD mode, DWORD ms, MCIDEVICEID device = 0)
    {
        return mmtest::PumpUntil([&] { return Status(MCI_STATUS_MODE, device) == mode; }, ms);
    }
    // Plays with `flags` while `client` sends `command` to the device from
    // the handler of `message`, queued before the play; true once the
    // handler ran (within `ms`).
    bool PlayWhileTheClientSends(ReentryClient& client, UINT message, UINT command, DWORD flags, DWORD ms)
    {
        client.Post(message, device_, command);
        MCI_PLAY_PARMS play{};
        mciSendCommandA(device_, MCI_PLAY, flags, reinterpret_cast<DWORD_PTR>(&play));
        return mmtest::PumpUntil([&] { return client.Handled(); }, ms);
    }
    // The device ends as the client's `command` left it: closed (its id no
    // longer valid, and the fixture forgets it), or stopped half a second on.
    void ExpectLeftBy(UINT command)
    {
        if (command == MCI_CLOSE) {
            MCI_STATUS_PARMS status{};
            status.dwItem = MCI_STATUS_MODE;
            EXPECT_EQ(mciSendCommandA(device_, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)),
                      static_cast<MCIERROR>(MCIERR_INVALID_DEVICE_ID))
                << "the device is gone";
            device_ = 0;
        } else {
            mmtest::PumpUntil([] { return false; }, 500);
            EXPECT_EQ(Status(MCI_STATUS_MODE), static_cast<DWORD>(MCI_MODE_STOP));
        }
    }

    MCIDEVICEID device_ = 0;

private:
    const char* deviceType_;
};

// How long the drivers' slow-open tests hold a task's open: longer than a
// start takes on an idle machine by far, well inside the drivers' bound.
inline constexpr DWORD kSlowOpenMs = 7000;

// The captures made at `rate`.
inline std::vector<mmtest::Capture> CapturesAt(unsigned rate)
{
    std::vector<mmtest::Capture> found;
    for (auto& c : mmtest::readCaptures())
        if (c.rate == rate)
            found.push_back(std::move(c));
    return found;
}

// A tone of 16-bit samples that glides from `fromHz` up by `spanHz` over
// its length, with a small ripple: audio out of place never matches.
struct Glide {
    double fromHz;
    double spanHz;
    double amplitude;
    int ripplePeriod;  // samples
    int rippleStep;
};

inline std::vector<std::uint8_t> GlidePcm(std::size_t samples, double rate, const Glide& glide)
{
    std::vector<std::uint8_t> pcm(samples * 2);
    double phase = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        phase += 2 * 3.141592653589793 * (glide.fromHz + glide.spanHz * static_cast<double>(i) / samples) / rate;
        const auto s = static_cast<std::int16_t>(glide.amplitude * std::sin(phase) +
                                                 (i % glide.ripplePeriod) * glide.rippleStep);
        std::memcpy(&pcm[2 * i], &s, 2);
    }
    return pcm;
}

// A format record with its extra bytes.
inline std::vector<std::uint8_t> FormatBytes(const WAVEFORMATEX& f)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
    return std::vector<std::uint8_t>(p, p + sizeof(WAVEFORMATEX) + f.cbSize);
}

}  // namespace mcidrivertest
