// Text of the self-deleting batch file.
#include "selfdelete.h"

namespace ambiounins {

namespace {

constexpr std::string_view kTriesVariable = "AmbioUninsTries";

}  // namespace

std::string BatchFileName(unsigned long processId, unsigned attempt)
{
    return "AmbioUnins-" + std::to_string(processId) + "-" + std::to_string(attempt) + ".bat";
}

std::string BatchQuoted(std::string_view path)
{
    std::string quoted = "\"";
    for (char c : path) {
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + "\"";
}

std::string SelfDeleteBatchText(std::string_view programPath, std::string_view batchPath)
{
    const std::string program = BatchQuoted(programPath);
    const std::string tries(kTriesVariable);
    // The program ends at once after starting the batch; until its file can
    // be deleted the delete is tried again, a bounded number of times.
    std::string text = "@echo off\r\n";
    text += "set " + tries + "=0\r\n";
    text += ":Repeat\r\n";
    text += "set /a " + tries + "+=1\r\n";
    text += "del " + program + " 2>nul\r\n";
    text += "if exist " + program + " if %" + tries + "% lss " + std::to_string(kSelfDeleteTries) +
            " goto Repeat\r\n";
    text += "del " + BatchQuoted(batchPath) + "\r\n";
    return text;
}

}  // namespace ambiounins
