// The window tests' fixture (see controlfixture.h).
#include "controlfixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tqctl32.h"

namespace tqtest {
namespace {

// Gives the window tests their surroundings: registry values that route device types and file
// extensions to a test driver, a log file named through the environment, a host window that
// records what the control sends, and helpers for pixels, dialogs and clips. The registry changes,
// the log and the host are objects whose destructors undo what they set up. Host::proc finds its
// Host through GWLP_USERDATA and fills notes and texts while messages are dispatched, so a test
// has to let messages run before it reads posted results.
std::string testName()
{
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "_" + info->name() : "none";
}

}  // namespace

std::string moduleFolder()
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    // The last backslash is kept so that a file name can be appended directly. Without one, npos +
    // 1 is 0 and the folder is empty.
    return p.substr(0, p.rfind('\\') + 1);
}

ATOM registeredAtom()
{
    // The static registers the control class once per process, however many hosts are made; a
    // failed registration is not tried again.
    static const ATOM atom = RegisterTQaudioControl(GetModuleHandleA(nullptr));
    return atom;
}

TestDriverInstall::TestDriverInstall()
{
    const std::string driver = moduleFolder() + "tqtestmci.dll";
    changes_.set(kMciKey, TQAC_STREAM_DEVICE, driver);
    changes_.set(kMciKey, TQAC_TQAF_DEVICE, driver);
    changes_.set(kExtensionsKey, "scm", TQAC_STREAM_DEVICE);
    changes_.set(kExtensionsKey, "tqa", TQAC_TQAF_DEVICE);
    changes_.set(kExtensionsKey, "wav", "waveaudio");
}

RegistryChanges::~RegistryChanges()
{
    // Goes backwards because a value set twice is saved twice: the second record holds the first
    // test value, and only the first record holds what was there before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            continue;
        // A value that did not exist is deleted and not written back as empty text. The size of a
        // REG_SZ value counts the terminator, hence the + 1.
        if (it->existed)
            RegSetValueExA(key, it->name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(it->value.c_str()),
                           static_cast<DWORD>(it->value.size() + 1));
        else
            RegDeleteValueA(key, it->name.c_str());
        RegCloseKey(key);
    }
}

std::string machineValue(const char* keyName, const char* name)
{
    char value[MAX_PATH] = {};
    DWORD size = sizeof value - 1;
    // A missing value, another type and a text too long for the buffer all give an empty string,
    // just as an empty value does.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, keyName, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return value;
}

void RegistryChanges::save(const char* keyName, const char* name)
{
    HKEY key;
    bool existed = false;
    char old[MAX_PATH] = {};
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        // RegQueryValueExA does not promise a terminator, so the buffer starts zeroed and its last
        // byte is held back.
        DWORD size = sizeof old - 1, type = 0;
        existed = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(old), &size) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    saved_.push_back({keyName, name, existed ? old : "", existed});
}

void RegistryChanges::set(const char* keyName, const char* name, const std::string& value)
{
    // Saving has to come before the write, or the destructor would restore the test's own value.
    save(keyName, name);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
}

