// One stream's hold on an outside codec library: loaded by full path from
// the driver's own folder (never by bare name, which would search the
// application's folder first), its entries found and the codec initialised;
// ended and freed when the hold goes.
#pragma once

#include <windows.h>

#include <memory>

#include "tmccodec.h"

namespace tmc {

class CodecLibrary {
public:
    enum class Kind { decoder, encoder };

    // nullptr when the library is missing, lacks an entry or refuses `init`.
    static std::unique_ptr<CodecLibrary> open(HMODULE driver, Kind, const TmcInitBlock& init);
    ~CodecLibrary();
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    TmcDecoderProc decoder() const { return decode_; }
    TmcEncoderProc encoder() const { return encode_; }

private:
    CodecLibrary() = default;

    HMODULE module_ = nullptr;
    TmcDecoderProc decode_ = nullptr;
    TmcEncoderProc encode_ = nullptr;
    void(TMCAPI* end_)() = nullptr;
};

}  // namespace tmc
