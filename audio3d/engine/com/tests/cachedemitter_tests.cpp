// The cached emitter through COM, heard at a streaming listener: media
// names (files, wave resources, URLs from a loopback server, MIDI files),
// sox-made files in several formats, loops, marks, start, pause and resume,
// groups, cache time and the temporary files it makes and removes.
#include <gtest/gtest.h>

#include "comclient.h"
#include "stallcodec.h"
#include "loopbackhttp.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tlhelp32.h>

using namespace ambiotest;

// What the object's own table carries after the interface: Initialize. Not
// in an unnamed namespace: the compiler would take a class nothing in this
// file derives from as one without objects, and its calls as unreachable.
struct CachedEmitterInit : public IAmbioCachedEmitter {
    virtual HRESULT STDMETHODCALLTYPE Initialize(const void* desc, IAmbio20* main) = 0;
};

namespace {

constexpr std::uint32_t kRate = 22050;
// A bound, not a length: the waits end on what they wait for, and the fill
// thread may be kept from the processor for seconds on a busy machine.
constexpr auto kPlayTime = std::chrono::seconds(30);

std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempFolder()
{
    char folder[MAX_PATH + 1] = {};
    GetTempPathA(sizeof folder, folder);
    return folder;
}

// The emitters' temporary files in a folder.
std::set<std::string> TempWaveFiles(const std::string& folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "AM*.wav").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names.insert(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string ModuleName()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// A format-0 file: one note of 192 ticks at 96 per quarter and 120 bpm, 1 s.
std::vector<char> OneSecondMidi()
{
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                   0x00, 0x90, 0x3C, 0x40, 0x81, 0x40, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    return {reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + sizeof bytes};
}

// A 16-bit PCM wave file of a half-scale tone.
std::vector<char> ToneFile(std::uint32_t rate, std::uint16_t channels, double seconds)
{
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    const std::uint32_t dataBytes = frames * channels * 2;
    std::vector<char> bytes(44 + static_cast<std::size_t>(dataBytes));
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    std::memcpy(bytes.data(), "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    const WAVEFORMATEX f = Pcm(rate, channels, 16);
    std::memcpy(bytes.data() + 20, &f, 16);
    std::memcpy(bytes.data() + 36, "data", 4);
    put32(40, dataBytes);
    auto* samples = reinterpret_cast<std::int16_t*>(bytes.data() + 44);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c)
            samples[i * channels + c] = static_cast<std::int16_t>(16000 * std::sin(i * 0.0628));
    return bytes;
}

// Cuts a file to `bytes` from outside the system's sharing rules, as a medium
// that goes away or another machine's writer would: a program of the host
// under Wine. False where there is no host to ask.
bool CutFileUnderneath(const std::string& path, std::uint64_t bytes)
{
    using Spawn = int(CDECL*)(char* const argv[], int wait);
    using UnixName = char*(CDECL*)(const WCHAR*);
    const auto spawn = Proc<Spawn>(GetModuleHandleA("ntdll.dll"), "__wine_unix_spawnvp");
    const auto unixName = Proc<UnixName>(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!spawn || !unixName)
        return false;
    const std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    if (!name)
        return false;
    std::string program = "/usr/bin/truncate", option = "-s", size = std::to_string(bytes);
    char* argv[] = {program.data(), option.data(), size.data(), name, nullptr};
    const int result = spawn(argv, 1);
    HeapFree(GetProcessHeap(), 0, name);
    return result == 0;
}

// Threads of this process.
std::set<DWORD> ProcessThreads()
{
    std::set<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// Keeps the threads started since `before` suspended while it lives: a fill
// thread that never gets the processor.
class SuspendedSince {
public:
    explicit SuspendedSince(const std::set<DWORD>& before)
    {
        for (const DWORD id : ProcessThreads())
            if (!before.count(id))
                if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id)) {
                    if (SuspendThread(t) != static_cast<DWORD>(-1))
                        threads_.push_back(t);
                    else
                        CloseHandle(t);
                }
    }
    ~SuspendedSince()
    {
        for (const HANDLE t : threads_) {
            ResumeThread(t);
            CloseHandle(t);
        }
    }
    std::size_t count() const { return threads_.size(); }

private:
    std::vector<HANDLE> threads_;
};

class Event {
public:
    Event() : h_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(h_); }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

struct Heard {
    double energy = 0;
    bool completed = false;
};

class CachedEmitters : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSetting("True 3D", 0u);
        SetSetting("Cache Time", 1u);
        ASSERT_NO_FATAL_FAILURE(MakeMain(main));
        blockBytes = MakeListener(main.get(), Pcm(kRate, 2, 16), 0, listener);
        pcm.resize(blockBytes / 2);
    }
    void TearDown() override { DeleteSetting("Cache Time"); }

    HRESULT Create(const std::string& name, Ptr<IAmbioCachedEmitter>& out, std::uint32_t flags = 0,
                   HANDLE completion = nullptr, std::uint32_t group = 0)
    {
        AmbioCachedEmitterDesc d{};
        d.cbSize = sizeof d;
        // Heard at one gain wherever the listener is.
        d.flags = flags | AMBIO_EMITTER_NONPOSITIONAL | AMBIO_EMITTER_NOREVERB | AMBIO_EMITTER_NODOPPLER;
        d.groupId = group;
        std::strncpy(d.fileName, name.c_str(), sizeof d.fileName - 1);
        d.completionEvent = completion;
        d.userData = 9;
        return main->CreateCachedEmitter(&d, out.out(), nullptr);
    }

    static AmbioMediaState State(IAmbioCachedEmitter* e)
    {
        AmbioMediaState s{sizeof s, 0, 0, 0, 0, 0};
        EXPECT_EQ(e->QueryMediaState(&s), S_OK);
        return s;
    }

    double RenderBlock()
    {
        EXPECT_EQ(listener->RequestBuffer(pcm.data(), nullptr, 0), S_OK);
        double e = 0;
        for (std::int16_t v : pcm)
            e += static_cast<double>(v) * v;
        // The fill thread refills between blocks.
        SwitchToThread();
        return e;
    }

    // Renders until the completion event or the time is up.
    Heard PlayOut(HANDLE completion)
    {
        Heard h;
        const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
        while (!h.completed && std::chrono::steady_clock::now() < deadline) {
            h.energy += RenderBlock();
            h.completed = WaitForSingleObject(completion, 0) == WAIT_OBJECT_0;
        }
        return h;
    }

    // Renders until the emitter's position reaches the time; false on time-out.
    bool RenderUntil(IAmbioCachedEmitter* e, float seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
        while (std::chrono::steady_clock::now() < deadline) {
            RenderBlock();
            if (State(e).position >= seconds)
                return true;
        }
        return false;
    }

    // Renders until the emitter's position differs from the one given; false on time-out.
    bool RenderUntilMoved(IAmbioCachedEmitter* e, float from)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
        while (std::chrono::steady_clock::now() < deadline) {
            RenderBlock();
            if (State(e).position != from)
                return true;
        }
        return false;
    }

    Client client;
    Ptr<IAmbio20> main;
    Ptr<IAmbioStreamingListener> listener;
    DWORD blockBytes = 0;
    std::vector<std::int16_t> pcm;
};

