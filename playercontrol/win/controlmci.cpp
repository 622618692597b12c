// What the control does with its metafile and the MCI system: the temporary
// copy opened on the streaming driver, or a local clip chosen from the
// metafile with its timeline; the private commands to the driver; the
// context-menu commands; the clip information of local files; WIN.INI.
// A downloaded metafile names the local path that is opened, so that path
// must be a plain drive path to a WAVE or TQAF file whose extension the
// system maps to the device type of its content.
#include <windows.h>
#include <cderr.h>
#include <commdlg.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>
#include <vfw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "audiocontrol.h"
#include "clipinfo.h"
#include "filedialog.h"
#include "library.h"
#include "localclip.h"
#include "playstate.h"
#include "resource.h"
#include "streamdevice.h"
#include "tooltip.h"
#include "tqctl32.h"

namespace tqctl {
namespace {

constexpr char kSection[] = "mcistream";
constexpr char kCaption[] = "Corvanta Tunedeck";
constexpr char kExtensionsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";
constexpr DWORD kMciStyle = WS_CHILD | MCIWNDF_NOTIFYMODE | MCIWNDF_NOTIFYPOS | MCIWNDF_NOTIFYSIZE |
                            MCIWNDF_NOTIFYERROR | MCIWNDF_NOPLAYBAR | MCIWNDF_NOMENU;
constexpr int kTempNameAttempts = 64;
constexpr std::size_t kMetafileLimit = 1 << 20;
constexpr UINT kHelpContext = 107;

// Random access to a local file for the chunk readers.
class FileSource : public mcifw::ByteSource {
public:
    explicit FileSource(const std::string& path)
        : file_(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~FileSource() override
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool isOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    std::uint64_t size() override
    {
        LARGE_INTEGER n{};
        return isOpen() && GetFileSizeEx(file_, &n) ? static_cast<std::uint64_t>(n.QuadPart) : 0;
    }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> into) override
    {
        if (!isOpen())
            return false;
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD got = 0;
        return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) &&
               ReadFile(file_, into.data(), static_cast<DWORD>(into.size()), &got, nullptr) && got == into.size();
    }

private:
    HANDLE file_;
};

int detectPlatform()
{
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return platformCode(version.dwPlatformId, system.wProcessorArchitecture);
}

bool fileExists(const std::string& path)
{
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The metafile's text, read through to its end (whatever kind of file the
// host named: a pipe has no size to ask for), at most kMetafileLimit bytes.
std::optional<mcistream::ProfileText> readProfile(const std::string& path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    DWORD got = 0;
    while (bytes.size() < kMetafileLimit && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(file);
    return mcistream::ProfileText::parse(bytes);
}

std::string profileString(const char* key, const char* fallback)
{
    char value[kTextCapacity];
    GetProfileStringA(kSection, key, fallback, value, sizeof value);
    return value;
}

void clearReadOnly(const std::string& path)
{
    const DWORD a = GetFileAttributesA(path.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
}

std::string systemPath(const char* file)
{
    char dir[MAX_PATH];
    const UINT n = GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir, n < sizeof dir ? n : 0) + "\\" + file;
}

// A fresh name "XFZnnnn.scm" in the temporary folder that no file has yet;
// a bounded number of tries.
std::optional<std::string> makeTempMetafileName()
{
    static unsigned lastSeed = 0;
    char dir[MAX_PATH];
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const DWORD n = GetTempPathA(sizeof dir, dir);
        if (n == 0 || n >= sizeof dir)
            return std::nullopt;
        std::srand(lastSeed);
        lastSeed = GetTickCount() + static_cast<unsigned>(std::rand()) + attempt;
        char name[MAX_PATH];
        if (!GetTempFileNameA(dir, "XFZ", (lastSeed & 0x3FF) + 1, name))
            return std::nullopt;
        std::string path = name;
        if (path.size() < 3)
            return std::nullopt;
        path.replace(path.size() - 3, 3, "scm");
        if (!fileExists(path))
            return path;
    }
    return std::nullopt;
}

// The device type the system maps a file's extension to.
std::string mappedDeviceType(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('\\', dot) != std::string::npos)
        return {};
    char type[64] = {};
    DWORD size = sizeof type - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kExtensionsKey, path.substr(dot + 1).c_str(), RRF_RT_REG_SZ, nullptr, type,
                     &size) != ERROR_SUCCESS)
        return {};
    return type;
}

