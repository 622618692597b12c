// tqafwriter: packs the audio of a RIFF WAVE file (16-bit PCM, mu-law or the
// music codec's frame stream) into a packetized audio file.
//   tqafwriter [--packet-bytes N] [--frames-per-packet N] [--planar]
//              [--no-index] [--info ID=TEXT]... input.wav output.tqaf
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "packetplan.h"
#include "playerdefs.h"
#include "tqafwriter.h"

namespace {

// Reads a whole WAVE file into memory, cuts its audio into packets or keeps it as one planar run,
// and writes the finished container in one go. main fills a TqafContent in stages: format bytes,
// index switch and info items first, then clip parameters and audio as the format tag demands;
// buildTqaf turns the result into bytes. Bad arguments end in usage with exit code 2, later
// failures in fail with exit code 1. The output is opened only after the input has passed its
// checks, so a rejected input leaves an existing output file untouched.
int usage()
{
    std::fprintf(stderr,
                 "usage: tqafwriter [--packet-bytes N] [--frames-per-packet N] [--planar]\n"
                 "                  [--no-index] [--info ID=TEXT]... input.wav output.tqaf\n");
    return 2;
}

// Returns 1 so that main can report and leave in one statement. The detail is appended with no
// separator, so a text followed by a file name has to end in a space.
int fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "tqafwriter: %s%s\n", what, detail.c_str());
    return 1;
}

// Zero in the two sizes means "not given" and lets main choose; parseArgs refuses a typed 0, so
// the two cases can't be confused.
struct Options {
    unsigned long packetBytes = 0;
    unsigned long framesPerPacket = 0;
    bool planar = false;
    bool index = true;
    std::vector<std::pair<std::string, std::string>> info;
    std::string input, output;
};

bool parseArgs(int argc, char** argv, Options& o)
{
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument by advancing the loop's own i, captured by reference.
        // The whole argument must be decimal: "12k" stops at the k and fails, and an empty one
        // converts to 0 and fails too.
        auto number = [&](unsigned long& into) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            into = std::strtoul(argv[++i], &end, 10);
            return *end == 0 && into > 0;
        };
        if (a == "--packet-bytes") {
            if (!number(o.packetBytes))
                return false;
        } else if (a == "--frames-per-packet") {
            if (!number(o.framesPerPacket))
                return false;
        } else if (a == "--planar") {
            o.planar = true;
        } else if (a == "--no-index") {
            o.index = false;
        } else if (a == "--info" && i + 1 < argc) {
            const std::string item = argv[++i];
            // "INAM=Title" has its '=' at index 4 and splits into "INAM" and "Title". The length
            // test comes first so that index 4 exists; "INAM=" passes with an empty text.
            if (item.size() < 5 || item[4] != '=')
                return false;
            o.info.emplace_back(item.substr(0, 4), item.substr(5));
        } else if (!a.empty() && a[0] != '-') {
            files.push_back(a);
        } else {
            // Reached by an unknown option, by an empty argument and by a last --info that has no
            // item after it.
            return false;
        }
    }
    if (files.size() != 2)
        return false;
    o.input = files[0];
    o.output = files[1];
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(argc, argv, o))
        return usage();
    std::ifstream in(o.input, std::ios::binary);
    if (!in)
        return fail("cannot open ", o.input);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const tqafwriter::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto wave = tqafwriter::parseWaveFile(file);
    if (!wave)
        return fail("not a RIFF WAVE file with \"fmt \" and \"data\": ", o.input);
    const auto format = mcifw::SourceFormat::parse(wave->format);
    if (!format)
        return fail("unusable wave format in ", o.input);
    const mcifw::WaveFormatFields& f = format->fields();

    tqafwriter::TqafContent content;
    content.format.assign(format->bytes().begin(), format->bytes().end());
    content.writeIndex = o.index;
    content.info = o.info;
    const std::uint32_t planned = mcifw::planPacketBytes(f.blockAlign, f.avgBytesPerSec, false);

    if (f.formatTag == WAVE_FORMAT_TMC) {
        if (o.planar)
            return fail("the music codec's frames vary in size; planar needs constant-rate audio", "");
        // A planned size below one block divides to 0, which packetsOfMusicFrames refuses, hence
        // the minimum of 1. With 1000 planned bytes and blocks of 300, a packet gets 3 frames.
        // --packet-bytes plays no part in this branch.
        const std::size_t frames = o.framesPerPacket ? o.framesPerPacket : std::max(1u, planned / f.blockAlign);
        auto packets = tqafwriter::packetsOfMusicFrames(wave->data, frames);
        if (!packets)
            return fail("a music-codec frame runs past the end of the data in ", o.input);
        // Each frame counts as 1024 samples, so 3 frames make 3072 per packet. The packets are
        // measured here, before the next line moves them away.
        content.clip = tqafwriter::packetClipParameters(*packets, static_cast<std::uint32_t>(frames * 1024));
        content.packets = std::move(*packets);
    } else if (f.formatTag == mcifw::kFormatTagPcm || f.formatTag == mcifw::kFormatTagMulaw) {
        const std::size_t bytes = o.packetBytes ? o.packetBytes : planned;
        // Rounds down to whole blocks but keeps at least one: 1001 bytes with 4-byte blocks give
        // 250 blocks, a packet of 1000 bytes.
        const std::size_t blocks = std::max<std::size_t>(1, bytes / f.blockAlign);
        if (o.planar) {
            // There are no separate packets to measure in planar mode, so the clip parameters are
            // filled in by hand. The planar flag is also what makes buildTqaf write planarData
            // instead of packets.
            content.clip.size = mcifw::kClipParametersBytes;
            content.clip.flags = mcifw::kClipFlagPlanar;
            content.clip.samplesPerPacket = static_cast<std::uint32_t>(blocks);
            content.clip.avgPacketBytes = content.clip.maxPacketBytes =
                static_cast<std::uint32_t>(blocks * f.blockAlign);
            content.clip.packetCount =
                static_cast<std::uint32_t>(wave->data.size() / content.clip.avgPacketBytes);
            content.planarData = wave->data;
        } else {
            content.packets = tqafwriter::packetsOfBlocks(wave->data, f.blockAlign, blocks);
            content.clip = tqafwriter::packetClipParameters(content.packets, static_cast<std::uint32_t>(blocks));
            // Constant-rate audio: the mean is the nominal packet, whole blocks,
            // whatever the short last packet does to the arithmetic mean.
            content.clip.avgPacketBytes = content.clip.maxPacketBytes;
        }
    } else {
        return fail("format tag is not PCM, mu-law or the music codec in ", o.input);
    }

    const tqafwriter::Bytes out = tqafwriter::buildTqaf(content);
    std::ofstream os(o.output, std::ios::binary);
    os.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // A failed open leaves the stream in an error state that write doesn't clear, so this test
    // also catches an output that couldn't be opened.
    if (!os)
        return fail("cannot write ", o.output);
    std::printf("%s: %u packets, %u bytes each on average, largest %u\n", o.output.c_str(),
                content.clip.packetCount, content.clip.avgPacketBytes, content.clip.maxPacketBytes);
    return 0;
}
