// The direct listener playing into the harness's audio sink (which runs
// faster than real time: these are smoke tests of the two device paths).
#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "audiocapture.h"
#include "comclient.h"
#include "stallcodec.h"

using namespace ambiotest;

namespace {

// The process's DirectSound class while a test runs: each object made is the
// system's own behind a thin wrapper that counts what the library does with
// it, so a test tells DirectSound playing from a fallback to waveOut.
class DirectSoundSpy final : public IClassFactory {
public:
    struct Counts {
        LONG made = 0;     // objects the library created
        LONG alive = 0;    // of them, not yet released
        LONG buffers = 0;  // sound buffers they made
    };

    DirectSoundSpy()
    {
        HMODULE dsound = LoadLibraryA("dsound.dll");
        using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
        auto get = Proc<GetClassObject>(dsound, "DllGetClassObject");
        if (get && SUCCEEDED(get(CLSID_DirectSound, IID_IClassFactory, reinterpret_cast<void**>(&real_))))
            CoRegisterClassObject(CLSID_DirectSound, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~DirectSoundSpy()
    {
        if (cookie_)
            CoRevokeClassObject(cookie_);
        if (real_)
            real_->Release();
    }
    bool registered() const { return cookie_ != 0; }
    Counts counts() const { return counts_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid != IID_IUnknown && iid != IID_IClassFactory) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = nullptr;
        IDirectSound* inner = nullptr;
        if (outer || iid != IID_IDirectSound)
            return CLASS_E_NOAGGREGATION;
        if (HRESULT hr = real_->CreateInstance(nullptr, IID_IDirectSound, reinterpret_cast<void**>(&inner));
            FAILED(hr))
            return hr;
        *out = static_cast<IDirectSound*>(new Device(inner, counts_));
        return S_OK;
    }

private:
    class Device final : public IDirectSound {
    public:
        Device(IDirectSound* inner, Counts& counts) : inner_(inner), counts_(counts)
        {
            InterlockedIncrement(&counts_.made);
            InterlockedIncrement(&counts_.alive);
        }
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
        {
            if (iid == IID_IUnknown || iid == IID_IDirectSound) {
                AddRef();
                *out = static_cast<IDirectSound*>(this);
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const LONG n = InterlockedDecrement(&refs_);
            if (n == 0) {
                inner_->Release();
                InterlockedDecrement(&counts_.alive);
                delete this;
            }
            return static_cast<ULONG>(n);
        }
        HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* b, LPUNKNOWN u) override
        {
            const HRESULT hr = inner_->CreateSoundBuffer(d, b, u);
            if (SUCCEEDED(hr))
                InterlockedIncrement(&counts_.buffers);
            return hr;
        }
        HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override { return inner_->GetCaps(caps); }
        HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER a, LPDIRECTSOUNDBUFFER* b) override
        {
            return inner_->DuplicateSoundBuffer(a, b);
        }
        HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND w, DWORD level) override
        {
            return inner_->SetCooperativeLevel(w, level);
        }
        HRESULT STDMETHODCALLTYPE Compact() override { return inner_->Compact(); }
        HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD c) override { return inner_->GetSpeakerConfig(c); }
        HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD c) override { return inner_->SetSpeakerConfig(c); }
        HRESULT STDMETHODCALLTYPE Initialize(LPCGUID g) override { return inner_->Initialize(g); }

    private:
        IDirectSound* inner_;
        Counts& counts_;
        LONG refs_ = 1;
    };

    IClassFactory* real_ = nullptr;
    DWORD cookie_ = 0;
    Counts counts_;
};

