// What a cached emitter plays: URLs fetched into the system's web cache,
// wave resources of loaded modules and compressed files written to
// temporary files, the wave file the views read, and MIDI files.
#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "attach.h"
#include "cachedemitter.h"
#include "mainobject.h"
#include "midistream_win.h"
#include "settings.h"
#include "tempfile_win.h"

namespace ambio::com {

namespace {

constexpr std::uint32_t kInnerFlagMask = AMBIO_EMITTER_NODOPPLER | AMBIO_EMITTER_NONPOSITIONAL |
                                         AMBIO_EMITTER_KEEPCHANNELS | AMBIO_EMITTER_NOREVERB;
constexpr DWORD kTemporaryFileSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using DownloadToCacheFile = HRESULT(WINAPI*)(IUnknown*, const char*, char*, DWORD, DWORD, void*);

// How long a URL may take to arrive: a server that accepts and never answers
// would keep the caller for ever.
constexpr DWORD kDownloadMs = 60000;

// A download on a thread of its own, shared by the thread and the emitter
// waiting for it: the last one to let go frees it. The thread holds urlmon.dll
// and this library, so a download given up on ends by itself.
struct Download : LastHolderFrees<Download> {
    DownloadToCacheFile call = nullptr;
    HMODULE urlmon = nullptr;
    std::string url;
    char cacheName[MAX_PATH] = {};
    HRESULT result = E_FAIL;
};

void RunDownload(Download& download)
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    download.result = download.call(nullptr, download.url.c_str(), download.cacheName, MAX_PATH, 0, nullptr);
    if (SUCCEEDED(com))
        CoUninitialize();
    FreeLibrary(download.urlmon);
}

// The name of the cache file, or a failure: the download's own, or
// AMBIOERR_FILENOTFOUND when it took too long.
HRESULT DownloadBounded(DownloadToCacheFile call, const std::string& url, std::string* cacheName)
{
    auto* download = new (std::nothrow) Download;
    if (!download)
        return E_OUTOFMEMORY;
    download->call = call;
    download->url = url;
    if (!GetModuleHandleExA(0, "urlmon.dll", &download->urlmon)) {
        download->LetGo();
        return E_FAIL;
    }
    Handle thread;
    thread.reset(StartHeldThread<Download, &RunDownload>(download));
    if (!thread.get()) {
        FreeLibrary(download->urlmon);
        download->LetGo();
        return E_FAIL;
    }
    HRESULT hr = AMBIOERR_FILENOTFOUND;
    if (WaitForSingleObject(thread.get(), kDownloadMs) == WAIT_OBJECT_0 && SUCCEEDED(download->result)) {
        download->cacheName[MAX_PATH - 1] = '\0';
        *cacheName = download->cacheName;
        hr = S_OK;
    }
    download->LetGo();
    return hr;
}

HRESULT OpenError(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION: return AMBIOERR_SHARINGVIOLATION;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return AMBIOERR_FILENOTFOUND;
    default: return E_FAIL;
    }
}

bool WriteAll(HANDLE file, const void* bytes, std::uint64_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written != chunk)
            return false;
        p += chunk;
        size -= chunk;
    }
    return true;
}

bool ReadAt(HANDLE file, std::uint64_t offset, void* bytes, DWORD size)
{
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD read = 0;
    return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ReadFile(file, bytes, size, &read, nullptr) &&
           read == size;
}

