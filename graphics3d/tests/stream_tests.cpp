// Streams over memory and files, their big-endian words, and the framing of
// chunks: headers, padding, record sizes, skipping and the bounded reader's
// answers to truncated and forged lengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lasterror.h"
#include "qdlib.h"
#include "streams/chunkformat.h"
#include "streams/chunkreader.h"
#include "streams/stream.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory read stream over a copy of the bytes (memory of the library's own).
class ReadStream {
public:
    // An empty vector still gets a one-byte block, so the stream has real memory behind it while
    // its length stays 0. The stream is opened over block_, which therefore has to live as long as
    // the stream does.
    explicit ReadStream(const Bytes& bytes)
    {
        block_.length = static_cast<std::int32_t>(bytes.size());
        block_.data = QdMalloc(bytes.size() ? bytes.size() : 1);
        std::memcpy(block_.data, bytes.data(), bytes.size());
        stream_ = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_READ, &block_);
    }
    ~ReadStream()
    {
        // The stream was opened over the block, so it is closed before the memory is freed. The
        // check covers an open that failed and left no stream to close.
        if (stream_)
            QdCloseStream(stream_, nullptr);
        QdFree(block_.data);
    }
    QdStream* get() const { return stream_; }
    // Reads the stream's own field, so it needs an open that succeeded. Tests use it to see how
    // far a call moved, which the result alone does not tell.
    std::int32_t position() const { return stream_->position; }

private:
    QdMemoryBlock block_{};
    QdStream* stream_ = nullptr;
};

// What a memory write stream holds when it is closed.
template <typename Write>
Bytes written(Write&& write)
{
    // With no block handed in, the library allocates the memory itself. The checks here are
    // EXPECT, since a gtest ASSERT cannot be used in a function that returns a value.
    QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    EXPECT_NE(s, nullptr);
    write(s);
    QdMemoryBlock block{};
    // Closing hands the written memory over to the caller, so it is copied into the vector and
    // then released with QdFree.
    EXPECT_EQ(QdCloseStream(s, &block), 1);
    auto* p = static_cast<std::uint8_t*>(block.data);
    Bytes bytes(p, p + block.length);
    QdFree(block.data);
    return bytes;
}