void RegistryChanges::remove(const char* keyName, const char* name)
{
    save(keyName, name);
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

// The running test's name is part of the path, so tests do not share a log. A file left by an
// earlier run is deleted before the path is made known.
DriverLog::DriverLog() : path_(tempPath("tqtestmci-" + testName() + ".log"))
{
    DeleteFileA(path_.c_str());
    SetEnvironmentVariableA("TQTESTMCI_LOG", path_.c_str());
}

DriverLog::~DriverLog()
{
    SetEnvironmentVariableA("TQTESTMCI_LOG", nullptr);
    DeleteFileA(path_.c_str());
}

void DriverLog::clear() const
{
    DeleteFileA(path_.c_str());
}

// The file is read afresh on each call; one that does not exist yet gives no lines.
std::vector<std::string> DriverLog::lines() const
{
    std::vector<std::string> out;
    std::ifstream in(path_);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> DriverLog::matching(const std::string& prefix) const
{
    std::vector<std::string> out;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    for (const std::string& line : lines())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

Host::Host(int x, int y, int width)
{
    registeredAtom();
    // The lambda runs for the first Host only, since a window class can be registered just once
    // under its name.
    static const ATOM hostClass = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = "TqTestHost";
        return RegisterClassA(&wc);
    }();
    (void)hostClass;
    window_ = CreateWindowExA(0, "TqTestHost", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width, 120, nullptr,
                              nullptr, GetModuleHandleA(nullptr), this);
    // Set only after creation, so proc sees no host while the window is being made and records
    // none of those messages.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    url_ = CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 60, 300, 16, window_, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
    SetForegroundWindow(window_);
    SetActiveWindow(window_);
    PumpFor(20);
}

Host::~Host()
{
    // A test may already have destroyed the window. The pointer is cleared before DestroyWindow,
    // because closing sends messages to proc while this object is going away.
    if (IsWindow(window_)) {
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    PumpFor(10);
}

HWND Host::createControl(DWORD style, int width, bool withStatus)
{
    HWND control = CreateWindowExA(0, TQAC_CLASS_NAME, "", WS_CHILD | WS_VISIBLE | style, 0, 0, width, 29, window_,
                                   nullptr, GetModuleHandleA(nullptr), nullptr);
    // The host window itself becomes the status window, which is what brings the notifications to
    // proc; URLs go to the static child. Without withStatus neither is set.
    if (control && withStatus) {
        SendMessageA(control, TQAC_SET_STATUS_WINDOW, 0, reinterpret_cast<LPARAM>(window_));
        SendMessageA(control, TQAC_SET_URL_WINDOW, 0, reinterpret_cast<LPARAM>(url_));
    }
    return control;
}

int Host::count(UINT note) const
{
    int n = 0;
    for (const auto& [message, value] : notes)
        n += message == note;
    return n;
}

std::string Host::statusText() const
{
    return texts.empty() ? "" : texts.back();
}

LRESULT CALLBACK Host::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* host = reinterpret_cast<Host*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    // Everything from 3378 to 3387 is recorded and answered with 0 without reaching
    // DefWindowProcA.
    if (host && message >= TQACN_STOPPED && message <= TQACN_MODE) {
        host->notes.emplace_back(message, lParam);
        return 0;
    }
    // The text is only noted here and still goes on to DefWindowProcA, so the window really takes
    // it. A null pointer counts as empty text.
    if (host && message == WM_SETTEXT)
        host->texts.emplace_back(lParam ? reinterpret_cast<const char*>(lParam) : "");
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string tempPath(const std::string& name)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // GetTempPathA ends the folder with a backslash, so the name follows directly.
    return std::string(dir) + name;
}

std::string writeFile(const std::string& name, const std::string& content)
{
    const std::string path = tempPath(name);
    // Binary mode keeps the line ends as given. The unnamed stream closes the file at the end of
    // the statement, so the content is complete when the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

int tempCopyCount()
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(tempPath("XFZ*.scm").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int n = 0;
    // FindFirstFileA has already delivered the first match, so it is counted before the next is
    // asked for.
    do
        ++n;
    while (FindNextFileA(find, &data));
    FindClose(find);
    return n;
}

// Has the control paint one button into a private bitmap by sending it WM_DRAWITEM directly, then
// counts the black pixels. A margin of 3 on each side leaves out the frame, so x runs from 3 to 32
// and y from 3 to 24.
int blackPixels(HWND control, int id)
{
    constexpr int w = 36, h = 28;
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height stores the rows from the top down, so bits[i] lies at x = i % w, y = i /
    // w; 32-bit rows have no padding.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::uint32_t* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    DRAWITEMSTRUCT item{ODT_BUTTON, static_cast<UINT>(id), 0, ODA_DRAWENTIRE, 0, GetDlgItem(control, id), dc,
                        {0, 0, w, h}, 0};
    SendMessageA(control, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&item));
    // GDI may batch its drawing, so it is flushed before the bits are read directly.
    GdiFlush();
    int n = 0;
    for (int i = 3 * w; i < (h - 3) * w; ++i)
        n += (bits[i] & 0xFFFFFF) == 0 && i % w >= 3 && i % w < w - 3;
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return n;
}

HWND child(HWND control, int id)
{
    return GetDlgItem(control, id);
}

// The name is copied into the returned function, but answered is held by reference and has to
// outlive it. The result is false as long as the dialog has no name box, so the function can be
// tried again.
std::function<bool(HWND)> fileDialogAnswer(const std::string& name, std::atomic<int>& answered)
{
    return [name, &answered](HWND dialog) {
        constexpr int kNameBoxes[] = {0x480 /* edt1 */, 0x47C /* cmb13 */};
        for (int id : kNameBoxes)
            if (HWND box = GetDlgItem(dialog, id)) {
                // The time limit keeps a hung dialog from blocking the test. The name is sent and
                // so in place before IDOK, which is only posted, letting this function return
                // before the dialog closes.
                SendMessageTimeoutA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()), SMTO_ABORTIFHUNG, 2000,
                                    nullptr);
                PostMessageA(dialog, WM_COMMAND, IDOK, 0);
                ++answered;
                return true;
            }
        return false;
    };
}