// The streaming driver opened on its device type alone, without a clip, for
// as long as the object lives: it keeps the driver loaded and takes the
// private commands that need no clip.
class BareDevice {
public:
    BareDevice()
    {
        MCI_OPEN_PARMSA open{};
        open.lpstrDeviceType = TQAC_STREAM_DEVICE;
        if (mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_WAIT, reinterpret_cast<DWORD_PTR>(&open)) == 0)
            id_ = open.wDeviceID;
    }
    ~BareDevice()
    {
        if (id_)
            mciSendCommandA(id_, MCI_CLOSE, MCI_WAIT, 0);
    }
    BareDevice(const BareDevice&) = delete;
    BareDevice& operator=(const BareDevice&) = delete;

    explicit operator bool() const { return id_ != 0; }
    void send(UINT command, HWND window) const
    {
        if (id_)
            mciSendCommandA(id_, command, 0, reinterpret_cast<DWORD_PTR>(window));
    }

private:
    MCIDEVICEID id_ = 0;
};

// A local clip the control may open: WAVE or TQAF content, and an extension
// the system maps to exactly that content's device type.
bool isPlayableLocalClip(const std::string& path)
{
    FileSource file(path);
    const auto form = riffFormOf(file);
    if (!form)
        return false;
    const char* wanted = *form == kFormWave ? "waveaudio" : TQAC_TQAF_DEVICE;
    return lstrcmpiA(mappedDeviceType(path).c_str(), wanted) == 0;
}

// The libraries the streaming driver needs. The last is the system's
// sockets library itself: the 16-bit one of old systems cannot exist on this
// platform, so its 32/64-bit successor is looked for under the same text.
bool checkSystemLibraries(HWND owner)
{
    struct Needed {
        const char* file;
        const char* message;
    };
    static constexpr Needed kNeeded[] = {
        {"winmm.dll", "Windows multimedia extensions are not installed.\nTunedeck may not function properly."},
        {"msacm32.dll", "Audio codec manager subsystem is not installed.\nTunedeck may not function properly."},
        {"wsock32.dll",
         "Can't locate Wsock32.dll. This file is required for TCP/IP networking.\nTunedeck may not function properly."},
        {"ws2_32.dll",
         "Can't locate Winsock.dll. This file is  required for TCP/IP networking.\nTunedeck may not function properly."},
    };
    const UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS);
    const char* missing = nullptr;
    for (const Needed& n : kNeeded) {
        HMODULE m = LoadLibraryExA(systemPath(n.file).c_str(), nullptr, 0);
        if (m)
            FreeLibrary(m);
        if (!m) {
            missing = n.message;
            break;
        }
    }
    SetErrorMode(oldMode);
    if (!missing)
        return true;
    MessageBoxA(owner, missing, "Tunedeck Configuration Tool", MB_OK);
    return false;
}

void showHelp(HWND owner)
{
    WinHelpA(owner, systemPath("MCISTREAM.HLP").c_str(), HELP_CONTEXT, kHelpContext);
}

struct ClipInfoTexts {
    std::string file, formatName, attributes, name, copyright, codecUrl;
};

std::string orNotAvailable(const std::string& text)
{
    return text.empty() ? "<N/A>" : text;
}

INT_PTR CALLBACK clipInfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const auto* t = reinterpret_cast<const ClipInfoTexts*>(lParam);
        SetDlgItemTextA(dialog, IDC_INFO_FILE, t->file.c_str());
        SetDlgItemTextA(dialog, IDC_INFO_FORMAT, t->formatName.c_str());
        SetDlgItemTextA(dialog, IDC_INFO_ATTRIBUTES, t->attributes.c_str());
        SetDlgItemTextA(dialog, IDC_INFO_NAME, orNotAvailable(t->name).c_str());
        SetDlgItemTextA(dialog, IDC_INFO_COPYRIGHT, orNotAvailable(t->copyright).c_str());
        SetDlgItemTextA(dialog, IDC_INFO_CODEC_URL, orNotAvailable(t->codecUrl).c_str());
        RECT r;
        GetWindowRect(dialog, &r);
        SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2,
                     (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default: return FALSE;
    }
}