// Threads of this process.
int ThreadCount()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// Two threads make the same call at once; the results of both. Calls still
// running after 30 s fail the test and keep what they write to.
std::pair<HRESULT, HRESULT> AtOnce(IAmbioDirectListener* listener, HRESULT (STDMETHODCALLTYPE IAmbioDirectListener::*call)())
{
    struct Caller {
        IAmbioDirectListener* listener;
        HRESULT (STDMETHODCALLTYPE IAmbioDirectListener::*call)();
        HANDLE go;
        HRESULT result = E_UNEXPECTED;
    };
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* callers = new Caller[2]{{listener, call, go}, {listener, call, go}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = CreateThread(nullptr, 0, [](void* p) -> DWORD {
            auto* c = static_cast<Caller*>(p);
            WaitForSingleObject(c->go, 5000);
            c->result = (c->listener->*c->call)();
            return 0;
        }, &callers[i], 0, nullptr);
    Sleep(5);
    SetEvent(go);
    const bool returned = WaitForMultipleObjects(2, threads, TRUE, 30000) == WAIT_OBJECT_0;
    for (HANDLE t : threads)
        CloseHandle(t);
    if (!returned) {
        ADD_FAILURE() << "the two calls had not both returned after 30 s";
        return {E_UNEXPECTED, E_UNEXPECTED};
    }
    CloseHandle(go);
    const std::pair<HRESULT, HRESULT> results{callers[0].result, callers[1].result};
    delete[] callers;
    return results;
}

class Direct : public ::testing::Test {
protected:
    void SetUp() override
    {
        mmtest::clearCaptures();
        SetSetting("True 3D", 0u);
        ASSERT_NO_FATAL_FAILURE(MakeMain(main));
        MakeLoopingEmitter(main.get(), 22050, sine, header, emitter, AMBIO_EMITTER_NONPOSITIONAL);
    }
    void TearDown() override
    {
        DeleteSetting("Device Type");
        if (window)
            DestroyWindow(window);
    }
    static AmbioDirectListenerDesc DirectDesc(const WAVEFORMATEX& format)
    {
        AmbioDirectListenerDesc d{};
        d.cbSize = sizeof d;
        d.format = AsFormat(format);
        return d;
    }
    // A description with a window of its own, as DirectSound needs; the
    // format must outlive it.
    AmbioDirectListenerDesc WindowedDesc(const WAVEFORMATEX& format)
    {
        window = CreateWindowA("STATIC", "ambio", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(window, nullptr) << "error " << GetLastError();
        AmbioDirectListenerDesc d = DirectDesc(format);
        d.window = window;
        return d;
    }
    // Lets the device run for a while, keeping this thread's messages moving.
    static void Run(DWORD ms)
    {
        const DWORD end = GetTickCount() + ms;
        while (GetTickCount() < end) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            Sleep(10);
        }
    }
    static bool Heard(const mmtest::Capture& c)
    {
        return std::any_of(c.bytes.begin(), c.bytes.end(), [](std::uint8_t b) { return b != 0; });
    }
    static bool HeardAny(const std::vector<mmtest::Capture>& captures)
    {
        return std::any_of(captures.begin(), captures.end(), Heard);
    }
    // Runs the device for at least `ms`, then until the captures hold what
    // is asked, for 20 s at most: a busy machine plays late.
    static void RunUntil(DWORD ms, bool (*enough)(const std::vector<mmtest::Capture>&))
    {
        Run(ms);
        for (const DWORD start = GetTickCount(); !enough(mmtest::readCaptures()) && GetTickCount() - start < 20000;)
            Run(50);
    }

    Client client;
    Ptr<IAmbio20> main;
    std::vector<std::int16_t> sine = Sine(50, 50, 10000);
    AmbioBufferHeader header{};
    Ptr<IAmbioStreamingEmitter> emitter;
    HWND window = nullptr;
};

TEST_F(Direct, PlaysOverWaveOutAndReconnects)
{
    SetSetting("Device Type", "wave");
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    AmbioDirectListenerDesc desc = DirectDesc(format);
    desc.userData = 5;
    bool heard = false;
    {
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
        UINT_PTR user = 0;
        EXPECT_EQ(listener->GetUserData(&user), S_OK);
        EXPECT_EQ(user, 5u);
        EXPECT_EQ(listener->Connect(), AMBIOERR_ALLOCATED) << "already running";
        RunUntil(400, HeardAny);
        // Looked at before the reconnect: its capture takes the same file
        // and, on a busy machine, may hold only the lead-in silence.
        heard = HeardAny(mmtest::readCaptures());
        EXPECT_EQ(listener->Disconnect(), S_OK);
        EXPECT_EQ(listener->Disconnect(), E_FAIL);
        EXPECT_EQ(listener->Connect(), S_OK);
        Run(200);
        Ptr<IAmbioStreamingListener> second;
        AmbioStreamingListenerDesc s{};
        s.cbSize = sizeof s;
        s.format = AsFormat(format);
        EXPECT_EQ(main->CreateStreamingListener(&s, second.out(), nullptr), AMBIOERR_ALLOCATED);
    }
    const std::vector<mmtest::Capture> captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    for (const mmtest::Capture& c : captures) {
        EXPECT_EQ(c.rate, 22050u);
        EXPECT_EQ(c.channels, 2u);
    }
    EXPECT_TRUE(heard);
}

TEST_F(Direct, EightBitOutputStartsWithSilenceNotZeros)
{
    SetSetting("Device Type", "wave");
    emitter.reset();  // nothing to hear
    const WAVEFORMATEX format = Pcm(11025, 1, 8);
    AmbioDirectListenerDesc desc = DirectDesc(format);
    {
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
        RunUntil(300, [](const std::vector<mmtest::Capture>& c) { return !c.empty() && c[0].bytes.size() > 1000; });
    }
    const std::vector<mmtest::Capture> captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    ASSERT_GT(captures[0].bytes.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(captures[0].bytes[i], 0x80) << i;
}

TEST_F(Direct, PlaysOverDirectSoundWithAWindow)
{
    DirectSoundSpy spy;
    ASSERT_TRUE(spy.registered());
    SetSetting("Device Type", "DirectSound");
    const WAVEFORMATEX format = Pcm(48000, 2, 16);
    AmbioDirectListenerDesc desc = WindowedDesc(format);
    bool heard = false;
    {
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
        RunUntil(900, HeardAny);
        // Looked at before the reconnect, whose capture takes the same file.
        heard = HeardAny(mmtest::readCaptures());
        // A DirectSound object with its primary and secondary buffers plays,
        // not waveOut after a failed attempt.
        EXPECT_EQ(spy.counts().made, 1);
        EXPECT_EQ(spy.counts().alive, 1);
        EXPECT_EQ(spy.counts().buffers, 2);
        EXPECT_EQ(listener->Disconnect(), S_OK);
        EXPECT_EQ(spy.counts().alive, 0);
        EXPECT_EQ(listener->Connect(), S_OK);
        Run(300);
        EXPECT_EQ(spy.counts().made, 2) << "Connect opens DirectSound again";
        EXPECT_EQ(spy.counts().alive, 1);
        EXPECT_EQ(spy.counts().buffers, 4);
    }
    EXPECT_EQ(spy.counts().alive, 0);
    const std::vector<mmtest::Capture> captures = mmtest::readCaptures();
    ASSERT_FALSE(captures.empty());
    for (const mmtest::Capture& c : captures)
        EXPECT_EQ(c.rate, 48000u) << "DirectSound's mix, not waveOut";
    EXPECT_TRUE(heard);
}

// The waveOut feeder wakes for a finished header while another thread holds
// the library lock (the held codec converting under it) and waits for the
// lock for 11 s, longer than the close waits for it. The last Release returns
// meanwhile; the feeder ends when it gets the lock and the device, its
// memory and the inner listener go with the last holder.
TEST_F(Direct, ReleaseWhileTheFeederWaitsForTheLock)
{
    SetSetting("Device Type", "wave");
    StallCodec codec;
    ASSERT_TRUE(codec.added());
    LibraryLockHolder lock(codec, main.get());
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    AmbioDirectListenerDesc desc = DirectDesc(format);
    Ptr<IAmbioDirectListener> listener;
    ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK);
    Run(300);
    ASSERT_TRUE(lock.Hold());
    Sleep(500);  // headers finish playing; the feeder waits for the lock

    const HeldRelease release = ReleaseWhileLockHeld(listener.detach(), lock, 11000);  // the feeder held for 11 s
    EXPECT_TRUE(release.returnedWhileHeld) << "Release waited for the library lock";
    EXPECT_TRUE(release.ended);
    EXPECT_TRUE(ListenerSlotFreed(main.get(), 30000)) << "the feeder let the inner listener go when it ended";
}

// A listener's last Release gives the main object's one listener back
// before it returns, so an application that makes the next at once gets it.
// The process runs on one processor meanwhile: the closer, woken by the
// feeder's last report, then tends to run before the feeder has let go.
TEST_F(Direct, AReleasedListenerIsFreeForTheNextAtOnce)
{
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    AmbioDirectListenerDesc desc = WindowedDesc(format);
    struct OneProcessor {
        DWORD_PTR mask = 0, system = 0;
        OneProcessor()
        {
            GetProcessAffinityMask(GetCurrentProcess(), &mask, &system);
            SetProcessAffinityMask(GetCurrentProcess(), mask & (~mask + 1));
        }
        ~OneProcessor() { SetProcessAffinityMask(GetCurrentProcess(), mask); }
    } pinned;
    ASSERT_NE(pinned.mask, 0u);
    for (const char* device : {"wave", "DirectSound"}) {
        SetSetting("Device Type", device);
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK) << device;
        for (int round = 0; round < 20; ++round) {
            Run(20);
            listener.reset();
            ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK) << device << " round " << round;
        }
    }
}