TEST_F(CachedEmitters, DescriptionsAreCheckedAndBothFormsInitialise)
{
    Ptr<IAmbioCachedEmitter> e;
    AmbioCachedEmitterDesc d{};
    d.cbSize = sizeof d;
    EXPECT_EQ(main->CreateCachedEmitter(&d, e.out(), nullptr), E_INVALIDARG) << "empty name";
    std::strcpy(d.fileName, MediaPath("pcm8.wav").c_str());
    d.flags = 128;
    EXPECT_EQ(main->CreateCachedEmitter(&d, e.out(), nullptr), E_INVALIDARG);
    d.flags = 0;
    d.cbSize = sizeof d - 1;
    EXPECT_EQ(main->CreateCachedEmitter(&d, e.out(), nullptr), E_INVALIDARG);
    EXPECT_FALSE(e);

    // The object before and after its Initialize, with the wide record.
    Ptr<CachedEmitterInit> raw;
    ASSERT_EQ(CoCreateInstance(CLSID_AmbioCachedEmitter, nullptr, CLSCTX_INPROC_SERVER, IID_IAmbioCachedEmitter,
                               raw.outVoid()), S_OK);
    AmbioMediaState s{sizeof s, 0, 0, 0, 0, 0};
    EXPECT_EQ(raw->QueryMediaState(&s), E_FAIL);
    EXPECT_EQ(raw->ControlMedia(AmbioMediaPlay, 1, 0), E_FAIL);
    const std::string narrow = MediaPath("pcm8.wav");
    std::vector<std::uint16_t> wideName(narrow.begin(), narrow.end());
    wideName.push_back(0);
    AmbioCachedEmitterDescW w{sizeof w, 0, 0, wideName.data(), nullptr, 42};
    EXPECT_EQ(raw->Initialize(&w, main.get()), S_OK);
    EXPECT_EQ(raw->Initialize(&w, main.get()), E_FAIL) << "once only";
    s = State(raw.get());
    EXPECT_EQ(s.state, AMBIO_MEDIA_STOPPED);
    EXPECT_NEAR(s.length, 1.0f, 0.01f);
    UINT_PTR user = 0;
    EXPECT_EQ(raw->GetUserData(&user), S_OK);
    EXPECT_EQ(user, 42u);
}

TEST_F(CachedEmitters, NamesPickTheirMedia)
{
    const std::string temp = TempFolder();
    const std::vector<char> wave = ReadBytes(MediaPath("pcm8.wav"));
    ASSERT_FALSE(wave.empty());
    for (const char* copy : {"ambio take 2.wav", "ambio take two.wav", "httptone.wav"})
        WriteBytes(temp + copy, wave);
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(temp.c_str());
    WriteBytes(temp + "mock.MID", OneSecondMidi());

    struct Case {
        std::string name;
        HRESULT result;
        float length;
    } cases[] = {
        {ModuleName() + " 101", S_OK, 1.0f},                   // a wave resource of this program
        {ModuleName() + " 999", E_FAIL, 0},                    // no such resource
        {temp + "ambio take 2.wav", S_OK, 1.0f},               // text and number, but no loaded module
        {temp + "ambio take two.wav", S_OK, 1.0f},
        {"httptone.wav", S_OK, 1.0f},                          // no colon: a file
        {temp + "mock.MID", S_OK, 1.0f},                       // MIDI media, in capitals
        {"mid", E_FAIL, 0},                                    // MIDI media that cannot be opened
        {"xx", AMBIOERR_FILENOTFOUND, 0},                      // too short for MIDI: a wave file
        {MediaPath("nothere.wav"), AMBIOERR_FILENOTFOUND, 0},
        {MediaPath("nofolder\\x.wav"), AMBIOERR_FILENOTFOUND, 0},
        {ModuleName(), AMBIOERR_NOTWAVEFILE, 0},
    };
    for (const Case& c : cases) {
        Ptr<IAmbioCachedEmitter> e;
        EXPECT_EQ(Create(c.name, e), c.result) << c.name;
        EXPECT_EQ(static_cast<bool>(e), c.result == S_OK) << c.name;
        if (e) {
            EXPECT_NEAR(State(e.get()).length, c.length, 0.01f) << c.name;
        }
    }

    // A file another handle holds without sharing.
    HANDLE held = CreateFileA((temp + "httptone.wav").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Ptr<IAmbioCachedEmitter> e;
    EXPECT_EQ(Create("httptone.wav", e), AMBIOERR_SHARINGVIOLATION);
    CloseHandle(held);

    SetCurrentDirectoryA(previous);
    for (const char* copy : {"ambio take 2.wav", "ambio take two.wav", "httptone.wav", "mock.MID"})
        DeleteFileA((temp + copy).c_str());
}

TEST_F(CachedEmitters, MidiMediaHaveALengthAndNoMarks)
{
    const std::string path = TempFolder() + "ambio_song.mid";
    WriteBytes(path, OneSecondMidi());
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(path, e), S_OK);
    AmbioMediaState s = State(e.get());
    EXPECT_NEAR(s.length, 1.0f, 0.001f);
    EXPECT_EQ(s.state, AMBIO_MEDIA_STOPPED);
    float begin = -1, end = -1;
    EXPECT_EQ(e->GetMarkPosition(&begin, &end), S_OK);
    EXPECT_EQ(begin, 0.0f);
    EXPECT_EQ(end, 0.0f);
    EXPECT_EQ(e->ControlMedia(AmbioMediaPlay, 1, 0.5f), E_INVALIDARG) << "the marks end at 0";
    const HRESULT played = e->ControlMedia(AmbioMediaPlay, 1, 0.0f);
    if (midiOutGetNumDevs() == 0) {
        EXPECT_EQ(played, E_FAIL) << "no MIDI device to play on";
        EXPECT_EQ(State(e.get()).state, AMBIO_MEDIA_STOPPED);
    }
    e.reset();
    DeleteFileA(path.c_str());
}

