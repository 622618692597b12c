// The player's ACM stream (see acmcodec.h).
#include "acmcodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cvtmcmsg.h"
#include "playerdefs.h"

#if defined(_WIN32) && !defined(_WIN64)
// The system reads this structure by its fixed layout, so a changed packing setting has to stop
// the build here.
static_assert(sizeof(ACMSTREAMHEADER) == 84);
#endif

// A probe stream lets the codec manager choose a driver; its id is then used to open that driver
// and a second stream on the handle. concealByDriver depends on this, since its messages must
// reach the instance that holds the stream. AllocHeader and PrepareHeader come next, before any
// convert.
MMRESULT AcmCodec::Open(const WAVEFORMATEX* source, const WAVEFORMATEX* decode)
{
    Close();
    // The codec manager keeps a pointer to the format for private messages;
    // the copy lives as long as the stream.
    const std::size_t formatBytes = sizeof(WAVEFORMATEX) + source->cbSize;
    // The codec's extra bytes follow the structure and have to be copied with it: a cbSize of 12
    // makes 18 + 12 = 30 bytes.
    source_format_ = GlobalBlock(formatBytes);
    if (!source_format_)
        return MMSYSERR_NOMEM;
    std::memcpy(source_format_.data(), source, formatBytes);
    auto* format = source_format_.as<WAVEFORMATEX>();
    WAVEFORMATEX destination = *decode;

    HACMSTREAM probe = nullptr;
    MMRESULT r = acmStreamOpen(&probe, nullptr, format, &destination, nullptr, 0, 0, 0);
    if (r != 0)
        return r;
    r = acmDriverID(reinterpret_cast<HACMOBJ>(probe), &driverId_, 0);
    // The probe is closed whether or not its driver id was found; each later step runs only if the
    // ones before it succeeded.
    acmStreamClose(probe, 0);
    if (r == 0)
        r = acmDriverOpen(&driver_, driverId_, 0);
    if (r == 0)
        r = acmStreamOpen(&stream_, driver_, format, &destination, nullptr, 0, 0, 0);
    // A driver opened without its stream is released here, so a failure at this point leaves
    // nothing half open.
    if (r != 0)
        Close();
    return r;
}

MMRESULT AcmCodec::StreamSize(DWORD sourceBytes, DWORD* destinationBytes) const
{
    return acmStreamSize(stream_, sourceBytes, destinationBytes, ACM_STREAMSIZEF_SOURCE);
}

// Only allocates and fills in the header; convert refuses to run until PrepareHeader has
// succeeded. With sourceBytes 0 no source block is made. After a failure the blocks already
// allocated stay until Close.
MMRESULT AcmCodec::AllocHeader(DWORD destinationBytes, DWORD sourceBytes)
{
    header_ = GlobalBlock(sizeof(ACMSTREAMHEADER));
    destination_ = GlobalBlock(destinationBytes);
    if (sourceBytes > 0)
        source_ = GlobalBlock(sourceBytes);
    if (!header_ || !destination_ || (sourceBytes > 0 && !source_))
        return MMSYSERR_NOMEM;
    ACMSTREAMHEADER* h = header();
    h->cbStruct = sizeof(ACMSTREAMHEADER);
    h->pbDst = destination_.as<BYTE>();
    h->cbDstLength = destinationBytes;
    h->pbSrc = source_.as<BYTE>();
    h->cbSrcLength = sourceBytes;
    return 0;
}

MMRESULT AcmCodec::PrepareHeader()
{
    const MMRESULT r = acmStreamPrepareHeader(stream_, header(), 0);
    // This flag alone decides whether convert and concealByDriver may run and whether Close has to
    // unprepare.
    prepared_ = r == 0;
    return r;
}

bool AcmCodec::IsMusicCodecDriver() const
{
    // Without an open driver the answer is no, and no message is sent. The cast compares 32 bits,
    // as the message result is wider on 64-bit Windows.
    return driver_ &&
           static_cast<DWORD>(acmDriverMessage(driver_, CVTMC_MSG_IDENTIFY, 0, 0)) == CVTMC_IDENTIFICATION;
}

