// The player's codec stream: opened on the codec's own driver handle so the
// music-codec driver's private messages reach the instance that decodes, and
// one stream header whose blocks the player reuses for every packet.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include "audioformat.h"
#include "globalblock.h"
#include "playercore.h"

class AcmCodec : public mcifw::PacketCodec {
public:
    AcmCodec() = default;
    ~AcmCodec() { Close(); }
    AcmCodec(const AcmCodec&) = delete;
    AcmCodec& operator=(const AcmCodec&) = delete;

    // A stream from `source` to `decode` on any driver finds the driver; the
    // stream is then opened again on that driver, opened by us.
    MMRESULT Open(const WAVEFORMATEX* source, const WAVEFORMATEX* decode);
    // Destination bytes for `sourceBytes` of source.
    MMRESULT StreamSize(DWORD sourceBytes, DWORD* destinationBytes) const;
    // Allocates the header with its blocks (MMSYSERR_NOMEM) and prepares it.
    MMRESULT AllocHeader(DWORD destinationBytes, DWORD sourceBytes);
    MMRESULT PrepareHeader();
    // Whether the stream's driver answers the music codec's identification.
    bool IsMusicCodecDriver() const;
    // Unprepares, closes stream and driver, frees the header; the unprepare
    // result when the header was prepared, else 0.
    MMRESULT Close();

    std::span<std::uint8_t> sourceBlock() override;
    std::span<std::uint8_t> destinationBlock() override;
    mcifw::CodecResult convert(std::size_t sourceBytes, std::size_t destinationBytes) override;
    mcifw::CodecResult concealByDriver(std::size_t sourceBytes) override;

private:
    ACMSTREAMHEADER* header() const { return header_.as<ACMSTREAMHEADER>(); }
    void restoreLengths();

    HACMDRIVERID driverId_ = nullptr;
    HACMDRIVER driver_ = nullptr;
    HACMSTREAM stream_ = nullptr;
    GlobalBlock source_format_;
    GlobalBlock header_;
    GlobalBlock destination_;
    GlobalBlock source_;
    bool prepared_ = false;
};

// The WAVEFORMATEX of checked format fields (without extra bytes).
WAVEFORMATEX ToWaveFormatEx(const mcifw::WaveFormatFields& fields);

// The player's text for an ACM or wave error: the system's wave error text,
// or "ACM: Error #%u. Press OK to continue." when it has none.
void AcmErrorText(MMRESULT code, char* text, UINT size);
