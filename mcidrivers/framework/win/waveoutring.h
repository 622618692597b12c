// The player's wave buffers at the sound device: each a wave header and its
// data block in moveable shared global memory, its index in the ring kept in
// the header's user word together with a marker for silence.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <vector>

#include "audioformat.h"
#include "globalblock.h"
#include "playercore.h"

// The format the sound device plays a clip in: the decoded format when the
// device takes it and resampling is not asked for, else the source as
// 16-bit PCM at the fallback rate (`resampling` set). 0, or the device's
// refusal of the fallback.
MMRESULT ChooseWaveOutput(UINT device, const WAVEFORMATEX& decoded, const mcifw::WaveFormatFields& source,
                          bool resample, WAVEFORMATEX& output, bool& resampling);

class WaveOutRing : public mcifw::WaveRing {
public:
    WaveOutRing() = default;
    ~WaveOutRing() { Close(); }
    WaveOutRing(const WaveOutRing&) = delete;
    WaveOutRing& operator=(const WaveOutRing&) = delete;

    // `count` buffers of `bytes` each; MMSYSERR_NOMEM when memory is short.
    MMRESULT Allocate(int count, DWORD bytes);
    MMRESULT OpenDevice(UINT device, const WAVEFORMATEX* format, HWND window);
    // Prepares every buffer and marks it done.
    MMRESULT Prepare();
    MMRESULT Reset();
    // Unprepares and frees the buffers and closes the device; the first
    // unprepare error, or 0.
    MMRESULT Close();

    // The ring's buffer behind a finished header, or -1 for a stranger.
    int IndexOf(const WAVEHDR* header) const;
    // Whether the buffer played silence; the marker is cleared.
    bool TakeSilenceMarker(int index);

    std::span<std::uint8_t> buffer(int index) override;
    void setLength(int index, std::size_t bytes) override;
    bool isDone(int index) override;
    bool write(int index, bool silence) override;

private:
    struct Buffer {
        GlobalBlock header;
        GlobalBlock data;
        bool prepared = false;
    };
    WAVEHDR* header(int index) const { return buffers_[index].header.as<WAVEHDR>(); }

    HWAVEOUT device_ = nullptr;
    std::vector<Buffer> buffers_;
};