// A wave file's header read through the file handle.
class HeaderSource final : public WaveFileSource {
public:
    HeaderSource(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool Read(std::uint64_t offset, void* bytes, std::size_t n) override
    {
        return n <= 0xFFFFFFFFu && ReadAt(file_, offset, bytes, static_cast<DWORD>(n));
    }

private:
    HANDLE file_;
    std::uint64_t size_;
};

// The PCM format the ACM suggests for a source format.
bool SuggestPcm(const WAVEFORMATEX* source, WAVEFORMATEX* pcm)
{
    *pcm = WAVEFORMATEX{};
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    const AcmDriverLock drivers;
    return acmFormatSuggest(nullptr, const_cast<WAVEFORMATEX*>(source), pcm, sizeof *pcm,
                            ACM_FORMATSUGGESTF_WFORMATTAG) == MMSYSERR_NOERROR;
}

// One conversion of the whole input, start and end of stream at once.
HRESULT ConvertAll(const WAVEFORMATEX* source, WAVEFORMATEX* pcm, const std::vector<std::uint8_t>& input,
                   std::vector<std::uint8_t>* output)
{
    HACMSTREAM stream = nullptr;
    MMRESULT opened;
    {
        const AcmDriverLock drivers;
        opened = acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(source), pcm, nullptr, 0, 0, 0);
    }
    if (opened != MMSYSERR_NOERROR)
        return E_FAIL;
    DWORD estimate = 0;
    HRESULT hr = E_FAIL;
    if (acmStreamSize(stream, static_cast<DWORD>(input.size()), &estimate, ACM_STREAMSIZEF_SOURCE) ==
            MMSYSERR_NOERROR && estimate) {
        try {
            output->assign(estimate, 0);
            ACMSTREAMHEADER ash{};
            ash.cbStruct = sizeof ash;
            ash.pbSrc = const_cast<BYTE*>(input.data());
            ash.cbSrcLength = static_cast<DWORD>(input.size());
            ash.pbDst = output->data();
            ash.cbDstLength = estimate;
            if (acmStreamPrepareHeader(stream, &ash, 0) == MMSYSERR_NOERROR) {
                if (acmStreamConvert(stream, &ash, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END) ==
                    MMSYSERR_NOERROR) {
                    output->resize(ash.cbDstLengthUsed);
                    hr = S_OK;
                }
                acmStreamUnprepareHeader(stream, &ash, 0);
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    const AcmDriverLock drivers;
    acmStreamClose(stream, 0);
    return hr;
}

}  // namespace

TempFileList& TempFiles()
{
    static TempFileList list;
    return list;
}

HRESULT CachedEmitter::DownloadUrl()
{
    if (!urlmon_)
        urlmon_ = LoadLibraryA("urlmon.dll");
    if (!urlmon_)
        return E_FAIL;
    // Once loaded it stays: its network threads still call into it for a
    // while after a download has returned.
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "urlmon.dll", &pinned);
    auto download = reinterpret_cast<DownloadToCacheFile>(
        reinterpret_cast<void*>(GetProcAddress(urlmon_, "URLDownloadToCacheFileA")));
    if (!download) {
        FreeLibrary(urlmon_);
        urlmon_ = nullptr;
        return E_FAIL;
    }
    std::string cacheName;
    if (HRESULT hr = DownloadBounded(download, name_, &cacheName); FAILED(hr))
        return hr;
    name_ = cacheName;
    return S_OK;
}

// The record of the current name's temporary file, made with a new file in
// the temporary folder when there is none; the emitter holds it from then on.
// filled: another emitter has written the file already. The caller fills it
// otherwise, holding FillLock meanwhile.
TempFileRecord* CachedEmitter::AcquireTempFile(bool* filled)
{
    LibraryLock lock;
    TempFileRecord*& slot = tempRecords_[0] ? tempRecords_[1] : tempRecords_[0];
    if (slot)
        return nullptr;
    bool existed = false;
    HANDLE made = INVALID_HANDLE_VALUE;
    slot = TempFiles().Acquire(name_, [&made] {
        std::string path;
        made = CreateTempWaveFile(&SharedData().tempFileCounter, &path);
        return made == INVALID_HANDLE_VALUE ? std::string() : path;
    }, &existed);
    if (slot && !existed)
        slot->deleteOnClose = made;
    *filled = slot && existed && slot->filled;
    return slot;
}

void CachedEmitter::MarkFilled(TempFileRecord* record)
{
    LibraryLock lock;
    record->filled = true;
}

namespace {

// Emitters filling temporary files take turns, so that one never reads a
// file another is still writing; the library lock stays free meanwhile.
std::mutex& FillLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

HRESULT CachedEmitter::ExtractWaveResource(HMODULE module, int number)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(number), "WAVE");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (!bytes || size == 0)
        return E_FAIL;
    std::lock_guard<std::mutex> filling(FillLock());
    bool filled = false;
    TempFileRecord* record = AcquireTempFile(&filled);
    if (!record)
        return E_FAIL;
    if (!filled) {
        HANDLE file = CreateFileA(record->tempName.c_str(), GENERIC_READ | GENERIC_WRITE, kTemporaryFileSharing,
                                  nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return E_FAIL;
        const bool ok = WriteAll(file, bytes, size) && FlushFileBuffers(file);
        CloseHandle(file);
        if (!ok)
            return E_FAIL;
        MarkFilled(record);
    }
    name_ = record->tempName;
    return S_OK;
}

HRESULT CachedEmitter::ReadWaveHeader(WaveFileInfo* info)
{
    HANDLE opened = CreateFileA(name_.c_str(), GENERIC_READ, kTemporaryFileSharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return OpenError(GetLastError());
    Handle file;
    file.reset(opened);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        return E_FAIL;
    // Only the chunk headers and the format are read: the file may be far
    // longer than the address space has room for.
    HeaderSource source(file.get(), static_cast<std::uint64_t>(size.QuadPart));
    switch (ReadWaveFile(source, info)) {
    case WaveFileResult::kOk: return S_OK;
    case WaveFileResult::kNoBlockAlign: return E_FAIL;
    case WaveFileResult::kBadFormat: return AMBIOERR_BADFORMAT;
    default: return AMBIOERR_NOTWAVEFILE;
    }
}

HRESULT CachedEmitter::ConvertToPcm(WaveFileInfo* info)
{
    const auto* source = reinterpret_cast<const WAVEFORMATEX*>(info->format.data());
    WAVEFORMATEX pcm;
    if (!SuggestPcm(source, &pcm))
        return E_FAIL;
    std::lock_guard<std::mutex> filling(FillLock());
    bool filled = false;
    TempFileRecord* record = AcquireTempFile(&filled);
    if (!record)
        return E_FAIL;
    HANDLE opened = CreateFileA(record->tempName.c_str(), GENERIC_READ | GENERIC_WRITE, kTemporaryFileSharing,
                                nullptr, filled ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return E_FAIL;
    Handle temp;
    temp.reset(opened);
    std::uint64_t converted = 0;
    if (filled) {
        // Another emitter converted this file already.
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(temp.get(), &size))
            return E_FAIL;
        converted = static_cast<std::uint64_t>(size.QuadPart);
    } else {
        if (info->dataBytes > 0x7FFFFFFFu)
            return E_OUTOFMEMORY;
        std::vector<std::uint8_t> input, output;
        opened = CreateFileA(name_.c_str(), GENERIC_READ, kTemporaryFileSharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return E_FAIL;
        Handle sourceFile;
        sourceFile.reset(opened);
        try {
            input.resize(static_cast<std::size_t>(info->dataBytes));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (!ReadAt(sourceFile.get(), info->dataOffset, input.data(), static_cast<DWORD>(input.size())))
            return E_FAIL;
        if (HRESULT hr = ConvertAll(source, &pcm, input, &output); FAILED(hr))
            return hr;
        if (!WriteAll(temp.get(), output.data(), output.size()) || !SetEndOfFile(temp.get()))
            return E_FAIL;
        converted = output.size();
        MarkFilled(record);
    }
    info->format.assign(kWaveFormatMinimum, 0);
    pcm.cbSize = 0;
    std::memcpy(info->format.data(), &pcm, kWaveFormatMinimum);
    info->formatTag = WAVE_FORMAT_PCM;
    info->blockAlign = pcm.nBlockAlign;
    info->averageBytesPerSecond = pcm.nAvgBytesPerSec;
    info->dataOffset = 0;
    info->dataBytes = converted;
    name_ = record->tempName;
    return S_OK;
}

HRESULT CachedEmitter::MakeInnerEmitter(std::uint32_t flags, UINT_PTR userData)
{
    AmbioStreamingEmitterDesc desc{};
    desc.cbSize = sizeof desc;
    desc.flags = flags;
    desc.bufferMode = AMBIO_BUFFERMODE_QUEUE;
    desc.format = reinterpret_cast<const tWAVEFORMATEX*>(format_.data());
    desc.userData = userData;
    return main_->api()->CreateStreamingEmitter(&desc, &inner_, nullptr);
}

// The file the views read. A temporary file is shared through its record and
// goes with the record's last holder, not with a handle: an emitter closing
// its own must not take the file from one about to open it.
HRESULT CachedEmitter::OpenDataFile(const WaveFileInfo& info)
{
    const bool temporary = tempRecords_[0] != nullptr;
    HANDLE opened = CreateFileA(name_.c_str(), GENERIC_READ, temporary ? kTemporaryFileSharing : FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return E_FAIL;
    file_.reset(opened);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_.get(), &size))
        return E_FAIL;
    const auto fileBytes = static_cast<std::uint64_t>(size.QuadPart);
    std::uint64_t dataBytes = info.dataOffset < fileBytes ? fileBytes - info.dataOffset : 0;
    dataBytes = std::min(dataBytes, info.dataBytes) / info.blockAlign * info.blockAlign;
    if (dataBytes == 0)
        return AMBIOERR_NOTWAVEFILE;
    window_.emplace(info.dataOffset, dataBytes, info.blockAlign, info.averageBytesPerSecond);
    return S_OK;
}

HRESULT CachedEmitter::StartFillThread()
{
    for (Handle& event : events_) {
        event.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        if (!event.get())
            return E_FAIL;
    }
    for (int k = 0; k < kViews; ++k) {
        headers_[k].cbSize = sizeof headers_[k];
        headers_[k].completionEvent = events_[k].get();
    }
    // The thread may outlive the last Release: it keeps the library loaded.
    thread_.reset(StartHeldThread<CachedEmitter, &Fill>(this));
    return thread_.get() ? S_OK : E_FAIL;
}

HRESULT CachedEmitter::OpenWaveMedia()
{
    // "module number" names a wave resource only of a module that is loaded.
    std::string module;
    int number = 0;
    HMODULE loaded = SplitResourceName(name_, &module, &number) ? GetModuleHandleA(module.c_str()) : nullptr;
    if (loaded) {
        if (HRESULT hr = ExtractWaveResource(loaded, number); FAILED(hr))
            return hr;
    }
    WaveFileInfo info;
    if (HRESULT hr = ReadWaveHeader(&info); FAILED(hr))
        return hr;
    if ((flags_ & AMBIO_CACHED_CONVERTPCM) && info.formatTag != WAVE_FORMAT_PCM) {
        if (HRESULT hr = ConvertToPcm(&info); FAILED(hr))
            return hr;
    }
    format_ = info.format;
    if (HRESULT hr = MakeInnerEmitter(flags_ & kInnerFlagMask, userData_); FAILED(hr))
        return hr;
    ConnectBufferDone(inner_, this);
    if (HRESULT hr = OpenDataFile(info); FAILED(hr))
        return hr;
    ApplyMarks(0.0f, 0.0f);
    if (wholeFile_) {
        ApplyCacheTime(window_->length());
    } else {
        std::uint32_t cacheTime = 3;
        ReadMediaSettings(nullptr, nullptr, &cacheTime, nullptr, nullptr);
        ApplyCacheTime(static_cast<float>(cacheTime));
    }
    return StartFillThread();
}

HRESULT CachedEmitter::OpenMidiMedia()
{
    std::uint32_t midiId = 0xFFFFFFFFu;
    ReadMediaSettings(&midiId, nullptr, nullptr, nullptr, nullptr);
    midiDevice_ = MakeWinMidiStream();
    if (!midiDevice_)
        return E_OUTOFMEMORY;
    HANDLE completion = completion_;
    midi_.reset(new (std::nothrow) MidiPlayer(*midiDevice_, name_, ChooseMidiDevice(static_cast<int>(midiId)),
                                              [completion] {
                                                  if (completion)
                                                      SetEvent(completion);
                                              }));
    midiGain_.reset(midi_ ? new (std::nothrow) MidiGain(*midi_) : nullptr);
    if (!midi_ || !midiGain_)
        return E_OUTOFMEMORY;
    if (midi_->AllocateBuffers() != 0)
        return E_OUTOFMEMORY;
    if (midi_->Open() != 0)
        return E_FAIL;
    WAVEFORMATEX midi{};
    midi.wFormatTag = MIDI_PSEUDO_FORMAT;
    midi.nChannels = 1;
    midi.nSamplesPerSec = 22050;
    midi.nAvgBytesPerSec = 44100;
    midi.nBlockAlign = 2;
    midi.wBitsPerSample = 16;
    format_.assign(kWaveFormatMinimum, 0);
    std::memcpy(format_.data(), &midi, kWaveFormatMinimum);
    std::uint32_t flags = AMBIO_EMITTER_NODOPPLER | AMBIO_EMITTER_KEEPCHANNELS | AMBIO_EMITTER_NOREVERB;
    if (flags_ & AMBIO_EMITTER_NONPOSITIONAL)
        flags |= AMBIO_EMITTER_NONPOSITIONAL;
    if (HRESULT hr = MakeInnerEmitter(flags, reinterpret_cast<UINT_PTR>(midi_.get())); FAILED(hr))
        return hr;
    ConnectMidiVolume(inner_, midiGain_.get());
    // No samples: the marks and the length stay 0.
    window_.emplace(0, 0, midi.nBlockAlign, midi.nAvgBytesPerSec);
    return S_OK;
}

}  // namespace ambio::com
