// Closes every dialog box of the test process as soon as it appears, so an
// unattended test never blocks on a message box, and keeps what it showed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace mmtest {

struct ClosedDialog {
    std::string caption;
    std::string text;  // texts of its static controls, joined by '\n'
    int command = 0;   // the command it was closed with; 0: cancelled
};

// How a person would answer one dialog: the controls clicked first (radio
// buttons, say), then the command button (IDYES, IDNO, IDOK...).
struct DialogAnswer {
    int command = 0;
    std::vector<int> clicks;
};

class DialogWatcher {
public:
    DialogWatcher();
    ~DialogWatcher();
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    // The dialogs closed since the last call, oldest first.
    std::vector<ClosedDialog> takeClosed();
    // The next dialogs that appear are answered with these, in turn; once
    // they are used up, dialogs are cancelled again. Replaces answers left
    // over; an empty list drops them.
    void answerNext(std::vector<DialogAnswer> answers);

    // A test answers dialogs itself: `answer` is offered each new dialog
    // once, on the watcher's thread, and returns true when it answered it
    // (filled it in and pressed a button). The watcher still keeps what the
    // dialog showed, and closes it when it is still open a second later.
    // An empty function ends the answering.
    using Answer = std::function<bool(HWND dialog)>;
    void answerWith(Answer answer);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process-wide watcher that the test main starts.
DialogWatcher& dialogWatcher();

}  // namespace mmtest
