// What a media name stands for, and the cache window: marks in whole
// blocks, the view size from the cache time, views that wrap at the mark's
// end and the pass that is the last one asked for.
#include <gtest/gtest.h>

#include "cachewindow.h"

namespace ambio {
namespace {

TEST(MediaNames, UrlsMidiFilesAndResources)
{
    for (const char* url : {"http://127.0.0.1/a.wav", "HTTP:x", "Ftp:host", "gopher:", "FILE:c:\\a.wav"})
        EXPECT_TRUE(IsUrlName(url)) << url;
    for (const char* file : {"http", "httpx:", "ftp.wav", "c:\\http\\a.wav", ""})
        EXPECT_FALSE(IsUrlName(file)) << file;
    for (const char* midi : {"song.mid", "SONG.MID", "mid", "a.MiD"})
        EXPECT_TRUE(IsMidiName(midi)) << midi;
    for (const char* other : {"id", "song.midi", "mi", "song.wav"})
        EXPECT_FALSE(IsMidiName(other)) << other;

    struct Case {
        const char* name;
        bool split;
        const char* module;
        int resource;
    };
    const Case cases[] = {
        {"sounds.dll 101", true, "sounds.dll", 101},
        {"  sounds.dll\t7", true, "sounds.dll", 7},
        {"sounds.dll 0", false, "", 0},
        {"c:\\my sounds\\a.wav", false, "", 0},
        {"c:\\dir\\take 2.wav", true, "c:\\dir\\take", 2},  // a file unless that is a loaded module
        {"sounds.dll", false, "", 0},
        {"sounds.dll 12abc", true, "sounds.dll", 12},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        std::string module;
        int resource = 0;
        EXPECT_EQ(SplitResourceName(c.name, &module, &resource), c.split) << c.name;
        if (c.split) {
            EXPECT_EQ(module, c.module) << c.name;
            EXPECT_EQ(resource, c.resource) << c.name;
        }
    }
}

// 10 s of 22050 Hz 16-bit stereo after a 44-byte header.
CacheWindow tenSeconds() { return CacheWindow(44, 882000, 4, 88200); }

TEST(CacheWindow, MarksFallOnWholeBlocks)
{
    CacheWindow w = tenSeconds();
    EXPECT_FLOAT_EQ(w.length(), 10.0f);
    EXPECT_EQ(w.markEndOffset(), 44u + 882000);
    w.SetMarkPosition(1.00001f, 2.5f);
    EXPECT_EQ(w.markBeginOffset(), 44u + 88200);
    EXPECT_EQ(w.markEndOffset(), 44u + 220500);
    EXPECT_FLOAT_EQ(w.markBegin(), 1.0f);
    EXPECT_FLOAT_EQ(w.markEnd(), 2.5f);
    w.SetMarkPosition(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(w.markEnd(), w.length());
    EXPECT_EQ(w.StartOffset(0.0f), 44u);
    EXPECT_EQ(w.StartOffset(0.5f), 44u + 44100);
}

TEST(CacheWindow, ViewSizeFollowsTheCacheTime)
{
    CacheWindow w = tenSeconds();
    w.SetCacheTime(3.0f, 0);
    EXPECT_EQ(w.viewBytes(), 88200u);
    EXPECT_FLOAT_EQ(w.cacheTime(), 3.0f);
    w.SetCacheTime(3.0f, 32767);  // up to two seconds more
    EXPECT_EQ(w.viewBytes(), 147000u);
    w.SetCacheTime(30.0f, 0);  // more than the range: the range
    EXPECT_EQ(w.viewBytes(), 294000u);
    w.SetMarkPosition(0.0f, 0.1f);  // a range below 0.5 s is tripled
    w.SetCacheTime(5.0f, 0);
    EXPECT_EQ(w.viewBytes(), 8820u);
    CacheWindow tiny(0, 4, 4, 8000);
    tiny.SetCacheTime(1.0f, 0);
    EXPECT_EQ(tiny.viewBytes(), 4u) << "never less than one block";
}

TEST(CacheWindow, ViewsWrapAtTheMarkAndTheLastPassIsFinal)
{
    CacheWindow w = tenSeconds();
    w.SetMarkPosition(1.0f, 4.0f);  // 264600 bytes
    w.SetCacheTime(3.0f, 0);        // views of 88200
    std::uint64_t offset = w.StartOffset(0.0f);
    std::uint32_t passesPlaced = 0;
    int views = 0, finals = 0;
    for (int i = 0; i < 9; ++i) {
        const ViewPlacement v = w.PlaceView(offset, passesPlaced, 2);
        ++views;
        EXPECT_EQ(v.bytes, 88200u);
        EXPECT_EQ(v.lastOfPass, views % 3 == 0) << views;
        if (v.final)
            ++finals;
        if (v.lastOfPass)
            ++passesPlaced;
        offset = w.nextOffset();
    }
    EXPECT_EQ(offset, w.markBeginOffset());
    EXPECT_EQ(finals, 2) << "the second pass is final, and any after it";
    CacheWindow ragged = tenSeconds();
    ragged.SetCacheTime(4.0f, 0);  // views of 117600: the last one is cut at the end
    std::uint64_t at = ragged.StartOffset(0.0f);
    ViewPlacement v{};
    for (int i = 0; i < 8 && !v.lastOfPass; ++i) {
        v = ragged.PlaceView(at, 0, 0);
        at = ragged.nextOffset();
    }
    EXPECT_EQ(v.bytes, 882000u % 117600u);
    EXPECT_FALSE(v.final) << "without end";
}

}  // namespace
}  // namespace ambio
