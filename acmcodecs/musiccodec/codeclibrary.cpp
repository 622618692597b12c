// Loading, initialising and releasing the codec libraries of a stream.
#include "codeclibrary.h"

#include <new>
#include <string>

namespace tmc {
namespace {

// Loads a codec DLL, looks up its init, convert and end entries by name, and shares its single
// setup among streams. A set end_ marks a successful Init still owed an End: open sets it last,
// take clears it when a new Init fails, and the destructor goes by it. Each kind has one Setup,
// whose lock guards Init and End and whose holder names the stream last set up, so take can tell
// when to initialise again.
struct Entries {
    const wchar_t* file;
    const char* init;
    const char* convert;
    const char* end;
};

constexpr Entries kDecoder{L"tmcrx.dll", "TMCDecoderInit", "TMCDecoder", "TMCDecoderEnd"};
constexpr Entries kEncoder{L"tmctx.dll", "TMCEncoderInit", "TMCEncoder", "TMCEncoderEnd"};

// `file` in the folder of `module`; empty when that folder is unknown.
std::wstring besideModule(HMODULE module, const wchar_t* file)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the path was cut, so the buffer doubles from 260
        // up to 33280 characters before giving up.
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return {};
    return path.substr(0, slash + 1) + file;
}

template <class T>
T entry(HMODULE module, const char* name)
{
    // A missing entry comes through the casts as null, which open tests for.
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Per library kind: the lock of its turns and the hold it is set up for.
struct Setup {
    std::mutex lock;
    const CodecLibrary* holder = nullptr;
};
Setup setups[2];

Setup& setupOf(CodecLibrary::Kind kind) { return setups[kind == CodecLibrary::Kind::decoder ? 0 : 1]; }

}  // namespace

std::unique_ptr<CodecLibrary> CodecLibrary::open(HMODULE driver, Kind kind, const TmcInitBlock& init)
{
    const Entries& e = kind == Kind::decoder ? kDecoder : kEncoder;
    const std::wstring path = besideModule(driver, e.file);
    if (path.empty())
        return nullptr;
    std::unique_ptr<CodecLibrary> library(new (std::nothrow) CodecLibrary);
    if (!library)
        return nullptr;
    library->kind_ = kind;
    library->init_ = init;
    // With a full path, this flag makes the DLL's own dependencies resolve from its folder too.
    library->module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library->module_ == nullptr)
        return nullptr;
    library->initialise_ = entry<InitProc>(library->module_, e.init);
    const auto end = entry<void(TMCAPI*)()>(library->module_, e.end);
    if (kind == Kind::decoder)
        library->decode_ = entry<TmcDecoderProc>(library->module_, e.convert);
    else
        library->encode_ = entry<TmcEncoderProc>(library->module_, e.convert);
    // The convert entry of the other kind is still null here, so this fails when the wanted one is
    // missing.
    if (library->initialise_ == nullptr || end == nullptr ||
        (library->decode_ == nullptr && library->encode_ == nullptr))
        return nullptr;
    Setup& setup = setupOf(kind);
    const std::lock_guard hold(setup.lock);
    if (library->initialise_(&library->init_) != 0)
        return nullptr;  // the destructor frees the library; End only follows a successful Init
    library->end_ = end;
    // The previous holder now finds another stream here at its next take and initialises again.
    setup.holder = library.get();
    return library;
}

CodecLibrary::~CodecLibrary()
{
    if (end_ != nullptr) {
        Setup& setup = setupOf(kind_);
        const std::lock_guard hold(setup.lock);
        end_();
        // A stale pointer could match a later CodecLibrary at the same address, which would then
        // skip its Init.
        if (setup.holder == this)
            setup.holder = nullptr;
    }
    // Must come after End, whose code lies in the module.
    if (module_ != nullptr)
        FreeLibrary(module_);
}

CodecLibrary::Turn CodecLibrary::take(bool afresh)
{
    Setup& setup = setupOf(kind_);
    Turn turn{std::unique_lock(setup.lock)};
    if (end_ == nullptr)
        return turn;
    if (setup.holder != this || afresh) {
        // End and Init pair up, so the codec's count of its users holds.
        end_();
        // Cleared before Init so that a failure leaves no stream recorded as set up.
        setup.holder = nullptr;
        if (initialise_(&init_) != 0) {
            // Later turns then return not ready, and the destructor skips End.
            end_ = nullptr;
            return turn;
        }
        setup.holder = this;
        turn.afresh = true;
    }
    turn.ready = true;
    return turn;
}

}  // namespace tmc