MMRESULT AcmCodec::Close()
{
    MMRESULT unprepared = 0;
    if (prepared_) {
        // The codec manager wants the header back with the lengths it was prepared with. The order
        // matters from here on: unprepare while the stream is open, close the stream before its
        // driver, and free the blocks last, because the header points into them.
        restoreLengths();
        unprepared = acmStreamUnprepareHeader(stream_, header(), 0);
        prepared_ = false;
    }
    if (stream_)
        acmStreamClose(stream_, 0);
    if (driver_)
        acmDriverClose(driver_, 0);
    // With everything cleared, a second Close does nothing and returns 0, so Open and the
    // destructor can call it in any state.
    stream_ = nullptr;
    driver_ = nullptr;
    driverId_ = nullptr;
    header_ = GlobalBlock();
    destination_ = GlobalBlock();
    source_ = GlobalBlock();
    source_format_ = GlobalBlock();
    return unprepared;
}

std::span<std::uint8_t> AcmCodec::sourceBlock()
{
    return {source_.as<std::uint8_t>(), source_.size()};
}

std::span<std::uint8_t> AcmCodec::destinationBlock()
{
    return {destination_.as<std::uint8_t>(), destination_.size()};
}

// Between conversions the header keeps the lengths it was prepared with.
void AcmCodec::restoreLengths()
{
    ACMSTREAMHEADER* h = header();
    h->cbSrcLength = static_cast<DWORD>(source_.size());
    h->cbDstLength = static_cast<DWORD>(destination_.size());
}

mcifw::CodecResult AcmCodec::convert(std::size_t sourceBytes, std::size_t destinationBytes)
{
    if (!prepared_)
        return {MMSYSERR_INVALHANDLE, 0};
    ACMSTREAMHEADER* h = header();
    // Requests are cut to the blocks: 5000 bytes asked of a 4000-byte source block convert 4000.
    h->cbSrcLength = static_cast<DWORD>(std::min(sourceBytes, source_.size()));
    h->cbDstLength = static_cast<DWORD>(std::min(destinationBytes, destination_.size()));
    // Cleared so that a driver that leaves them alone does not report the counts of the packet
    // before.
    h->cbSrcLengthUsed = 0;
    h->cbDstLengthUsed = 0;
    const MMRESULT r = acmStreamConvert(stream_, h, 0);
    // Must be taken before restoreLengths, which sets cbDstLength back to the whole block; the
    // limit that counts is the one of this call.
    const std::size_t produced = std::min<std::size_t>(h->cbDstLengthUsed, h->cbDstLength);
    restoreLengths();
    return {r, r == 0 ? produced : 0};
}

mcifw::CodecResult AcmCodec::concealByDriver(std::size_t sourceBytes)
{
    if (!prepared_)
        return {MMSYSERR_INVALHANDLE, 0};
    ACMSTREAMHEADER* h = header();
    h->cbSrcLength = static_cast<DWORD>(sourceBytes);
    h->cbSrcLengthUsed = 0;
    h->cbDstLengthUsed = 0;
    // Goes past the stream straight to the driver, with the source format and the prepared header.
    // The destination length is still that of the whole block, as the last restoreLengths or
    // AllocHeader left it.
    const auto r = static_cast<MMRESULT>(acmDriverMessage(driver_, CVTMC_MSG_CONCEAL,
                                                          reinterpret_cast<LPARAM>(source_format_.data()),
                                                          reinterpret_cast<LPARAM>(h)));
    const std::size_t produced = std::min<std::size_t>(h->cbDstLengthUsed, h->cbDstLength);
    restoreLengths();
    return {r, r == 0 ? produced : 0};
}

WAVEFORMATEX ToWaveFormatEx(const mcifw::WaveFormatFields& f)
{
    WAVEFORMATEX w{};
    w.wFormatTag = f.formatTag;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.samplesPerSec;
    w.nAvgBytesPerSec = f.avgBytesPerSec;
    w.nBlockAlign = f.blockAlign;
    w.wBitsPerSample = f.bitsPerSample;
    // Copied although no extra bytes follow the result. AcmCodec::Open reads cbSize bytes behind
    // its source format, so the result can serve there directly only when cbSize is 0.
    w.cbSize = f.cbSize;
    return w;
}

void AcmErrorText(MMRESULT code, char* text, UINT size)
{
    if (size == 0)
        return;
    // Emptied first, so that a call that succeeds without writing a text is noticed and gets the
    // numbered message too. A size of 0 has returned already, as there is no room even for the
    // terminator.
    text[0] = 0;
    if (waveOutGetErrorTextA(code, text, size) != MMSYSERR_NOERROR || text[0] == 0)
        std::snprintf(text, size, mcifw::text::kAcmError, static_cast<unsigned>(code));
}
