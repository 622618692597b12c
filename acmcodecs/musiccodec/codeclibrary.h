// One stream's hold on an outside codec library: loaded by full path from
// the driver's own folder (never by bare name, which would search the
// application's folder first), its entries found and the codec initialised;
// ended and freed when the hold goes. The codec keeps one setup per process
// and takes no handle, so every stream of a library takes turns with it
// under one lock, and a turn sets it up again for its own stream when
// another stream's setup is in it.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>

#include "tmccodec.h"

namespace tmc {

class CodecLibrary {
public:
    enum class Kind { decoder, encoder };

    // While held, the codec is this stream's alone.
    struct Turn {
        std::unique_lock<std::mutex> lock;
        bool ready = false;    // set up for this stream
        bool afresh = false;   // initialised again: the stream's own history is gone from it
    };

    // nullptr when the library is missing, lacks an entry or refuses `init`.
    static std::unique_ptr<CodecLibrary> open(HMODULE driver, Kind, const TmcInitBlock& init);
    ~CodecLibrary();
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    // With `afresh`, the codec is set up again even when it is this stream's.
    [[nodiscard]] Turn take(bool afresh = false);

    TmcDecoderProc decoder() const { return decode_; }
    TmcEncoderProc encoder() const { return encode_; }

private:
    using InitProc = int32_t(TMCAPI*)(const TmcInitBlock*);
    CodecLibrary() = default;

    Kind kind_ = Kind::decoder;
    TmcInitBlock init_{};
    HMODULE module_ = nullptr;
    InitProc initialise_ = nullptr;
    TmcDecoderProc decode_ = nullptr;
    TmcEncoderProc encode_ = nullptr;
    void(TMCAPI* end_)() = nullptr;  // set while initialised
};

}  // namespace tmc