TEST_F(CachedEmitters, UrlsAreFetchedFromTheServer)
{
    LoopbackHttp server({{"/tone.wav", ReadBytes(MediaPath("pcm16s.wav"))}, {"/song.mid", OneSecondMidi()}});
    ASSERT_NE(server.port(), 0);
    // A port nobody listens on, held bound until the downloads are over: a
    // port let go could be taken by another program's server that accepts
    // and never answers, or be a download's own source port, and the
    // download would wait for ever.
    SOCKET holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string closed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/tone.wav";
    std::string upper = server.Url("/tone.wav");
    upper.replace(0, 5, "HTTP:");

    struct Case {
        std::string url;
        HRESULT result;
        float length;
    } cases[] = {
        {server.Url("/tone.wav"), S_OK, 1.0f},
        {upper, S_OK, 1.0f},
        {server.Url("/song.mid"), S_OK, 1.0f},
        {server.Url("/missing.wav"), AMBIOERR_NOTWAVEFILE, 0},  // the error page is what gets cached
        {closed, AMBIOERR_FILENOTFOUND, 0},
    };
    for (const Case& c : cases) {
        Ptr<IAmbioCachedEmitter> e;
        EXPECT_EQ(Create(c.url, e), c.result) << c.url;
        if (e) {
            EXPECT_NEAR(State(e.get()).length, c.length, 0.01f) << c.url;
        }
    }
    // The caller's 280-byte record names the local cache file afterwards.
    AmbioCachedEmitterDesc d{};
    d.cbSize = sizeof d;
    const std::string url = server.Url("/tone.wav");
    std::strncpy(d.fileName, url.c_str(), sizeof d.fileName - 1);
    Ptr<IAmbioCachedEmitter> fetched;
    ASSERT_EQ(main->CreateCachedEmitter(&d, fetched.out(), nullptr), S_OK);
    EXPECT_NE(d.fileName, url);
    EXPECT_NE(GetFileAttributesA(d.fileName), INVALID_FILE_ATTRIBUTES) << d.fileName;
    EXPECT_EQ(ReadBytes(d.fileName), ReadBytes(MediaPath("pcm16s.wav")));
    closesocket(holder);
    EXPECT_GE(server.requests(), 3);
}

TEST_F(CachedEmitters, EveryFormatPlaysOutOnceConvertedOrNot)
{
    const char* files[] = {"pcm8.wav", "pcm16s.wav", "pcm24.wav", "pcm32s.wav", "ima.wav", "msadpcm.wav", "mulaw.wav", "alaw.wav", "gsm.wav"};
    for (const char* file : files) {
        for (std::uint32_t flags : {0u, AMBIO_CACHED_CONVERTPCM}) {
            Event done;
            Ptr<IAmbioCachedEmitter> e;
            ASSERT_EQ(Create(MediaPath(file), e, flags, done.get()), S_OK) << file << " " << flags;
            EXPECT_NEAR(State(e.get()).length, 1.0f, 0.05f) << file;
            ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
            const Heard h = PlayOut(done.get());
            EXPECT_TRUE(h.completed) << file << " " << flags;
            const AmbioMediaState s = State(e.get());
            EXPECT_EQ(s.state, AMBIO_MEDIA_STOPPED) << file;
            EXPECT_EQ(s.loopsDone, 1u) << file;
            // A half-scale tone for a second at both ears, well above silence.
            EXPECT_GT(h.energy, 1e10) << file << " " << flags;
        }
    }
}

