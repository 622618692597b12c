// The status word, raise, the built-in handlers, their report texts and the
// argument checks of every public operation.
#include <cstring>
#include <functional>

#include "dsptest.h"
#include "report.h"
#include "state.h"

#ifdef _WIN32
#include "dialogwatcher.h"
#endif

namespace {

using dsptest::Dsp;
using dsptest::messages;
using dsptest::raised;

// These lookups need neither a handler nor a stored status, so the test does without the fixture.
// Codes 0 to -8 have fixed texts; outside that range the text carries the number, and its sign
// picks the wording: -9 is an "error code", 3 a "status code".
TEST(StatusText, KnownAndUnknownCodes)
{
    // The last row is the smallest 32-bit int. It is written as a subtraction because 2147483648
    // does not fit an int, so negating that literal would not give an int.
    const struct {
        VdxStatus code;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {-1, "Backtrace"},
        {-2, "Unknown error"},
        {-3, "Internal error (bad state)"},
        {-4, "Out of memory"},
        {-5, "Bad argument"},
        {-6, "Unsupported function"},
        {-7, "Iteration convergence failed"},
        {-8, "Autotrace call"},
        {-9, "Unknown error code -9"},
        {3, "Unknown status code 3"},
        {-2147483647 - 1, "Unknown error code -2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(vdxStatusText(c.code), c.text) << c.code;
}

// The fixture installs dsptest::record, which hands its status argument back, so a return value
// equal to the raised code shows that the handler's answer is passed on.
TEST_F(Dsp, RaiseStoresTheStatusAndReturnsTheHandlersResult)
{
    EXPECT_EQ(vdxRaiseError(-4, "f", "m", "file", 7), -4);
    EXPECT_EQ(vdxStatusGet(), -4);
    // A fatal assertion, because the lines below index raised()[0], which must not happen on an
    // empty list.
    ASSERT_EQ(raised().size(), 1u);
    EXPECT_EQ(raised()[0].function, "f");
    EXPECT_EQ(raised()[0].message, "m");
    EXPECT_EQ(raised()[0].file, "file");
    EXPECT_EQ(raised()[0].line, 7);

    // Backtrace and autotrace reports keep the status that caused them.
    vdxRaiseError(VDX_StatusBacktrace, "g", "Bad pointer", nullptr, 1);
    // The recorder turns null message and file pointers into empty strings, so a report without
    // them can still be recorded.
    vdxRaiseError(VDX_StatusAutotrace, "g", nullptr, nullptr, 1);
    EXPECT_EQ(vdxStatusGet(), -4);
    EXPECT_EQ(raised().size(), 3u);

    // Status 0 is stored and reaches no handler.
    EXPECT_EQ(vdxRaiseError(0, "h", "", "", 0), 0);
    // The stored -4 is overwritten by 0 while the recorder stays at three entries, so raising 0
    // clears an earlier error without reporting anything.
    EXPECT_EQ(vdxStatusGet(), 0);
    EXPECT_EQ(raised().size(), 3u);

    // A positive code is stored and reported like an error.
    EXPECT_EQ(vdxRaiseError(5, "h", "", "", 0), 5);
    EXPECT_EQ(vdxStatusGet(), 5);
}

// Setting a handler returns the one it replaces, so each of the three calls checks the call before
// it, the first checking what SetUp installed.
TEST_F(Dsp, HandlerAndModeKeepWhatWasSetLast)
{
    EXPECT_EQ(vdxHandlerSet(vdxReportQuiet), &dsptest::record);
    // Passing null selects the built-in vdxReportBox rather than no handler, as the next call
    // shows by getting that function back. That next call also puts the recorder in place again.
    EXPECT_EQ(vdxHandlerSet(nullptr), &vdxReportQuiet);
    EXPECT_EQ(vdxHandlerSet(dsptest::record), &vdxReportBox);
    // The mode and the status are stored as given: 17 and -123 come back unchanged.
    vdxErrorModeSet(17);
    EXPECT_EQ(vdxErrorModeGet(), 17);
    vdxStatusSet(-123);
    EXPECT_EQ(vdxStatusGet(), -123);
}

// keyedCount is 0 only while no keyed table is registered, so a test in the same process that adds
// one has to free it again, as the FFT tests do with vdxFreeFftTwdTbls.
TEST(State, LoadTimeRecord)
{
    const VdxState* s = vdxGlobalState();
    EXPECT_EQ(s->keyedCapacity, 32);
    EXPECT_EQ(s->keyedCount, 0);
    EXPECT_STRNE(vdxVersionInfo(), "");
    EXPECT_EQ(s->versionText, vdxVersionInfo());
}

// The status picks the opening: -5 gives "in function", while backtrace (-1) and autotrace (-8)
// give "called from", autotrace also printing the message as the function's argument. The mode
// picks the closing question. In the last row a null function becomes <unknown>, the other null
// texts become empty and line -9 becomes 0.
TEST_F(Dsp, ReportTexts)
{
    const struct {
        VdxStatus status;
        const char *function, *message, *file;
        int line, mode;
        const char* text;
    } cases[] = {
        {-5, "vdxsbZero", "n<=0", "vdxarith", 12, VDX_ErrorModeLeaf,
         "in function [vdxarith:12]:vdxsbZero():\n n<=0\n\nErrMode=VDX_ErrorModeLeaf\n\n"
         "Terminate the application?"},
        {-5, "vdxsbZero", "n<=0", "vdxarith", 12, VDX_ErrorModeParent,
         "in function [vdxarith:12]:vdxsbZero():\n n<=0\n\nErrMode=VDX_ErrorModeParent\n\nContinue?"},
        {-1, "vdxsRealFft", "Bad pointer", "vdxffts", 3, VDX_ErrorModeParent,
         "called from [vdxffts:3]:vdxsRealFft():\n Bad pointer\n\nErrMode=VDX_ErrorModeParent\n\n"
         "Continue?"},
        {-8, "fn", "arg", "mod", 4, VDX_ErrorModeParent,
         "called from [mod:4]:\n fn(arg)\n\nErrMode=VDX_ErrorModeParent\n\nContinue?"},
        {-5, nullptr, nullptr, nullptr, -9, VDX_ErrorModeParent,
         "in function [:0]:<unknown>():\n \n\nErrMode=VDX_ErrorModeParent\n\nContinue?"},
    };
    // The caption is built from the stored status, not from the one passed in, so the -1 and -8
    // rows also expect "Bad argument".
    vdxStatusSet(VDX_StatusBadArgument);
    for (const auto& c : cases) {
        VdxReportText report;
        ASSERT_TRUE(vdxFormatReport(c.status, c.function, c.message, c.file, c.line, c.mode, report));
        EXPECT_STREQ(report.text, c.text);
        EXPECT_STREQ(report.caption, "KDL Library Error: Bad argument");
    }

    VdxReportText report;
    // A false result means there is no report to show: silent mode and the mode value 9 both give
    // it.
    EXPECT_FALSE(vdxFormatReport(-5, "f", "m", "x", 1, VDX_ErrorModeSilent, report));
    EXPECT_FALSE(vdxFormatReport(-5, "f", "m", "x", 1, 9, report));

    // Long texts are cut at 199 characters.
    const std::string longMessage(400, 'x');
    // The 400-character message alone exceeds the limit, so the cut falls inside it and the
    // closing question is lost. Formatting still succeeds.
    ASSERT_TRUE(vdxFormatReport(-5, "f", longMessage.c_str(), "x", 1, VDX_ErrorModeLeaf, report));
    EXPECT_EQ(std::strlen(report.text), 199u);
}

// The second raise is a backtrace and leaves the first status stored. Formatting with -1 therefore
// captions the report with the cause, out of memory, instead of "Backtrace".
TEST_F(Dsp, BacktraceCaptionNamesTheStoredError)
{
    vdxRaiseError(VDX_StatusOutOfMemory, "vdxcUndGetFftTwdTbl_great", "NULL Pointer", "vdxtwd", 1);
    vdxRaiseError(VDX_StatusBacktrace, "vdxsRealFft", "Bad pointer", "vdxffts", 2);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOutOfMemory);
    VdxReportText report;
    ASSERT_TRUE(vdxFormatReport(-1, "vdxsRealFft", "Bad pointer", "vdxffts", 2,
                                VDX_ErrorModeLeaf, report));
    EXPECT_STREQ(report.caption, "KDL Library Error: Out of memory");
}

TEST_F(Dsp, SilentModeShowsNothingButKeepsTheStatus)
{
    // Null brings back vdxReportBox, so from here on only the silent mode keeps a box from
    // opening.
    vdxHandlerSet(nullptr);
    vdxErrorModeSet(VDX_ErrorModeSilent);
    float v[4] = {1, 2, 3, 4};
    vdxsbZero(v, -1);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
    EXPECT_EQ(v[0], 1.0f);
    // Called directly, the box handler also returns the status it was given when it shows nothing.
    EXPECT_EQ(vdxReportBox(-4, "f", "m", "x", 1), -4);
#ifdef _WIN32
    EXPECT_TRUE(mmtest::dialogWatcher().takeClosed().empty());
#endif
}

// SetUp leaves leaf mode on, in which this handler ends the process, so the mode must be changed
// before each direct call.
TEST_F(Dsp, QuietHandlerReturnsTheStatusOutsideLeafMode)
{
    vdxErrorModeSet(VDX_ErrorModeParent);
    EXPECT_EQ(vdxReportQuiet(-5, "f", "m", "x", 1), -5);
    vdxErrorModeSet(VDX_ErrorModeSilent);
    EXPECT_EQ(vdxReportQuiet(-4, nullptr, nullptr, nullptr, 0), -4);
}

TEST_F(Dsp, QuietHandlerEndsTheProcessInLeafMode)
{
    // In this style the child process runs the test binary afresh up to the death test instead of
    // going on from a fork, which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler and mode are set inside the statement, so they change only in the child and the
    // parent keeps the recorder. The null destination then raises through the quiet handler, which
    // must exit with code 1.
    EXPECT_EXIT(
        {
            vdxHandlerSet(vdxReportQuiet);
            vdxErrorModeSet(VDX_ErrorModeLeaf);
            vdxsbZero(nullptr, 1);
        },
        testing::ExitedWithCode(1), "");
}

#ifdef _WIN32
// The handler is called directly, so the status has to be stored first for the caption. The
// question about terminating comes from the leaf mode set by the fixture.
TEST_F(Dsp, DefaultReportShowsASystemModalBox)
{
    vdxHandlerSet(nullptr);
    vdxStatusSet(VDX_StatusBadArgument);
    // The result is dropped so that the count of one below covers only the box opened here.
    mmtest::dialogWatcher().takeClosed();
    // The harness closes the box without choosing Yes, so the call returns.
    EXPECT_EQ(vdxReportBox(-5, "vdxsbAdd3", "srcB==0", "vdxarith", 42), -5);
    const auto closed = mmtest::dialogWatcher().takeClosed();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].caption, "KDL Library Error: Bad argument");
    EXPECT_EQ(closed[0].text,
              "in function [vdxarith:42]:vdxsbAdd3():\n srcB==0\n\nErrMode=VDX_ErrorModeLeaf\n\n"
              "Terminate the application?");
}
#endif

