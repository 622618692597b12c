// Writes the committed fuzz corpora from the tests' fixtures: the speech
// fixture through the coder, clips packed as the tests pack them, the
// drivers' standard formats. `fuzzseeds SOURCE_DIR` rewrites every
// <module>/fuzz/corpus/<target>/seed-N (other files there stay); run it when
// an entry's input layout changes.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audioformat.h"
#include "kv62formats.h"
#include "kv62p32.h"
#include "mulawformats.h"
#include "nativedevice.h"
#include "qdlib.h"
#include "speech.h"
#include "tmcformats.h"
#include "tmcstandin.h"
#include "tmcstream.h"
#include "tqafwriter.h"
#include "waveformat.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The numbered seeds of one corpus folder. Constructing it deletes the old seeds and each add()
// writes the next file, so use one object per folder: a second one would delete what the first
// wrote.
class Seeds {
public:
    Seeds(const fs::path& root, const std::string& module, const std::string& target)
        : folder_(root / module / "fuzz" / "corpus" / target)
    {
        // Inputs kept from fuzzing runs stay; only the seeds are rewritten.
        fs::create_directories(folder_);
        // Searching with rfind from position 0 can match at the very start alone, which makes this
        // a prefix test. Removing the old seeds first keeps a run that writes fewer of them from
        // leaving stale ones behind.
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().rfind("seed-", 0) == 0)
                fs::remove(entry.path());
    }
    void add(const Bytes& bytes)
    {
        // The count goes up before it is used, so the first file is seed-1. Numbers follow the
        // order of the add() calls: a seed put in between renames those after it.
        std::ofstream out(folder_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path folder_;
    int count_ = 0;
};

// Puts one input together front to back. The calls return the builder so that they chain, and
// their order is the byte order of the file, which has to match the order in which the fuzz entry
// reads its fields.
struct Builder {
    Bytes bytes;
    // The type sets the width: number<std::uint16_t>(960) writes the two bytes C0 03, while a call
    // without a type takes the width of its argument. State the type wherever a literal is passed,
    // since a plain 960 would take four bytes.
    template <class T>
    Builder& number(T v)
    {
        // Lowest byte first, the order fuzzing::Input::number expects. Widening a negative value
        // extends its sign, but just sizeof(T) bytes are taken, so an int32 of -1 gives four bytes
        // of FF.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
        return *this;
    }
    Builder& format(const acmfmt::WaveFormat& f)
    {
        std::uint8_t out[acmfmt::kFormatBytes]{};
        acmfmt::writeWaveFormat(out, sizeof out, f);
        return append(Bytes(out, out + sizeof out));
    }
    Builder& append(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// The bit pattern of a float, for Builder::number. Passing the float itself would convert its
// value to an integer there, and 0.5 would become 0.
std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Speech as 16-bit little-endian PCM, two bytes a sample, starting at sample `from`. It stops at
// the end of the fixture, so the result can be shorter than asked for.
Bytes speechBytes(std::size_t samples, std::size_t from = 0)
{
    const auto speech = kv62eval::speechFixture();
    Bytes out;
    for (std::size_t i = from; i < from + samples && i < speech.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(speech[i]));
        out.push_back(static_cast<std::uint8_t>(speech[i] >> 8));
    }
    return out;
}

// Packets of consecutive speech frames, all from one encoder, so that its state carries over from
// frame to frame. They are joined with no length in between; each takes as many bytes as the
// encoder reported.
Bytes speechPackets(int frames)
{
    const auto speech = kv62eval::speechFixture();
    KV62Context* encoder = nullptr;
    KV62_CodecOpen(&encoder);
    Bytes out;
    for (int f = 0; f < frames; ++f) {
        std::uint8_t packet[KV62_MAX_PACKET_BYTES];
        std::uint8_t length = 0;
        // Starts 2000 samples into the fixture, which must therefore hold at least 2000 + frames *
        // KV62_FRAME_SAMPLES samples: nothing here checks it.
        KV62_SpeechEncode(encoder, speech.data() + 2000 + f * KV62_FRAME_SAMPLES, packet, &length);
        out.insert(out.end(), packet, packet + length);
    }
    KV62_CodecClose(encoder);
    return out;
}

// A sine as interleaved 16-bit PCM. `samples` counts per channel, so the result has samples *
// channels * 2 bytes; `step` is the phase advance per sample in radians.
Bytes tone(std::size_t samples, int channels, double step)
{
    Bytes out;
    for (std::size_t i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c) {
            // Each channel runs at its own multiple of the pitch, so swapped or merged channels
            // differ. With a step of 0.05 the first repeats about every 126 samples, the second
            // every 63.
            const auto v = static_cast<std::int16_t>(8000 * std::sin(step * static_cast<double>(i) * (c + 1)));
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    return out;
}

// Encodes `frames` whole frames of a tone. The encoder is set up and ended without a handle, so
// its state is shared: Init and End must enclose the encoding, and two streams cannot be made at
// once.
Bytes musicStream(const acmfmt::WaveFormat& codec, const acmfmt::WaveFormat& pcm, int frames)
{
    const Bytes input = tone(tmc::kFrameSamples * frames, pcm.channels, 0.05);
    const TmcInitBlock init = tmc::streamInitBlock(pcm, codec);
    TMCEncoderInit(&init);
    // Room for one block of blockAlign bytes per frame; the resize at the end cuts it to what was
    // really written.
    Bytes out(static_cast<std::size_t>(frames) * codec.blockAlign);
    std::vector<std::uint8_t> work(tmc::kEncoderInputBytes);
    const auto used = tmc::encodeFrames(TMCEncoder, input.data(), static_cast<std::uint32_t>(input.size()),
                                        out.data(), static_cast<std::uint32_t>(out.size()), pcm.channels,
                                        tmc::PartialFrame::wait, work.data());
    TMCEncoderEnd();
    out.resize(used.destination);
    return out;
}

acmfmt::WaveFormat fields(const mcifw::WaveFormatFields& f)
{
    return {f.formatTag, f.channels, f.samplesPerSec, f.avgBytesPerSec, f.blockAlign, f.bitsPerSample, f.cbSize};
}

Bytes toBytes(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// The same mono mu-law format is held twice, here and in kMulawMono, because the player framework
// and the codecs have separate types. The fields are tag, channels, sample rate, bytes per second,
// block size, bits and extra size; for kPcmStereo, 11025 blocks of 4 bytes make 44100 bytes a
// second.
const mcifw::WaveFormatFields kMulaw{7, 1, 8000, 8000, 1, 8, 0};
const acmfmt::WaveFormat kPcmMono{1, 1, 8000, 16000, 2, 16, 0};
const acmfmt::WaveFormat kMulawMono{7, 1, 8000, 8000, 1, 8, 0};
const acmfmt::WaveFormat kPcmStereo{1, 2, 11025, 44100, 4, 16, 0};
const acmfmt::WaveFormat kMulawStereo{7, 2, 11025, 22050, 2, 8, 0};

// `bytes` counts mu-law codes, one per sample, so twice as many bytes of PCM go in: 480 codes come
// from 960 bytes.
Bytes mulawClip(std::size_t bytes)
{
    Bytes pcm = speechBytes(bytes), codes(bytes);
    g711::convert(1, pcm.data(), static_cast<std::uint32_t>(pcm.size()), codes.data(),
                  static_cast<std::uint32_t>(codes.size()));
    return codes;
}

void acmSeeds(const fs::path& root)
{
    Seeds formats(root, "acmcodecs/skeleton", "wave_format");
    // The second number equals the length of the filler after it, here 18 zero bytes; the next
    // seed has 16 and 16. Change both together, or the format that follows no longer starts where
    // the number says.
    for (const auto& f : {kPcmMono, kMulawStereo, *tmc::formatAt(0x181E, 13), *kv62acm::standardFormat(0x1C07, 0)})
        formats.add(Builder{}.number<std::uint8_t>(0).number<std::uint8_t>(18).append(Bytes(18)).format(f).bytes);
    formats.add(Builder{}.number<std::uint8_t>(0x1F).number<std::uint8_t>(16).append(Bytes(16, 0xEE))
                    .format(kPcmStereo).bytes);

    Seeds mulaw(root, "acmcodecs/mulaw", "mulaw_stream");
    const Bytes codes = mulawClip(480);
    // Decoding: 480 codes become 960 bytes of 16-bit PCM, the number given here. The third seed
    // goes the other way, from 480 samples to 480 codes.
    mulaw.add(Builder{}.format(kMulawMono).format(kPcmMono).number<std::uint16_t>(960).append(codes).bytes);
    // Seven is not a multiple of the 4-byte stereo PCM block, so this size ends inside a block.
    mulaw.add(Builder{}.format(kMulawStereo).format(kPcmStereo).number<std::uint16_t>(7).append(codes).bytes);
    mulaw.add(Builder{}.format(kPcmMono).format(kMulawMono).number<std::uint16_t>(480).append(speechBytes(480)).bytes);

    Seeds music(root, "acmcodecs/musiccodec", "tmc_stream");
    // Two formats of the codec, each used in both directions: the encoded stream with the codec
    // format first, then a tone with the PCM format first.
    for (const std::uint32_t codecIndex : {0u, 13u}) {
        const auto codec = *tmc::formatAt(0x181E, codecIndex);
        const auto pcm = *tmc::suggest(codec);
        music.add(Builder{}.format(codec).format(pcm).number<std::uint16_t>(8192).number<std::uint8_t>(1)
                      .append(musicStream(codec, pcm, 2)).bytes);
        music.add(Builder{}.format(pcm).format(codec).number<std::uint16_t>(2048).number<std::uint8_t>(0)
                      .append(tone(1024, pcm.channels, 0.03)).bytes);
    }

    Seeds kv62acm(root, "standins/kv62acm", "kv62acm_stream");
    Bytes mixed = speechPackets(3);
    // These bytes do not come from the encoder; they go on where its three packets end, with
    // nothing to mark the border.
    for (std::uint8_t b : {0x70, 0x63, 0x80, 0x00, 0xC5})
        mixed.push_back(b);
    kv62acm.add(Builder{}.number<std::uint8_t>(1).number<std::uint16_t>(2400).append(mixed).bytes);
    kv62acm.add(Builder{}.number<std::uint8_t>(0).number<std::uint16_t>(64).append(speechBytes(360)).bytes);
}

void speechSeeds(const fs::path& root)
{
    Seeds decode(root, "speechcoder", "kv62_decode");
    decode.add(Builder{}.number<std::uint8_t>(0).append(speechPackets(4)).bytes);
    decode.add(Builder{}.number<std::uint8_t>(0x22).append(speechPackets(2)).append({0x70, 0x61, 0x80, 0x00, 0xFF})
                   .bytes);
    // One frame must encode to at least 14 bytes, since the seed below takes the first 14. The
    // mask clears the top two bits of the first byte and keeps the other six.
    Bytes shortForm = speechPackets(1);
    shortForm[0] &= 0x3F;  // the 14-byte form's header
    decode.add(Builder{}.number<std::uint8_t>(0).append(Bytes(shortForm.begin(), shortForm.begin() + 14)).bytes);
}

void playerSeeds(const fs::path& root)
{
    tqafwriter::TqafContent content;
    content.format = toBytes(mcifw::serializeWaveFormat(kMulaw));
    // 1600 one-byte blocks at 400 to a packet make four packets. The player seed below indexes
    // packets 0 to 3, so a shorter clip or larger packets would break it.
    content.packets = tqafwriter::packetsOfBlocks(mulawClip(1600), 1, 400);
    content.clip = tqafwriter::packetClipParameters(content.packets, 400);
    content.info = {{"INAM", "A clip"}};
    Seeds files(root, "mcidrivers/framework", "tqaf_file");
    files.add(Builder{}.number<std::uint8_t>(0).number<std::uint16_t>(1024).append(tqafwriter::buildTqaf(content)).bytes);
    // A copy, because `content` is still needed for the player seed. The packets give way to
    // planar data of 1200 bytes, which is the 2 times 600 of the clip parameters.
    tqafwriter::TqafContent planar = content;
    planar.packets.clear();
    planar.planarData = mulawClip(1200);
    planar.clip = {24, mcifw::kClipFlagPlanar, 600, 600, 600, 2};
    files.add(Builder{}.number<std::uint8_t>(1).number<std::uint16_t>(600).append(tqafwriter::buildTqaf(planar)).bytes);

    Seeds queue(root, "mcidrivers/framework", "jitter_queue");
    Builder inOrder, wrapping;
    for (std::uint16_t s = 0; s < 8; ++s)
        inOrder.number<std::uint16_t>(s).number<std::uint8_t>(0x48).append(Bytes(8, static_cast<std::uint8_t>(s)));
    // Sequence numbers around the 16-bit wrap: 65535 is missing, 1 comes before 0, and there are
    // gaps after 1 and after 5, the second up to 200.
    for (std::uint16_t s : {65533, 65534, 1, 0, 5, 200, 201})
        wrapping.number<std::uint16_t>(s).number<std::uint8_t>(0x84).append(Bytes(4, 1));
    queue.add(inOrder.bytes);
    queue.add(wrapping.bytes);

    Seeds player(root, "mcidrivers/framework", "player_core");
    Builder run;
    run.append(toBytes(mcifw::serializeWaveFormat(kMulaw)))
        .append(toBytes(mcifw::serializeClipParameters(content.clip)))
        .number<std::uint8_t>(2)
        .number<std::uint16_t>(1600)
        .number<std::uint16_t>(0);
    // Each of these steps is a 0, the sequence number, the length and the packet itself. The
    // length is written as 400, so it must stay equal to the packet size chosen above.
    for (std::uint16_t s = 0; s < 4; ++s)
        run.number<std::uint8_t>(0).number<std::uint16_t>(s).number<std::uint16_t>(400).append(content.packets[s]);
    // These steps are a single byte each, with no data after them.
    for (std::uint8_t event : {2, 4, 3, 3, 2, 5})
        run.number<std::uint8_t>(event);
    player.add(run.bytes);
}

void dspSeeds(const fs::path& root)
{
    Seeds convert(root, "audio3d/dsp", "dsp_convert");
    convert.add(Builder{}.number<std::uint8_t>(1).number<std::uint16_t>(0x1080).append(speechBytes(64)).bytes);
    // Begins at sample 500, so its speech differs from that of the first seed.
    convert.add(Builder{}.number<std::uint8_t>(2).number<std::uint16_t>(0x0100).append(speechBytes(32, 500)).bytes);
    convert.add(Builder{}.number<std::uint8_t>(0).number<std::uint16_t>(0x0800).append(mulawClip(64)).bytes);

    Seeds fft(root, "audio3d/dsp", "dsp_fft");
    // The order is the power of two of the length: 2, 8, 64 and 512 values. At four bytes each
    // after a three-byte head, the largest seed has 2051 bytes.
    for (int order : {1, 3, 6, 9}) {
        Builder b;
        b.number<std::uint8_t>(static_cast<std::uint8_t>(order)).number<std::uint16_t>(1);
        for (int i = 0; i < (1 << order); ++i) {
            const float v = static_cast<float>(std::sin(0.3 * i) + 0.25 * std::cos(1.7 * i));
            // This local hides the function bits() within the loop, which is why the copy is
            // written out.
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            b.number(bits);
        }
        fft.add(b.bytes);
    }
}

// Twelve bytes, x first. Going through the bit patterns keeps NaN and very large coordinates
// exactly as given.
Builder& corner(Builder& b, float x, float y, float z) { return b.number(bits(x)).number(bits(y)).number(bits(z)); }

void graphicsSeeds(const fs::path& root)
{
    const float nan = std::nanf("");
    struct Outline {
        int maxSides;
        std::vector<std::array<float, 3>> corners;
    };
    std::vector<std::array<float, 3>> pentagram;
    for (int k = 0; k < 5; ++k) {
        // 2 * k % 5 runs through 0, 2, 4, 1, 3, so each step skips a corner of the regular
        // pentagon and the outline becomes a star whose edges cross.
        const double a = 2 * 3.14159265358979 * (2 * k % 5) / 5;
        pentagram.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0});
    }
    // Outlines that are hard to split: one whose edges cross, one with all corners on a line and
    // so no area, one with a NaN coordinate, one whose side of 1e20 overflows a float when
    // squared, and the star.
    const Outline outlines[] = {
        {3, {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}},
        {3, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
        {3, {{0, 0, 0}, {1, 0, 0}, {1, nan, 0}, {0, 1, 0}}},
        {3, {{0, 0, 0}, {1e20f, 0, 0}, {1e20f, 1e20f, 0}, {0, 1e20f, 0}}},
        {4, pentagram},
    };
    Seeds decompose(root, "graphics3d", "qd_decompose");
    for (const Outline& o : outlines) {
        Builder b;
        // Stored as the excess over three sides: 3 becomes 0 and 4 becomes 1.
        b.number<std::uint8_t>(static_cast<std::uint8_t>(o.maxSides - 3));
        b.number<std::uint8_t>(static_cast<std::uint8_t>(o.corners.size()));
        for (const auto& c : o.corners)
            corner(b, c[0], c[1], c[2]);
        b.number<std::uint8_t>(static_cast<std::uint8_t>(o.corners.size()));
        // For four corners the bytes are 8, 9, 10 and 11, standing for the indices 1 to 4.
        for (std::size_t i = 0; i < o.corners.size(); ++i)
            b.number<std::uint8_t>(static_cast<std::uint8_t>(i + 8));  // index i + 1
        decompose.add(b.bytes);
    }
    // The box corners of an empty clump.
    decompose.add(Builder{}.number<std::uint8_t>(0).number<std::uint8_t>(0).number<std::uint8_t>(4)
                      .append({0, 1, 2, 3}).bytes);

    Seeds clip(root, "graphics3d", "qd_clip");
    // Fixed point with 8 fraction bits in an int16, so values must stay below 128: the largest
    // here, 120, becomes 30720.
    const auto at = [](float v) { return static_cast<std::int16_t>(v * 256); };
    for (std::uint8_t options : {1, 2, 3}) {
        Builder b;
        b.number<std::uint8_t>(options).number<std::uint8_t>(1);  // four sides
        // With bit 0 of the options set, x and y are multiplied by z, so that dividing by z gives
        // back the listed values: 0.7 at depth 4 is written as 2.8, or 716. Without it they are
        // written as listed. The corners reach below 0 (x of -0.5) and above 1 (y of 1.4).
        for (const auto& [x, y, z] : {std::array<float, 3>{-0.5f, 0.2f, 0.5f}, {0.7f, 0.2f, 4.0f},
                                      {0.8f, 1.4f, 6.0f}, {0.1f, 0.5f, 120.0f}})
            b.number(at(x * (options & 1 ? z : 1))).number(at(y * (options & 1 ? z : 1))).number(at(z));
        clip.add(b.bytes);
    }

    Seeds rects(root, "graphics3d", "qd_rects");
    Builder reproducer;
    for (std::int32_t v : {0, 0, 32, 32, 16, 16, 32, 32})
        reproducer.number(v);
    reproducer.number<std::uint8_t>(3);
    // Twelve values, three groups of four, matching the 3 written just before.
    for (std::int32_t v : {0, 0, 8, 8, 16, 16, 8, 8, 4, 4, 40, 40})
        reproducer.number(v);
    reproducer.number<std::uint8_t>(63).number<std::uint8_t>(63).number<std::uint8_t>(7).number<std::uint8_t>(7);
    reproducer.number<std::uint8_t>(0);
    for (std::int32_t v : {0, 0, 64, 64})
        reproducer.number(v);
    reproducer.number<std::uint8_t>(2);
    // Values at the edge of the 32-bit range: 10 + INT32_MAX does not fit in it, nor does the
    // negative of the INT32_MIN used further down.
    for (std::int32_t v : {10, 0, INT32_MAX, 16})
        reproducer.number(v);
    reproducer.number<std::uint8_t>(3);
    for (std::int32_t v : {INT32_MIN, INT32_MIN, 0, 0})
        reproducer.number(v);
    rects.add(reproducer.bytes);

    Seeds render(root, "graphics3d", "qd_render");
    for (std::uint8_t options : {0, 3, 6, 9}) {
        Builder b;
        b.number<std::uint8_t>(options).number<std::uint8_t>(3);  // four corners
        // A square two units wide around the axis, in the plane z = -5; its four corners are the
        // ones named as 0 to 3 below.
        for (const auto& [x, y] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}})
            corner(b, x, y, -5.0f);
        b.number<std::uint8_t>(1).number<std::uint8_t>(1).append({0, 1, 2, 3}).number<std::uint8_t>(0x80);
        for (float v : {0.5f, 0.0f, -1.0f, 1.0f, 2.0f, 1.0f})
            b.number(bits(v));
        render.add(b.bytes);
    }
}


// Chunk streams as the writer makes them: a textured clump hierarchy with
// and without images, a camera, a light and a scene.
Bytes chunkBytes(std::uint32_t type, void* object, int flags)
{
    QdStream* s = QdOpenStream(QD_STREAM_MEMORY, QD_STREAM_WRITE, nullptr);
    QdWriteStreamChunk(s, type, object, flags);
    QdMemoryBlock block{};
    // Closing the stream is what fills in the block's address and length, so the bytes can be
    // fetched only afterwards.
    QdCloseStream(s, &block);
    auto* p = static_cast<std::uint8_t*>(block.data);
    Bytes bytes(p, p + block.length);
    // The block is the caller's to free once the stream is closed, and `bytes` holds its own copy
    // by now.
    QdFree(block.data);
    return bytes;
}

void chunkSeeds(const fs::path& root)
{
    // The recorder is registered before the device is opened by the name QDDLRecord.
    qddl::registerNativeRecorder();
    QdInitialize(nullptr);
    QdDevice* device = QdOpenDisplayDevice("QDDLRecord", "depth=32;texture=64,64;flags=0x400");
    QdTexture* texture = QdCreateTexture(QdCreateRaster(64, 64));
    QdAddTextureToDict("brick", texture);
    QdMaterial* material = QdCreateMaterial();
    QdSetMaterialTexture(material, texture);
    QdClump* top = QdCreateClump(0, 0);
    QdClump* child = QdCreateClump(0, 0);
    for (QdClump* c : {top, child}) {
        // With z = x + y the corners lie at heights 0, 1, 2 and 1, a tilted but flat quad.
        for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}})
            QdAddVertexToClump(c, x, y, x + y);
        // Vertex indices count from 1, so these are the four vertices just added to the new clump.
        int quad[] = {1, 2, 3, 4};
        QdSetPolygonMaterial(QdAddPolygonToClump(c, 4, quad), material);
    }
    QdAddChildToClump(top, child);
    QdCamera* camera = QdCreateCamera(32, 24, nullptr);
    QdLight* light = QdCreateLight(QD_LIGHT_SPOT, 0, -1, 0, 0.5f);
    QdScene* scene = QdCreateScene();
    QdAddLightToScene(scene, light);
    QdAddClumpToScene(scene, top);
    Seeds chunks(root, "graphics3d", "qd_chunk");
    // The same clump is written twice, with everything and then with just tags and normals, so the
    // reader also meets a chunk that lacks the optional parts.
    chunks.add(chunkBytes(QD_CHUNK_CLUM, top, QD_CHUNK_ALL));
    chunks.add(chunkBytes(QD_CHUNK_CLUM, top, QD_CHUNK_TAGS | QD_CHUNK_NORMALS));
    chunks.add(chunkBytes(QD_CHUNK_CAME, camera, 0));
    chunks.add(chunkBytes(QD_CHUNK_LITE, light, 0));
    chunks.add(chunkBytes(QD_CHUNK_SCEN, scene, QD_CHUNK_UV | QD_CHUNK_LIT_COLOURS));
    chunks.add(chunkBytes(QD_CHUNK_MATR, material, QD_CHUNK_TEXTURE_IMAGES));
    // The objects go before the device, and the device before the library is released.
    QdDestroyScene(scene);
    QdDestroyCamera(camera);
    QdDestroyMaterial(material);
    QdCloseDisplayDevice(device);
    QdRelease();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzzseeds SOURCE_DIR\n");
        return 2;
    }
    // Missing folders are created below this path, so a wrong SOURCE_DIR gets a new tree of corpus
    // folders instead of an error.
    const fs::path root = argv[1];
    acmSeeds(root);
    speechSeeds(root);
    playerSeeds(root);
    dspSeeds(root);
    graphicsSeeds(root);
    chunkSeeds(root);
    return 0;
}
