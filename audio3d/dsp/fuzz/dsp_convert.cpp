// The sample conversions over outside words and floats: any length, word
// size and flag word, with NaNs, infinities and out-of-range values.
#include <cmath>

#include "fuzzinput.h"
#include "vdx.h"

namespace {

int quiet(VdxStatus, const char*, const char*, const char*, int) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vdxHandlerSet(quiet);
    fuzzing::Input in(data, size);
    const int wordSize = 8 << (in.number<std::uint8_t>() % 3);
    const int flags = in.number<std::uint16_t>();
    const auto words = in.rest();
    const int len = static_cast<int>(words.size() / static_cast<std::size_t>(wordSize / 8));

    std::vector<float> floats(static_cast<std::size_t>(len));
    vdxsbIntToFloat(words.data(), floats.data(), len, wordSize, flags);

    // The same bytes taken as floats, back to words.
    std::vector<float> raw(words.size() / sizeof(float));
    if (!raw.empty())
        std::memcpy(raw.data(), words.data(), raw.size() * sizeof(float));
    std::vector<std::uint8_t> out(raw.size() * static_cast<std::size_t>(wordSize / 8));
    vdxsbFloatToInt(raw.data(), out.data(), static_cast<int>(raw.size()), wordSize, flags);

    // Saturated 16-bit words stay within their range whatever the float.
    if (wordSize == 16 && (flags & VDX_Saturate) && !(flags & VDX_Unsigned)) {
        std::vector<std::int16_t> shorts(raw.size());
        vdxsbFloatToInt(raw.data(), shorts.data(), static_cast<int>(raw.size()), 16, VDX_Saturate | VDX_Round);
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (std::isfinite(raw[i]) && std::fabs(raw[i]) < 30000.0f)
                fuzzing::require(std::abs(shorts[i] - std::nearbyint(raw[i])) <= 1.0f);
    }
    vdxStatusSet(VDX_StatusOk);
    return 0;
}