TEST_F(CachedEmitters, LoopsMarksAndStartPlayWhatTheyCover)
{
    // 2 s of silence, then 2 s of tone; views of at most a second.
    Event done;
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), e, 0, done.get()), S_OK);
    float cache = 0;
    ASSERT_EQ(e->GetCacheTime(&cache), S_OK);
    EXPECT_LE(cache, 3.0f);
    EXPECT_GE(cache, 0.99f);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
    const Heard once = PlayOut(done.get());
    ASSERT_TRUE(once.completed);
    EXPECT_EQ(State(e.get()).loopsDone, 1u);

    struct Case {
        float begin, end;
        std::uint32_t loops;
        float start;
        double share;  // of the tone heard once
    } cases[] = {
        {0, 0, 2, 0, 2.0},       // two passes
        {2, 0, 1, 0, 1.0},       // the tone alone
        {2, 0, 3, 0, 3.0},
        {0, 2, 2, 0, 0.0},       // the silence alone
        {0, 0, 1, 3.0f, 0.5},    // from the middle of the tone
        // Ranges no longer than a view: three views in flight hold several
        // passes, and only the passes asked for are heard.
        {2.5f, 3.5f, 2, 0, 1.0},
        {3.0f, 3.25f, 4, 0, 0.5},
        {3.0f, 3.1f, 5, 0, 0.25},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(e->SetMarkPosition(c.begin, c.end), S_OK);
        ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, c.loops, c.start), S_OK);
        const Heard h = PlayOut(done.get());
        ASSERT_TRUE(h.completed) << c.begin << " " << c.end;
        const AmbioMediaState s = State(e.get());
        EXPECT_EQ(s.state, AMBIO_MEDIA_STOPPED);
        EXPECT_EQ(s.loopsDone, c.loops);
        const double share = h.energy / once.energy;
        EXPECT_GE(share, c.share - 0.08) << c.begin << " " << c.end << " " << c.loops;
        EXPECT_LE(share, c.share + 0.08) << c.begin << " " << c.end << " " << c.loops;
    }
}