// Builds the eight bytes in front of a chunk's payload: four type characters, then the length with
// its high byte first. A length of 12 gives 0, 0, 0, 12. The length is not checked against any
// payload, which lets tests forge it.
Bytes header(const char type[4], std::uint32_t length)
{
    return {std::uint8_t(type[0]), std::uint8_t(type[1]), std::uint8_t(type[2]), std::uint8_t(type[3]),
            std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

// Takes the left side by value, so a chain such as header + payload + header appends to a
// temporary and leaves named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test a freshly initialised library and releases it afterwards. QdGetError is called
// for its effect on the pending error, not for its result, so that one test's error does not reach
// the next.
class Streams : public testing::Test {
protected:
    void SetUp() override
    {
        QdGetError();
        ASSERT_EQ(QdInitialize(nullptr), 1);
    }
    void TearDown() override
    {
        QdRelease();
        QdGetError();
    }
};

TEST_F(Streams, MemoryWritesGrowByTheBlockOrByTheWriteAndHandTheDataBack)
{
    QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    ASSERT_NE(s, nullptr);
    const Bytes data(600, 0x5A);
    ASSERT_EQ(QdWriteStream(s, data.data(), 3), 1);
    // The first 3 bytes bring a whole block of 512.
    EXPECT_EQ(s->size, 512);
    ASSERT_EQ(QdWriteStream(s, data.data(), 600), 1);
    // 603 bytes do not fit in 512, and the write is larger than a block, so the memory grows by
    // the write: 512 + 600 = 1112. Growing by one more block would give 1024, which would also
    // hold the data, so the exact size tells the two rules apart.
    EXPECT_EQ(s->size, 1112);
    // A write stream refuses reads, so the constant data behind the cast is not written to.
    EXPECT_EQ(QdReadStream(s, const_cast<std::uint8_t*>(data.data()), 1), 0);
    EXPECT_EQ(lastError(), QD_ERR_STREAM_MODE);
    QdMemoryBlock block{};
    ASSERT_EQ(QdCloseStream(s, &block), 1);
    // The length handed back counts the bytes written, 3 + 600, and not the 1112 allocated.
    EXPECT_EQ(block.length, 603);

    // Appending goes on at the end of the block handed in.
    QdStream* more = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_APPEND, &block);
    ASSERT_NE(more, nullptr);
    const std::uint8_t tail[2] = {1, 2};
    ASSERT_EQ(QdWriteStream(more, tail, 2), 1);
    // The same block is input to the open and output of the close. Its data pointer is taken
    // afresh from the last close, and only that one is freed.
    ASSERT_EQ(QdCloseStream(more, &block), 1);
    ASSERT_EQ(block.length, 605);
    EXPECT_EQ(static_cast<std::uint8_t*>(block.data)[604], 2);
    QdFree(block.data);
}

TEST_F(Streams, MemoryReadsStopAtTheEndWithoutMoving)
{
    ReadStream r(Bytes(10, 7));
    std::uint8_t buffer[10];
    EXPECT_EQ(QdReadStream(r.get(), buffer, 8), 1);
    // Two bytes are left and four are asked for: the read fails as a whole, with no partial move,
    // and the position stays at 8.
    EXPECT_EQ(QdReadStream(r.get(), buffer, 4), 0);
    EXPECT_EQ(lastError(), QD_ERR_STREAM_END);
    EXPECT_EQ(r.position(), 8);
    // Seeks are relative to the current position. Unlike a failed read, a seek of 5 with two bytes
    // left does move: it stops at the end, 10, and still reports failure.
    EXPECT_EQ(QdSeekStream(r.get(), 5), 0);
    EXPECT_EQ(lastError(), QD_ERR_STREAM_END);
    EXPECT_EQ(r.position(), 10);
    EXPECT_EQ(QdSeekStream(r.get(), 0), 1);
    // Passing over nothing succeeds even at the end, but reading nothing is refused as a bad
    // argument, not as the end of the stream.
    EXPECT_EQ(QdReadStream(r.get(), buffer, 0), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
}

// At the edge: exactly the bytes left can be passed over or read, one more cannot.
TEST_F(Streams, MemorySeeksAndReadsOfExactlyTheBytesLeftReachTheEnd)
{
    ReadStream r(Bytes(10, 7));
    ASSERT_EQ(QdSeekStream(r.get(), 3), 1);
    EXPECT_EQ(QdSeekStream(r.get(), 7), 1) << "the seven bytes left";
    EXPECT_EQ(lastError(), 0);
    EXPECT_EQ(r.position(), 10);
    EXPECT_EQ(QdSeekStream(r.get(), 1), 0);
    EXPECT_EQ(lastError(), QD_ERR_STREAM_END);

    ReadStream again(Bytes(10, 7));
    std::uint8_t buffer[10];
    ASSERT_EQ(QdSeekStream(again.get(), 2), 1);
    EXPECT_EQ(QdReadStream(again.get(), buffer, 8), 1) << "the eight bytes left";
    EXPECT_EQ(again.position(), 10);
    // At the end a seek of 0 still succeeds; the first byte beyond is what fails.
    ASSERT_EQ(QdSeekStream(again.get(), 0), 1);
    EXPECT_EQ(QdSeekStream(again.get(), 1), 0);
    EXPECT_EQ(lastError(), QD_ERR_STREAM_END);
}

// `depth` chunk length words, each chunk holding the next one's.
Bytes nestedChunks(int depth)
{
    Bytes b;
    for (int i = 1; i <= depth; ++i) {
        // Each length counts the words nested inside it but not itself. Depth 3 gives 8, 4, 0, so
        // the innermost chunk is empty and the whole is 4 * depth bytes.
        const std::uint32_t length = 4u * static_cast<std::uint32_t>(depth - i);
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<std::uint8_t>(length >> (24 - 8 * k)));
    }
    return b;
}

// Chunks nest to the reader's depth and no further, however well formed.
TEST_F(Streams, ChunksNestToTheReadersDepthAndOneMoreIsRefused)
{
    for (int depth : {kQdMaxChunkDepth, kQdMaxChunkDepth + 1}) {
        const Bytes bytes = nestedChunks(depth);
        ReadStream in(bytes);
        QdChunkReader r(in.get(), bytes.size());
        std::vector<std::uint64_t> outer(static_cast<std::size_t>(depth));
        int entered = 0;
        // Each level keeps its own value from enter, which leave needs back later. The count rises
        // only on success, so after a refusal it is the number of chunks actually open.
        while (entered < depth && r.enter(outer[static_cast<std::size_t>(entered)]))
            ++entered;
        if (depth == kQdMaxChunkDepth) {
            EXPECT_EQ(entered, depth);
            EXPECT_EQ(lastError(), 0);
        } else {
            EXPECT_EQ(entered, kQdMaxChunkDepth);
            // The length word refused here is well formed, so the depth limit alone causes the
            // error.
            EXPECT_EQ(lastError(), QD_ERR_CHUNK_UNREADABLE);
        }
        // Chunks are left innermost first, each with the value its own enter stored.
        while (entered > 0)
            EXPECT_TRUE(r.leave(outer[static_cast<std::size_t>(--entered)]));
        // The outermost chunk spans the rest of the stream, so leaving it accounts for all bytes,
        // including the innermost word that was refused at the greater depth.
        EXPECT_EQ(r.left(), 0u);
    }
}

TEST_F(Streams, OpeningRefusesUnknownTypesAndModes)
{
    // Rows differ in type, mode or argument, and the expected error shows which one is blamed.
    // Memory with mode 4 and a null argument reports the mode; memory opened for reading with null
    // reports the argument.
    struct Case {
        int type, mode;
        void* argument;
        int error;
    } cases[] = {
        {QD_STREAM_NAMED_FILE, 4, const_cast<char*>("x.bin"), QD_ERR_STREAM_MODE},
        {4, QD_STREAM_READ, const_cast<char*>("x"), QD_ERR_STREAM_TYPE},
        {QD_STREAM_MEMORY, 4, nullptr, QD_ERR_STREAM_MODE},
        {QD_STREAM_NAMED_FILE, QD_STREAM_READ, nullptr, QD_ERR_BAD_ARGUMENT},
        {QD_STREAM_FILE, QD_STREAM_READ, nullptr, QD_ERR_BAD_ARGUMENT},
        {QD_STREAM_MEMORY, QD_STREAM_READ, nullptr, QD_ERR_BAD_ARGUMENT},
        {QD_STREAM_NAMED_FILE, QD_STREAM_READ, const_cast<char*>("no-such-dir/none.bin"), QD_ERR_OPEN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QdOpenStream(c.type, c.mode, c.argument), nullptr) << c.type << " " << c.mode;
        EXPECT_EQ(lastError(), c.error) << c.type << " " << c.mode;
    }
}

TEST_F(Streams, WordsTravelBigEndianAndTheCallersWordsStay)
{
    std::int32_t word = 0x11223344; // 44 33 22 11 in memory
    const float real = 1.0f;
    // A failed ASSERT inside the lambda ends only the lambda, so the byte comparison below still
    // runs.
    const Bytes bytes = written([&](QdStream* s) {
        ASSERT_EQ(QdWriteStreamInt(s, &word, 4), 1);
        ASSERT_EQ(QdWriteStreamReal(s, &real, 4), 1);
        ASSERT_EQ(QdWriteStreamChunkHeader(s, QD_CHUNK_V3D, 12), 1);
    });
    // The swap to big-endian must happen in a copy: swapping in place would leave 0x44332211 here.
    EXPECT_EQ(word, 0x11223344);
    EXPECT_EQ(bytes, (Bytes{0x11, 0x22, 0x33, 0x44, 0x3F, 0x80, 0, 0} + header("V3D ", 12)));

    ReadStream r(bytes);
    std::int32_t back = 0;
    float backReal = 0;
    ASSERT_EQ(QdReadStreamInt(r.get(), &back, 4), 1);
    ASSERT_EQ(QdReadStreamReal(r.get(), &backReal, 4), 1);
    EXPECT_EQ(back, 0x11223344);
    EXPECT_EQ(backReal, 1.0f);
    // Each call yields one word of the header: first the type, then the length, then 0 once the
    // stream has run out. The header announces 12 bytes, but none were written after it.
    EXPECT_EQ(QdReadStreamChunkHeader(r.get()), QD_CHUNK_V3D);
    EXPECT_EQ(QdReadStreamChunkHeader(r.get()), 12u);
    EXPECT_EQ(QdReadStreamChunkHeader(r.get()), 0u);

    // Reals beyond the shared buffer go through a block of their own.
    std::vector<float> many(400, 2.0f);
    const Bytes big = written([&](QdStream* s) { QdWriteStreamReal(s, many.data(), 1600); });
    ASSERT_EQ(big.size(), 1600u);
    // The last of the 400 reals is checked, since a conversion that stopped early would show
    // there: 2.0f is 0x40000000.
    EXPECT_EQ((Bytes{big[1596], big[1597], big[1598], big[1599]}), (Bytes{0x40, 0, 0, 0}));
}

TEST_F(Streams, NamedAndCallersFilesWriteAndReadBack)
{
    const std::string name = testing::TempDir() + "qdstream-" + std::to_string(std::rand()) + ".bin";
    QdStream* w = QdOpenStream(QD_STREAM_NAMED_FILE, QD_STREAM_WRITE, const_cast<char*>(name.c_str()));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(QdWriteStreamChunk(w, QD_CHUNK_STNG, const_cast<char*>("brick"), 0), 1);
    ASSERT_EQ(QdCloseStream(w, nullptr), 1);

    std::FILE* file = std::fopen(name.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    QdStream* r = QdOpenStream(QD_STREAM_FILE, QD_STREAM_READ, file);
    ASSERT_NE(r, nullptr);
    char* text = nullptr;
    // Finding stops just behind the type word, and reading the chunk starts with its length word,
    // so the two calls belong together in this order.
    ASSERT_EQ(QdFindStreamChunk(r, QD_CHUNK_STNG), 1);
    ASSERT_EQ(QdReadStreamChunk(r, QD_CHUNK_STNG, &text, 0), 1);
    EXPECT_STREQ(text, "brick");
    QdFree(text);
    std::uint8_t byte;
    // The text "brick" with its terminator takes 6 bytes, padded to 8. Hitting the end at once
    // shows that the padding was consumed too, and that files report the end with the same error
    // as memory.
    EXPECT_EQ(QdReadStream(r, &byte, 1), 0);
    EXPECT_EQ(lastError(), QD_ERR_STREAM_END);
    // The close has to come before the remove, as Windows does not normally delete a file that is
    // still open.
    EXPECT_EQ(QdCloseStream(r, nullptr), 1); // closes the caller's file too
    std::remove(name.c_str());
}

TEST_F(Streams, TextsAndDataArePaddedToWholeWords)
{
    // The terminator counts before rounding up to a multiple of four: "abc" fills 4 bytes exactly,
    // while "abcd" needs 5 and takes 8. A null text is a chunk with no payload.
    struct Case {
        const char* text;
        Bytes payload;
    } cases[] = {
        {"abc", {'a', 'b', 'c', 0}},
        {"abcd", {'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        const Bytes bytes = written([&](QdStream* s) { QdWriteStreamChunk(s, QD_CHUNK_STNG, const_cast<char*>(c.text), 0); });
        EXPECT_EQ(bytes, header("STNG", static_cast<std::uint32_t>(c.payload.size())) + c.payload);
        // The reported size includes the 8-byte header, so "abcd" gives 16.
        EXPECT_EQ(QdGetChunkSize(QD_CHUNK_STNG, const_cast<char*>(c.text), 0), static_cast<int>(bytes.size()));
        ReadStream r(bytes);
        // Starts out non-null so that a null result for the empty chunk must have been stored by
        // the read.
        char* back = reinterpret_cast<char*>(1);
        ASSERT_EQ(QdFindStreamChunk(r.get(), QD_CHUNK_STNG), 1);
        ASSERT_EQ(QdReadStreamChunk(r.get(), QD_CHUNK_STNG, &back, 0), 1);
        if (c.text)
            EXPECT_STREQ(back, c.text);
        else
            EXPECT_EQ(back, nullptr);
        QdFree(back);
    }

    std::uint8_t five[5] = {1, 2, 3, 4, 5};
    QdMemoryBlock block{five, 5};
    const Bytes data = written([&](QdStream* s) { QdWriteStreamChunk(s, QD_CHUNK_DATA, &block, 0); });
    EXPECT_EQ(data, (header("DATA", 8) + Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_DATA, &block, 0), 16);
    QdMatrix* m = QdCreateMatrix();
    // A matrix is a record inside a chunk: two 8-byte headers and 64 bytes of record.
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_MATX, m, 0), 80);
    // The size for this type is 8 + 1024 and is given even without an object.
    EXPECT_EQ(QdGetChunkSize(QD_CHUNK_PALL, nullptr, 0), 1032);
    EXPECT_EQ(QdGetChunkSize(0x58585858, m, 0), 0);
    EXPECT_EQ(lastError(), QD_ERR_CHUNK_UNREADABLE);
    EXPECT_EQ(QdWriteStreamChunk(nullptr, QD_CHUNK_MATX, m, 0), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
    QdDestroyMatrix(m);
}

TEST_F(Streams, MatricesVectorsAndRectanglesRoundTripAsRecords)
{
    QdMatrix* m = QdCreateMatrix();
    QdRotateMatrix(m, 1, 2, 3, 40, QD_COMBINE_REPLACE);
    QdTranslateMatrix(m, 5, -6, 7, QD_COMBINE_POSTCONCAT);
    QdVector v{1.5f, -2, 1e-3f};
    QdRect rect{-3, 4, 640, 480};
    const Bytes bytes = written([&](QdStream* s) {
        QdWriteStreamChunk(s, QD_CHUNK_MATX, m, 0);
        QdWriteStreamChunk(s, QD_CHUNK_V3D, &v, 0);
        QdWriteStreamChunk(s, QD_CHUNK_RECT, &rect, 0);
    });
    // Each chunk is two headers of 8 bytes plus its record: 64 for the matrix, 12 for the vector,
    // 16 for the rectangle.
    ASSERT_EQ(bytes.size(), 80u + 28u + 32u);
    // The outer length covers the inner header as well: 8 + 12 = 20.
    EXPECT_EQ(Bytes(bytes.begin() + 80, bytes.begin() + 96), header("V3D ", 20) + header("STRT", 12));
    EXPECT_EQ(Bytes(bytes.begin() + 96, bytes.begin() + 100), (Bytes{0x3F, 0xC0, 0, 0}));

    ReadStream r(bytes);
    // The matrix read creates a matrix and stores its pointer here, to be destroyed below; the
    // vector and rectangle reads fill the caller's structures.
    QdMatrix* back = nullptr;
    QdVector vb{};
    QdRect rb{};
    ASSERT_EQ(QdFindStreamChunk(r.get(), QD_CHUNK_MATX) && QdReadStreamChunk(r.get(), QD_CHUNK_MATX, &back, 0), 1);
    ASSERT_EQ(QdFindStreamChunk(r.get(), QD_CHUNK_V3D) && QdReadStreamChunk(r.get(), QD_CHUNK_V3D, &vb, 0), 1);
    ASSERT_EQ(QdFindStreamChunk(r.get(), QD_CHUNK_RECT) && QdReadStreamChunk(r.get(), QD_CHUNK_RECT, &rb, 0), 1);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(QdGetMatrixElement(back, row, col), QdGetMatrixElement(m, row, col));
    EXPECT_EQ(std::memcmp(&vb, &v, sizeof v), 0);
    EXPECT_EQ(std::memcmp(&rb, &rect, sizeof rect), 0);
    QdDestroyMatrix(back);
    QdDestroyMatrix(m);
}

TEST_F(Streams, RecordsLongerOrShorterThanAskedAreReadWhole)
{
    // One record is longer than the 52 bytes asked for and one is shorter. The header appended
    // behind it gives the stream more bytes, so reading too far would show in the position.
    for (const std::uint32_t length : {60u, 40u}) {
        const Bytes bytes = header("STRT", length) + Bytes(length, 0xAB) + header("STNG", 0);
        ReadStream r(bytes);
        Bytes record(52, 0);
        ASSERT_EQ(QdFindStreamChunk(r.get(), QD_CHUNK_STRT), 1);
        ASSERT_EQ(QdReadStreamChunk(r.get(), QD_CHUNK_STRT, record.data(), 52), 1);
        EXPECT_EQ(r.position(), static_cast<std::int32_t>(8 + length)) << length;
        // The last byte delivered is at index 51 for the 60-byte record and at 39 for the 40-byte
        // one, whose remaining bytes stay zero.
        EXPECT_EQ(record[std::min<std::uint32_t>(length, 52) - 1], 0xAB);
        if (length < 52) {
            EXPECT_EQ(record[length], 0);
        }
    }
}

TEST_F(Streams, UnknownChunksArePassedOverAndForgedLengthsRefused)
{
    // An unknown type is skipped with result 0; finding passes over it too.
    const Bytes unknown = header("XXXX", 4) + Bytes{1, 2, 3, 4} + header("STNG", 4) + Bytes{'o', 'k', 0, 0};
    {
        ReadStream r(unknown);
        std::uint32_t type = 0;
        int out = 0;
        ASSERT_EQ(QdReadStreamChunkType(r.get(), &type), 1);
        EXPECT_EQ(type, 0x58585858u);
        // Result 0 without an error means skipped, which sets it apart from the failure below. The
        // stream is now at the next chunk, 12 bytes in.
        EXPECT_EQ(QdReadStreamChunk(r.get(), type, &out, 0), 0);
        EXPECT_EQ(QdGetError(), 0);
        char* text = nullptr;
        ASSERT_EQ(QdFindStreamChunk(r.get(), QD_CHUNK_STNG), 1);
        ASSERT_EQ(QdReadStreamChunk(r.get(), QD_CHUNK_STNG, &text, 0), 1);
        EXPECT_STREQ(text, "ok");
        QdFree(text);
    }
    {
        ReadStream r(header("XXXX", 400) + Bytes{1, 2});
        int out = 0;
        // Called only to step past the type word; the 400 bytes announced then cannot be skipped
        // with two left, so this 0 comes with an error.
        QdReadStreamChunkType(r.get(), reinterpret_cast<std::uint32_t*>(&out));
        EXPECT_EQ(QdReadStreamChunk(r.get(), 0x58585858, &out, 0), 0);
        EXPECT_EQ(lastError(), QD_ERR_CHUNK_UNREADABLE);
    }
    // Lengths beyond the stream, and records cut short, never read past it.
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint32_t type;
        int error;
    } cases[] = {
        {"text longer than the stream", header("STNG", 0x7FFFFFF0) + Bytes{'a', 0, 0, 0}, QD_CHUNK_STNG,
         QD_ERR_STREAM_END},
        {"data longer than the stream", header("DATA", 0xFFFFFFF0) + Bytes(8, 0), QD_CHUNK_DATA, QD_ERR_STREAM_END},
        {"matrix record beyond its chunk", header("MATX", 8) + header("STRT", 64) + Bytes(64, 0), QD_CHUNK_MATX,
         QD_ERR_STREAM_END},
        {"matrix without its record", header("MATX", 8) + header("DATA", 0), QD_CHUNK_MATX, QD_ERR_CHUNK_NOT_FOUND},
        {"length word cut", Bytes{'V', '3', 'D', ' ', 0, 0}, QD_CHUNK_V3D, QD_ERR_STREAM_END},
    };
    for (const Case& c : cases) {
        ReadStream r(c.bytes);
        std::uint8_t out[64] = {};
        // Finding succeeds even when the length word is cut, because it needs only the type; the
        // error has to come from the read.
        ASSERT_EQ(QdFindStreamChunk(r.get(), c.type), 1) << c.what;
        EXPECT_EQ(QdReadStreamChunk(r.get(), c.type, out, 0), 0) << c.what;
        EXPECT_EQ(lastError(), c.error) << c.what;
    }
    std::uint8_t out[4];
    ReadStream r(header("STNG", 0));
    QdFindStreamChunk(r.get(), QD_CHUNK_STNG);
    // A null destination is refused even though the text is empty and there is nothing to copy.
    EXPECT_EQ(QdReadStreamChunk(r.get(), QD_CHUNK_STNG, nullptr, 0), 0);
    EXPECT_EQ(lastError(), QD_ERR_BAD_ARGUMENT);
    (void)out;
}

}  // namespace
