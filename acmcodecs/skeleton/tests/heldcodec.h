// A codec of the test process's own, added to the ACM for this process only:
// its tag's 8000 Hz mono, one unsigned byte a sample, to 16-bit PCM. A test
// can hold its conversions until it lets them go (which holds whoever
// converts), hold its next stream open for a time (a codec that opens
// slowly), and choose the block align of the PCM it suggests.
#pragma once

#include <windows.h>

#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstdint>
#include <vector>

namespace acmtest {

inline constexpr WORD kHeldCodecTag = 0x7A5A;
inline constexpr DWORD kHeldCodecRate = 8000;

class HeldCodec {
public:
    HeldCodec();
    ~HeldCodec();
    HeldCodec(const HeldCodec&) = delete;
    HeldCodec& operator=(const HeldCodec&) = delete;

    bool added() const { return id_ != nullptr; }
    // One byte a sample, laid out as 8-bit mono PCM.
    static WAVEFORMATEX Format();
    // The 16-bit PCM the codec makes of `samples`.
    static std::vector<std::uint8_t> Decoded(const std::vector<std::uint8_t>& samples);

    void SuggestBlockAlign(WORD align);
    // Conversions from now on wait in the codec until LetGo.
    void Hold();
    // As Hold, from the `n`th conversion on (1: the next): what came before
    // it has played by then.
    void HoldFrom(unsigned n);
    // Waits (bounded) until a conversion is held.
    bool WaitHeld(DWORD ms);
    void LetGo();
    // The next stream open (not a query) returns after `ms`, or at LetGo.
    void HoldNextOpen(DWORD ms);
    bool OpenWasHeld() const;

private:
    HACMDRIVERID id_ = nullptr;
};

}  // namespace acmtest
