// Closes every dialog box of the test process as soon as it appears, so an
// unattended test never blocks on a message box, and keeps what it showed.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mmtest {

struct ClosedDialog {
    std::string caption;
    std::string text;  // texts of its static controls, joined by '\n'
};

class DialogWatcher {
public:
    DialogWatcher();
    ~DialogWatcher();
    DialogWatcher(const DialogWatcher&) = delete;
    DialogWatcher& operator=(const DialogWatcher&) = delete;

    // The dialogs closed since the last call, oldest first.
    std::vector<ClosedDialog> takeClosed();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The process-wide watcher that the test main starts.
DialogWatcher& dialogWatcher();

}  // namespace mmtest
