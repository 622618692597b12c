// Wave files written by sox at test time, in the formats the platform's
// codecs decode: the reader finds each format and a data size of whole
// blocks that lasts the second that was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wavefile.h"

namespace ambio {
namespace {

// Has sox synthesise one second of a 440 Hz tone at 8000 Hz for each encoding and channel count,
// then loads the file into memory and runs the header reader over it. The parsed fields are
// checked against the expected tag, the file's length and the known duration. Without sox the test
// is skipped, not failed.
TEST(WaveFileFromSox, EveryFormatReadsWithItsBlocks)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    struct Case {
        const char* encoding;
        int formatTag;
    };
    const Case cases[] = {
        {"-e unsigned -b 8", 1},  {"-e signed -b 16", 1},       {"-e floating-point -b 32", 3},
        {"-e ima-adpcm", 0x11},   {"-e ms-adpcm", 2},           {"-e gsm-full-rate", 0x31},
        {"-e mu-law", 7},         {"-e a-law", 6},
    };
    const auto dir = std::filesystem::temp_directory_path();
    for (const Case& c : cases) {
        for (int channels : {1, 2}) {
            if (c.formatTag == 0x31 && channels == 2)
                continue;  // GSM is mono
            const std::string path = (dir / ("ambio_sox_" + std::to_string(c.formatTag) + "_" +
                                             std::to_string(channels) + ".wav")).string();
            const std::string command = "timeout 30 sox -q -n -r 8000 -c " + std::to_string(channels) + " " +
                                        c.encoding + " " + path + " synth 1 sine 440";
            // A sox that hangs is killed after 30 seconds and its non-zero status ends the test
            // here.
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            std::ifstream in(path, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            WaveFileInfo info;
            // Must stop on failure: the reader then leaves info zeroed, and the checks below would
            // divide by a zero block align.
            ASSERT_EQ(ReadWaveFile(bytes.data(), bytes.size(), &info), WaveFileResult::kOk) << c.encoding;
            EXPECT_EQ(info.formatTag, c.formatTag) << c.encoding;
            EXPECT_GE(info.format.size(), 18u);
            EXPECT_EQ(info.dataBytes % info.blockAlign, 0u) << c.encoding;
            EXPECT_LE(info.dataOffset + info.dataBytes, bytes.size());
            // For 16-bit mono, 16000 data bytes at 16000 bytes per second give 1.0; the tolerance
            // of 0.1 allows 800 sample frames either way.
            const double seconds = static_cast<double>(info.dataBytes) / info.averageBytesPerSecond;
            EXPECT_NEAR(seconds, 1.0, 0.1) << c.encoding << " " << channels;
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace ambio