// Marks closer than one frame leave a range of no bytes: every view is
// empty and finishes at once, yet a block renders (silence) and returns.
// A pass is counted as its view finishes in a block, and the fill thread
// places a finished view again: the blocks render until twice as many
// passes as views in flight are counted, each view then finished in a block
// after being placed again, however late the fill thread came.
TEST_F(CachedEmitters, ARangeOfNoFrameRendersSilence)
{
    constexpr std::uint32_t kPasses = 6;
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), e), S_OK);
    ASSERT_EQ(e->SetMarkPosition(1.0f, 1.00001f), S_OK);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    using Test = std::remove_pointer_t<decltype(this)>;
    struct Rendering {
        Test* test;
        IAmbioCachedEmitter* emitter;
        double energy = -1;
        std::uint32_t passes = 0;
    } rendering{this, e.get()};
    HANDLE renderer = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        auto* r = static_cast<Rendering*>(p);
        const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
        double energy = 0;
        while (r->passes < kPasses && std::chrono::steady_clock::now() < deadline) {
            energy += r->test->RenderBlock();
            r->passes = State(r->emitter).loopsDone;
        }
        r->energy = energy;
        return 0;
    }, &rendering, 0, nullptr);
    ASSERT_NE(renderer, nullptr);
    const DWORD bound = static_cast<DWORD>(std::chrono::milliseconds(kPlayTime).count()) + 30000;
    if (WaitForSingleObject(renderer, bound) != WAIT_OBJECT_0) {
        // The renderer spins under the library lock: nothing after this could end.
        std::fprintf(stderr, "a block never returned: ending the process\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    CloseHandle(renderer);
    EXPECT_GE(rendering.passes, kPasses) << "the empty views did not finish in blocks";
    EXPECT_EQ(rendering.energy, 0.0);
}

// A looped range however short plays without a gap: once playing, no two
// frames in a row are silent (the tone crosses zero between frames, and a
// pass may start on a frame that rounds to zero, but never on two).
TEST_F(CachedEmitters, ShortLoopsPlayWithoutGaps)
{
    for (const float length : {0.01f, 0.001f}) {
        Ptr<IAmbioCachedEmitter> e;
        ASSERT_EQ(Create(MediaPath("halftone.wav"), e), S_OK);
        ASSERT_EQ(e->SetMarkPosition(3.0f, 3.0f + length), S_OK);
        ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
        while (RenderBlock() == 0 && std::chrono::steady_clock::now() < deadline) {
        }
        std::size_t silentPairs = 0, frames = 0;
        bool lastSilent = false;
        for (int b = 0; b < 20; ++b) {
            RenderBlock();
            for (std::size_t i = 0; i + 1 < pcm.size(); i += 2, ++frames) {
                const bool silent = pcm[i] == 0 && pcm[i + 1] == 0;
                silentPairs += silent && lastSilent;
                lastSilent = silent;
            }
        }
        EXPECT_LT(static_cast<double>(silentPairs) / frames, 0.01) << "a loop of " << length << " s";
        EXPECT_EQ(State(e.get()).state, AMBIO_MEDIA_PLAYING);
    }
}

// A client rendering faster than real time hears the same whether the fill
// thread keeps up or never runs: views are refilled as they play out, not
// when that thread gets round to it. Once the first block sounds the thread
// is waiting (no view has played out yet), so suspending it holds no lock.
TEST_F(CachedEmitters, LoopsSoundTheSameWhenTheFillThreadStalls)
{
    constexpr float kRendered = 4.0f;  // seconds, more than the largest cache time (3 s)
    struct Range {
        float begin, end;
    };
    for (const Range range : {Range{0.1f, 1.9f}, Range{3.0f, 3.01f}, Range{3.0f, 3.001f}}) {
        std::vector<std::int16_t> heard[2];
        for (const bool stall : {false, true}) {
            const std::set<DWORD> before = ProcessThreads();
            Ptr<IAmbioCachedEmitter> e;
            ASSERT_EQ(Create(MediaPath("halftone.wav"), e), S_OK);
            ASSERT_EQ(e->SetMarkPosition(range.begin, range.end), S_OK);
            ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
            const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
            while (RenderBlock() == 0 && std::chrono::steady_clock::now() < deadline) {
            }
            std::vector<std::int16_t>& out = heard[stall];
            out = pcm;
            {
                std::optional<SuspendedSince> held;
                if (stall) {
                    held.emplace(before);
                    ASSERT_GE(held->count(), 1u) << "the fill thread";
                }
                while (out.size() < kRendered * kRate * 2) {
                    RenderBlock();
                    out.insert(out.end(), pcm.begin(), pcm.end());
                }
            }
            e->ControlMedia(AmbioMediaStop, 0, 0);
        }
        ASSERT_EQ(heard[0].size(), heard[1].size());
        std::size_t differ = 0;
        while (differ < heard[0].size() && heard[0][differ] == heard[1][differ])
            ++differ;
        EXPECT_EQ(differ, heard[0].size())
            << "marks " << range.begin << " to " << range.end << ": stalled output departs at "
            << static_cast<double>(differ) / 2 / kRate << " s";
    }
}

// A file cut short (or to nothing) under a playing emitter ends that emitter
// as a file that ended: what was read plays, then silence, the stop and its
// completion event, well before the file's old length. Another emitter plays
// on, and the client never faults.
TEST_F(CachedEmitters, AFileCutShortUnderAPlayingEmitterEndsItAlone)
{
    const std::string path = TempFolder() + "cutshort.wav";
    for (const std::uint64_t keep : {60000ull, 0ull}) {
        for (const std::uint32_t flags : {0u, AMBIO_CACHED_WHOLEFILE}) {
            WriteBytes(path, ToneFile(44100, 2, 20.0));
            Event done;
            Ptr<IAmbioCachedEmitter> cut, other;
            ASSERT_EQ(Create(path, cut, flags, done.get()), S_OK);
            ASSERT_EQ(Create(MediaPath("halftone.wav"), other), S_OK);
            // The other is heard before the cut: its fill thread may lag on a loaded machine.
            ASSERT_EQ(other->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
            ASSERT_TRUE(RenderUntil(other.get(), 0.05f));
            ASSERT_EQ(cut->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
            ASSERT_TRUE(RenderUntil(cut.get(), 0.2f));
            if (!CutFileUnderneath(path, keep))
                GTEST_SKIP() << "no host program to cut the file with";
            const float otherBefore = State(other.get()).position;
            const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
            double rendered = 0;
            bool completed = false;
            while (!completed && std::chrono::steady_clock::now() < deadline) {
                RenderBlock();
                rendered += static_cast<double>(blockBytes) / (4.0 * kRate);
                completed = WaitForSingleObject(done.get(), 0) == WAIT_OBJECT_0;
            }
            EXPECT_TRUE(completed) << "cut to " << keep << ", flags " << flags;
            EXPECT_LT(rendered, 10.0) << "seconds after the cut";
            EXPECT_EQ(State(cut.get()).state, AMBIO_MEDIA_STOPPED);
            EXPECT_TRUE(RenderUntilMoved(other.get(), otherBefore)) << "the other emitter plays on";
            EXPECT_EQ(State(other.get()).state, AMBIO_MEDIA_PLAYING);
            // Played again, the emitter ends at once: nothing is left to read.
            ASSERT_EQ(cut->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
            const Heard again = PlayOut(done.get());
            EXPECT_TRUE(again.completed);
        }
    }
    DeleteFileA(path.c_str());
}

TEST_F(CachedEmitters, MarksCacheTimeAndControlsAreChecked)
{
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), e), S_OK);
    float begin = -1, end = -1;
    EXPECT_EQ(e->SetMarkPosition(2, 1), E_INVALIDARG);
    EXPECT_EQ(e->SetMarkPosition(-1, 0), E_INVALIDARG);
    EXPECT_EQ(e->SetMarkPosition(0, 4.5f), E_INVALIDARG);
    EXPECT_EQ(e->SetMarkPosition(std::nanf(""), 0), E_INVALIDARG);
    EXPECT_EQ(e->SetMarkPosition(1, 3), S_OK);
    EXPECT_EQ(e->GetMarkPosition(&begin, &end), S_OK);
    EXPECT_NEAR(begin, 1.0f, 1e-4f);
    EXPECT_NEAR(end, 3.0f, 1e-4f);
    EXPECT_EQ(e->SetMarkPosition(0, 0), S_OK);
    EXPECT_EQ(e->GetMarkPosition(&begin, &end), S_OK);
    EXPECT_EQ(begin, 0.0f);
    EXPECT_EQ(end, 0.0f) << "the whole data";
    EXPECT_EQ(e->SetCacheTime(0.5f), E_INVALIDARG);
    EXPECT_EQ(e->SetCacheTime(std::nanf("")), E_INVALIDARG);
    EXPECT_EQ(e->SetCacheTime(2.0f), S_OK);

    EXPECT_EQ(e->ControlMedia(AmbioMediaPause, 0, 0), E_FAIL) << "not playing";
    EXPECT_EQ(e->ControlMedia(AmbioMediaResume, 0, 0), E_FAIL);
    EXPECT_EQ(e->ControlMedia(99, 0, 0), E_INVALIDARG);
    EXPECT_EQ(e->ControlMedia(AmbioMediaPlay, 0, -1.0f), E_INVALIDARG);
    EXPECT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 4.5f), E_INVALIDARG);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    EXPECT_EQ(e->ControlMedia(AmbioMediaResume, 0, 0), E_FAIL) << "playing";
    EXPECT_EQ(e->SetCacheTime(2.0f), AMBIOERR_PLAYING);
    EXPECT_EQ(e->SetMarkPosition(0, 0), AMBIOERR_PLAYING);
    ASSERT_EQ(e->ControlMedia(AmbioMediaStop, 0, 0), S_OK);
    EXPECT_EQ(State(e.get()).state, AMBIO_MEDIA_STOPPED);

    Ptr<IAmbioCachedEmitter> whole;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), whole, AMBIO_CACHED_WHOLEFILE), S_OK);
    EXPECT_EQ(whole->GetCacheTime(&begin), E_FAIL);
    EXPECT_EQ(whole->SetCacheTime(2.0f), E_FAIL);
}