// The format texts of the codec manager for a whole wave format.
void describeFormat(const std::vector<std::uint8_t>& format, ClipInfoTexts& t)
{
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(const_cast<std::uint8_t*>(format.data()));
    ACMFORMATDETAILSA details{};
    details.cbStruct = sizeof details;
    details.dwFormatTag = wfx->wFormatTag;
    details.pwfx = wfx;
    details.cbwfx = static_cast<DWORD>(format.size());
    t.attributes = acmFormatDetailsA(nullptr, &details, ACM_FORMATDETAILSF_FORMAT) == 0
                       ? details.szFormat
                       : "Attributes are not available";
    ACMFORMATTAGDETAILSA tag{};
    tag.cbStruct = sizeof tag;
    tag.dwFormatTag = wfx->wFormatTag;
    t.formatName = acmFormatTagDetailsA(nullptr, &tag, ACM_FORMATTAGDETAILSF_FORMATTAG) == 0
                       ? tag.szFormatTag
                       : "Format name is not available";
}

static_assert(ofn::kOverwritePrompt == OFN_OVERWRITEPROMPT && ofn::kHideReadOnly == OFN_HIDEREADONLY &&
              ofn::kShowHelp == OFN_SHOWHELP && ofn::kEnableHook == OFN_ENABLEHOOK &&
              ofn::kPathMustExist == OFN_PATHMUSTEXIST && ofn::kFileMustExist == OFN_FILEMUSTEXIST &&
              ofn::kCreatePrompt == OFN_CREATEPROMPT && ofn::kNoReadOnlyReturn == OFN_NOREADONLYRETURN &&
              ofn::kExplorer == OFN_EXPLORER);
static_assert(kDialogErrorInvalidName == FNERR_INVALIDFILENAME && kDialogErrorBufferTooSmall == FNERR_BUFFERTOOSMALL);

UINT_PTR CALLBACK saveDialogHookProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<const OPENFILENAMEA*>(lParam)->lCustData);
    return 0;
}

// The common file dialog for saving (starting from `initial`) or opening:
// the chosen name, or nothing when cancelled or an error was told.
std::optional<std::string> askSaveFileName(HWND owner, const char* title, const char* filter, const std::string& initial,
                                           bool open, LPARAM hookValue, DWORD extraFlags)
{
    static char name[kFileNameCapacity];
    name[0] = '\0';
    if (!open && initial.size() < sizeof name)
        std::memcpy(name, initial.c_str(), initial.size() + 1);
    char directory[MAX_PATH];
    GetCurrentDirectoryA(sizeof directory, directory);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = sizeof name;
    ofn.lpstrInitialDir = directory;
    ofn.lpstrTitle = title;
    ofn.Flags = fileDialogFlags(open, hookValue != 0, extraFlags, LOBYTE(LOWORD(GetVersion())));
    if (hookValue) {
        ofn.lpfnHook = saveDialogHookProc;
        ofn.lCustData = hookValue;
    }
    for (;;) {
        if (open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn))
            return std::string(name);
        const FileDialogFailure failure = fileDialogFailure(CommDlgExtendedError(), open, name);
        if (failure.askAgain) {
            name[0] = '\0';
            continue;
        }
        if (!failure.message.empty())
            showMessage(owner, MB_ICONINFORMATION, failure.message.c_str());
        return std::nullopt;
    }
}

}  // namespace

long readBandwidthSetting(const char* fallback)
{
    return std::atol(profileString("bandwidth", fallback).c_str());
}

bool readTooltipsSetting()
{
    return std::atoi(profileString("TooltipsOff", "0").c_str()) == 0;
}

bool readSyncMultimediaSetting()
{
    return isYes(profileString("Synchronized Multimedia", "Yes"));
}

void showMessage(HWND owner, UINT type, const char* text)
{
    if (type & 0x01)
        MessageBeep(type & 0xF0);
    MessageBoxA(owner, text, kCaption, type);
}

void AudioControl::deleteTempMetafile()
{
    if (!tempMetafile.empty())
        DeleteFileA(tempMetafile.c_str());
    tempMetafile.clear();
}

void AudioControl::sendPrivate(UINT command, HWND window) const
{
    if (!mciWindow)
        return;
    const UINT device = MCIWndGetDeviceID(mciWindow);
    if (device)
        mciSendCommandA(device, command, 0, reinterpret_cast<DWORD_PTR>(window));
}

