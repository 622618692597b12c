// The library's lifecycle as a client sees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "countingmemory.h"
#include "qdlib.h"

namespace {

// Starts, releases and closes the library in various orders and checks the return values together
// with the error numbers left pending. Tests of the fixture begin with no error pending, and its
// teardown releases whatever a test left open, so each can start from an uninitialised library. An
// allocator that counts calls and live blocks shows whether memory comes back and can make a
// chosen call fail. The remaining tests query system information, debug settings and the shape
// path without initialising the library.
class Lifecycle : public testing::Test {
protected:
    void SetUp() override { QdGetError(); }
    void TearDown() override
    {
        // Releases until the library refuses. That last refusal leaves error 85 pending, which the
        // read below clears.
        while (QdRelease()) {
        }
        QdGetError();
    }
};

TEST_F(Lifecycle, ReleaseNeedsAnInitialisedLibrary)
{
    EXPECT_EQ(QdRelease(), 0);
    EXPECT_EQ(QdGetError(), 85);
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_EQ(QdRelease(), 1);
    EXPECT_EQ(QdRelease(), 0);
    EXPECT_EQ(QdGetError(), 85);
}

TEST_F(Lifecycle, MemoryFunctionsMustBeAllOrNone)
{
    // A table with all its entries null counts as "none" and is accepted, just as a null pointer
    // is.
    QdMemoryFunctions none{};
    EXPECT_EQ(QdInitialize(&none), 1);
    EXPECT_EQ(QdRelease(), 1);

    // Works on a copy, because the other tests share the original table.
    QdMemoryFunctions mixed = countingmemory::functions;
    mixed.reallocate = nullptr;
    EXPECT_EQ(QdInitialize(&mixed), 0);
    EXPECT_EQ(QdGetError(), 97);
    EXPECT_EQ(QdRelease(), 0) << "nothing was initialised";
}

TEST_F(Lifecycle, CallerMemoryFunctionsTakeAndReturnEverything)
{
    countingmemory::reset();
    ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    EXPECT_GT(countingmemory::live, 0);
    void* block = QdMalloc(100);
    EXPECT_EQ(countingmemory::live > 0, true);
    QdFree(block);
    ASSERT_EQ(QdRelease(), 1);
    // Back at zero, so what start-up took through the caller's functions was also returned through
    // them.
    EXPECT_EQ(countingmemory::live, 0);
}

TEST_F(Lifecycle, SecondInitialiseSucceedsAndChangesNothing)
{
    countingmemory::reset();
    ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    // The counts are taken after the first start; the second must add no call, and its null
    // argument must not swap the functions already in use.
    const int live = countingmemory::live;
    const int calls = countingmemory::calls;
    EXPECT_EQ(QdInitialize(nullptr), 1);
    EXPECT_EQ(countingmemory::calls, calls);
    EXPECT_EQ(countingmemory::live, live);
    ASSERT_EQ(QdRelease(), 1);
    EXPECT_EQ(countingmemory::live, 0) << "the first memory functions stayed in place";
    // Initialisations are not counted: two of them are undone by a single release.
    EXPECT_EQ(QdRelease(), 0);
}

// Every allocation of start-up may fail: start-up then reports error 3 and
// gives back all it took, and the library can start again afterwards.
TEST_F(Lifecycle, FailedStartUpRollsBack)
{
    countingmemory::reset();
    // A start that succeeds tells how many calls there are to fail; the loop then fails each in
    // turn, from 0 to startUpCalls - 1.
    ASSERT_EQ(QdInitialize(&countingmemory::functions), 1);
    QdRelease();
    const int startUpCalls = countingmemory::calls;
    ASSERT_GT(startUpCalls, 0);
    for (int failing = 0; failing < startUpCalls; ++failing) {
        countingmemory::reset(failing);
        EXPECT_EQ(QdInitialize(&countingmemory::functions), 0) << "failing call " << failing;
        EXPECT_EQ(QdGetError(), 3);
        EXPECT_EQ(countingmemory::live, 0) << "failing call " << failing;
        // A failed start must leave the library uninitialised, so a release is refused just as if
        // no start had been tried.
        EXPECT_EQ(QdRelease(), 0);
        EXPECT_EQ(QdGetError(), 85);
    }
    countingmemory::reset();
    EXPECT_EQ(QdInitialize(&countingmemory::functions), 1);
}

TEST_F(Lifecycle, CloseWithoutADeviceReleases)
{
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_EQ(QdClose(), 1);
    EXPECT_EQ(QdRelease(), 0);
}

// The read settings and the dictionary search mode belong to the process,
// not to one initialisation: a release (which unwinds the shape builder's
// contexts) leaves them alone.
TEST_F(Lifecycle, TextureReadSettingsSurviveReleaseAndReinitialisation)
{
    ASSERT_EQ(QdInitialize(nullptr), 1);
    // Kept for the end of the test, since neither a close nor a release resets these settings.
    const int dithering = QdGetTextureDithering(), gamma = QdGetTextureGammaCorrection();
    ASSERT_EQ(QdSetTextureDithering(QD_DITHERING_ON), 1);
    ASSERT_EQ(QdSetTextureGammaCorrection(QD_SETTING_OFF), 1);
    ASSERT_EQ(QdClose(), 1);
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_EQ(QdGetTextureDithering(), QD_DITHERING_ON);
    EXPECT_EQ(QdGetTextureGammaCorrection(), QD_SETTING_OFF);
    ASSERT_EQ(QdSetTextureColorMatching(QD_COLOR_MATCHING_KEEP_INDICES), 1);
    ASSERT_EQ(QdSetTextureOwnPalette(QD_SETTING_ON), 1);
    ASSERT_EQ(QdSetTextureDictSearchMode(QD_DICT_SEARCH_TOP), 1);
    // The first half went through QdClose; this one uses QdRelease, so both ways out are covered.
    ASSERT_EQ(QdRelease(), 1);
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_EQ(QdGetTextureColorMatching(), QD_COLOR_MATCHING_KEEP_INDICES);
    EXPECT_EQ(QdGetTextureOwnPalette(), QD_SETTING_ON);
    EXPECT_EQ(QdGetTextureDictSearchMode(), QD_DICT_SEARCH_TOP) << "the search mode too";
    QdSetTextureDictSearchMode(QD_DICT_SEARCH_ALL);
    QdSetTextureColorMatching(QD_COLOR_MATCHING_MATCH);
    QdSetTextureDithering(dithering);
    QdSetTextureGammaCorrection(gamma);
}

// A model scopes the settings: one left open at release gives back what it
// changed, and only that.
TEST_F(Lifecycle, AModelLeftOpenAtReleaseGivesBackTheSettingsItChanged)
{
    ASSERT_EQ(QdInitialize(nullptr), 1);
    const int dithering = QdGetTextureDithering();
    // Gamma is changed before the model opens and dithering inside it. At release dithering goes
    // from on back to off, the value it had when the model began, while gamma keeps its off.
    ASSERT_EQ(QdSetTextureGammaCorrection(QD_SETTING_OFF), 1);
    ASSERT_EQ(QdSetTextureDithering(QD_DITHERING_OFF), 1);
    ASSERT_EQ(QdModelBegin(), 1);
    ASSERT_EQ(QdSetTextureDithering(QD_DITHERING_ON), 1);
    ASSERT_EQ(QdRelease(), 1);
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_EQ(QdGetTextureDithering(), QD_DITHERING_OFF) << "the model's change is undone";
    EXPECT_EQ(QdGetTextureGammaCorrection(), QD_SETTING_OFF) << "the change before it stays";
    QdSetTextureGammaCorrection(QD_SETTING_ON);
    QdSetTextureDithering(dithering);
}

TEST(SystemInfo, TextsIntegersAndErrors)
{
    char text[64];
    ASSERT_EQ(QdGetSystemInfo(QD_SYSINFO_VERSION_TEXT, text, sizeof text), 1);
    EXPECT_STREQ(text, "2.1.04 RC2");
    ASSERT_EQ(QdGetSystemInfo(QD_SYSINFO_RELEASE_TEXT, text, sizeof text), 1);
    EXPECT_STREQ(text, "RC2");

    char shortBuffer[6];
    // The filler would show up in the comparison if the terminating zero were not written.
    std::memset(shortBuffer, 'x', sizeof shortBuffer);
    ASSERT_EQ(QdGetSystemInfo(QD_SYSINFO_VERSION_TEXT, shortBuffer, sizeof shortBuffer), 1);
    // Six bytes hold five characters and the terminator: a text too long for the buffer is cut
    // short, and the call still succeeds.
    EXPECT_STREQ(shortBuffer, "2.1.0");

    struct Case {
        int type;
        int value;
    };
    for (Case c : {Case{2, 2}, Case{3, 1}, Case{5, 0}, Case{6, 0}}) {
        // Starts at -1, which is none of the expected values, so a call that writes nothing is
        // noticed.
        std::int32_t value = -1;
        ASSERT_EQ(QdGetSystemInfo(c.type, &value, sizeof value), 1) << c.type;
        EXPECT_EQ(value, c.value) << c.type;
    }

    std::int32_t value;
    struct Failure {
        int type;
        void* buffer;
        int size;
        int error;
    };
    // An integer needs four bytes, so 3 gives error 71, as does a text buffer of size 0. A null
    // buffer gives 1, and the types 7 and 0 give 56.
    for (Failure f : {Failure{2, &value, 3, 71}, Failure{1, text, 0, 71}, Failure{1, nullptr, 8, 1},
                      Failure{7, &value, 4, 56}, Failure{0, &value, 4, 56}}) {
        EXPECT_EQ(QdGetSystemInfo(f.type, f.buffer, f.size), 0) << f.type;
        EXPECT_EQ(QdGetError(), f.error) << f.type;
    }
}

TEST(DebugSettings, SettersStoreAndReturnTheirArgument)
{
    // Holds only while nothing earlier in the process has changed these settings, so it must come
    // before the setters below.
    EXPECT_EQ(QdGetDebugAssertionState(), 1) << "debug words start at 1";
    EXPECT_EQ(QdSetDebugSeverity(7), 7);
    EXPECT_EQ(QdGetDebugSeverity(), 7);
    EXPECT_EQ(_qdSetDebugTraceDepth(3), 3);
    EXPECT_EQ(_qdGetDebugTraceDepth(), 3);
    // One call switches off all four states, which is why their sum is checked against 0.
    QdSetDebugOutputState(0);
    EXPECT_EQ(QdGetDebugAssertionState() + QdGetDebugMessageState() + QdGetDebugScriptState() +
                  QdGetDebugTraceState(),
              0);
    EXPECT_EQ(QdOpenDebugStream("x"), 1);
    EXPECT_EQ(QdSetDebugStream(nullptr), 1);
    QdCloseDebugStream();
}

TEST_F(Lifecycle, ShapePathIsSeededFromTheEnvironmentAtStartUp)
{
    char path[8192];
#ifdef _WIN32
    // On Windows an assignment with nothing after the equals sign removes the variable.
    _putenv("QDSHAPEPATH=");
#else
    unsetenv("QDSHAPEPATH");
#endif
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_STREQ(QdGetShapePath(path), "");
    // The variable is read at start-up, so the library has to go down and start again to see the
    // new value.
    QdRelease();
#ifdef _WIN32
    _putenv("QDSHAPEPATH=c:\\shapes;d:\\more");
#else
    setenv("QDSHAPEPATH", "c:\\shapes;d:\\more", 1);
#endif
    ASSERT_EQ(QdInitialize(nullptr), 1);
    EXPECT_STREQ(QdGetShapePath(path), "c:\\shapes;d:\\more");
}

TEST(ShapePath, ModesJoinWithOneSeparator)
{
    char path[8192];
    // The path belongs to the process and may still hold what an earlier test left; mode 1
    // replaces it whatever it was.
    ASSERT_EQ(QdSetShapePath("", 1), 1);
    ASSERT_EQ(QdSetShapePath("a", 3), 1);
    EXPECT_STREQ(QdGetShapePath(path), "a") << "an empty path takes any mode as replace";
    // Mode 3 appends and mode 2 puts in front: "a" becomes "a;b" and then "c;a;b".
    ASSERT_EQ(QdSetShapePath("b", 3), 1);
    ASSERT_EQ(QdSetShapePath("c", 2), 1);
    EXPECT_STREQ(QdGetShapePath(path), "c;a;b");

    EXPECT_EQ(QdSetShapePath("a", 4), 0);
    EXPECT_EQ(QdGetError(), 2);
    EXPECT_EQ(QdSetShapePath(nullptr, 1), 0);
    EXPECT_EQ(QdGetError(), 1);
    const std::string tooLong(8191, 'x');
    EXPECT_EQ(QdSetShapePath(tooLong.c_str(), 1), 0);
    EXPECT_EQ(QdGetError(), 9);
    EXPECT_EQ(QdSetShapePath(tooLong.substr(0, 8186).c_str(), 3), 0) << "c;a;b plus the rest reaches 8,191";
    EXPECT_EQ(QdGetError(), 9);
    // The refused calls above must leave the path as it was, with nothing partly joined.
    EXPECT_STREQ(QdGetShapePath(path), "c;a;b");
    QdSetShapePath("", 1);
}

}  // namespace