// Of two Connects at once one opens the device and the other finds it
// allocated; of two Disconnects one closes it. Nothing of the device
// outlives the last Release: no thread, no DirectSound object, and the
// library may unload.
TEST_F(Direct, ConcurrentConnectsOpenTheDeviceOnce)
{
    DirectSoundSpy spy;
    ASSERT_TRUE(spy.registered());
    const WAVEFORMATEX format = Pcm(22050, 2, 16);
    AmbioDirectListenerDesc desc = WindowedDesc(format);
    // Another main object renders meanwhile.
    Ptr<IAmbio20> other;
    ASSERT_NO_FATAL_FAILURE(MakeMain(other));
    Ptr<IAmbioStreamingListener> otherListener;
    const DWORD otherBytes = MakeListener(other.get(), format, 0, otherListener);
    std::vector<std::uint8_t> otherBlock(otherBytes);
    struct Renderer {
        std::atomic<bool> stop{false};
        std::thread thread;
        void Stop()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
        ~Renderer() { Stop(); }
    } renderer;
    renderer.thread = std::thread([&] {
        while (!renderer.stop)
            otherListener->RequestBuffer(otherBlock.data(), nullptr, 0);
    });
    for (const char* device : {"wave", "DirectSound"}) {
        SetSetting("Device Type", device);
        {
            // Whatever the platform keeps once a device has been opened.
            Ptr<IAmbioDirectListener> warm;
            ASSERT_EQ(main->CreateDirectListener(&desc, warm.out(), nullptr), S_OK) << device;
            Run(100);
        }
        Sleep(200);
        const int threadsBefore = ThreadCount();
        const LONG madeBefore = spy.counts().made;
        Ptr<IAmbioDirectListener> listener;
        ASSERT_EQ(main->CreateDirectListener(&desc, listener.out(), nullptr), S_OK) << device;
        int opened = 0, rounds = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        for (; rounds < 30 && std::chrono::steady_clock::now() < deadline; ++rounds) {
            const auto off = AtOnce(listener.get(), &IAmbioDirectListener::Disconnect);
            EXPECT_EQ((off.first == S_OK) + (off.second == S_OK), 1) << device << " round " << rounds;
            EXPECT_TRUE(off.first == E_FAIL || off.second == E_FAIL) << device;
            const auto on = AtOnce(listener.get(), &IAmbioDirectListener::Connect);
            EXPECT_EQ((on.first == S_OK) + (on.second == S_OK), 1) << device << " round " << rounds;
            EXPECT_TRUE(on.first == AMBIOERR_ALLOCATED || on.second == AMBIOERR_ALLOCATED) << device;
            opened += (on.first == S_OK) + (on.second == S_OK);
        }
        if (std::string(device) == "DirectSound") {
            EXPECT_EQ(spy.counts().made - madeBefore, 1 + opened) << "one object per Connect that succeeded";
        }
        listener.reset();
        EXPECT_EQ(spy.counts().alive, 0) << device;
        int threads = ThreadCount();
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             threads > threadsBefore && std::chrono::steady_clock::now() < end; threads = ThreadCount())
            Sleep(20);
        EXPECT_LE(threads, threadsBefore) << device << ": a feeder outlived its listener";
    }
    renderer.Stop();
    otherListener.reset();
    other.reset();
    emitter.reset();
    main.reset();
    auto canUnload = Proc<HRESULT(STDAPICALLTYPE*)()>(client.library(), "DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK) << "an object outlived the application's last reference";
}

}  // namespace