void AudioControl::openMetafile(const char* path)
{
    if (!path || !*path) {
        EnableWindow(playButton, FALSE);
        return;
    }
    if (mciWindow) {
        MCIWndStop(mciWindow);
        if (!alive())
            return;
        closeDevice();
    }
    // A new metafile replaces the last copy, open or not.
    deleteTempMetafile();
    metafile.clear();
    localClip.clear();
    timeline.clear();
    lastUrl.clear();

    const std::string file = path;
    const auto profile = readProfile(file);
    transportUrl = profile ? profile->value("Transport", "URL", kTextCapacity) : "";
    const bool local = profileString("LocalPlayback", "0").starts_with('0') && transportUrl.starts_with("file") &&
                       profile && tryLocalPlayback(file, *profile);
    if (!alive())
        return;
    if (!local) {
        localClip.clear();
        if (!fileExists(file)) {
            mode = kModeNotReady;
            if (showPlayState(true))
                InvalidateRect(self, nullptr, TRUE);
            return;
        }
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, file.c_str());
        metafile = file.size() < kTextCapacity ? file : "";
        if (const auto name = makeTempMetafileName(); name && CopyFileA(file.c_str(), name->c_str(), FALSE)) {
            tempMetafile = *name;
            clearReadOnly(tempMetafile);
        }
    }
    EnableWindow(playButton, TRUE);
    SetWindowPos(self, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    setSeekPosition(0);
    length = 0;
    position = 0;
    if (styleBits & TQACS_AUTOPLAY)
        play(0, 0);
}

bool AudioControl::tryLocalPlayback(const std::string& path, const mcistream::ProfileText& profile)
{
    localMediaRoot = profile.value("Transport", "LocalMediaRoot", kTextCapacity, ".");
    const auto directory = localDirectoryOf(transportUrl, localMediaRoot);
    if (!directory)
        return false;
    localDirectory = *directory;
    if (!pickSourceClip(localDirectory, profile))
        return false;
    metafile = path.size() < kTextCapacity ? path : "";
    timeline = tqctl::loadTimeline(profile);
    return true;
}

bool AudioControl::pickSourceClip(const std::string& directory, const mcistream::ProfileText& profile)
{
    const ClipChoice choice = tqctl::pickSourceClip(profile, detectPlatform(), readBandwidthSetting("-1"),
                                                    std::atol(profileString("LocalBestPick", "1").c_str()));
    if (choice.error) {
        showMessage(self, MB_ICONEXCLAMATION, choice.error);
        return false;
    }
    const auto clip = localClipPath(directory, choice.clip);
    if (!clip || !fileExists(*clip) || !isPlayableLocalClip(*clip))
        return false;
    localClip = *clip;
    clipName = choice.clip;
    return true;
}

bool AudioControl::showTimelineUrl(DWORD pos)
{
    if (streamed() || !syncMultimedia)
        return true;
    const std::string* url = mcistream::findTimelineUrl(timeline, pos);
    if (!url || *url == lastUrl || (lastUrl.empty() && pos == 0))
        return true;
    lastUrl = *url;
    if (urlWindow)
        SetWindowTextA(urlWindow, lastUrl.c_str());
    return alive();
}

void AudioControl::openDevice()
{
    opening = true;
    const OpenResult result = openDeviceWindow();
    opening = false;
    if (!alive())
        return;
    switch (result) {
    case OpenResult::NoWindow:
        mode = kModeNotReady;
        checkSystemLibraries(self);
        if (alive())
            setStatusText("Failed to contact Castpoint...");
        return;
    case OpenResult::Failed: return;
    case OpenResult::Opened: afterDeviceOpen(); return;
    }
}

// The MCI window on the clip. Every call out here can end in the host
// destroying the control: the window made then is let go, not kept.
AudioControl::OpenResult AudioControl::openDeviceWindow()
{
    const HINSTANCE host = library().host;
    auto made = [this](HWND window) {
        if (!alive()) {
            releaseMciWindows();
            return OpenResult::Failed;
        }
        mciWindow = window;
        if (!mciWindow)
            return OpenResult::NoWindow;
        if (MCIWndGetDeviceID(mciWindow) == 0) {
            closeDevice();
            return OpenResult::Failed;
        }
        return OpenResult::Opened;
    };
    if (!streamed()) {
        if (!setStatusText("Playing local file..."))
            return OpenResult::Failed;
        return made(MCIWndCreateA(self, host, kMciStyle, localClip.c_str()));
    }
    if (!setStatusText("Contacting Castpoint..."))
        return OpenResult::Failed;
    // The driver connects while it opens the copy, so the host's status
    // window must be in the driver before: a bare device takes it as the
    // process's default and keeps the driver loaded meanwhile. The default
    // ends with the open; the open device then has its own.
    const BareDevice bare;
    if (statusWindow)
        bare.send(MCI_SC_SET_STATUS_WINDOW, statusWindow);
    // On the driver's device name, with the copy as the element: the
    // machine need not map the copy's extension to the driver.
    HWND window = createStreamDeviceWindow(self, library().module);
    if (!alive() || !window)
        return made(window);
    mciWindow = window;
    const std::string& file = tempMetafile.empty() ? metafile : tempMetafile;
    const bool failed = MCIWndOpen(mciWindow, file.c_str(), 0) != 0;
    if (statusWindow)
        bare.send(MCI_SC_SET_STATUS_WINDOW, nullptr);
    if (!alive())
        return made(window);
    if (failed) {
        // The driver told why in the status window; the check adds its own
        // text only when a library is missing.
        closeDevice();
        if (!checkSystemLibraries(self) && alive())
            setStatusText("Failed to initialize Tunedeck MCI driver...");
        return OpenResult::Failed;
    }
    return made(window);
}

