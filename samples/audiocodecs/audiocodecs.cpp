// Sample client of the audio codecs: speech through the CELP coder (also with
// lost packets), and the same speech through the mu-law ACM driver; a chord
// through the music-codec ACM driver. Every signal is written as WAV files.
//   audiocodecs OUTPUT_DIR SPEECH_RAW   (SPEECH_RAW: 8 kHz mono 16-bit samples)
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cvtmcmsg.h"
#include "kv62p32.h"
#include "wavfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened and an empty one both give an empty result, which main reports as
// no speech.
Bytes readFile(const std::string& path)
{
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Copies whole samples only; an odd last byte is dropped, so 5 bytes give 2 samples.
std::vector<std::int16_t> samplesOf(const Bytes& bytes)
{
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

Bytes bytesOf(const std::vector<std::int16_t>& samples)
{
    Bytes b(samples.size() * 2);
    std::memcpy(b.data(), samples.data(), b.size());
    return b;
}

// Compares a[i] with b[i + delay] over their common length, in decibels: a signal with 100 times
// the energy of the error gives 20 dB. With no error at all, or nothing to compare, it returns 99
// rather than divide by zero.
double snrDb(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, size_t delay = 0)
{
    double signal = 0, noise = 0;
    for (size_t i = 0; i + delay < b.size() && i < a.size(); ++i) {
        signal += double(a[i]) * a[i];
        const double d = double(a[i]) - b[i + delay];
        noise += d * d;
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : 99.0;
}

// Speech through the coder; every `lossEvery`-th packet (0: none) is lost.
std::vector<std::int16_t> codeSpeech(const std::vector<std::int16_t>& speech, int lossEvery, size_t& packetBytes)
{
    // Each direction has its own context, kept through all frames, so packets must be coded and
    // decoded in order.
    KV62Context* encoder = nullptr;
    KV62Context* decoder = nullptr;
    KV62_CodecOpen(&encoder);
    KV62_CodecOpen(&decoder);
    std::vector<std::int16_t> out;
    packetBytes = 0;
    std::int16_t frame[KV62_FRAME_SAMPLES];
    // Only full frames are coded; a shorter tail is left out, so the result can be shorter than
    // the speech. n counts from 1, so lossEvery = 8 loses packets 8, 16 and so on.
    for (size_t at = 0, n = 1; at + KV62_FRAME_SAMPLES <= speech.size(); at += KV62_FRAME_SAMPLES, ++n) {
        std::uint8_t packet[KV62_MAX_PACKET_BYTES];
        std::uint8_t length = 0, consumed = 0;
        KV62_SpeechEncode(encoder, &speech[at], packet, &length);
        packetBytes += length;
        const bool lost = lossEvery && n % lossEvery == 0;
        // A null packet stands for a lost one. The decoder is still called and its frame still
        // appended, which keeps the later speech at its proper time.
        KV62_SpeechDecode(decoder, lost ? nullptr : packet, frame, &consumed);
        out.insert(out.end(), frame, frame + KV62_FRAME_SAMPLES);
    }
    KV62_CodecClose(encoder);
    KV62_CodecClose(decoder);
    return out;
}

// An ACM driver of this program's folder, added for this process only.
class LocalDriver {
public:
    // Each step runs only if the one before it worked; after a failure handle() stays null and the
    // destructor undoes just what was done.
    explicit LocalDriver(const char* file)
    {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        // Replaces the program's name after the last backslash, so the DLL is loaded by full path
        // from the program's own folder.
        std::strcpy(std::strrchr(path, '\\') + 1, file);
        module_ = LoadLibraryA(path);
        auto proc = module_ ? reinterpret_cast<ACMDRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(module_, "DriverProc"))) : nullptr;
        if (proc && acmDriverAdd(&id_, module_, reinterpret_cast<LPARAM>(proc), 0,
                                 ACM_DRIVERADDF_FUNCTION | ACM_DRIVERADDF_LOCAL) == 0)
            acmDriverOpen(&driver_, id_, 0);
    }
    // The order matters: closing and removing the driver can still call DriverProc, so its module
    // is unloaded last.
    ~LocalDriver()
    {
        if (driver_)
            acmDriverClose(driver_, 0);
        if (id_)
            acmDriverRemove(id_, 0);
        if (module_)
            FreeLibrary(module_);
    }
    // A copy would close and free the same handles twice.
    LocalDriver(const LocalDriver&) = delete;
    LocalDriver& operator=(const LocalDriver&) = delete;
    HACMDRIVER handle() const { return driver_; }

private:
    HMODULE module_ = nullptr;
    HACMDRIVERID id_ = nullptr;
    HACMDRIVER driver_ = nullptr;
};

// A format record with room for its extra bytes.
struct Format {
    // Left empty when no format was found; get() must not be dereferenced then.
    Bytes bytes;
    WAVEFORMATEX* get() { return reinterpret_cast<WAVEFORMATEX*>(bytes.data()); }
};

// Asks the driver for its own format with this tag to match the source. The buffer takes the
// driver's largest format, since compressed formats may carry extra bytes after WAVEFORMATEX, but
// is never smaller than that structure.
Format suggest(HACMDRIVER driver, WAVEFORMATEX source, WORD tag)
{
    DWORD size = 0;
    acmMetrics(reinterpret_cast<HACMOBJ>(driver), ACM_METRIC_MAX_SIZE_FORMAT, &size);
    Format f{Bytes(size < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : size)};
    f.get()->wFormatTag = tag;
    if (acmFormatSuggest(driver, &source, f.get(), static_cast<DWORD>(f.bytes.size()), ACM_FORMATSUGGESTF_WFORMATTAG))
        f.bytes.clear();
    return f;
}

// Converts a whole buffer in one go; empty on failure.
Bytes convert(HACMDRIVER driver, WAVEFORMATEX* from, WAVEFORMATEX* to, const Bytes& in)
{
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, driver, from, to, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME))
        return {};
    DWORD outBytes = 0;
    // Asks how large the output may get for this much input, so the destination can be allocated
    // before the single conversion call.
    acmStreamSize(stream, static_cast<DWORD>(in.size()), &outBytes, ACM_STREAMSIZEF_SOURCE);
    // The header takes a non-const source pointer, hence the copy.
    Bytes source = in;
    Bytes out(outBytes);
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof header;
    header.pbSrc = source.data();
    header.cbSrcLength = static_cast<DWORD>(source.size());
    header.pbDst = out.data();
    header.cbDstLength = outBytes;
    acmStreamPrepareHeader(stream, &header, 0);
    // START and END together mark this block as both first and last, so the codec flushes what it
    // would otherwise hold back for a next call.
    const MMRESULT r = acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    // The allocation was an estimate; keep only the bytes really written.
    out.resize(r ? 0 : header.cbDstLengthUsed);
    acmStreamUnprepareHeader(stream, &header, 0);
    acmStreamClose(stream, 0);
    return out;
}

