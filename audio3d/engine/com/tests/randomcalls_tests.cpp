// Threads making random valid and invalid calls on objects of the library
// they share, from a seed: streaming emitters and cached emitters (wave,
// converted, whole-file, grouped, MIDI, names that are no media) made,
// controlled, marked, queried and released from every thread; a listener
// rendering throughout; direct listeners connected and disconnected; a
// watcher that releases an emitter from its completion event. Every call is
// bounded by a watchdog; a wave file the emitters play is cut short and
// written again under them by a program of the host (where there is one);
// every result is one its method may give and every
// reported state is a state; at the end every object is gone and the library
// may unload.
//   AMBIO_RANDOM_SEED     one seed instead of the built-in ones
//   AMBIO_RANDOM_SECONDS  seconds of the whole run, shared by its seeds
//                         (default 24)
#include <gtest/gtest.h>

#include "comclient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ambiotest;

namespace {

constexpr int kWorkers = 6;
constexpr int kSlots = 24;
// Longer than any bounded wait of the library (a MIDI stop drains for 5 s,
// a release waits 2 s for its fill thread): a call past it hangs.
constexpr auto kCallBound = std::chrono::seconds(20);

std::string TempFolder()
{
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    return folder;
}

// Runs a program of the host under Wine; false where there is no host.
bool RunOnHost(std::vector<std::string> argv)
{
    using Spawn = int(CDECL*)(char* const argv[], int wait);
    const auto spawn = Proc<Spawn>(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp");
    if (!spawn)
        return false;
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    return spawn(args.data(), 1) == 0;
}

std::string HostName(const std::string& path)
{
    using UnixName = char*(CDECL*)(const WCHAR*);
    const auto unixName = Proc<UnixName>(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!unixName)
        return {};
    const std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    if (!name)
        return {};
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

unsigned EnvNumber(const char* name, unsigned fallback)
{
    char text[32] = {};
    if (!GetEnvironmentVariableA(name, text, sizeof text))
        return fallback;
    return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

// What a thread is calling and since when; the watchdog ends the process
// when a call outlasts the bound.
struct Call {
    std::atomic<long long> since{0};  // steady clock milliseconds, 0 when idle
    std::atomic<const char*> what{""};
};

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Watched {
public:
    Watched(Call& call, const char* what) : call_(call)
    {
        call_.what = what;
        call_.since = NowMs();
    }
    ~Watched() { call_.since = 0; }

private:
    Call& call_;
};

enum class Kind { kEmpty, kStreaming, kCached, kDirect };

// An object the threads share: taken with an extra reference for each call,
// so that a release by another thread never frees it under the caller.
struct Slot {
    std::mutex lock;
    IUnknown* object = nullptr;
    Kind kind = Kind::kEmpty;
};

class RandomCalls {
public:
    // One listener to an object: the streaming listener renders main's
    // emitters, direct listeners come and go on other's, and emitters are
    // made on either.
    RandomCalls(IAmbio20* main, IAmbio20* other, unsigned seed) : main_(main), other_(other), seed_(seed)
    {
        for (HANDLE& e : completions_)
            e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        midi_ = TempFolder() + "randomcalls.mid";
        const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                       0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
        std::ofstream(midi_, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
        shifting_ = TempFolder() + "randomcalls.wav";
        CopyFileA(MediaPath("pcm16s.wav").c_str(), shifting_.c_str(), FALSE);
        notWave_ = TempFolder() + "randomcalls.txt";
        std::ofstream(notWave_) << "RIFF but not a wave file";
        samples_ = Sine(2205, 50, 8000);
    }
    ~RandomCalls()
    {
        for (HANDLE e : completions_)
            CloseHandle(e);
        DeleteFileA(midi_.c_str());
        DeleteFileA(notWave_.c_str());
        DeleteFileA(shifting_.c_str());
    }

    void Run(std::chrono::seconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        // The listener first: it holds main's one listener throughout.
        HANDLE rendering = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        threads.emplace_back([this, &stop, rendering] { Render(stop, rendering, calls_[kWorkers]); });
        WaitForSingleObject(rendering, 30000);
        CloseHandle(rendering);
        for (int t = 0; t < kWorkers; ++t)
            threads.emplace_back([this, t, until] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                std::mt19937 rng(seed_ * 7919u + static_cast<unsigned>(t));
                while (std::chrono::steady_clock::now() < until)
                    Step(rng, calls_[t]);
                CoUninitialize();
            });
        threads.emplace_back([this, &stop] { ReleaseOnCompletion(stop, calls_[kWorkers + 1]); });
        threads.emplace_back([this, &stop] { ShiftTheFile(stop); });
        std::thread watchdog([this, &stop] { Watch(stop); });
        for (int t = 1; t <= kWorkers; ++t)
            threads[t].join();
        stop = true;
        threads[0].join();
        for (std::size_t t = kWorkers + 1; t < threads.size(); ++t)
            threads[t].join();
        for (Slot& slot : slots_)
            Clear(slot, calls_[0]);
        watchdog.join();
        for (auto& header : headers_)
            header.reset();
    }

    std::atomic<long> made{0}, released{0}, calls{0};
    std::mutex problemsLock;
    std::vector<std::string> problems;

private:
    void Problem(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(problemsLock);
        if (problems.size() < 20)
            problems.push_back(text);
    }

    void Check(const char* what, HRESULT hr, std::initializer_list<HRESULT> allowed)
    {
        ++calls;
        for (HRESULT a : allowed)
            if (hr == a)
                return;
        char text[128];
        std::snprintf(text, sizeof text, "%s returned 0x%08lX", what, static_cast<unsigned long>(hr));
        Problem(text);
    }

    // The slot's object with a reference of the caller's, or null.
    IUnknown* Take(Slot& slot, Kind* kind)
    {
        std::lock_guard<std::mutex> hold(slot.lock);
        if (slot.object)
            slot.object->AddRef();
        *kind = slot.kind;
        return slot.object;
    }

    void Put(Slot& slot, IUnknown* object, Kind kind, Call& call)
    {
        IUnknown* old = nullptr;
        {
            std::lock_guard<std::mutex> hold(slot.lock);
            old = slot.object;
            slot.object = object;
            slot.kind = kind;
        }
        if (old) {
            Watched w(call, "Release");
            old->Release();
            ++released;
        }
    }

    void Clear(Slot& slot, Call& call) { Put(slot, nullptr, Kind::kEmpty, call); }

    void Step(std::mt19937& rng, Call& call)
    {
        const int k = static_cast<int>(rng() % kSlots);
        Slot& slot = slots_[k];
        const unsigned op = rng() % 100;
        if (op < 12)
            return MakeCached(rng, slot, k, call);
        if (op < 17)
            return MakeStreaming(rng, slot, call);
        if (op < 19)
            return MakeDirect(slot, call);
        if (op < 26)
            return Clear(slot, call);
        Kind kind;
        IUnknown* object = Take(slot, &kind);
        if (!object)
            return;
        if (kind == Kind::kCached)
            CallCached(rng, static_cast<IAmbioCachedEmitter*>(object), call);
        else if (kind == Kind::kStreaming)
            CallStreaming(rng, static_cast<IAmbioStreamingEmitter*>(object), call);
        else if (kind == Kind::kDirect)
            CallDirect(rng, static_cast<IAmbioDirectListener*>(object), call);
        Watched w(call, "Release");
        object->Release();
    }

    void MakeCached(std::mt19937& rng, Slot& slot, int k, Call& call)
    {
        const std::string names[] = {MediaPath("halftone.wav"), MediaPath("pcm16s.wav"), MediaPath("ima.wav"),
                                     MediaPath("mulaw.wav"),    midi_,                   notWave_,
                                     shifting_,                 shifting_,
                                     TempFolder() + "no such file.wav"};
        AmbioCachedEmitterDesc d{};
        d.cbSize = rng() % 16 ? sizeof d : 20;
        d.flags = rng() % 128 | (rng() % 8 ? 0 : 128u);
        d.groupId = rng() % 3;
        const std::string& name = names[rng() % std::size(names)];
        std::strncpy(d.fileName, name.c_str(), sizeof d.fileName - 1);
        d.completionEvent = rng() % 2 ? completions_[k] : nullptr;
        IAmbioCachedEmitter* e = nullptr;
        HRESULT hr;
        {
            Watched w(call, "CreateCachedEmitter");
            hr = (rng() % 4 ? main_ : other_)->CreateCachedEmitter(&d, &e, nullptr);
        }
        Check("CreateCachedEmitter", hr,
              {S_OK, E_INVALIDARG, E_FAIL, E_OUTOFMEMORY, AMBIOERR_FILENOTFOUND, AMBIOERR_NOTWAVEFILE,
               AMBIOERR_BADFORMAT, AMBIOERR_SHARINGVIOLATION});
        if (SUCCEEDED(hr) != (e != nullptr))
            Problem("CreateCachedEmitter: result and object disagree");
        if (e) {
            ++made;
            Put(slot, e, Kind::kCached, call);
        }
    }

    void MakeStreaming(std::mt19937& rng, Slot& slot, Call& call)
    {
        const WAVEFORMATEX formats[] = {Pcm(22050, 1, 16), Pcm(8000, 2, 8), Pcm(44100, 2, 16), Pcm(0, 1, 16)};
        AmbioStreamingEmitterDesc d{};
        d.cbSize = rng() % 16 ? sizeof d : 12;
        d.flags = rng() % 16;
        d.bufferMode = rng() % 3;
        d.format = AsFormat(formats[rng() % std::size(formats)]);
        IAmbioStreamingEmitter* e = nullptr;
        HRESULT hr;
        {
            Watched w(call, "CreateStreamingEmitter");
            hr = (rng() % 4 ? main_ : other_)->CreateStreamingEmitter(&d, &e, nullptr);
        }
        Check("CreateStreamingEmitter", hr, {S_OK, E_INVALIDARG, E_FAIL, E_OUTOFMEMORY, AMBIOERR_BADFORMAT});
        if (!e)
            return;
        ++made;
        auto header = std::make_unique<AmbioBufferHeader>();
        header->cbSize = sizeof *header;
        header->bytes = static_cast<std::uint32_t>(samples_.size() * 2) / 4 * 4;
        header->data = samples_.data();
        AmbioBufferHeader* kept = Keep(std::move(header));
        {
            Watched w(call, "SubmitBuffer");
            Check("SubmitBuffer", e->SubmitBuffer(kept), {S_OK, E_INVALIDARG, E_FAIL, AMBIOERR_BADFORMAT});
        }
        Put(slot, e, Kind::kStreaming, call);
    }

    void MakeDirect(Slot& slot, Call& call)
    {
        AmbioDirectListenerDesc d{};
        d.cbSize = sizeof d;
        IAmbioDirectListener* l = nullptr;
        HRESULT hr;
        {
            Watched w(call, "CreateDirectListener");
            hr = other_->CreateDirectListener(&d, &l, nullptr);
        }
        Check("CreateDirectListener", hr, {S_OK, E_FAIL, E_OUTOFMEMORY, AMBIOERR_NODRIVER, AMBIOERR_ALLOCATED});
        if (l) {
            ++made;
            Put(slot, l, Kind::kDirect, call);
        }
    }

    // Buffer headers live as long as the test: an emitter holds one after
    // another thread has released the slot.
    AmbioBufferHeader* Keep(std::unique_ptr<AmbioBufferHeader> header)
    {
        std::lock_guard<std::mutex> hold(headersLock_);
        headers_.push_back(std::move(header));
        return headers_.back().get();
    }

    static float RandomSeconds(std::mt19937& rng)
    {
        const float values[] = {0.0f, 0.5f, 1.0f, 1.0001f, 2.5f, 3.99f, 10.0f, -1.0f, NAN, INFINITY};
        return values[rng() % std::size(values)];
    }

    void CallCached(std::mt19937& rng, IAmbioCachedEmitter* e, Call& call)
    {
        switch (rng() % 8) {
        case 0:
        case 1: {
            const DWORD controls[] = {AmbioMediaPlay, AmbioMediaPause, AmbioMediaResume, AmbioMediaStop, 0, 99};
            Watched w(call, "ControlMedia");
            Check("ControlMedia", e->ControlMedia(controls[rng() % std::size(controls)], rng() % 4, RandomSeconds(rng)),
                  {S_OK, E_FAIL, E_INVALIDARG});
            break;
        }
        case 2: {
            Watched w(call, "SetMarkPosition");
            Check("SetMarkPosition", e->SetMarkPosition(RandomSeconds(rng), RandomSeconds(rng)),
                  {S_OK, E_INVALIDARG, E_FAIL, AMBIOERR_PLAYING});
            break;
        }
        case 3: {
            Watched w(call, "SetCacheTime");
            Check("SetCacheTime", e->SetCacheTime(RandomSeconds(rng)), {S_OK, E_INVALIDARG, E_FAIL, AMBIOERR_PLAYING});
            break;
        }
        case 4: {
            AmbioMediaState s{rng() % 8 ? static_cast<std::uint32_t>(sizeof s) : 4u, 0, 0, 0, 0, 0};
            Watched w(call, "QueryMediaState");
            const HRESULT hr = e->QueryMediaState(&s);
            Check("QueryMediaState", hr, {S_OK, E_INVALIDARG, E_FAIL});
            if (hr == S_OK && ((s.state != AMBIO_MEDIA_PLAYING && s.state != AMBIO_MEDIA_PAUSED &&
                                s.state != AMBIO_MEDIA_STOPPED) ||
                               !(s.position >= 0.0f) || !(s.length >= 0.0f) || !std::isfinite(s.position)))
                Problem("QueryMediaState: state " + std::to_string(s.state) + " position " +
                        std::to_string(s.position) + " length " + std::to_string(s.length));
            break;
        }
        case 5: {
            float begin = 0, end = 0, cache = 0;
            Watched w(call, "GetMarkPosition");
            Check("GetMarkPosition", e->GetMarkPosition(&begin, &end), {S_OK, E_FAIL});
            Check("GetCacheTime", e->GetCacheTime(&cache), {S_OK, E_FAIL});
            break;
        }
        default:
            CallEmitter(rng, e, call);
        }
    }

    void CallStreaming(std::mt19937& rng, IAmbioStreamingEmitter* e, Call& call)
    {
        if (rng() % 4 == 0) {
            Watched w(call, "Flush");
            Check("Flush", e->Flush(), {S_OK, E_FAIL});
            return;
        }
        if (rng() % 4 == 0) {
            // Of the wrong size, or empty: either may be refused, and an
            // empty one taken is held until it completes.
            AmbioBufferHeader* odd = Keep(std::make_unique<AmbioBufferHeader>());
            odd->cbSize = rng() % 2 ? 3 : sizeof *odd;
            Watched w(call, "SubmitBuffer");
            Check("SubmitBuffer", e->SubmitBuffer(rng() % 2 ? nullptr : odd), {S_OK, E_INVALIDARG, E_FAIL});
            return;
        }
        CallEmitter(rng, e, call);
    }

    void CallEmitter(std::mt19937& rng, IAmbioEmitter* e, Call& call)
    {
        const float values[] = {0.0f, 1.0f, -3.0f, 2.0f, 1e30f, NAN, INFINITY};
        const auto pick = [&] { return values[rng() % std::size(values)]; };
        switch (rng() % 4) {
        case 0: {
            const AmbioVector3 v{pick(), pick(), pick()};
            Watched w(call, "SetPosition");
            Check("SetPosition", e->SetPosition(&v), {S_OK, E_INVALIDARG, E_FAIL});
            break;
        }
        case 1: {
            Watched w(call, "SetPitch");
            Check("SetPitch", e->SetPitch(pick()), {S_OK, E_INVALIDARG, E_FAIL});
            break;
        }
        case 2: {
            Watched w(call, "SetMuteState");
            Check("SetMuteState", e->SetMuteState(rng() % 3), {S_OK, E_INVALIDARG, E_FAIL});
            break;
        }
        default: {
            const AmbioVector3 v{pick(), pick(), pick()};
            Watched w(call, "SetOrientation");
            Check("SetOrientation", e->SetOrientation(&v),
                  {S_OK, E_INVALIDARG, E_FAIL, AMBIOERR_ZEROVECTOR, AMBIOERR_BADORIENTATION});
        }
        }
    }

    void CallDirect(std::mt19937& rng, IAmbioDirectListener* l, Call& call)
    {
        Watched w(call, "Connect/Disconnect");
        if (rng() % 2)
            Check("Connect", l->Connect(), {S_OK, E_FAIL, AMBIOERR_ALLOCATED, AMBIOERR_NODRIVER});
        else
            Check("Disconnect", l->Disconnect(), {S_OK, E_FAIL});
    }

    void Render(std::atomic<bool>& stop, HANDLE started, Call& call)
    {
        Ptr<IAmbioStreamingListener> listener;
        const WAVEFORMATEX format = Pcm(22050, 2, 16);
        AmbioStreamingListenerDesc desc{};
        desc.cbSize = sizeof desc;
        desc.format = AsFormat(format);
        HRESULT hr;
        {
            Watched w(call, "CreateStreamingListener");
            hr = main_->CreateStreamingListener(&desc, listener.out(), nullptr);
        }
        Check("CreateStreamingListener", hr, {S_OK});
        SetEvent(started);
        if (!listener)
            return;
        std::vector<char> block(desc.actualBytes);
        while (!stop) {
            Watched w(call, "RequestBuffer");
            Check("RequestBuffer", listener->RequestBuffer(block.data(), nullptr, 0), {S_OK});
        }
    }

    // The completion event's watcher releases the emitter that ended, as a
    // client that tears its sound down when it finishes.
    void ReleaseOnCompletion(std::atomic<bool>& stop, Call& call)
    {
        while (!stop) {
            const DWORD woken = WaitForMultipleObjects(kSlots, completions_, FALSE, 50);
            if (woken < WAIT_OBJECT_0 + kSlots)
                Clear(slots_[woken - WAIT_OBJECT_0], call);
        }
    }

    // Cuts the file some emitters play to a random length, then writes it
    // whole again, from outside the system's sharing rules.
    void ShiftTheFile(std::atomic<bool>& stop)
    {
        const std::string file = HostName(shifting_), whole = HostName(MediaPath("pcm16s.wav"));
        std::mt19937 rng(seed_ * 31u);
        while (!stop && !file.empty()) {
            Sleep(20 + rng() % 200);
            if (rng() % 2)
                RunOnHost({"/usr/bin/truncate", "-s", std::to_string(rng() % 40000), file});
            else
                RunOnHost({"/bin/cp", whole, file});
        }
    }

    void Watch(std::atomic<bool>& stop)
    {
        for (;;) {
            const bool ending = stop;
            bool busy = false;
            for (Call& c : calls_) {
                const long long since = c.since;
                busy |= since != 0;
                if (since != 0 && NowMs() - since > std::chrono::milliseconds(kCallBound).count()) {
                    std::fprintf(stderr, "seed %u: %s has not returned in %lld s: ending the process\n", seed_,
                                 c.what.load(), static_cast<long long>(kCallBound.count()));
                    std::fflush(stderr);
                    TerminateProcess(GetCurrentProcess(), 1);
                }
            }
            if (ending && !busy)
                return;
            Sleep(100);
        }
    }

    IAmbio20* main_;
    IAmbio20* other_;
    unsigned seed_;
    Slot slots_[kSlots];
    HANDLE completions_[kSlots] = {};
    Call calls_[kWorkers + 2];
    std::string midi_, notWave_, shifting_;
    std::vector<std::int16_t> samples_;
    std::mutex headersLock_;
    std::deque<std::unique_ptr<AmbioBufferHeader>> headers_;
};

TEST(RandomCalls, SharedObjectsSurviveSeededRandomCallsFromManyThreads)
{
    Client client;
    SetSetting("True 3D", 0u);
    SetSetting("Cache Time", 1u);
    std::vector<unsigned> seeds = {1, 2, 3};
    if (const unsigned seed = EnvNumber("AMBIO_RANDOM_SEED", 0))
        seeds = {seed};
    // The calls keep every core busy: the run's cost is its time, whatever
    // the machine, so the seeds share one budget.
    const unsigned seconds = std::max(1u, EnvNumber("AMBIO_RANDOM_SECONDS", 24) / static_cast<unsigned>(seeds.size()));
    for (const unsigned seed : seeds) {
        Ptr<IAmbio20> main, other;
        MakeMain(main);
        MakeMain(other);
        ASSERT_TRUE(main && other);
        RandomCalls run(main.get(), other.get(), seed);
        run.Run(std::chrono::seconds(seconds));
        std::printf("seed %u: %ld calls, %ld objects made, %ld released\n", seed, run.calls.load(), run.made.load(),
                    run.released.load());
        for (const std::string& p : run.problems)
            ADD_FAILURE() << "seed " << seed << ": " << p;
    }
    DeleteSetting("Cache Time");
    auto canUnload = Proc<HRESULT(STDAPICALLTYPE*)()>(client.library(), "DllCanUnloadNow");
    ASSERT_TRUE(canUnload);
    // A thread that outlives its object's last Release (a fill thread, a
    // feeder, a download) frees the object as it ends: the library may say
    // S_FALSE until then, and every object is gone within the calls' bound.
    const long long released = NowMs();
    HRESULT unload = canUnload();
    while (unload != S_OK && NowMs() - released < std::chrono::milliseconds(kCallBound).count()) {
        Sleep(10);
        unload = canUnload();
    }
    if (NowMs() - released >= 10)
        std::printf("the last objects went %lld ms after the last release\n", NowMs() - released);
    EXPECT_EQ(unload, S_OK) << "every object gone";
}

}  // namespace
