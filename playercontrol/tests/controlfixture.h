// What the control's window tests share: the test MCI driver installed in
// the prefix's MCI registry and its command log, a host window that takes
// the control's notifications and texts, metafiles in the temporary folder,
// and bounded message pumping.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "messagepump.h"
#include "tqctl32.h"

namespace tqtest {

// The control's child window ids, and its style with every part shown.
constexpr int kSeekBar = 99, kUpDown = 100, kPlay = 101, kStop = 102, kOptions = 103;
constexpr DWORD kAllStyles = TQACS_STOP | TQACS_OPTIONS | TQACS_VOLUME | TQACS_SEEKBAR;

// Registers the control classes once per process; the atom of that call.
ATOM registeredAtom();

inline constexpr char kMciKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI";
inline constexpr char kExtensionsKey[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";

// Values of the prefix's machine registry set or removed for the life of the
// object; the old ones come back at its end.
class RegistryChanges {
public:
    RegistryChanges() = default;
    ~RegistryChanges();
    RegistryChanges(const RegistryChanges&) = delete;
    RegistryChanges& operator=(const RegistryChanges&) = delete;

    void set(const char* key, const char* name, const std::string& value);
    void remove(const char* key, const char* name);

private:
    struct Saved {
        std::string key, name, value;
        bool existed;
    };
    void save(const char* key, const char* name);
    std::vector<Saved> saved_;
};

// A string value of the machine registry, empty when there is none.
std::string machineValue(const char* key, const char* name);

// The folder of the test program, ending in "\\".
std::string moduleFolder();

// Installs the test driver as the streaming and packetized-file device
// types (and their extensions) for the life of the object, then restores.
class TestDriverInstall {
public:
    TestDriverInstall();

private:
    RegistryChanges changes_;
};

// The driver's command log of this test.
class DriverLog {
public:
    DriverLog();
    ~DriverLog();
    std::vector<std::string> lines() const;
    // Lines starting with `prefix`.
    std::vector<std::string> matching(const std::string& prefix) const;
    bool has(const std::string& prefix) const { return !matching(prefix).empty(); }
    void clear() const;

private:
    std::string path_;
};

// A top-level window that is the control's status window.
class Host {
public:
    explicit Host(int x = 50, int y = 50, int width = 500);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    HWND window() const { return window_; }
    HWND urlWindow() const { return url_; }
    HWND createControl(DWORD style, int width = 400, bool withStatus = true);

    std::vector<std::pair<UINT, LPARAM>> notes;  // notifications in order
    std::vector<std::string> texts;              // status texts in order
    int count(UINT note) const;
    std::string statusText() const;

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
    HWND url_ = nullptr;
};

using mmtest::PumpFor;
using mmtest::PumpUntil;

// The test driver plays on the clock and the control follows it on its
// timer: a wait for the control allows a loaded machine's late timers, and
// a clip the test must see playing lasts long enough to be seen.
inline constexpr DWORD kLoadedWaitMs = 15000;
inline constexpr int kSeenPlayingMs = 4000;

// A file in the temporary folder (removed by the caller or left for the
// next run to overwrite).
std::string tempPath(const std::string& name);
std::string writeFile(const std::string& name, const std::string& content);
// Temporary metafile copies the control has made (XFZ*.scm).
int tempCopyCount();

// Black pixels of a button as the control draws it (its image's ink).
int blackPixels(HWND control, int id);

// Child windows of the control by id.
HWND child(HWND control, int id);

// Answers a file dialog (see mmtest::DialogWatcher::answerWith): types
// `name` and presses OK; counts the dialogs it answered.
std::function<bool(HWND)> fileDialogAnswer(const std::string& name, std::atomic<int>& answered);

// What the X display shows (not what GDI reads back from a window) in
// `area` (screen coordinates), taken by the platform's screenshot program;
// also kept as NAME.png in the temporary folder for a person to look at.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<COLORREF> pixels;  // rows from the top
    COLORREF at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Pixels of `r` (relative to the area) that have this colour.
    int count(const RECT& r, COLORREF color) const;
};
// With `pump` false the test thread dispatches nothing meanwhile, as a host
// busy with other work.
bool takeScreenshot(const RECT& area, const std::string& name, Screenshot& shot, bool pump = true);

// What GDI reads back from a window (its whole window rectangle).
Screenshot readBack(HWND window);
// Pixels that differ between two pictures of one size (all when the sizes
// differ).
int differingPixels(const Screenshot& a, const Screenshot& b);
// Messages dispatched one at a time until `done` holds (at most `ms`): the
// thread then goes on at once, as a host busy with other work.
bool DispatchUntil(const std::function<bool()>& done, DWORD ms);

// A RIFF file of the form (WAVE or TQAF) with a PCM format, a little data
// and, when asked, an INFO list naming the clip "Song Name".
std::string riffClip(const char* form, bool withName);

// The test's metafile for the stand-in server: clip length in ms.
std::string streamMetafile(const std::string& name, int lengthMs, bool failPlay = false);

}  // namespace tqtest