TEST_F(CachedEmitters, PauseAndResumeContinueWhereTheyStopped)
{
    Event done;
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), e, 0, done.get()), S_OK);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    ASSERT_TRUE(RenderUntil(e.get(), 2.5f));
    ASSERT_EQ(e->ControlMedia(AmbioMediaPause, 0, 0), S_OK);
    const float paused = State(e.get()).position;
    EXPECT_GE(paused, 2.5f);
    EXPECT_LT(paused, 3.0f);
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(RenderBlock(), 0.0) << "nothing plays while paused";
    AmbioMediaState s = State(e.get());
    EXPECT_EQ(s.state, AMBIO_MEDIA_PAUSED);
    EXPECT_FLOAT_EQ(s.position, paused);

    ASSERT_EQ(e->ControlMedia(AmbioMediaResume, 0, 0), S_OK);
    EXPECT_EQ(State(e.get()).state, AMBIO_MEDIA_PLAYING);
    // The tone goes on as soon as the fill thread has submitted the views
    // again: a restart from the beginning would be silent.
    double heard = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPlayTime;
    while (heard == 0 && std::chrono::steady_clock::now() < deadline)
        heard = RenderBlock();
    EXPECT_GT(heard, 0.0);
    const float resumed = State(e.get()).position;
    EXPECT_GT(resumed, paused);
    EXPECT_LT(resumed, paused + 0.5f);
}