namespace {

// The host path of a file of the test, for the host's programs.
std::string hostPathOf(const std::string& path)
{
    using ToHost = char*(CDECL*)(const WCHAR*);
    // Only Wine's kernel32 exports this function; elsewhere the lookup gives null and the result
    // is empty.
    const auto toHost = reinterpret_cast<ToHost>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    // Each byte becomes one wide character, so the path has to be plain ASCII.
    std::wstring wide(path.begin(), path.end());
    char* host = toHost ? toHost(wide.c_str()) : nullptr;
    if (!host)
        return {};
    std::string out = host;
    // Wine allocates the text on the process heap, so it is freed there once copied.
    HeapFree(GetProcessHeap(), 0, host);
    return out;
}

bool readPpm(const std::string& path, Screenshot& shot)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    // Only binary PPM with 8-bit channels is taken, which the 3 bytes per pixel below rely on.
    if (!(in >> magic >> shot.width >> shot.height >> maxValue) || magic != "P6" || maxValue != 255 ||
        shot.width <= 0 || shot.height <= 0)
        return false;
    // One whitespace byte separates the header from the pixels and is still unread; left there, it
    // would shift every channel by one.
    in.get();
    std::vector<unsigned char> rgb(static_cast<std::size_t>(shot.width) * shot.height * 3);
    if (!in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size())))
        return false;
    shot.pixels.resize(rgb.size() / 3);
    for (std::size_t i = 0; i < shot.pixels.size(); ++i)
        shot.pixels[i] = RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    return true;
}

}  // namespace

int Screenshot::count(const RECT& r, COLORREF color) const
{
    int n = 0;
    // The rectangle is clipped to the picture, so one that lies wholly outside counts 0.
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, height); ++y)
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, width); ++x)
            n += at(x, y) == color;
    return n;
}

// Photographs the screen and not the window: a host program grabs the area from the X display into
// a PPM, which is read back, and a PNG copy is made beside it. With pump the wait dispatches
// messages; without it this thread's windows stay as they are.
bool takeScreenshot(const RECT& area, const std::string& name, Screenshot& shot, bool pump)
{
    GdiFlush();
    if (pump)
        PumpFor(100);  // the display catches up with what was drawn
    char display[64] = {};
    GetEnvironmentVariableA("DISPLAY", display, sizeof display);
    const std::string ppm = tempPath(name + ".ppm"), png = tempPath(name + ".png"), done = tempPath(name + ".done");
    // An old marker would end the wait at once and an old picture would pass for a new one, so all
    // three are deleted first.
    for (const std::string& f : {ppm, png, done})
        DeleteFileA(f.c_str());
    char crop[64];
    std::snprintf(crop, sizeof crop, "%ldx%ld+%ld+%ld", area.right - area.left, area.bottom - area.top, area.left,
                  area.top);
    // The host's programs run beside the test: it waits for their marker.
    std::string command = "Z:\\bin\\sh -c \"import -display " + std::string(display) + " -window root -crop " + crop +
                          " +repage -depth 8 ppm:" + hostPathOf(ppm) + " && convert " + hostPathOf(ppm) + " " + hostPathOf(png) +
                          "; touch " + hostPathOf(done) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Closing the handles does not stop the process; its end is told by the marker file alone.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The marker is touched after a semicolon, so it appears even when the grab failed; readPpm
    // then reports the failure without the full wait.
    auto finished = [&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; };
    if (pump) {
        if (!PumpUntil(finished, 10000))
            return false;
    } else {
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (!finished()) {
            if (GetTickCount64() > deadline)
                return false;
            Sleep(20);
        }
    }
    return readPpm(ppm, shot);
}

