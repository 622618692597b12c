// A thread polls the process's top-level windows and closes every dialog box
// (class "#32770"), whichever thread owns it, after reading its texts: with
// the answer a test queued for it, else cancelled.
#include "dialogwatcher.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace mmtest {
namespace {

// Reads the stored text without sending a message: the window's thread may be
// blocked, and the watcher must never wait for it.
std::string windowText(HWND window)
{
    wchar_t buffer[1024] = {};
    InternalGetWindowText(window, buffer, 1024);
    char text[4096] = {};
    WideCharToMultiByte(CP_ACP, 0, buffer, -1, text, sizeof text, nullptr, nullptr);
    return text;
}

bool isDialogOfThisProcess(HWND window)
{
    char cls[16] = {};
    GetClassNameA(window, cls, sizeof cls);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid == GetCurrentProcessId() && lstrcmpA(cls, "#32770") == 0 && IsWindowVisible(window);
}

ClosedDialog readDialog(HWND dialog)
{
    ClosedDialog d{windowText(dialog), {}, 0};
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char cls[16] = {};
        GetClassNameA(child, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") != 0)
            continue;
        std::string text = windowText(child);
        if (text.empty())
            continue;
        if (!d.text.empty())
            d.text += '\n';
        d.text += text;
    }
    return d;
}

// Posted only: the dialog's thread runs its own loop, and the watcher must
// never wait for it. A click on a radio button checks it as the mouse would.
void give(HWND dialog, const DialogAnswer& a)
{
    if (a.command == 0) {
        // IDCANCEL closes every message box that has a Cancel or only an OK button.
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        return;
    }
    for (int id : a.clicks)
        if (HWND control = GetDlgItem(dialog, id))
            PostMessageA(control, BM_CLICK, 0, 0);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.command, BN_CLICKED), 0);
}

struct Closing {
    HWND dialog;
    DialogAnswer answer;
};

}  // namespace

// An answered dialog still open after this long is closed.
constexpr DWORD kAnswerMs = 1000;

struct DialogWatcher::State {
    std::mutex mutex;
    std::vector<ClosedDialog> closed;
    std::vector<Closing> closing;
    std::deque<DialogAnswer> answers;
    std::vector<std::pair<HWND, DWORD>> answered;  // and when
    Answer answer;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Whether the dialog is left to the test's answer for now.
    bool answering(HWND dialog, bool isNew)
    {
        Answer current;
        {
            std::lock_guard lock(mutex);
            for (const auto& [w, since] : answered)
                if (w == dialog)
                    return GetTickCount() - since < kAnswerMs;
            if (!isNew || !answer)
                return false;
            current = answer;
        }
        // Outside the lock: the answer sends messages to the dialog's thread.
        if (!current(dialog))
            return false;
        std::lock_guard lock(mutex);
        answered.emplace_back(dialog, GetTickCount());
        return true;
    }

    void poll()
    {
        std::vector<HWND> found;
        EnumWindows(
            [](HWND window, LPARAM list) -> BOOL {
                if (isDialogOfThisProcess(window))
                    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        for (HWND dialog : found) {
            DialogAnswer given;
            bool isNew = false;
            {
                std::lock_guard lock(mutex);
                Closing* seen = nullptr;
                for (Closing& c : closing)
                    if (c.dialog == dialog)
                        seen = &c;
                if (!seen) {
                    Closing c{dialog, {}};
                    if (!answers.empty()) {
                        c.answer = std::move(answers.front());
                        answers.pop_front();
                    }
                    closing.push_back(c);
                    closed.push_back(readDialog(dialog));
                    closed.back().command = c.answer.command;
                    seen = &closing.back();
                    isNew = true;
                }
                given = seen->answer;
            }
            // A queued answer is given again at each poll until the dialog
            // is gone (it may take a command only once its loop runs); a
            // dialog without one may be left to the test's own answer.
            if (given.command == 0 && answering(dialog, isNew))
                continue;
            give(dialog, given);
        }
        std::lock_guard lock(mutex);
        std::erase_if(closing, [](const Closing& c) { return !IsWindow(c.dialog); });
        std::erase_if(answered, [](const auto& a) { return !IsWindow(a.first); });
    }
};

DialogWatcher::DialogWatcher() : state_(std::make_unique<State>())
{
    state_->thread = std::thread([s = state_.get()] {
        while (!s->stop) {
            s->poll();
            Sleep(20);
        }
    });
}

DialogWatcher::~DialogWatcher()
{
    state_->stop = true;
    state_->thread.join();
}

std::vector<ClosedDialog> DialogWatcher::takeClosed()
{
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->closed, {});
}

void DialogWatcher::answerNext(std::vector<DialogAnswer> answers)
{
    std::lock_guard lock(state_->mutex);
    state_->answers.assign(answers.begin(), answers.end());
}

void DialogWatcher::answerWith(Answer answer)
{
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(answer);
}

// Stopped and joined at exit: a thread still running while the process ends
// can get it killed after its results are out.
DialogWatcher& dialogWatcher()
{
    static DialogWatcher watcher;
    return watcher;
}

}  // namespace mmtest
