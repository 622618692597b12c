// The TQAF reader over mmio under Wine: reading, refusing, deleting, and
// the write mode's form, list and data chunk.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tqafreader.h"
#include "tqafwriter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// GetTempPathA ends its path with a backslash, so the name is appended directly. Names are fixed,
// so each test needs its own.
std::string tempPath(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails
    // when it opens the file.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Packet i has 80 + i bytes, all of value i, so both the length and the first byte tell which
// packet was read. Sizes alternate between even and odd, which brings pad bytes in.
Bytes clipFile(std::size_t packets)
{
    tqafwriter::TqafContent c;
    const mcifw::WaveFormatFields mulaw{7, 1, 8000, 8000, 1, 8, 0};
    auto format = mcifw::serializeWaveFormat(mulaw);
    c.format.assign(format.begin(), format.end());
    for (std::size_t i = 0; i < packets; ++i)
        c.packets.emplace_back(80 + i, static_cast<std::uint8_t>(i));
    c.clip = tqafwriter::packetClipParameters(c.packets, 80);
    return tqafwriter::buildTqaf(c);
}

TEST(TqafReader, ReadsAFileThroughMmio)
{
    const std::string path = tempPath("reader-packets.tqaf");
    writeFile(path, clipFile(4));
    TqafReader reader;
    ASSERT_NE(reader.Open(path.c_str(), MMIO_READ, 42), nullptr);
    EXPECT_EQ(reader.Value(), 42);

    LONG size = 0;
    EXPECT_EQ(reader.ReadChunk(mcifw::kChunkFormat, nullptr, &size), 18);
    Bytes clip(24);
    size = 24;
    ASSERT_EQ(reader.ReadChunk(mcifw::kChunkClipParameters, clip.data(), &size), 24);
    EXPECT_EQ(mcifw::parseClipParameters(clip)->packetCount, 4u);
    size = 10;
    // A chunk that is not there gives -1 and must not spoil the reader: the data is entered and
    // read right after it.
    EXPECT_EQ(reader.ReadChunk(mcifw::fourCC('n', 'o', 'n', 'e'), clip.data(), &size), -1);
    EXPECT_EQ(reader.LastError(), static_cast<MMRESULT>(MMIOERR_CHUNKNOTFOUND));

    ASSERT_EQ(reader.EnterData(mcifw::kDataPackets), 0u);
    Bytes packet(200);
    for (int i = 0; i < 4; ++i) {
        size = 200;
        ASSERT_EQ(reader.ReadPacket(packet.data(), &size, -1), 80 + i) << i;
        EXPECT_EQ(packet[0], i);
    }
    size = 200;
    EXPECT_EQ(reader.ReadPacket(packet.data(), &size, -1), -1);
    const LONG third = reader.IndexEntry(2);
    // The check matters for the next read: passed on to ReadPacket, -1 would mean the next packet
    // in order.
    ASSERT_GE(third, 0);
    size = 200;
    EXPECT_EQ(reader.ReadPacket(packet.data(), &size, third), 82);
    reader.LeaveData();
    reader.Close();
    // The handle must be gone before the file is deleted, since Windows does not normally delete a
    // file that is still open.
    EXPECT_EQ(reader.Handle(), nullptr);
    DeleteFileA(path.c_str());
}

TEST(TqafReader, RefusesOtherFilesAndDeletes)
{
    const std::string path = tempPath("reader-wave.tqaf");
    Bytes wave = clipFile(1);
    // Byte 8 is the first letter of the form type, so the file remains a well-formed RIFF of
    // another kind.
    wave[8] = 'W';  // form "WQAF"
    writeFile(path, wave);
    TqafReader reader;
    EXPECT_EQ(reader.Open(path.c_str(), MMIO_READ, 0), nullptr);
    EXPECT_EQ(reader.LastError(), static_cast<MMRESULT>(MMIOERR_CHUNKNOTFOUND));
    EXPECT_EQ(reader.Open(tempPath("reader-missing.tqaf").c_str(), MMIO_READ, 0), nullptr);

    // Deleting does not look at the content: the file refused for reading above is deleted all the
    // same. A non-null result means success here, not an open file.
    EXPECT_NE(reader.Open(path.c_str(), MMIO_DELETE, 0), nullptr);
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << "deleted";
    EXPECT_EQ(reader.Open(path.c_str(), MMIO_DELETE, 0), nullptr) << "nothing left to delete";
}

TEST(TqafReader, WriteModeMakesFormListAndDataThatReadBack)
{
    const std::string path = tempPath("reader-written.tqaf");
    {
        // The inner scope destroys the writer before the same path is opened for reading.
        TqafReader writer;
        ASSERT_NE(writer.Open(path.c_str(), MMIO_CREATE | MMIO_WRITE, 0), nullptr);
        ASSERT_EQ(writer.EnterData(mcifw::kDataPlanar), 0u);
        char audio[301];
        for (int i = 0; i < 301; ++i)
            audio[i] = static_cast<char>(i);
        // The audio goes through the raw mmio handle, between EnterData, which leaves the file at
        // the data chunk's content, and LeaveData, which ends the chunk once its length is known.
        ASSERT_EQ(mmioWrite(writer.Handle(), audio, sizeof audio), 301);
        writer.LeaveData();
    }
    TqafReader reader;
    ASSERT_NE(reader.Open(path.c_str(), MMIO_READ, 0), nullptr);
    ASSERT_EQ(reader.EnterData(mcifw::kDataPlanar), 0u);
    // Larger than the 301 bytes written, so a pad byte counted as audio would show up as 302.
    Bytes unit(400);
    LONG size = 400;
    EXPECT_EQ(reader.ReadPacket(unit.data(), &size, -1), 301) << "the odd chunk's pad byte is not audio";
    // The written values wrap at 256, so the last byte is 300 - 256 = 44.
    EXPECT_EQ(unit[300], 300 & 0xFF);
    reader.Close();
    DeleteFileA(path.c_str());
}

}  // namespace
