// The TQAF writer stand-in's packing of music-codec frames and PCM blocks,
// and its reading of RIFF WAVE input.
#include <gtest/gtest.h>

#include <vector>

#include "tqafwriter.h"

namespace {

using tqafwriter::Bytes;

// Checks the packers and the WAVE reader on byte strings short enough to count by hand. The frames
// helper builds a length-prefixed stream whose frames are filled with 1, 2, 3 and so on, so a
// packet's bytes show which frames it took. Each test also covers an uneven end: an odd frame, a
// stray byte or a truncated input.
Bytes frames(std::initializer_list<std::uint16_t> sizes)
{
    Bytes stream;
    std::uint8_t value = 1;
    for (std::uint16_t n : sizes) {
        stream.push_back(static_cast<std::uint8_t>(n));
        stream.push_back(static_cast<std::uint8_t>(n >> 8));
        stream.insert(stream.end(), n, value++);
    }
    return stream;
}

TEST(TqafWriter, MusicFramesArePackedWhole)
{
    const Bytes stream = frames({3, 5, 4, 2, 6});
    auto packets = tqafwriter::packetsOfMusicFrames(stream, 2);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 3u);
    EXPECT_EQ((*packets)[0], frames({3, 5}));
    // Written out by hand because the helper restarts its fill value at 1 on each call, while this
    // fifth frame is filled with 5.
    EXPECT_EQ((*packets)[2], (Bytes{6, 0, 5, 5, 5, 5, 5, 5})) << "an odd frame out ends the clip";
    const auto clip = tqafwriter::packetClipParameters(*packets, 2048);
    EXPECT_EQ(clip.packetCount, 3u);
    // Prefixes count: the packets hold 5+7, 6+4 and 8 bytes, so 12 is the largest.
    EXPECT_EQ(clip.maxPacketBytes, 12u);
    EXPECT_EQ(clip.avgPacketBytes, 10u);  // 30 bytes in 3 packets

    Bytes cut = stream;
    // The last frame still announces 6 bytes, but only 5 are left.
    cut.pop_back();
    EXPECT_FALSE(tqafwriter::packetsOfMusicFrames(cut, 2)) << "a frame cut short";
    EXPECT_FALSE(tqafwriter::packetsOfMusicFrames(stream, 0));
}

TEST(TqafWriter, BlocksArePackedAndAPartialBlockIsDropped)
{
    const Bytes pcm(11, 7);  // five two-byte blocks and a stray byte
    auto packets = tqafwriter::packetsOfBlocks(pcm, 2, 2);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), 4u);
    EXPECT_EQ(packets[2].size(), 2u) << "the last packet is shorter";
}

TEST(TqafWriter, WaveFilesAreReadThroughPaddedChunks)
{
    // The RIFF size stays 0 because the parser reads that field without using it.
    Bytes wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                  'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0,  // odd, padded
                  'f', 'm', 't', ' ', 2, 0, 0, 0, 1, 0,
                  'd', 'a', 't', 'a', 3, 0, 0, 0, 9, 8, 7, 0};
    auto parsed = tqafwriter::parseWaveFile(wave);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->format, (Bytes{1, 0}));
    EXPECT_EQ(parsed->data, (Bytes{9, 8, 7}));

    Bytes lying = wave;
    // Index 38 is the low byte of the data chunk's size: 12 bytes of RIFF header, 12 of LIST, 10
    // of "fmt " and the 4-byte id come before it.
    lying[38] = 200;  // data claims more than the file
    EXPECT_FALSE(tqafwriter::parseWaveFile(lying));
    EXPECT_FALSE(tqafwriter::parseWaveFile(Bytes(wave.begin(), wave.begin() + 34))) << "no data chunk";
}

}  // namespace
