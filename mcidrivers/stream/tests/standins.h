// What the stream tests share about their surroundings: the folder of the
// test program, the network namespace of tools/netns-run, and the stand-in
// browser registered as the prefix's ".htm" browser.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "mcidrivertest.h"

namespace standins {

using mcidrivertest::ExeFolder;

// Multicast needs a network of its own: tools/netns-run gives the test a
// namespace with only lo, which carries 224.0.0.0/4 and also 127.0.0.2.
inline bool InOwnNetwork() { return GetEnvironmentVariableA("MM_NETNS", nullptr, 0) > 0; }

// `command` registered as the ".htm" browser's, whether or not it exists.
inline ::testing::AssertionResult RegisterBrowserCommand(const std::string& command)
{
    if (RegSetValueA(HKEY_CLASSES_ROOT, ".htm", REG_SZ, "StandinBrowser.htm", 18) != ERROR_SUCCESS ||
        RegSetValueA(HKEY_CLASSES_ROOT, "StandinBrowser.htm\\shell\\open\\command", REG_SZ, command.c_str(),
                     static_cast<DWORD>(command.size())) != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "cannot register the browser";
    return ::testing::AssertionSuccess();
}

// The stand-in browser (beside the test) copied to `program` and registered
// for ".htm" with `options` on its command line; it logs what it is asked
// to open in `program` with ".log" for ".exe", emptied here.
inline ::testing::AssertionResult RegisterBrowser(const std::string& program, const std::string& options)
{
    // A browser of an earlier run may still hold the copy.
    if (!CopyFileA((ExeFolder() + "\\browser.exe").c_str(), program.c_str(), FALSE) &&
        GetFileAttributesA(program.c_str()) == INVALID_FILE_ATTRIBUTES)
        return ::testing::AssertionFailure() << "cannot copy the browser to " << program;
    DeleteFileA((program.substr(0, program.size() - 4) + ".log").c_str());
    return RegisterBrowserCommand(program + " " + options + " %1");
}

}  // namespace standins