// A flush signals every queued view, the last of the pass too: that must not
// count as a pass played nor end the playback.
TEST_F(CachedEmitters, FlushedViewsCountNoPass)
{
    Event done;
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), e, AMBIO_CACHED_WHOLEFILE, done.get()), S_OK);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
    ASSERT_TRUE(RenderUntil(e.get(), 0.2f));
    ASSERT_EQ(e->ControlMedia(AmbioMediaPause, 0, 0), S_OK);
    EXPECT_EQ(WaitForSingleObject(done.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    AmbioMediaState s = State(e.get());
    EXPECT_EQ(s.state, AMBIO_MEDIA_PAUSED);
    EXPECT_EQ(s.loopsDone, 0u);
    ASSERT_EQ(e->ControlMedia(AmbioMediaStop, 0, 0), S_OK);
    EXPECT_EQ(WaitForSingleObject(done.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(State(e.get()).loopsDone, 0u);

    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
    EXPECT_TRUE(PlayOut(done.get()).completed);
    s = State(e.get());
    EXPECT_EQ(s.loopsDone, 1u);
    EXPECT_EQ(s.state, AMBIO_MEDIA_STOPPED);
}

TEST_F(CachedEmitters, GroupsAreControlledTogether)
{
    Ptr<IAmbioCachedEmitter> a, b, c;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), a, AMBIO_CACHED_GROUPED, nullptr, 7), S_OK);
    ASSERT_EQ(Create(MediaPath("halftone.wav"), b, AMBIO_CACHED_GROUPED, nullptr, 7), S_OK);
    ASSERT_EQ(Create(MediaPath("halftone.wav"), c, AMBIO_CACHED_GROUPED, nullptr, 8), S_OK);
    ASSERT_EQ(b->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    EXPECT_EQ(State(a.get()).state, AMBIO_MEDIA_PLAYING);
    EXPECT_EQ(State(b.get()).state, AMBIO_MEDIA_PLAYING);
    EXPECT_EQ(State(c.get()).state, AMBIO_MEDIA_STOPPED);
    ASSERT_EQ(a->ControlMedia(AmbioMediaPause, 0, 0), S_OK);
    EXPECT_EQ(State(b.get()).state, AMBIO_MEDIA_PAUSED);
    a.reset();
    ASSERT_EQ(b->ControlMedia(AmbioMediaStop, 0, 0), S_OK);
    EXPECT_EQ(State(b.get()).state, AMBIO_MEDIA_STOPPED);
}

// A member released while another member controls the group from another
// thread: each round shows that the control reached the new member while it
// lived (a wave member pauses and resumes with the group), and its last
// Release lands while a group control is under way; the rest of the group is
// controlled on after it. The test build of the library pauses each teardown
// once the member has let go of its inner emitter and MIDI player, so that
// the controller's pauses, resumes and plays land inside it: a group that
// still reached the member would play a player that is gone.
TEST_F(CachedEmitters, AMemberReleasedWhileItsGroupIsControlledLeavesItFirst)
{
    const std::string midi = TempFolder() + "groupmember.mid";
    WriteBytes(midi, OneSecondMidi());
    SetEnvironmentVariableA("AMBIO_TEST_TEARDOWN_MS", "20");
    Ptr<IAmbioCachedEmitter> b;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), b, AMBIO_CACHED_GROUPED, nullptr, 7), S_OK);
    ASSERT_EQ(b->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<long> controls{0};
    std::atomic<bool> controlling{false};
    std::thread controller([&] {
        while (!stop) {
            controlling = true;
            b->ControlMedia(AmbioMediaPause, 0, 0);
            b->ControlMedia(AmbioMediaResume, 0, 0);
            if (controls % 4 == 3)
                b->ControlMedia(AmbioMediaPlay, 0, 0);
            controlling = false;
            ++controls;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0, waveRounds = 0, reached = 0, duringControl = 0;
    for (; rounds < 100 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        const bool wave = rounds % 2 == 0;
        Ptr<IAmbioCachedEmitter> a;
        const HRESULT hr = Create(wave ? MediaPath("halftone.wav") : midi, a, AMBIO_CACHED_GROUPED, nullptr, 7);
        EXPECT_EQ(hr, S_OK);
        if (hr != S_OK)
            break;
        a->ControlMedia(AmbioMediaPlay, 0, 0);
        const auto seen = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        if (wave) {
            // The controller pauses the new member along with the group.
            ++waveRounds;
            bool paused = false;
            while (!paused && std::chrono::steady_clock::now() < seen) {
                paused = State(a.get()).state == AMBIO_MEDIA_PAUSED;
                if (!paused)
                    SwitchToThread();
            }
            reached += paused;
        }
        // The last Release while the controller is inside its controls.
        while (!controlling && std::chrono::steady_clock::now() < seen)
            SwitchToThread();
        duringControl += controlling.load();
        a.reset();
        // The group goes on without it.
        const long before = controls;
        while (controls < before + 2 && std::chrono::steady_clock::now() < seen)
            SwitchToThread();
        EXPECT_GE(controls, before + 2) << "the group's control stopped after a member went";
        if (controls < before + 2)
            break;
    }
    stop = true;
    controller.join();
    SetEnvironmentVariableA("AMBIO_TEST_TEARDOWN_MS", nullptr);
    EXPECT_EQ(reached, waveRounds) << "rounds in which the control reached the living member";
    EXPECT_GT(duringControl, rounds / 2) << "of " << rounds << " releases, while the group was controlled";
    ASSERT_EQ(b->ControlMedia(AmbioMediaStop, 0, 0), S_OK);
    EXPECT_EQ(State(b.get()).state, AMBIO_MEDIA_STOPPED);
    DeleteFileA(midi.c_str());
}

TEST_F(CachedEmitters, TemporaryFilesAreNewSharedAndRemoved)
{
    const std::string temp = TempFolder();
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    const std::set<std::string> before = TempWaveFiles(temp);
    const std::set<std::string> beforeHere = TempWaveFiles(std::string(current) + "\\");
    {
        // Two conversions of one file share one temporary file.
        Ptr<IAmbioCachedEmitter> a, b;
        ASSERT_EQ(Create(MediaPath("ima.wav"), a, AMBIO_CACHED_CONVERTPCM), S_OK);
        ASSERT_EQ(Create(MediaPath("ima.wav"), b, AMBIO_CACHED_CONVERTPCM), S_OK);
        std::set<std::string> during = TempWaveFiles(temp);
        EXPECT_EQ(during.size(), before.size() + 1);
        a.reset();
        EXPECT_EQ(TempWaveFiles(temp).size(), before.size() + 1) << "b still plays it";
        EXPECT_NEAR(State(b.get()).length, 1.0f, 0.05f);
    }
    EXPECT_EQ(TempWaveFiles(temp), before);
    {
        // A wave resource goes to a temporary file as well, here too shared.
        Ptr<IAmbioCachedEmitter> a, b;
        ASSERT_EQ(Create(ModuleName() + " 101", a), S_OK);
        ASSERT_EQ(Create(ModuleName() + " 101", b, AMBIO_CACHED_CONVERTPCM), S_OK);
        EXPECT_EQ(TempWaveFiles(temp).size(), before.size() + 1);
    }
    EXPECT_EQ(TempWaveFiles(temp), before);
    EXPECT_EQ(TempWaveFiles(std::string(current) + "\\"), beforeHere) << "nothing in the current folder";
}

// The child of the test below: a process that ends, by ExitProcess or
// terminated, holding a converted emitter. Not run by itself.
TEST_F(CachedEmitters, DISABLED_EndsHoldingAConvertedEmitter)
{
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("ima.wav"), e, AMBIO_CACHED_CONVERTPCM), S_OK);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    RenderBlock();
    char how[16] = {};
    GetEnvironmentVariableA("AMBIO_TEST_END", how, sizeof how);
    std::fflush(stdout);
    if (std::string(how) == "terminate")
        TerminateProcess(GetCurrentProcess(), 3);
    ExitProcess(3);
}

// The system removes a temporary file with the process that made it,
// however that process ends.
TEST_F(CachedEmitters, TemporaryFilesGoWithAProcessThatEndsHoldingThem)
{
    const std::string temp = TempFolder();
    for (const char* how : {"exit", "terminate"}) {
        const std::set<std::string> before = TempWaveFiles(temp);
        SetEnvironmentVariableA("AMBIO_TEST_END", how);
        EXPECT_EQ(RunProgram("\"" + ModuleName() +
                             "\" --gtest_also_run_disabled_tests --gtest_filter=CachedEmitters.DISABLED_EndsHoldingAConvertedEmitter"),
                  3)
            << how;
        EXPECT_EQ(TempWaveFiles(temp), before) << how;
        for (const std::string& left : TempWaveFiles(temp))
            if (!before.count(left))
                DeleteFileA((temp + left).c_str());
    }
    SetEnvironmentVariableA("AMBIO_TEST_END", nullptr);
}

// Emitters on one compressed file share its converted temporary file while
// others come and go on other threads: every creation succeeds, and the
// file goes with the last of them.
TEST_F(CachedEmitters, ASharedConversionSurvivesConcurrentReleases)
{
    const std::string temp = TempFolder();
    const std::set<std::string> before = TempWaveFiles(temp);
    std::atomic<int> made{0}, failed{0};
    std::atomic<HRESULT> firstFailure{S_OK};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
                Ptr<IAmbioCachedEmitter> e;
                const HRESULT hr = Create(MediaPath("ima.wav"), e, AMBIO_CACHED_CONVERTPCM);
                if (FAILED(hr)) {
                    HRESULT none = S_OK;
                    firstFailure.compare_exchange_strong(none, hr);
                    ++failed;
                    continue;
                }
                ++made;
                e->ControlMedia(AmbioMediaPlay, 1, 0);
            }
            CoUninitialize();
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failed.load(), 0) << "of " << made + failed << ", the first with 0x" << std::hex
                                << static_cast<unsigned long>(firstFailure.load());
    // The deadline only bounds the test: how many a slow machine makes in it
    // says nothing of the library.
    EXPECT_GT(made.load(), 0);
    EXPECT_EQ(TempWaveFiles(temp), before);
}