void AudioControl::afterDeviceOpen()
{
    if (statusWindow)
        sendPrivate(MCI_SC_SET_STATUS_WINDOW, statusWindow);
    if (urlWindow)
        sendPrivate(MCI_SC_SET_URL_WINDOW, urlWindow);
    if (!alive() || !mciWindow)
        return;
    MCIWndSetTimeFormat(mciWindow, const_cast<char*>("ms"));
    const bool copy = !tempMetafile.empty();
    MCIWndSetActiveTimer(mciWindow, copy ? 50 : 200);
    MCIWndSetInactiveTimer(mciWindow, copy ? 100 : 400);
    SendMessageA(upDown, 1127, 0, volumeRest);
    length = deviceLength();
    if (!notifyHost(TQACN_LENGTH, length))
        return;
    if (length == 0) {
        setSeekPosition(0);
        EnableWindow(seekBar, FALSE);
    } else {
        EnableWindow(seekBar, TRUE);
    }
}

void AudioControl::onCommand(WPARAM id)
{
    switch (id) {
    case IDC_PLAY: play(0, 0); break;
    case IDC_STOP: stopDevice(); break;
    case IDC_OPTIONS: {
        RECT r;
        GetWindowRect(optionsButton, &r);
        POINT p{r.left, r.bottom};
        ScreenToClient(self, &p);
        SendMessageA(self, WM_RBUTTONDOWN, 0, MAKELPARAM(p.x, p.y));
        break;
    }
    case IDM_SAVE_LOCATION: saveLocation(); break;
    case IDM_CLIP_INFO: clipInformation(); break;
    case IDM_PROPERTIES: properties(); break;
    case IDM_HELP: showHelp(self); break;
    }
}

void AudioControl::saveLocation()
{
    const auto chosen =
        askSaveFileName(self, kCaption, "Audio Streaming Metafiles\0*.scm\0", "", false, 0, 0);
    if (!chosen || !alive())
        return;
    const std::string target = withMetafileExtension(*chosen);
    const std::string source = !streamed() ? pathOfFileUrl(transportUrl) : !tempMetafile.empty() ? tempMetafile : metafile;
    if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) {
        char text[kTextCapacity + 40];
        std::snprintf(text, sizeof text, "Error saving Sonacast Metafile...\n%s", target.c_str());
        showMessage(self, MB_ICONEXCLAMATION, text);
        return;
    }
    clearReadOnly(target);
}

void AudioControl::clipInformation()
{
    if (!mciWindow)
        openDevice();
    if (!alive())
        return;
    if (streamed()) {
        sendPrivate(MCI_SC_CLIP_INFO, self);
        return;
    }
    FileSource file(localClip);
    const auto info = readClipInfo(file);
    if (!info)
        return;
    ClipInfoTexts texts{localClip, {}, {}, info->name, info->copyright, info->codecUrl};
    describeFormat(info->format, texts);
    DialogBoxParamA(library().module, MAKEINTRESOURCEA(IDD_CLIPINFO), self, clipInfoDlgProc,
                    reinterpret_cast<LPARAM>(&texts));
}

void AudioControl::properties()
{
    if (mciWindow && streamed()) {
        sendPrivate(MCI_SC_PROPERTIES, self);
    } else {
        // The bare device, opened by type: the MCI window only opens files.
        const BareDevice bare;
        if (!bare) {
            showMessage(self, MB_ICONINFORMATION,
                        "Can't initialize Tunedeck MCI driver. Possible system configuration error.");
            return;
        }
        bare.send(MCI_SC_PROPERTIES, self);
    }
    if (!alive())
        return;
    tooltipsOn = readTooltipsSetting();
    if (!tooltipsOn)
        hideToolTip();
    syncMultimedia = readSyncMultimediaSetting();
}

}  // namespace tqctl
