// Local clips from a metafile: the folder of its URL and media root, the
// clip for the bandwidth, the timeline, and the paths a downloaded file may
// not choose.
#include <gtest/gtest.h>

#include <string>

#include "localclip.h"

namespace tqctl {
namespace {

using mcistream::ProfileText;

ProfileText profile(const std::string& text)
{
    // The span borrows the bytes of text and takes its length from size(), so no terminator is
    // needed. Profiles kept in a variable, such as rates, outlive the temporary string made from
    // the literal, so a parsed profile must not point back into it.
    return ProfileText::parse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(LocalClip, DirectoryFromUrlAndMediaRoot)
{
    struct Case {
        const char* url;
        const char* root;
        const char* dir;  // nullptr: no local playback
    };
    const Case cases[] = {
        {"file:///C|/media/clip.scm", "..\\audio", "C:\\audio\\"},
        {"file:///C|/media/clip.scm", ".", "C:\\media\\"},
        {"file:///C|/media/clip.scm", "/sub/deeper/", "C:\\media\\sub\\deeper\\"},
        {"file:///C|/media/clip.scm", "./x/./.hidden", "C:\\media\\x\\.hidden\\"},
        {"file:///C|/a/b/clip.scm", "..\\..\\c", "C:\\c\\"},
        {"file:///C|/media/clip.scm", "..\\..", nullptr},  // above the drive
        {"file:////C|/media/clip.scm", ".", nullptr},       // from character 7: "/C:\media"... no drive
        {"file:///clip.scm", ".", nullptr},                 // no folder
        {"file://", ".", nullptr},
    };
    for (const Case& c : cases) {
        const auto dir = localDirectoryOf(c.url, c.root);
        if (c.dir) {
            // An assertion that ends the test, because the next line dereferences dir.
            ASSERT_TRUE(dir) << c.url << " " << c.root;
            EXPECT_EQ(*dir, c.dir);
        } else if (dir) {
            // A nullptr row passes in two ways: no directory comes back, or one comes back that
            // localClipPath refuses to build on.
            EXPECT_FALSE(localClipPath(*dir, "x.wav")) << c.url << " gave " << *dir;
        }
    }
    // The folder alone is 304 characters: "C:\", 300 letters and a backslash.
    const std::string longUrl = "file:///C|/" + std::string(300, 'a') + "/clip.scm";
    EXPECT_FALSE(localDirectoryOf(longUrl, ".")) << "longer than the 260-character buffer";
}

TEST(LocalClip, UnsafePathsAreRefused)
{
    // A leading dot in a folder name is fine; only whole "." and ".." segments are refused.
    const char* safe[] = {"C:\\audio\\clip.wav", "d:\\a b\\c.tqa", "C:\\.hidden\\x.wav"};
    // Device names are refused in either case and with an extension too, and a colon is accepted
    // only after the drive letter. "C:relative.wav" has a drive but no root, so it would depend on
    // the current folder.
    const char* unsafe[] = {
        "\\\\server\\share\\x.wav", "\\\\.\\pipe\\x", "\\\\?\\C:\\x.wav", "C:\\audio\\..\\windows\\x.wav",
        "C:\\audio\\NUL", "C:\\audio\\con.wav", "C:\\audio\\COM1", "C:\\audio\\lpt9.txt", "C:\\a\\x.wav:stream",
        "C:relative.wav", "audio\\x.wav", "C:\\a\\.\\x.wav", "", "C:",
    };
    for (const char* p : safe)
        EXPECT_TRUE(isSafeLocalPath(p)) << p;
    for (const char* p : unsafe)
        EXPECT_FALSE(isSafeLocalPath(p)) << p;
    // value_or turns a refusal into a plain mismatch instead of a read of an empty optional.
    EXPECT_EQ(localClipPath("C:\\audio\\", "sub/clip.wav").value_or(""), "C:\\audio\\sub\\clip.wav");
    EXPECT_FALSE(localClipPath("C:\\audio\\", "../../windows/win.ini"));
    EXPECT_FALSE(localClipPath("C:\\audio\\", "D:\\x.wav"));
    // The name fills 260 characters before the nine of the folder are added.
    EXPECT_FALSE(localClipPath("C:\\audio\\", std::string(260, 'x')));
}

TEST(LocalClip, ClipForTheBandwidth)
{
    const ProfileText rates = profile("[Source]\n14400=low.wav\n28800=high.wav\ndefault=def.wav\n");
    struct Case {
        long bandwidth, bestPick;
        const char* clip;
    };
    // The highest bitrate not above the bandwidth wins: 20000 takes 14400, 28800 takes its equal,
    // and 10000 or a negative bandwidth falls to the default. A nonzero bestPick ignores the
    // bandwidth.
    const Case cases[] = {
        {20000, 0, "low.wav"}, {10000, 0, "def.wav"}, {28800, 0, "high.wav"}, {-1, 0, "def.wav"},
        {10000, 1, "high.wav"},  // best pick takes the highest bitrate
        {-1, 1, "high.wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickSourceClip(rates, 0, c.bandwidth, c.bestPick).clip, c.clip) << c.bandwidth << " " << c.bestPick;

    EXPECT_STREQ(pickSourceClip(profile("[Source]\n14400=a\n"), 0, -1, 0).error,
                 "Error in the metafile. Default filename is not specified");
    // A missing default is an error even though 14400 would fit a bandwidth of 20000.
    EXPECT_STREQ(pickSourceClip(profile("[Source]\n14400=a\n"), 0, 20000, 0).error,
                 "Error in the metafile. Default filename is not specified");
    EXPECT_EQ(pickSourceClip(profile("[Source]\ndefault=only\n"), 0, 20000, 0).clip, "only");
    const ProfileText platforms = profile("[Source]\ndefault=a\n[WIN32ALDEX]\ndefault=x86\n[WIN32MIPS]\n");
    // Code 8 selects [WIN32ALDEX], whose default replaces the one in [Source].
    EXPECT_EQ(pickSourceClip(platforms, 8, -1, 0).clip, "x86");
    EXPECT_EQ(pickSourceClip(platforms, 11, -1, 0).clip, "a") << "an empty platform section is ignored";
}

TEST(LocalClip, TimelineKeysInFileOrder)
{
    // Six keys give four entries: "10:000" is dropped for its form and "7" for its empty URL. The
    // last entry reads as time 0 yet stays behind 3600000, so nothing is sorted by time.
    const auto timeline = loadTimeline(profile(
        "[Timeline]\n5=http://a/\n1:05=http://b/\n10:000=bad\n1:00:00=http://c/\n7=\nxx:yy=http://d/\n"));
    ASSERT_EQ(timeline.size(), 4u);
    EXPECT_EQ(timeline[0].timeMs, 5000);
    EXPECT_EQ(timeline[1].timeMs, 65000);
    EXPECT_EQ(timeline[2].timeMs, 3600000);
    EXPECT_EQ(timeline[3].url, "http://d/") << "non-digits read as 0";
    EXPECT_EQ(loadTimeline(profile("[Timeline]\n10:00=x\n")).size(), 1u);
    EXPECT_EQ(loadTimeline(profile("[Timeline]\n100:00=x\n")).size(), 0u) << "six characters, one colon";
}

TEST(LocalClip, PlatformCodes)
{
    // Each row holds the two arguments and then the expected code. When the first is 2 the second
    // decides, and an unlisted 9 gives 0; when the first is 0, the same 9 still gives 7.
    const int cases[][3] = {{0, 9, 7}, {2, 0, 8}, {2, 1, 11}, {2, 2, 9}, {2, 3, 10}, {2, 9, 0}, {1, 0, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(platformCode(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(LocalClip, SaveLocationNames)
{
    EXPECT_EQ(withMetafileExtension("clip"), "clip.SCM");
    EXPECT_EQ(withMetafileExtension("clip.txt"), "clip.txt");
    const std::string longName(300, 'n');
    // The name is cut to 255 characters so that the four of ".SCM" make 259, leaving room for a
    // terminator in a 260-character buffer.
    EXPECT_EQ(withMetafileExtension(longName), std::string(255, 'n') + ".SCM");
    // The bar becomes a colon but the slashes stay forward, unlike in localDirectoryOf. A drive
    // path loses all the slashes after "file:", while the server form below keeps two.
    EXPECT_EQ(pathOfFileUrl("file:///C|/media/clip.scm"), "C:/media/clip.scm");
    EXPECT_EQ(pathOfFileUrl("file:////server/x.scm"), "//server/x.scm");
    EXPECT_EQ(pathOfFileUrl("file:"), "");
    EXPECT_TRUE(isYes("yes"));
    EXPECT_FALSE(isYes("Yes "));
    EXPECT_FALSE(isYes("no"));
}

}  // namespace
}  // namespace tqctl