TEST_F(CachedEmitters, ReleaseWhilePlayingEndsTheFillThread)
{
    Ptr<IAmbioCachedEmitter> e;
    ASSERT_EQ(Create(MediaPath("halftone.wav"), e), S_OK);
    ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 0, 0), S_OK);
    ASSERT_TRUE(RenderUntil(e.get(), 0.2f));
    IAmbioCachedEmitter* raw = e.get();
    raw->AddRef();
    e.reset();
    // Another thread renders on while the last reference goes.
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop)
            RenderBlock();
    });
    HANDLE releaser = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        static_cast<IAmbioCachedEmitter*>(p)->Release();
        return 0;
    }, raw, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(releaser, 30000), WAIT_OBJECT_0);
    CloseHandle(releaser);
    stop = true;
    renderer.join();
}

// A PCM file whose block is smaller than its frame would have the pull read
// past every view: it is refused before anything plays.
TEST_F(CachedEmitters, BlocksSmallerThanAFrameAreRefused)
{
    const std::vector<char> good = ReadBytes(MediaPath("pcm16s.wav"));
    ASSERT_GT(good.size(), 44u);
    const std::string path = TempFolder() + "narrowblock.wav";
    for (const int align : {1, 3}) {
        std::vector<char> bytes = good;
        bytes[32] = static_cast<char>(align);  // the fmt chunk's block align
        WriteBytes(path, bytes);
        for (std::uint32_t flags : {0u, AMBIO_CACHED_CONVERTPCM, AMBIO_CACHED_WHOLEFILE}) {
            Ptr<IAmbioCachedEmitter> e;
            EXPECT_EQ(Create(path, e, flags), AMBIOERR_BADFORMAT) << align << " " << flags;
            EXPECT_FALSE(e);
        }
    }
    // A codec that makes such PCM of a compressed file, converted to a
    // temporary file first or not.
    StallCodec codec;
    ASSERT_TRUE(codec.added());
    codec.SuggestBlockAlign(1);
    WriteBytes(path, StallCodec::WaveFile(1));
    for (std::uint32_t flags : {0u, AMBIO_CACHED_CONVERTPCM}) {
        Ptr<IAmbioCachedEmitter> e;
        EXPECT_EQ(Create(path, e, flags), AMBIOERR_BADFORMAT) << "converted " << flags;
    }
    DeleteFileA(path.c_str());
}

// A whole-file conversion runs without the library lock: while the held
// codec converts inside Initialize, the listener renders on.
TEST_F(CachedEmitters, AConversionInsideInitializeLetsTheListenersRender)
{
    StallCodec codec;
    ASSERT_TRUE(codec.added());
    const std::string path = TempFolder() + "heldcodec.wav";
    WriteBytes(path, StallCodec::WaveFile(1));
    codec.Hold();
    using Test = std::remove_pointer_t<decltype(this)>;
    struct Creation {
        Test* test;
        std::string path;
        Ptr<IAmbioCachedEmitter> emitter;
        HRESULT result = E_PENDING;
    } creation{this, path, {}, E_PENDING};
    HANDLE creator = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        auto* c = static_cast<Creation*>(p);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        c->result = c->test->Create(c->path, c->emitter, AMBIO_CACHED_CONVERTPCM);
        CoUninitialize();
        return 0;
    }, &creation, 0, nullptr);
    ASSERT_TRUE(codec.WaitHeld(30000));
    HANDLE renderer = CreateThread(nullptr, 0, [](void* p) -> DWORD {
        static_cast<Test*>(p)->RenderBlock();
        return 0;
    }, this, 0, nullptr);
    // The codec holds the conversion until let go (a minute at most).
    EXPECT_EQ(WaitForSingleObject(renderer, 20000), WAIT_OBJECT_0) << "rendering waited for the conversion";
    codec.LetGo();
    EXPECT_EQ(WaitForSingleObject(renderer, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(creator, 10000), WAIT_OBJECT_0);
    CloseHandle(renderer);
    CloseHandle(creator);
    ASSERT_EQ(creation.result, S_OK);
    EXPECT_NEAR(State(creation.emitter.get()).length, 1.0f, 0.01f);
    creation.emitter.reset();
    DeleteFileA(path.c_str());
}

// A wave file of gigabytes (sparse on the disk): its header is read, not the
// file mapped, and the views play from its start.
TEST_F(CachedEmitters, FilesOfGigabytesOpenAndPlay)
{
    const std::uint32_t dataBytes = 3'000'000'000u;
    const std::string path = TempFolder() + "longfile.wav";
    std::vector<char> head = ReadBytes(MediaPath("pcm16s.wav"));
    ASSERT_GT(head.size(), 44u);
    head.resize(44);  // RIFF, a 16-byte fmt chunk and the data chunk's header
    ASSERT_EQ(std::string(head.data() + 36, 4), "data");
    const std::uint32_t riffBytes = 36 + dataBytes;
    std::memcpy(head.data() + 4, &riffBytes, 4);
    std::memcpy(head.data() + 40, &dataBytes, 4);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(head.size()) + dataBytes;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    {
        Ptr<IAmbioCachedEmitter> e;
        ASSERT_EQ(Create(path, e), S_OK);
        EXPECT_NEAR(State(e.get()).length, dataBytes / (8000.0 * 4), 1.0);
        ASSERT_EQ(e->ControlMedia(AmbioMediaPlay, 1, 0), S_OK);
        EXPECT_TRUE(RenderUntil(e.get(), 0.2f));
    }
    DeleteFileA(path.c_str());
}

}  // namespace
