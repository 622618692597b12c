// The ring of wave buffers (see waveoutring.h).
#include "waveoutring.h"

#include <algorithm>

#include "acmcodec.h"

#if defined(_WIN32) && !defined(_WIN64)
// On 32-bit Windows the header is eight fields of four bytes each; other packing settings would
// break the layout the sound system expects.
static_assert(sizeof(WAVEHDR) == 32);
#endif

namespace {

// Bits 16 to 23 of the header's user word. The ring index sits in the low 16 bits, so buffer 3
// playing silence reads 0xFF0003 and either part can be changed alone.
constexpr DWORD_PTR kSilenceMarker = DWORD_PTR{0xFF} << 16;

}  // namespace

MMRESULT ChooseWaveOutput(UINT device, const WAVEFORMATEX& decoded, const mcifw::WaveFormatFields& source,
                          bool resample, WAVEFORMATEX& output, bool& resampling)
{
    // A query only asks whether the device would take the format; it opens nothing.
    if (!resample && waveOutOpen(nullptr, device, &decoded, 0, 0, WAVE_FORMAT_QUERY) == 0) {
        output = decoded;
        resampling = false;
        return 0;
    }
    mcifw::WaveFormatFields fallback = source;
    fallback.samplesPerSec = mcifw::kFallbackOutputRate;
    output = ToWaveFormatEx(mcifw::decodeFormatFor(fallback));
    resampling = true;
    return waveOutOpen(nullptr, device, &output, 0, 0, WAVE_FORMAT_QUERY);
}

MMRESULT WaveOutRing::Allocate(int count, DWORD bytes)
{
    Close();
    buffers_.resize(count);
    for (int i = 0; i < count; ++i) {
        Buffer& b = buffers_[i];
        b.header = GlobalBlock(sizeof(WAVEHDR));
        b.data = GlobalBlock(bytes);
        if (!b.header || !b.data) {
            // No header has been prepared yet, so dropping the blocks is cleanup enough.
            buffers_.clear();
            return MMSYSERR_NOMEM;
        }
        WAVEHDR* h = header(i);
        h->lpData = b.data.as<char>();
        h->dwBufferLength = bytes;
        h->dwUser = static_cast<DWORD_PTR>(i);
    }
    return 0;
}

MMRESULT WaveOutRing::OpenDevice(UINT device, const WAVEFORMATEX* format, HWND window)
{
    // The device posts its notices to this window, with the finished header's address in lParam.
    return waveOutOpen(&device_, device, format, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW);
}

MMRESULT WaveOutRing::Prepare()
{
    for (int i = 0; i < static_cast<int>(buffers_.size()); ++i) {
        const MMRESULT r = waveOutPrepareHeader(device_, header(i), sizeof(WAVEHDR));
        if (r != 0)
            return r;
        // Recorded buffer by buffer, so that after a failure halfway Close unprepares exactly
        // those that were prepared.
        buffers_[i].prepared = true;
        // isDone reads this flag, so a buffer that has not been written yet already counts as
        // free.
        header(i)->dwFlags |= WHDR_DONE;
    }
    return 0;
}

MMRESULT WaveOutRing::Reset() { return device_ ? waveOutReset(device_) : 0; }

MMRESULT WaveOutRing::Close()
{
    MMRESULT first = 0;
    // Buffers still queued at the device cannot be unprepared; the reset hands them back first.
    if (device_)
        waveOutReset(device_);
    for (int i = 0; i < static_cast<int>(buffers_.size()); ++i) {
        if (!buffers_[i].prepared)
            continue;
        WAVEHDR* h = header(i);
        // setLength may have shortened the length for the last write; the full block size is
        // restored before unpreparing.
        h->dwBufferLength = static_cast<DWORD>(buffers_[i].data.size());
        const MMRESULT r = waveOutUnprepareHeader(device_, h, sizeof(WAVEHDR));
        if (r != 0 && first == 0)
            first = r;
    }
    buffers_.clear();
    if (device_)
        waveOutClose(device_);
    device_ = nullptr;
    return first;
}

int WaveOutRing::IndexOf(const WAVEHDR* h) const
{
    if (!h)
        return -1;
    const int index = static_cast<int>(h->dwUser & 0xFFFF);
    // Comparing addresses rejects a header that merely carries a valid index but is not this
    // ring's own.
    return index < static_cast<int>(buffers_.size()) && header(index) == h ? index : -1;
}

bool WaveOutRing::TakeSilenceMarker(int index)
{
    WAVEHDR* h = header(index);
    const bool silence = (h->dwUser & kSilenceMarker) != 0;
    h->dwUser &= ~kSilenceMarker;
    return silence;
}

std::span<std::uint8_t> WaveOutRing::buffer(int index)
{
    const Buffer& b = buffers_.at(index);
    return {b.data.as<std::uint8_t>(), b.data.size()};
}

void WaveOutRing::setLength(int index, std::size_t bytes)
{
    header(index)->dwBufferLength = static_cast<DWORD>(std::min(bytes, buffers_.at(index).data.size()));
}

bool WaveOutRing::isDone(int index) { return (header(index)->dwFlags & WHDR_DONE) != 0; }

bool WaveOutRing::write(int index, bool silence)
{
    WAVEHDR* h = header(index);
    // Marker and flag are set before the write, because the device may finish the buffer and
    // change the header at any time afterwards.
    if (silence)
        h->dwUser |= kSilenceMarker;
    h->dwFlags &= ~WHDR_DONE;
    if (waveOutWrite(device_, h, sizeof(WAVEHDR)) == 0)
        return true;
    // A buffer the device refused is free again, or the ring would stall on it.
    h->dwFlags |= WHDR_DONE;
    h->dwUser &= ~kSilenceMarker;
    return false;
}
