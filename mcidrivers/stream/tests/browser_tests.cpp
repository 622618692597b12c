// The browser opener against the stand-in browser: the association read
// back, the browser started by its quoted path (which has blanks), and the
// exact DDE item it receives.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "browseropener.h"
#include "metafile.h"
#include "platform.h"
#include "standins.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True once `service` takes a connection on the browser's topic, asked
// again until `ms` have passed.
bool WaitForService(const std::string& service, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        DdeClient client;
        if (client.Initialise() && client.Connect(service, mcistream::kOpenUrlTopic, ""))
            return true;
        Sleep(100);
    }
    return false;
}

TEST(BrowserOpener, StartsTheRegisteredBrowserByItsQuotedPathAndSendsTheItem)
{
    // An unquoted path with blanks: started whole, it is this program.
    const std::string dir = "C:\\Program Files\\Stand In";
    CreateDirectoryA("C:\\Program Files", nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string program = dir + "\\view.exe";
    const std::string log = dir + "\\view.log";
    DeleteFileA(log.c_str());
    // The browser's options stay on its command line; it ends a minute
    // after it came up.
    ASSERT_TRUE(standins::RegisterBrowser(program, "--seconds 60"));

    const mcistream::BrowserCommand found = FindDefaultBrowser();
    EXPECT_EQ(found.program, program);
    EXPECT_EQ(found.commandLine, "\"" + program + "\" --seconds 60");
    EXPECT_EQ(GetBrowserServiceName(), "view");

    // The first request starts the browser, which may not be up to answer
    // it yet: on a loaded machine a program can take long to start, so its
    // service is waited for, generously; once it takes a connection, the
    // opener's next request is answered at once, without starting another.
    bool answered = OpenUrlInBrowser("http://127.0.0.1/page.htm", 1);
    if (!answered) {
        ASSERT_TRUE(WaitForService("view", 120000)) << "the browser came up";
        answered = OpenUrlInBrowser("http://127.0.0.1/page.htm", 1, false);
    }
    ASSERT_TRUE(answered);
    EXPECT_TRUE(OpenUrlInBrowser("http://codec.example/", 2));
    EXPECT_FALSE(OpenUrlInBrowser("http://x/\",,0x0", 1)) << "a quote is refused";
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("WWW_OpenURL \"http://127.0.0.1/page.htm\",,0xFFFFFFFF,0x0,,,\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WWW_OpenURL \"http://codec.example/\",,0x0,0x0,,,\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("http://x/"), std::string::npos);
    EXPECT_EQ(text.find("started"), text.rfind("started")) << "one browser";
}

TEST(BrowserOpener, NoAssociationGivesTheFallbackServiceAndNoStart)
{
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ".htm");
    EXPECT_TRUE(FindDefaultBrowser().program.empty());
    EXPECT_EQ(GetBrowserServiceName(), "Corvanta");
    EXPECT_FALSE(OpenUrlInBrowser("http://a/", 1));
}

TEST(Platform, TheRunningArchitectureIsDetected)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
#if defined(__x86_64__)
    // An x64 process has no section of its own: the metafile's Source.
    ASSERT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(DetectPlatform(), mcistream::kPlatformNone);
#else
    ASSERT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
    EXPECT_EQ(DetectPlatform(), mcistream::kPlatformX86);
#endif
    EXPECT_EQ(DetectPlatform(), mcistream::platformCodeFor(false, info.wProcessorArchitecture));
}

}  // namespace
