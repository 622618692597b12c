// The browser request item and the registered browser command.
#include <gtest/gtest.h>

#include "browserrequest.h"

namespace mcistream {
namespace {

// Checks two string builders without a browser or registry: the item that asks a browser to open a
// URL, and the splitting of a registered command into program, command line and service name. The
// open mode selects the window field, 0x0 for kOpenCodecSite and 0xFFFFFFFF for the other two
// modes.
TEST(BrowserRequest, ItemQuotesTheUrlAndNamesTheWindowByMode)
{
    EXPECT_EQ(*buildOpenUrlItem("http://a/b?c=1", kOpenTimelineUrl), "\"http://a/b?c=1\",,0xFFFFFFFF,0x0,,,");
    EXPECT_EQ(*buildOpenUrlItem("http://codec/", kOpenCodecSite), "\"http://codec/\",,0x0,0x0,,,");
    EXPECT_EQ(*buildOpenUrlItem("http://codec/", kOpenCodecSiteAgain), "\"http://codec/\",,0xFFFFFFFF,0x0,,,");
    EXPECT_FALSE(buildOpenUrlItem("http://a/\",,0x0", kOpenTimelineUrl)) << "a quote would shift the fields";
}

// Unquoted paths may contain blanks, so the first blank can't end the program name. The service
// name is the file name without folder and extension, in its original case; a bare view.exe gives
// an empty one.
TEST(BrowserRequest, CommandKeepsOptionsDropsThePlaceholderAndQuotesTheProgram)
{
    struct Case {
        const char* registered;
        const char* program;
        const char* commandLine;
        const char* service;
    } cases[] = {
        {"C:\\BROWSE\\VIEW.EXE -h %1", "C:\\BROWSE\\VIEW.EXE", "\"C:\\BROWSE\\VIEW.EXE\" -h", "VIEW"},
        {"C:\\Program Files\\Web View\\view.exe \"%1\"", "C:\\Program Files\\Web View\\view.exe",
         "\"C:\\Program Files\\Web View\\view.exe\"", "view"},
        {"\"C:\\Program Files\\v.exe\" -new \"%1\"", "C:\\Program Files\\v.exe", "\"C:\\Program Files\\v.exe\" -new",
         "v"},
        {"view.exe %1", "view.exe", "\"view.exe\"", ""},
        {"", "", "", ""},
    };
    // The registered string is the failure message, since it identifies the row.
    for (const Case& c : cases) {
        const BrowserCommand b = parseBrowserCommand(c.registered);
        EXPECT_EQ(b.program, c.program) << c.registered;
        EXPECT_EQ(b.commandLine, c.commandLine) << c.registered;
        EXPECT_EQ(b.serviceName, c.service) << c.registered;
    }
}

}  // namespace
}  // namespace mcistream