// Returns interleaved left and right samples: 3 seconds at 22050 Hz is 66150 frames, or 132300
// values.
std::vector<std::int16_t> chord(DWORD rate, double seconds)
{
    std::vector<std::int16_t> s;
    const double notes[] = {261.63, 329.63, 392.0};
    const size_t frames = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < frames; ++i)
        for (int channel = 0; channel < 2; ++channel) {
            // The right channel is tuned 0.2 % higher (261.63 Hz becomes about 262.15), so the two
            // channels differ.
            double v = 0;
            for (int k = 0; k < 3; ++k)
                v += std::sin(2 * 3.14159265358979 * notes[k] * (1 + 0.002 * channel) * i / rate);
            // Fades in and out linearly over 50 ms, about 1102 frames at 22050 Hz, to avoid clicks
            // at the ends.
            const double envelope = std::min(1.0, std::min(i, frames - i) / (0.05 * rate));
            // Three sines sum to at most 3, so the peak of 21000 fits 16 bits.
            s.push_back(static_cast<std::int16_t>(7000 * v * envelope));
        }
    return s;
}

// Prints the file name without its folder and hands ok back for the caller to accumulate.
bool report(bool ok, const std::string& path, const char* what)
{
    std::printf("%-34s %s\n", path.substr(path.find_last_of('\\') + 1).c_str(), ok ? what : "FAILED");
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: audiocodecs OUTPUT_DIR SPEECH_RAW\n");
        return 2;
    }
    const std::string out = std::string(argv[1]) + "\\";
    const auto speech = samplesOf(readFile(argv[2]));
    if (speech.empty()) {
        std::fprintf(stderr, "audiocodecs: no speech in %s\n", argv[2]);
        return 1;
    }
    // Results are gathered with &=, which does not short-circuit, so one failure does not stop the
    // later outputs.
    bool ok = true;
    const WAVEFORMATEX speechPcm = pcmFormat(8000, 1);
    ok &= report(writeWav(out + "speech-original.wav", speechPcm, bytesOf(speech)), out + "speech-original.wav",
                 "8 kHz speech, as read");

    size_t packetBytes = 0;
    const auto coded = codeSpeech(speech, 0, packetBytes);
    char text[160];
    // Bytes times 8 over the duration in seconds: 1000 bytes for one second of speech would be 8
    // kbit/s.
    std::snprintf(text, sizeof text, "CELP coder, %zu bytes of packets (%.2f kbit/s)", packetBytes,
                  packetBytes * 8.0 / (speech.size() / 8000.0) / 1000);
    ok &= report(writeWav(out + "speech-kv62.wav", speechPcm, bytesOf(coded)), out + "speech-kv62.wav", text);
    const auto lossy = codeSpeech(speech, 8, packetBytes);
    ok &= report(writeWav(out + "speech-kv62-lost.wav", speechPcm, bytesOf(lossy)), out + "speech-kv62-lost.wav",
                 "CELP coder, every 8th packet lost and concealed");

    {
        LocalDriver mulaw("cvmlaw.dll");
        WAVEFORMATEX source = speechPcm;
        Format law = suggest(mulaw.handle(), source, WAVE_FORMAT_MULAW);
        // An empty result at any step empties the following ones, so a missing driver or format
        // ends as FAILED lines and the format record is never read.
        const Bytes compressed = law.bytes.empty() ? Bytes{} : convert(mulaw.handle(), &source, law.get(), bytesOf(speech));
        const Bytes decoded = compressed.empty() ? Bytes{} : convert(mulaw.handle(), law.get(), &source, compressed);
        ok &= report(!compressed.empty() && writeWav(out + "speech-mulaw.wav", *law.get(), compressed),
                     out + "speech-mulaw.wav", "mu-law through cvmlaw");
        // With nothing decoded this would say 99 dB, but report then prints FAILED in place of the
        // text.
        std::snprintf(text, sizeof text, "decoded mu-law, SNR %.1f dB", snrDb(speech, samplesOf(decoded)));
        ok &= report(!decoded.empty() && writeWav(out + "speech-mulaw-decoded.wav", speechPcm, decoded),
                     out + "speech-mulaw-decoded.wav", text);
    }
    {
        LocalDriver music("cvtmc32.dll");
        WAVEFORMATEX source = pcmFormat(22050, 2);
        // Rate and channel count must agree with the source format above, as the samples carry
        // neither.
        const auto music22 = chord(22050, 3.0);
        Format tmc = suggest(music.handle(), source, WAVE_FORMAT_TMC);
        const Bytes compressed = tmc.bytes.empty() ? Bytes{} : convert(music.handle(), &source, tmc.get(), bytesOf(music22));
        const Bytes decoded = compressed.empty() ? Bytes{} : convert(music.handle(), tmc.get(), &source, compressed);
        ok &= report(writeWav(out + "music-original.wav", source, bytesOf(music22)), out + "music-original.wav",
                     "22 kHz stereo chord");
        std::snprintf(text, sizeof text, "music codec, %zu bytes (%u bytes/s)", compressed.size(),
                      tmc.bytes.empty() ? 0u : unsigned(tmc.get()->nAvgBytesPerSec));
        ok &= report(!compressed.empty() && writeWav(out + "music-tmc.wav", *tmc.get(), compressed),
                     out + "music-tmc.wav", text);
        ok &= report(!decoded.empty() && writeWav(out + "music-tmc-decoded.wav", source, decoded),
                     out + "music-tmc-decoded.wav", "decoded by the music codec");
    }
    return ok ? 0 : 1;
}
