// The shape-script tokenizer, number conversions and word lists over memory
// sources: what each token read keeps, leaves unread and gives back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/errorstate.h"
#include "qdlib.h"
#include "shapescript/scriptsource.h"
#include "shapescript/scripttokens.h"
#include "shapescript/scriptwords.h"

namespace {

// The member order matters: members are initialised in declaration order, and in is built from the
// data of text_, so text_ has to come first.
struct Source {
    explicit Source(std::string text) : text_(std::move(text)), in(text_.data(), text_.size()) {}
    std::string text_;
    QdMemoryScriptSource in;
};

// One read: the code it returned and the text it left in the buffer.
struct Token {
    int result;
    std::string text;
};

// Reads text to its end through a buffer of the given size and keeps each read, the closing
// end-of-file one included. A size of 4 leaves room for three characters and the terminator.
std::vector<Token> tokens(const std::string& text, std::size_t size)
{
    Source s(text);
    std::vector<char> buffer(size);
    std::vector<Token> out;
    for (;;) {
        const int r = _qdReadScriptToken(s.in, buffer.data(), buffer.size());
        out.push_back({r, buffer.data()});
        if (r == QD_TOKEN_END_OF_FILE)
            return out;
        // A read stops in front of the character that ends a command, so it has to be taken here.
        // Otherwise the next read would meet it again, return empty again, and the loop would
        // never finish.
        if (r == QD_TOKEN_EMPTY)
            s.in.get(); // past the newline or form feed that ended the command
    }
}

// Flattens the reads into one string so that a case can be compared at once: a word, the end of
// its line and the end of the text become "1:word|0:|-1:|".
std::string joined(const std::vector<Token>& list)
{
    std::string s;
    for (const Token& t : list)
        s += std::to_string(t.result) + ":" + t.text + "|";
    return s;
}

TEST(ScriptTokens, WordsQuotesAndTheEndsOfCommands)
{
    struct Case {
        const char* text;
        std::size_t size;
        const char* expected;
    };
    // In the expected strings 1 is a token, 0 the end of a command and -1 the end of the text. The
    // carriage return before a newline counts as blank space, a form feed ends a command as a
    // newline does, and an empty pair of quotes gives a 0 rather than a 1 with no text.
    const Case cases[] = {
        {"vertex 1 2\n", 25, "1:vertex|1:1|1:2|0:|-1:|"},
        {" \t\v\r word\r\n", 25, "1:word|0:|-1:|"},
        // A quote only opens at the start of a token; its closing quote is consumed.
        {"\"a name\"x b\"c\n", 25, "1:a name|1:x|1:b\"c|0:|-1:|"},
        {"\"\"\n", 25, "0:|-1:|"},
        // Backslash makes the next character literal and is itself dropped.
        {"\"a\\\"b\\\\c\\n\"\n", 25, "1:a\"b\\cn|0:|-1:|"},
        // An unterminated quote ends at the line's end, which stays for the command.
        {"\"open\nnext", 25, "1:open|0:|1:next|-1:|"},
        {"\"open", 25, "1:open|-1:|"},
        // Characters past the buffer are read and dropped.
        {"abcdefgh ij\n", 4, "1:abc|1:ij|0:|-1:|"},
        {"\"abcdefgh\" ij", 4, "1:abc|1:ij|-1:|"},
        {"a\fb\n", 25, "1:a|0:|1:b|0:|-1:|"},
        {"", 25, "-1:|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joined(tokens(c.text, c.size)), c.expected) << c.text;
}

TEST(ScriptTokens, SourcesCountTheLinesTheyPass)
{
    // Four lines, the third empty and the last without a newline. The three skips that pass a
    // newline take the count from 1 to 4; the fourth skip runs over "c" to the end of the text.
    Source s("a\nb\n\nc");
    char buffer[8];
    EXPECT_EQ(s.in.line(), 1);
    _qdReadScriptToken(s.in, buffer);
    EXPECT_EQ(s.in.line(), 1) << "the newline that ends a command is not read";
    _qdSkipScriptLine(s.in);
    EXPECT_EQ(s.in.line(), 2);
    _qdSkipScriptLine(s.in);
    _qdSkipScriptLine(s.in);
    EXPECT_EQ(s.in.line(), 4);
    _qdSkipScriptLine(s.in);
    EXPECT_EQ(s.in.get(), QdScriptSource::kEnd);
}

TEST(ScriptTokens, NumbersTakeTheLongestValidPrefix)
{
    struct Real {
        const char* token;
        bool ok;
        float value;
    };
    // Out-of-range values differ by direction: 1e39 is too large for a float and fails, while
    // 1e-50 underflows to 0 and succeeds. An exponent without digits is left out of the prefix, so
    // "3e" is 3, and "0x10" stops at the x and gives 0.
    const Real reals[] = {{"1.5", true, 1.5f},     {"-2", true, -2.0f},   {".25x", true, 0.25f},
                          {"3e2", true, 300.0f},   {"3e", true, 3.0f},    {"1e-50", true, 0.0f},
                          {"+.5e+1", true, 5.0f},  {"x1", false, 0},      {".", false, 0},
                          {"-", false, 0},         {"inf", false, 0},     {"nan", false, 0},
                          {"1e39", false, 0},      {"0x10", true, 0.0f}};
    for (const Real& r : reals) {
        float value = -99;
        EXPECT_EQ(_qdConvertScriptReal(r.token, &value), r.ok) << r.token;
        // The value is compared only after a success; what a failed conversion leaves in it is not
        // part of the test.
        if (r.ok) {
            EXPECT_FLOAT_EQ(value, r.value) << r.token;
        }
    }
    struct Int {
        const char* token;
        bool ok;
        std::int32_t value;
    };
    // Unlike the reals, integers too large for their type succeed and are clamped to the nearest
    // limit. "2.9" stops at the point and gives 2, so nothing is rounded.
    const Int ints[] = {{"12", true, 12},
                        {"-7abc", true, -7},
                        {"+3", true, 3},
                        {"2.9", true, 2},
                        {"99999999999", true, INT32_MAX},
                        {"-99999999999", true, INT32_MIN},
                        {"2147483647", true, INT32_MAX},
                        {"-2147483648", true, INT32_MIN},
                        {"x", false, 0},
                        {"-", false, 0},
                        {"", false, 0}};
    for (const Int& i : ints) {
        std::int32_t value = -99;
        EXPECT_EQ(_qdConvertScriptInt(i.token, &value), i.ok) << i.token;
        if (i.ok) {
            EXPECT_EQ(value, i.value) << i.token;
        }
    }
}

TEST(ScriptTokens, ScanningStopsAtTheFirstFailedConversion)
{
    // Drops an error left by earlier calls, so the check for 0 below speaks for this scan alone.
    QdGetError();
    Source s("1 2.5 word # 4\n");
    std::int32_t i = 0;
    float f = 0;
    char word[kQdScanWordChars + 1];
    std::int32_t j = 0;
    // The result counts the conversions that were stored. Running into a token that does not
    // convert ends the scan early but is no error.
    EXPECT_EQ(_qdScanScript(s.in, "%d%f%s%d", &i, &f, word, &j), 3) << "a '#' token is no number";
    EXPECT_EQ(i, 1);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_STREQ(word, "word");
    EXPECT_EQ(QdGetError(), 0);

    Source bad("1 2\n");
    // %D is taken and counted; %x is no known conversion, which stops the scan and sets an error.
    // The public code is 98, and the internal code names the cause.
    EXPECT_EQ(_qdScanScript(bad.in, "%D%x", &i, &j), 1);
    EXPECT_EQ(QdGetError(), 98);
    EXPECT_EQ(QdGetInternalError(), QD_ERR_BAD_SCAN_FORMAT);
}

TEST(ScriptTokens, FreeWordsCrossLinesAndSkipCommentLines)
{
    Source s("  \n # a comment 1 2\n\tIntrinsic rest");
    char word[kQdFreeWordChars + 1];
    ASSERT_TRUE(_qdReadScriptWord(s.in, word));
    EXPECT_STREQ(word, "Intrinsic");
    EXPECT_EQ(s.in.line(), 3);
    ASSERT_TRUE(_qdReadScriptWord(s.in, word));
    EXPECT_STREQ(word, "rest");
    EXPECT_FALSE(_qdReadScriptWord(s.in, word));

    // A word is cut at 255 characters; the rest is the next word.
    Source longWord(std::string(300, 'w'));
    ASSERT_TRUE(_qdReadScriptWord(longWord.in, word));
    EXPECT_EQ(std::strlen(word), 255u);
    ASSERT_TRUE(_qdReadScriptWord(longWord.in, word));
    EXPECT_EQ(std::strlen(word), 45u);
}

TEST(ScriptWords, ListsAndTheirErrors)
{
    struct Case {
        bool (*parse)(QdScriptSource&, int*);
        const char* text;
        int bits;   // when it succeeds
        int error;  // 0: succeeds
    };
    // A word starting with '#' ends the list, so "# none" is as empty as a bare newline. NULL has
    // to stand alone: a hint after it is refused. The masks are the words' bits joined, as 0xC0 is
    // 0x40 | 0x80 for two words. The container word repeated three times has 27 characters, four
    // more than are kept.
    const Case cases[] = {
        {_qdParseHints, "HS editable\n", QD_HINT_HS | QD_HINT_EDITABLE, 0},
        {_qdParseHints, "null\n", 0, 0},
        {_qdParseHints, "NULL # no hints\n", 0, 0},
        {_qdParseHints, "null hs\n", 0, QD_ERR_SCRIPT_HINT_WORD},
        {_qdParseHints, "\n", 0, QD_ERR_SCRIPT_NO_HINTS},
        {_qdParseHints, "# none\n", 0, QD_ERR_SCRIPT_NO_HINTS},
        {_qdParseHints, "container sticky\n", 0, QD_ERR_SCRIPT_HINT_WORD},
        {_qdParseHints, "container # sticky\n", QD_HINT_CONTAINER, 0},
        {_qdParseTextureModes, "Lit FILTER trilinear foreshorten\n", 0x17, 0},
        {_qdParseTextureModes, "", 0, QD_ERR_SCRIPT_NO_TEXTURE_MODES},
        {_qdParseTextureModes, "lit decal\n", 0, QD_ERR_SCRIPT_TEXTURE_MODE_WORD},
        {_qdParseMaterialModes, "decal DOUBLE\n", 0xC0, 0},
        {_qdParseMaterialModes, "\n", 0, QD_ERR_SCRIPT_NO_MATERIAL_MODES},
        {_qdParseMaterialModes, "lit\n", 0, QD_ERR_SCRIPT_MATERIAL_MODE_WORD},
        // Words are kept to 23 characters: a longer one is cut and unknown.
        {_qdParseHints, "containercontainercontainer\n", 0, QD_ERR_SCRIPT_HINT_WORD},
    };
    for (const Case& c : cases) {
        QdGetError();
        Source s(c.text);
        // Starts at -1 because 0 is a valid result: for "null" the parser has to store the 0
        // itself.
        int bits = -1;
        EXPECT_EQ(c.parse(s.in, &bits), c.error == 0) << c.text;
        EXPECT_EQ(QdGetError(), c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(bits, c.bits) << c.text;
        }
    }
}

TEST(ScriptWords, SettingWordsMatchInAnyCase)
{
    struct Case {
        const QdScriptWords* table;
        const char* text;
        int value;
        int error;
    };
    const Case cases[] = {
        {&kQdAxisAlignmentWords, "zorienty\n", QD_AXIS_Z_ORIENT_Y, 0},
        {&kQdAxisAlignmentWords, "None\n", QD_AXIS_NONE, 0},
        {&kQdAxisAlignmentWords, "NULL\n", QD_AXIS_NONE, 0},
        {&kQdAxisAlignmentWords, "sideways\n", 0, QD_ERR_SCRIPT_ALIGNMENT_WORD},
        {&kQdGeometrySamplingWords, "WIREFRAME\n", 2, 0},
        {&kQdLightSamplingWords, "vertex\n", 2, 0},
        {&kQdDitheringWords, "auto\n", QD_DITHERING_AUTO, 0},
        {&kQdOnOffWords, "ON\n", QD_SETTING_ON, 0},
        {&kQdOnOffWords, "\n", 0, QD_ERR_SCRIPT_ARGUMENT},
    };
    for (const Case& c : cases) {
        QdGetError();
        Source s(c.text);
        int value = 0;
        // The same error code is passed for each table and comes back only for an unknown word. A
        // line with no word gives QD_ERR_SCRIPT_ARGUMENT instead, whatever code was passed.
        EXPECT_EQ(_qdParseSettingWord(s.in, *c.table, QD_ERR_SCRIPT_ALIGNMENT_WORD, &value), c.error == 0) << c.text;
        EXPECT_EQ(QdGetError(), c.error) << c.text;
        if (c.error == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