Screenshot readBack(HWND window)
{
    RECT r;
    // GetWindowRect and GetWindowDC both cover the whole window with its frame, so the copy starts
    // at 0, 0.
    GetWindowRect(window, &r);
    Screenshot shot;
    shot.width = r.right - r.left;
    shot.height = r.bottom - r.top;
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), shot.width, -shot.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::uint32_t* bits = nullptr;
    HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    HGDIOBJ old = SelectObject(memory, dib);
    BitBlt(memory, 0, 0, shot.width, shot.height, source, 0, 0, SRCCOPY);
    GdiFlush();
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    // A 32-bit DIB pixel has red in its third byte while a COLORREF has it in the lowest, so the
    // channels are taken apart and put together again to match what readPpm stores.
    for (std::size_t i = 0; i < shot.pixels.size(); ++i)
        shot.pixels[i] = RGB(bits[i] >> 16 & 0xFF, bits[i] >> 8 & 0xFF, bits[i] & 0xFF);
    SelectObject(memory, old);
    DeleteObject(dib);
    DeleteDC(memory);
    ReleaseDC(window, source);
    return shot;
}

int differingPixels(const Screenshot& a, const Screenshot& b)
{
    // Pictures of different sizes count as wholly different. Past this test both have the same
    // number of pixels, so one index serves both.
    if (a.width != b.width || a.height != b.height)
        return static_cast<int>(std::max(a.pixels.size(), b.pixels.size()));
    int n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        n += a.pixels[i] != b.pixels[i];
    return n;
}

bool DispatchUntil(const std::function<bool()>& done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // it is 32.
        if (GetTickCount() - start > ms)
            return false;
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            // Waits for input at most 10 ms, so done() is asked again even when no message comes,
            // and the loop does not spin.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    return true;
}

std::string riffClip(const char* form, bool withName)
{
    // RIFF sizes are little-endian, so the low byte comes first.
    auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto chunk = [&](const std::string& id, const std::string& data) {
        return id + le32(static_cast<std::uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
    };
    // PCM, mono, 8 kHz, 16 bits.
    const std::string fmt = std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) + std::string("\x02\x00\x10\x00", 4);
    // The terminator is part of the text: "Song Name" makes 10 bytes and needs no pad.
    std::string info = withName ? chunk("LIST", "INFO" + chunk("INAM", std::string("Song Name") + '\0')) : "";
    // The 64 zero bytes are 32 samples, 4 ms of silence at 8 kHz.
    return chunk("RIFF", std::string(form) + chunk("fmt ", fmt) + chunk("data", std::string(64, '\0')) + info);
}

std::string streamMetafile(const std::string& name, int lengthMs, bool failPlay)
{
    std::ostringstream text;
    // The line ends are spelled out because writeFile writes in binary mode.
    text << "[Server]\r\naddress=127.0.0.1\r\n[Source]\r\ndefault=clip.tqa\r\n[Test]\r\nLength=" << lengthMs
         << "\r\nFailPlay=" << (failPlay ? 1 : 0) << "\r\n";
    return writeFile(name, text.str());
}

}  // namespace tqtest
