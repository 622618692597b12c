// The control's file dialog for saving and for opening: its flags and what
// each error leads to.
#include <gtest/gtest.h>

#include "filedialog.h"

namespace tqctl {
namespace {

TEST(FileDialog, FlagsForSavingAndOpening)
{
    using namespace ofn;
    struct Case {
        bool open, hook;
        std::uint32_t extra;
        unsigned major;
        std::uint32_t flags;
    };
    // Each row gives the whole expected value, so a stray flag fails as surely as a missing one.
    // The last row shows that the caller's extra bits are kept while major 3 drops the explorer
    // style for saving too.
    const Case cases[] = {
        {false, false, 0, 4, kHideReadOnly | kExplorer | kOverwritePrompt | kCreatePrompt | kNoReadOnlyReturn},
        {true, false, 0, 4, kHideReadOnly | kExplorer | kPathMustExist | kFileMustExist},
        {true, true, 0, 5, kHideReadOnly | kExplorer | kPathMustExist | kFileMustExist | kShowHelp | kEnableHook},
        {true, false, 0, 3, kHideReadOnly | kPathMustExist | kFileMustExist},  // no explorer style before 4
        {false, false, 0x200, 3, 0x200 | kHideReadOnly | kOverwritePrompt | kCreatePrompt | kNoReadOnlyReturn},
    };
    // On failure the row prints as open and hook digits, extra in decimal, then major: the last
    // row reads "00 512 3".
    for (const Case& c : cases)
        EXPECT_EQ(fileDialogFlags(c.open, c.hook, c.extra, c.major), c.flags)
            << c.open << c.hook << " " << c.extra << " " << c.major;
}

TEST(FileDialog, ErrorsOfSavingAndOpening)
{
    // The common dialogs report code 0 when the user cancels, so there is neither a retry nor a
    // message.
    const FileDialogFailure cancelled = fileDialogFailure(0, true, "x");
    EXPECT_FALSE(cancelled.askAgain);
    EXPECT_EQ(cancelled.message, "");

    const FileDialogFailure invalidSave = fileDialogFailure(kDialogErrorInvalidName, false, "a|b");
    EXPECT_TRUE(invalidSave.askAgain) << "saving asks again with the name cleared";
    EXPECT_EQ(invalidSave.message, "");
    // Opening does not ask again, so the message must carry the rejected name.
    const FileDialogFailure invalidOpen = fileDialogFailure(kDialogErrorInvalidName, true, "a|b");
    EXPECT_FALSE(invalidOpen.askAgain);
    EXPECT_EQ(invalidOpen.message, "Invalid file name a|b");

    // These codes give the same result in both modes; a code without its own text is shown in
    // lowercase hex.
    for (bool open : {false, true}) {
        EXPECT_EQ(fileDialogFailure(kDialogErrorBufferTooSmall, open, "x").message,
                  "File name too long or too many files selected");
        EXPECT_EQ(fileDialogFailure(0xFFFF, open, "x").message, "Common dialog error 0xffff");
        EXPECT_FALSE(fileDialogFailure(0x1, open, "x").askAgain);
    }
}

}  // namespace
}  // namespace tqctl