// Every public operation with arguments that fail all its checks: the
// messages come in order, under the operation's name and module.
TEST_F(Dsp, ArgumentChecksOfEveryOperation)
{
    // Checks accumulate instead of stopping at the first failure: order 32 with a null buffer
    // gives both "order>31" and "samps==0". vdxcDotProd differs and reports only its null pointer
    // although the length is -1 too. The conversion flag rejected by vdxsbIntToFloat is 1, the one
    // rejected by vdxsbFloatToInt is 0.
    const struct {
        const char* function;
        const char* module;
        std::function<void()> call;
        std::vector<std::string> messages;
    } cases[] = {
        // A failed argument check comes before the flag check, which then does not run.
        {"vdxsRealFft", "vdxffts", [] { vdxsRealFft(nullptr, 3, 0); }, {"samps==0"}},
        {"vdxsCcsFft", "vdxffts", [] { vdxsCcsFft(nullptr, 32, VDX_Forw); },
         {"order>31", "samps==0"}},
        {"vdxsRealFft", "vdxffts", [] { vdxsRealFft(nullptr, -1, VDX_Forw); },
         {"order<0", "samps==0"}},
        {"vdxsbMpy1", "vdxarith", [] { vdxsbMpy1(2.0f, nullptr, 0); }, {"n<=0", "dst==0"}},
        {"vdxsbZero", "vdxarith", [] { vdxsbZero(nullptr, -3); }, {"n<=0", "dst==0"}},
        {"vdxsbAdd2", "vdxarith", [] { vdxsbAdd2(nullptr, nullptr, 0); },
         {"n<=0", "src==0", "dst==0"}},
        {"vdxsbCopy", "vdxarith", [] { vdxsbCopy(nullptr, nullptr, 0); },
         {"n<=0", "src==0", "dst==0"}},
        {"vdxcbCopy", "vdxarith", [] { vdxcbCopy(nullptr, nullptr, 0); },
         {"n<=0", "src==0", "dst==0"}},
        {"vdxcbConjExtend2", "vdxarith", [] { vdxcbConjExtend2(nullptr, nullptr, 0); },
         {"n<=0", "src==0", "dst==0"}},
        {"vdxsbAdd3", "vdxarith", [] { vdxsbAdd3(nullptr, nullptr, nullptr, 0); },
         {"n<=0", "srcA==0", "srcB==0", "dst==0"}},
        {"vdxcbAdd3", "vdxarith", [] { vdxcbAdd3(nullptr, nullptr, nullptr, 0); },
         {"n<=0", "srcA==0", "srcB==0", "dst==0"}},
        {"vdxcbMpy3", "vdxarith", [] { vdxcbMpy3(nullptr, nullptr, nullptr, 0); },
         {"n<=0", "srcA==0", "srcB==0", "dst==0"}},
        {"vdxcbPolarToCart", "vdxcvrts", [] { vdxcbPolarToCart(nullptr, nullptr, nullptr, 0); },
         {"len<=0", "mag==0", "phase==0", "dst==0"}},
        {"vdxsbExp1", "vdxlnexp", [] { vdxsbExp1(nullptr, 0); }, {"len<=0", "vec==0"}},
        {"vdxsbIntToFloat", "vdxcvrts", [] { vdxsbIntToFloat(nullptr, nullptr, 0, 12, 1); },
         {"len<=0", "src==0", "dst==0", "Invalid size of an integer", "Invalid conversion flag"}},
        {"vdxsbFloatToInt", "vdxcvrts", [] { vdxsbFloatToInt(nullptr, nullptr, 0, 64, 0); },
         {"len<=0", "src==0", "dst==0", "Invalid size of an integer", "Invalid conversion flag"}},
        {"vdxcDotProd", "vdxdotp", [] { vdxcDotProd(nullptr, nullptr, -1); },
         {"Null buffer pointer"}},
        {"vdxcbBitRev1", "vdxmisc", [] { vdxcbBitRev1(nullptr, -1); }, {"order<0", "vec==0"}},
        {"vdxGetBitRevTbl", "vdxmisc", [] { EXPECT_EQ(vdxGetBitRevTbl(32), nullptr); },
         {"order>31"}},
        {"vdxCalcBitRevTbl", "vdxmisc", [] { vdxCalcBitRevTbl(nullptr, 40); },
         {"order>31", "tbl==0"}},
        {"vdxcUndGetFftTwdTbl_great", "vdxtwd",
         [] { EXPECT_EQ(vdxcUndGetFftTwdTbl_great(-2), nullptr); }, {"order<0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        // A status left by the previous case would satisfy the closing check by itself, and many
        // operations do nothing while an error is stored.
        vdxStatusSet(VDX_StatusOk);
        raised().clear();
        c.call();
        // Comparing whole lists makes a missing, extra or reordered message fail.
        EXPECT_EQ(messages(), c.messages);
        for (const auto& r : raised()) {
            EXPECT_EQ(r.status, VDX_StatusBadArgument);
            EXPECT_EQ(r.function, c.function);
            EXPECT_EQ(r.file, c.module);
            // Only the sign of the line is checked, so edits that move code in the library do not
            // break the test.
            EXPECT_GT(r.line, 0);
        }
        EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
    }
}

// The pointers are valid here, so the length check is reached and reports "Invalid value". With
// null pointers, as in the table above, the pointer check comes first and hides it. The result of
// a failed call is zero.
TEST_F(Dsp, DotProductStopsAtItsFirstFailedCheck)
{
    VdxComplex a{1, 1};
    const VdxComplex r = vdxcDotProd(&a, &a, -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Invalid value"});
    EXPECT_EQ(r.re, 0.0f);
    EXPECT_EQ(r.im, 0.0f);
}

// After a failure nothing works until the status is cleared, except the dot
// product, which ignores it, and the conversions, which clear it.
TEST_F(Dsp, StickyStatus)
{
    vdxsbZero(nullptr, 1);
    ASSERT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
    // Drops the report of the call that set the error, so the messages checked later come from the
    // blocked calls alone.
    raised().clear();

    float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float w[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    // An order 3 transform takes 8 samples but its packed spectrum needs 10 floats, hence the two
    // extra zeros.
    float x[10] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    // The arguments are valid throughout, so only the stored status can stop these calls.
    const std::function<void()> blocked[] = {
        [&] { vdxsbZero(v, 8); },
        [&] { vdxsbAdd2(w, v, 8); },
        [&] { vdxsbMpy1(3.0f, v, 8); },
        [&] { vdxsbCopy(w, v, 8); },
        [&] { vdxsbExp1(v, 8); },
        [&] { vdxcbBitRev1(reinterpret_cast<VdxComplex*>(v), 2); },
        [&] { vdxsRealFft(x, 3, VDX_Forw); },
        [&] { vdxsCcsFft(x, 3, VDX_Inv); },
    };
    for (const auto& call : blocked)
        call();
    // vdxsbZero would have cleared both ends of v. A forward transform would have written -4, the
    // alternating sum of 1 to 8, to x[8].
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[7], 8.0f);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[8], 0.0f);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusBadArgument);
    // Only the transforms report, with a backtrace that keeps the cause.
    EXPECT_EQ(messages(), (std::vector<std::string>{"Bad pointer", "Bad pointer"}));
    EXPECT_EQ(raised()[0].status, VDX_StatusBacktrace);

    const VdxComplex a[3] = {{1, 2}, {3, 4}, {5, 6}};
    const VdxComplex d = vdxcDotProd(a, a, 3);
    // The product does not conjugate: the squares are -3+4i, -7+24i and -11+60i, which sum to
    // -21+88i. Conjugating one side would give 91 and 0.
    EXPECT_EQ(d.re, 1 - 4 + 9 - 16 + 25 - 36);
    EXPECT_EQ(d.im, 2 * (2 + 12 + 30));

    const int16_t ints[2] = {-5, 7};
    // The conversion runs although the error is still stored, and leaves the status clear.
    vdxsbIntToFloat(ints, v, 2, 16, 0);
    EXPECT_EQ(vdxStatusGet(), VDX_StatusOk);
    EXPECT_EQ(v[0], -5.0f);
    EXPECT_EQ(v[1], 7.0f);

    // v[0] holds -5 from the conversion, so reading 0 afterwards proves that a formerly blocked
    // operation works again.
    vdxsbZero(v, 8);
    EXPECT_EQ(v[0], 0.0f);
}

}  // namespace
